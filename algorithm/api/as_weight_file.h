// The weight files of the anti-spoofing network, one per sensor profile: a
// 64-byte header, then the 1106 floats of as_weights_t as little-endian
// float32 in record order (4488 bytes in all).
//
//   offset  size  field
//   0       8     magic "ASWEIGHT"
//   8       4     format version, 1
//   12      4     float count, 1106
//   16      16    profile name, zero-padded ("profile_128x80", "profile_80x64")
//   32      4     flags: bit 0 set = placeholder values, not a trained model
//   36      28    label text, zero-padded ("PLACEHOLDER - NOT TRAINED")
//
// A file is refused (nothing of it used) when it is missing, its size is not
// 4488 bytes, or its magic, version, count or profile name differ. Called at
// ormel_algo_init by the sensor profiles; the writer serves tests and users
// who install trained weights.
#pragma once

#include <cstdint>

#include "algorithm/liveness/as_weights.h"

enum {
    AS_WEIGHT_FILE_HEADER = 64,
    AS_WEIGHT_FILE_SIZE = AS_WEIGHT_FILE_HEADER + AS_WEIGHT_COUNT * 4,
    AS_WEIGHT_FLAG_PLACEHOLDER = 1,
};

// 0 with *out filled and *placeholder set from the flags; -1 with *why
// naming the reason (a static text) and *out unchanged.
int32_t as_weight_file_read(const char* path, const char* profile_name, as_weights_t* out, bool* placeholder,
                            const char** why);
// Writes a complete file; 0, or -1 when the file cannot be written.
int32_t as_weight_file_write(const char* path, const char* profile_name, const as_weights_t* w,
                             bool placeholder);

// Folder searched for the files; "" = the folder of the binary holding the
// library. The resolved folder, without a trailing separator.
int32_t as_weight_dir_set(const char* dir);
const char* as_weight_dir();
