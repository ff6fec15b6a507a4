// Helpers of the hardware tests: send one request to a simulated firmware and
// read its answer frame back, as the host side would (with a decoder of the
// tests' own, independent of the firmware's codec).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hardware/ormel_fp_sensor_api.h"
#include "hardware/sim/frame_codec.h"
#include "hardware/sim/responder.h"

struct SimTestAnswer {
    bool answered = false;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;
};

// Checks the answer's frame (start byte, length, checksum) and splits it.
inline SimTestAnswer SimTestParse(const std::vector<std::uint8_t>& f) {
    SimTestAnswer a;
    if (f.size() < 5 || f[0] != 0x02) return a;
    const std::size_t m = (static_cast<std::size_t>(f[1]) << 8) | f[2];
    EXPECT_EQ(f.size(), m + 4) << "answer length field";
    std::uint8_t x = 0;
    for (std::size_t i = 1; i + 1 < f.size(); ++i) x ^= f[i];
    EXPECT_EQ(x, f.back()) << "answer checksum";
    a.answered = true;
    a.status = f[3];
    a.data.assign(f.begin() + 4, f.end() - 1);
    return a;
}

inline SimTestAnswer SimTestAsk(SimResponder& device, std::uint8_t command,
                                std::vector<std::uint8_t> payload = {}) {
    const std::vector<std::uint8_t> frame = SimEncodeRequest(command, payload);
    SimReceiveResult r = device.Receive(frame.data(), frame.size());
    return r.hasAnswer ? SimTestParse(r.answer.bytes) : SimTestAnswer{};
}

// The same through the board library: one write and one read on a board handle
// (an unanswered request when either fails, such as on a board that left the bus).
inline SimTestAnswer SimTestAskBoard(uintptr_t board, std::uint8_t command,
                                     const std::vector<std::uint8_t>& payload) {
    const std::vector<std::uint8_t> f = SimEncodeRequest(command, payload);
    std::vector<std::uint8_t> b(64, 0);
    if (UT_BulkWrite(board, f.data(), static_cast<uint32_t>(f.size())) != 0 ||
        UT_BulkRead(board, b.data(), 64) != 0)
        return {};
    const std::size_t m = (static_cast<std::size_t>(b[1]) << 8) | b[2];
    b.resize(std::min<std::size_t>(m + 4, b.size()));
    return SimTestParse(b);
}
