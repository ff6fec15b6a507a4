// Sensor image read: one raw frame from the sensor into the caller's buffer,
// in chunks through the host's full-duplex transfer callback, by IC type;
// the per-model readers serve the types without register reads. Also the
// chunk loop and the frame length that the other reads share.
//
// Callers: the slide loops (as their fallback), the slide enrolment flows,
// the per-model and base-compensated reads (chunk loop).
//
// What always holds: results are 0 for an image (also when the IC type has
// nothing to read), -1 for a read that cannot be done soundly (no SPI
// instance or buffer, a transfer maximum of 0, an odd one where chunks are
// counted in 16-bit words, one above the transfer buffer, a QV61A5K scan
// count of 0 or a QV61A5K frame of one byte a pixel), -2 without the
// transfer callback (checked first: nothing sent, buffer untouched), -3 for
// a wrong check word on the first chunk of IC types 1 and 7; the per-model
// readers' results pass unchanged. No chunk is longer than the transfer
// maximum and no transfer longer than the transfer buffer.
#pragma once

#include <cstdint>

struct ST_SpiInstance;

// Frame length in bytes: c x r (bit 1), 2 c r (bit 0, bit 2 but IC 7),
// 6 c r / 4 (bit 2 on IC 7), 0 for other bit modes.
uint32_t XrFrameLength(const ST_SpiInstance* spi);

enum class XrChunkMode {
    ByteAddress,   // 04 FB at 0x3400 + i x T, 8-byte header, check word (IC 1, 7)
    WordAddress,   // 04 FB at 0x9A00 + i x (T / 2), 6-byte header (IC 2, 3)
    ImageAddress,  // 06 F9 at a fixed address, word count less one, 6-byte header
};

// Reads `length` bytes into dst in chunks of transferMax bytes and the
// remainder; xfer is the transfer buffer (transferMax + 8 bytes at least).
// 0, or -3 for a wrong check word (ByteAddress only, after the first full
// chunk). The transfer callback must be registered.
int32_t XrReadChunks(XrChunkMode mode, uint16_t address, uint32_t transferMax, uint8_t* dst, uint32_t length,
                     uint8_t* xfer);

// Checks a transfer maximum for a transfer buffer of `room` bytes with a
// header of `header` bytes: not 0, even when `words`, and fitting; logs and
// returns false otherwise.
bool XrTransferMaxOk(uint32_t transferMax, uint32_t room, uint32_t header, bool words, const char* who);

int32_t ormel_fp_sensor_read_image(uint8_t* image);
