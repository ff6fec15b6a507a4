// Allocation walks over the operations that change an enrolled finger (update,
// replacement, enrolment, the buffer's learning, deleting, loading), shared by
// the feature and flow tests. A walk runs the operation with its 1st, 2nd,
// 3rd ... allocation refused until a run refuses none; after every run that
// ends in a refusal each finger watched must be exactly as before: its record
// (every field, buffer byte and buffer address), the bytes the stored-data
// writer gives for it and their CRC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "xr_features_test_support.h"

namespace xrtest {

struct FingerState {
    std::vector<uint8_t> record;  // Snapshot of the record
    std::vector<uint8_t> stored;  // the writer's bytes (none for a finger without sub-templates)
    uint16_t crc = 0;             // the stored CRC, the last two bytes
};

// The finger as it is now and as the host would store it. The writer marks a
// record valid as it writes; those fields are put back, so capturing changes
// nothing.
inline FingerState CaptureFinger(uint16_t id) {
    FingerState s;
    ST_OrmelEnrollTemplate& e = *gEnrolledTemplate[id];
    s.record = Snapshot(e);
    if (e.currentSubtemplatesNum == 0) return s;
    const uint16_t valid = e.validFlg;
    const uint32_t recordSize = e.recordSize;
    uint16_t tplIndex[MAX_SUBTEMPLATES_PER_FINGER];
    std::memcpy(tplIndex, e.tplIndex, sizeof tplIndex);
    uint32_t size = XrGetTplDataSize(id);
    s.stored.assign(size, 0);
    uint8_t type = 0;
    EXPECT_EQ(XrGetTplData(id, &type, &size, s.stored.data()), 0);
    s.stored.resize(size);
    if (size >= 2) s.crc = static_cast<uint16_t>(s.stored[size - 2] | (s.stored[size - 1] << 8));
    e.validFlg = valid;
    e.recordSize = recordSize;
    std::memcpy(e.tplIndex, tplIndex, sizeof tplIndex);
    return s;
}

inline void ExpectFingerAsBefore(uint16_t id, const FingerState& before, uint32_t refused) {
    const FingerState now = CaptureFinger(id);
    // The walks compare thousands of records: the first differing byte is
    // looked for only once they differ (a byte loop at -O0 is slow).
    const bool same = now.record == before.record;
    size_t at = 0;
    if (!same)
        while (at < now.record.size() && at < before.record.size() && now.record[at] == before.record[at])
            ++at;
    EXPECT_TRUE(same) << "finger " << id << " changed with allocation " << refused
                      << " refused, first at byte " << at;
    EXPECT_TRUE(now.stored == before.stored)
        << "stored bytes of finger " << id << " changed with allocation " << refused << " refused";
    EXPECT_EQ(now.crc, before.crc) << "finger " << id << ", allocation " << refused;
}

struct FingerWalk {
    int allocations = 0;  // of the run that refused none
    int refusedRuns = 0;  // runs that reported the refusal
};

// Runs op() with allocation n = 1, 2, ... refused. setup() runs before each
// run with nothing armed (it may allocate); then the fingers are captured.
// A run for which refused(result) holds must leave every finger of ids as
// captured; any other run (a refusal the operation absorbed, and the last
// run, which refused nothing) goes to restore(result), which brings the
// fingers back to the walk's starting point.
template <typename Setup, typename Op, typename Refused, typename Restore>
FingerWalk WalkFingerChange(const std::vector<uint16_t>& ids, Setup setup, Op op, Refused refused,
                            Restore restore) {
    FingerWalk w;
    for (uint32_t n = 1; n < 2000; ++n) {
        setup();
        std::vector<FingerState> before;
        for (uint16_t id : ids) before.push_back(CaptureFinger(id));
        XrSafeAllocFailAt(n);
        const auto result = op();
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (fired && refused(result)) {
            ++w.refusedRuns;
            for (size_t i = 0; i < ids.size(); ++i) ExpectFingerAsBefore(ids[i], before[i], n);
            continue;
        }
        restore(result);
        if (!fired) {
            w.allocations = static_cast<int>(n - 1);
            return w;
        }
    }
    ADD_FAILURE() << "operation never completed";
    return w;
}

// The finger's stored bytes, marking it valid (as the host's read does).
inline std::vector<uint8_t> StoredBytes(uint16_t id) {
    uint32_t size = XrGetTplDataSize(id);
    std::vector<uint8_t> bytes(size);
    uint8_t type = 0;
    EXPECT_EQ(XrGetTplData(id, &type, &size, bytes.data()), 0);
    bytes.resize(size);
    return bytes;
}

// Puts a finger back as the stored bytes say.
inline void ReloadFinger(uint16_t id, const std::vector<uint8_t>& bytes) {
    XrClearEnrollTemplate(id);
    ASSERT_EQ(XrIniAlgTplData(id, 'y', static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
}

}  // namespace xrtest
