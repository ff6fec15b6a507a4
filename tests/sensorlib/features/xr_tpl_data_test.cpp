// Stored template data of the current layout: CRC-16, byte layout and sizes,
// round trip, the writer's refusals and every refused load leaving the finger
// as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bitwise CRC-16/ARC, independent of the library's table.
uint16_t RefCrc(const uint8_t* p, size_t n) {
    // The register starts at 0 and shifts right, so the low bit of a byte goes in first; 0xA001 is
    // the polynomial 0x8005 with its bits reversed to suit that direction.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// The caller must keep at + 3 inside the vector. Only the top byte needs the cast: the bytes
// promote to int, and 0x80 or more shifted by 24 would not fit a signed int. D4 C3 B2 A1 reads as
// 0xA1B2C3D4.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
float LeF32(const Bytes& b, size_t at) {
    const uint32_t u = Le32(b, at);
    // The float is rebuilt from its bit pattern with memcpy, which avoids an aliasing or
    // misaligned read inside the byte vector.
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Overwrites four bytes in place and never grows the vector, so the field must already exist. 1168
// is stored as 90 04 00 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Recomputes the last two bytes over everything before them. It must run after the last edit: with
// a stale CRC a load answers -3, and the field check a case is aimed at is not seen.
void FixCrc(Bytes& b) { Put16(b, b.size() - 2, RefCrc(b.data(), b.size() - 2)); }

TEST(XrCalCrc16, IsCrc16Arc) {
    const char* check = "123456789";
    EXPECT_EQ(XrCalCrc16(reinterpret_cast<const uint8_t*>(check), 9), 0xBB3D);
    // A null pointer with a non-zero length gives 0 instead of being read.
    EXPECT_EQ(XrCalCrc16(nullptr, 5), 0);
    xrtest::Rng r{12345};
    // Length 0 covers an empty vector, whose data pointer may be null; the result must still equal
    // the start value 0.
    for (uint32_t n : {0u, 1u, 2u, 255u, 4096u}) {
        Bytes b(n);
        for (uint8_t& x : b) x = r.Byte();
        EXPECT_EQ(XrCalCrc16(b.data(), n), RefCrc(b.data(), n)) << n;
    }
}

class XrTplDataTest : public xrtest::MatcherTest {
  protected:
    // Gives finger id the sub-templates with the given feature counts.
    void Enrol(uint16_t id, std::initializer_list<std::pair<uint8_t, uint8_t>> counts, uint32_t seed = 1) {
        // Leaves validFlg alone, so on a fresh finger the first write has to mark the record.
        // Slots beyond the given counts are not cleared here.
        ST_OrmelEnrollTemplate& e = Finger(id);
        uint16_t i = 0;
        for (auto [n0, n1] : counts) {
            // Multiplying the seed by 131 keeps slots of different enrolments apart: seed 1 gives
            // 131, 132 and so on, seed 77 starts at 10087.
            xrtest::FillSlot(&e.subtemplates[i], n0, n1, seed * 131 + i);
            ++i;
        }
        e.currentSubtemplatesNum = i;
        e.areaSum = 100u * i;
    }
    // Writing is not read-only: a finger with validFlg 0 gets its index table, recordSize and flag
    // set on the way. EXPECT is used since a fatal ASSERT cannot stand in a function that returns
    // a value.
    Bytes Write(uint16_t id) {
        Bytes b(XrGetTplDataSize(id));
        uint8_t type = 0;
        uint32_t size = static_cast<uint32_t>(b.size());
        EXPECT_EQ(XrGetTplData(id, &type, &size, b.data()), 0);
        EXPECT_EQ(type, 'y');
        EXPECT_EQ(size, b.size());
        return b;
    }
    // The length passed is the vector's own, so a test truncates or extends the stored data just
    // by resizing the vector.
    int32_t Load(uint16_t id, const Bytes& b) {
        return XrIniAlgTplData(id, 'y', static_cast<uint32_t>(b.size()), b.data());
    }
    // A cleared finger whose buffers still hold bytes of earlier use.
    void DirtyButCleared(uint16_t id) {
        Enrol(id, {{9, 9}, {3, 1}}, 77);
        XrClearEnrollTemplate(id);
    }
};

TEST_F(XrTplDataTest, ByteLayoutOfTheFingerHeaderAndASubTemplateRecord) {
    Enrol(1, {{60, 40}});
    ST_OrmelEnrollTemplate& e = Finger(1);
    // Four different bytes, so a wrong byte order shows as well as a wrong offset.
    e.enrollReserved = 0xA1B2C3D4;
    const ST_OrmelTemplate& t = e.subtemplates[0];
    // 4 + 212 + 96 x (489 + 1160 + 1153) + 100 x 44 + 2
    EXPECT_EQ(XrGetTplDataSize(1), 273610u);
    // The difference of 6 is the 4-byte flag word in front and the 2-byte CRC behind.
    EXPECT_EQ(XrGetEnrollTplDataSize(1), 273610u - 6);
    const Bytes b = Write(1);
    ASSERT_EQ(b.size(), 273610u);
    // The flag word is compared byte by byte, which pins its order in the buffer without relying
    // on Le32.
    EXPECT_EQ(b[0], 0x7D);
    EXPECT_EQ(b[1], 0x92);
    EXPECT_EQ(b[2], 0x15);
    EXPECT_EQ(b[3], 0x14);
    // A header's size field does not count itself: the finger header takes 212 bytes and stores
    // 208, and a sub-template header takes 489 and stores 485.
    EXPECT_EQ(Le32(b, 4), 208u);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(Le16(b, 8 + 2 * i), i);  // marked valid: 0..95
    EXPECT_EQ(Le16(b, 200), 1);
    // Enrol left the flag at 0, so this 1 comes from the write itself, as do the 0..95 table and
    // the 48596 below.
    EXPECT_EQ(Le16(b, 202), 1);
    EXPECT_EQ(Le32(b, 204), 0xA1B2C3D4u);
    EXPECT_EQ(Le32(b, 208), 48596u);
    EXPECT_EQ(Le32(b, 212), 100u);
    const size_t s = 216;
    EXPECT_EQ(Le32(b, s + 0), 485u);
    EXPECT_EQ(Le32(b, s + 4), 4400u);
    EXPECT_EQ(Le32(b, s + 8), 1160u);
    EXPECT_EQ(Le32(b, s + 12), 1153u);
    EXPECT_EQ(Le32(b, s + 16), t.reserved0);
    EXPECT_EQ(Le32(b, s + 20), t.binWordNum);
    EXPECT_EQ(Le16(b, s + 24), t.extendArea);
    EXPECT_EQ(Le16(b, s + 26), t.linkIndex);
    // The offsets chain: 28 + 10 x 4 = 68 for the next table, and 68 + 96 x 4 = 452 for the
    // single-byte fields.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(LeF32(b, s + 28 + 4 * i), t.H_matrix[i]);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(Le32(b, s + 68 + 4 * i), t.matchHmatrix[i]);
    EXPECT_EQ(b[s + 452], 60);
    EXPECT_EQ(b[s + 453], 40);
    EXPECT_EQ(b[s + 454], 2);
    EXPECT_EQ(b[s + 455], t.templateArea);
    EXPECT_EQ(b[s + 456], t.templateQuality);
    EXPECT_EQ(b[s + 457], t.templateCond);
    EXPECT_EQ(b[s + 458], t.templateContrast);
    EXPECT_EQ(0, std::memcmp(&b[s + 459], t.reserved1, 5));
    EXPECT_EQ(0, std::memcmp(&b[s + 464], t.matchFlag, 25));
    // The first and the last of the 100 features are enough to catch a wrong stride: an error of
    // one byte per feature moves feature 99 by 99 bytes. A feature is 3 floats and 8 words, 12 +
    // 32 = 44 bytes.
    for (int k : {0, 99}) {
        const size_t f = s + 489 + 44 * k;
        const ST_Feature& ft = t.pTemplateFeature[k];
        EXPECT_EQ(LeF32(b, f), ft.x);
        EXPECT_EQ(LeF32(b, f + 4), ft.y);
        EXPECT_EQ(LeF32(b, f + 8), ft.orientation);
        for (int w = 0; w < 8; ++w) EXPECT_EQ(Le32(b, f + 12 + 4 * w), ft.descriptor[w]);
    }
    // The image and the mask follow the feature array without padding, so their place depends on
    // the feature count: here 216 + 489 + 4400 = 5105 and 6265.
    const size_t bin = s + 489 + 4400, mask = bin + 1160;
    EXPECT_EQ(0, std::memcmp(&b[bin], t.templateBinDiscr, 1160));
    EXPECT_EQ(0, std::memcmp(&b[mask], t.templatePixValid, 1153));
    // Slot 1 follows at once: an empty record.
    const size_t s1 = mask + 1153;
    EXPECT_EQ(Le32(b, s1), 485u);
    // An empty slot has no feature bytes but still declares and occupies its image and mask, so it
    // costs 489 + 1160 + 1153 = 2802 bytes.
    EXPECT_EQ(Le32(b, s1 + 4), 0u);
    EXPECT_EQ(Le32(b, s1 + 8), 1160u);
    EXPECT_EQ(Le32(b, s1 + 12), 1153u);
    // The checksum also covers the flag word; only its own two bytes are left out.
    EXPECT_EQ(Le16(b, b.size() - 2), RefCrc(b.data(), b.size() - 2));
}

// Every field of the finger header gets its own value (a valid record is
// written as it is), so a swap of two fields or a shifted offset shows; the
// load puts each value back into its own field.
TEST_F(XrTplDataTest, FingerHeaderFieldsHaveTheirOwnOffsets) {
    Enrol(2, {{3, 2}, {1, 4}, {2, 2}});
    ST_OrmelEnrollTemplate& e = Finger(2);
    // The values run from 1000 to 1665, so both bytes of an entry are non-zero and differ from the
    // default index.
    for (uint16_t i = 0; i < 96; ++i) e.tplIndex[i] = static_cast<uint16_t>(1000 + 7 * i);
    e.currentSubtemplatesNum = 3;
    // A non-zero flag keeps the writer from marking the record again, which would replace the
    // table above with 0..95 and recordSize with 48596.
    e.validFlg = 5;
    e.enrollReserved = 0x0BADCAFE;
    e.recordSize = 0x00012345;
    e.areaSum = 0x00ABCDEF;
    const Bytes b = Write(2);
    EXPECT_EQ(Le32(b, 4), 208u);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(Le16(b, 8 + 2 * i), 1000 + 7 * i) << i;
    EXPECT_EQ(Le16(b, 200), 3);
    EXPECT_EQ(Le16(b, 202), 5);
    EXPECT_EQ(Le32(b, 204), 0x0BADCAFEu);
    EXPECT_EQ(Le32(b, 208), 0x00012345u);
    EXPECT_EQ(Le32(b, 212), 0x00ABCDEFu);
    EXPECT_EQ(Le32(b, 216), 485u);  // slot 0 follows the header at once
    // A load refuses slots that hold features, so the finger is emptied first. The reference e
    // still names the same record and sees the loaded values.
    XrClearEnrollTemplate(2);
    ASSERT_EQ(Load(2, b), 0);
    for (uint16_t i = 0; i < 96; ++i) ASSERT_EQ(e.tplIndex[i], 1000 + 7 * i) << i;
    EXPECT_EQ(e.currentSubtemplatesNum, 3);
    EXPECT_EQ(e.validFlg, 5);
    EXPECT_EQ(e.enrollReserved, 0x0BADCAFEu);
    EXPECT_EQ(e.recordSize, 0x00012345u);
    EXPECT_EQ(e.areaSum, 0x00ABCDEFu);
}

TEST_F(XrTplDataTest, WriteLoadWriteGivesTheSameBytesAtEverySensorSize) {
    for (auto [cols, rows] : {std::pair{96, 96}, {56, 56}, {80, 64}, {160, 40}}) {
        StartMatcher(cols, rows);
        // The counts include both ends of the 8-bit range: 255 + 255 gives 510 features, a total
        // that no longer fits one byte, or 510 x 44 = 22440 feature bytes.
        Enrol(3, {{60, 40}, {0, 0}, {255, 255}, {1, 0}, {17, 33}}, static_cast<uint32_t>(cols));
        Finger(3).subtemplates[1].pTemplateFeature[0].x = 0;  // a zero-length array is still a sub-template
        const Bytes a = Write(3);
        XrClearEnrollTemplate(3);
        ASSERT_EQ(Load(3, a), 0) << cols << "x" << rows;
        EXPECT_EQ(Finger(3).validFlg, 1);
        // The slot with counts {0, 0} is included in the five.
        EXPECT_EQ(Finger(3).currentSubtemplatesNum, 5);
        EXPECT_EQ(a, Write(3)) << cols << "x" << rows;
        ASSERT_EQ(Load(0, a), 0);  // any finger id takes the same bytes
        // Equal bytes from another finger show that the finger id is not part of the stored data.
        EXPECT_EQ(a, Write(0));
    }
}

TEST_F(XrTplDataTest, EmptySlotsAreWrittenAsZerosWhateverTheirBuffersHeld) {
    Enrol(2, {{5, 5}});
    ST_OrmelTemplate& stale = Finger(2).subtemplates[4];
    xrtest::FillSlot(&stale, 8, 8, 5);
    XrClearSubTemplate(&stale);  // bit image and mask keep their old bytes
    ST_OrmelTemplate& odd = Finger(2).subtemplates[9];
    odd.templateQuality = 150;  // a featureless slot with fields left behind
    // The count and the byte size agree with each other (20 x 44 = 880), yet the slot has no
    // feature array. The writer must store zeros for both, so the counts alone do not make a slot
    // used.
    odd.nFeatureNum[0] = 20;
    odd.featBufSize = 880;
    const Bytes a = Write(2);
    // Start of slot 4: slot 0 has 10 features and ends at 3458, and three empty records of 2802
    // bytes follow, giving 11864. Slot 9 lies five more records on, at 25874.
    const size_t slot = 216 + 489 + 440 + 1160 + 1153 + 2802 * 3;
    for (size_t k : {slot, slot + 2802 * 5}) {
        EXPECT_EQ(Le32(a, k), 485u);
        EXPECT_EQ(Le32(a, k + 8), 1160u);
        EXPECT_EQ(Le32(a, k + 12), 1153u);
        // The two loops step round the three size fields, which stay non-zero in an empty record;
        // all other bytes must be 0.
        for (size_t i = k + 4; i < k + 8; ++i) ASSERT_EQ(a[i], 0) << i - k;
        for (size_t i = k + 16; i < k + 2802; ++i) ASSERT_EQ(a[i], 0) << i - k;
    }
    // The same finger written from a fresh record gives the same bytes.
    XrClearEnrollTemplate(2);
    ASSERT_EQ(Load(2, a), 0);
    EXPECT_EQ(a, Write(2));
}

TEST_F(XrTplDataTest, WriterRefusesBadIdsArgumentsAndShortBuffers) {
    Enrol(1, {{4, 4}});
    // The 10 spare bytes and the 0xCC fill make a stray write visible, even one just past the
    // record's end.
    Bytes b(XrGetTplDataSize(1) + 10, 0xCC);
    uint8_t type = 0;
    // Finger ids run from 0 to 4, so 5 is the first bad one; 65535 is the largest value the
    // parameter can hold.
    for (uint16_t id : {uint16_t{5}, uint16_t{65535}}) {
        uint32_t size = static_cast<uint32_t>(b.size());
        EXPECT_EQ(XrGetTplDataSize(id), 0u);
        EXPECT_EQ(XrGetEnrollTplDataSize(id), 0u);
        EXPECT_EQ(XrGetTplDataSize_v0(id), 0u);
        EXPECT_EQ(XrGetTplData(id, &type, &size, b.data()), -1);
        EXPECT_EQ(XrSetTplValidFlag(id), -1);
        EXPECT_EQ(XrSaveTplData(id, &type, &size, b.data()), -1);
        EXPECT_EQ(Load(id, b), -1);
    }
    uint32_t size = static_cast<uint32_t>(b.size());
    EXPECT_EQ(XrGetTplData(1, nullptr, &size, b.data()), -1);
    EXPECT_EQ(XrGetTplData(1, &type, nullptr, b.data()), -1);
    EXPECT_EQ(XrGetTplData(1, &type, &size, nullptr), -1);
    // One byte short: nothing written, the record not marked.
    size = XrGetTplDataSize(1) - 1;
    EXPECT_EQ(XrGetTplData(1, &type, &size, b.data()), -1);
    // A refusal leaves the caller's size as passed in; the needed size is not reported through it.
    EXPECT_EQ(size, XrGetTplDataSize(1) - 1);
    for (uint8_t x : b) ASSERT_EQ(x, 0xCC);
    // The space check comes before the marking, otherwise a refused write would already have
    // changed the finger.
    EXPECT_EQ(Finger(1).validFlg, 0);
    uint32_t ofs = 0;
    // Slot 0 needs 489 + 8 x 44 + 1160 + 1153 = 3154 bytes and is offered 3153.
    EXPECT_EQ(XrGetSubTplData(b.data(), &ofs, &Finger(1).subtemplates[0], 489 + 352 + 1160 + 1152), -1);
    EXPECT_EQ(ofs, 0u);
    // A non-zero start tells an untouched offset from one reset to 0. With 5 bytes used, a limit
    // of the data size + 4 leaves exactly one byte too few.
    ofs = 5;
    EXPECT_EQ(XrGetEnrollTplData(1, b.data(), &ofs, XrGetEnrollTplDataSize(1) + 4), -2);  // not valid yet
    Finger(1).validFlg = 1;
    // The arguments are those of the call before, so validity is checked ahead of space. Unlike
    // XrGetTplData, this function refuses an unmarked finger instead of marking it.
    EXPECT_EQ(XrGetEnrollTplData(1, b.data(), &ofs, XrGetEnrollTplDataSize(1) + 4), -3);
    EXPECT_EQ(ofs, 5u);
    for (uint8_t x : b) ASSERT_EQ(x, 0xCC);
}

TEST_F(XrTplDataTest, WritingMarksAnInvalidFingerValidAndRefusesAnEmptyOne) {
    xrtest::LogCapture log;
    Bytes b(XrGetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = static_cast<uint32_t>(b.size());
    // With the flag already set, only the sub-template count of 0 can cause the refusal.
    Finger(0).validFlg = 1;
    EXPECT_EQ(XrGetTplData(0, &type, &size, b.data()), -1);
    EXPECT_TRUE(log.Has("cur tpls num = 0, ret = -1"));

    Enrol(4, {{2, 2}, {3, 3}});
    EXPECT_EQ(Finger(4).validFlg, 0);
    EXPECT_EQ(XrSaveTplData(4, &type, &size, b.data()), 0);  // marks only
    EXPECT_EQ(Finger(4).validFlg, 1);
    EXPECT_EQ(Finger(4).recordSize, 48596u);
    for (uint16_t i = 0; i < 96; ++i) ASSERT_EQ(Finger(4).tplIndex[i], i);
    Finger(4).tplIndex[7] = 70;  // a valid record is left as it is
    EXPECT_EQ(XrSetTplValidFlag(4), 0);
    EXPECT_EQ(Finger(4).tplIndex[7], 70);
    const Bytes a = Write(4);
    // Entry 7 lies at 8 + 2 x 7 = 22; the 70 survives because the finger was valid before this
    // write.
    EXPECT_EQ(Le16(a, 8 + 14), 70);
}

TEST_F(XrTplDataTest, EveryCorruptionIsRefusedAndTheFingerStaysAsItWas) {
    Enrol(1, {{20, 10}, {5, 7}});
    const Bytes good = Write(1);
    // The first record has 30 features and the second 12. This gives s0 = 216, f0 = 705 and s1 =
    // 705 + 1320 + 1160 + 1153 = 4338.
    const size_t s0 = 216, f0 = s0 + 489, s1 = f0 + 30 * 44 + 1160 + 1153;
    struct Case {
        std::string what;
        std::function<void(Bytes&)> change;
        int32_t code;
    };
    // The codes tell how far a load got: -1 for a flag word that is missing or unknown, -2 for
    // records that are cut short or hold a refused value, -3 for a CRC that is absent or does not
    // match. Cases that edit a field and expect -2 repair the CRC, so the refusal comes from the
    // field.
    const std::vector<Case> cases = {
        {"tplIndex byte", [](Bytes& b) { b[8] ^= 1; }, -3},
        {"areaSum byte", [](Bytes& b) { b[212] ^= 0x80; }, -3},
        {"H matrix byte", [&](Bytes& b) { b[s0 + 30] ^= 4; }, -3},
        {"feature byte", [&](Bytes& b) { b[f0 + 100] ^= 1; }, -3},
        {"last mask byte", [](Bytes& b) { b[b.size() - 3] ^= 1; }, -3},
        {"crc low byte", [](Bytes& b) { b[b.size() - 2] ^= 1; }, -3},
        {"crc high byte", [](Bytes& b) { b[b.size() - 1] ^= 0x40; }, -3},
        {"no crc", [](Bytes& b) { b.resize(b.size() - 2); }, -3},
        {"half a crc", [](Bytes& b) { b.resize(b.size() - 1); }, -3},
        {"truncated in the last record", [](Bytes& b) { b.resize(b.size() - 3); }, -2},
        {"truncated in the second record", [&](Bytes& b) { b.resize(s1 + 100); }, -2},
        {"truncated in a header", [&](Bytes& b) { b.resize(s0 + 488); }, -2},
        {"truncated in the finger header", [](Bytes& b) { b.resize(215); }, -2},
        {"flag word only", [](Bytes& b) { b.resize(4); }, -2},
        {"shorter than the flag word", [](Bytes& b) { b.resize(3); }, -1},
        {"empty", [](Bytes& b) { b.clear(); }, -1},
        {"unknown flag word", [](Bytes& b) { Put32(b, 0, 0x12345678); }, -1},
        {"finger header size 207",
         [](Bytes& b) {
             Put32(b, 4, 207);
             FixCrc(b);
         },
         -2},
        {"97 sub-templates",
         [](Bytes& b) {
             // One more than the 96 slots a finger has.
             Put16(b, 200, 97);
             FixCrc(b);
         },
         -2},
        {"65535 sub-templates",
         [](Bytes& b) {
             Put16(b, 200, 65535);
             FixCrc(b);
         },
         -2},
        {"sub header size 484",
         [&](Bytes& b) {
             // The fault sits in the second record, so the first one has nothing wrong with it;
             // the finger must still come out unchanged, without a half-finished load.
             Put32(b, s1, 484);
             FixCrc(b);
         },
         -2},
        {"quality 101",
         [&](Bytes& b) {
             b[s1 + 456] = 101;
             FixCrc(b);
         },
         -2},
        {"condition 101",
         [&](Bytes& b) {
             b[s0 + 457] = 101;
             FixCrc(b);
         },
         -2},
        {"3 feature sets",
         [&](Bytes& b) {
             b[s0 + 454] = 3;
             FixCrc(b);
         },
         -2},
        {"feature count beside its bytes",
         [&](Bytes& b) {
             // 21 + 10 features would need 1364 bytes while the size field still says 1320.
             b[s0 + 452] = 21;
             FixCrc(b);
         },
         -2},
        {"feature bytes beside the count",
         [&](Bytes& b) {
             Put32(b, s0 + 4, 30 * 44 + 1);
             FixCrc(b);
         },
         -2},
        {"huge feature bytes",
         [&](Bytes& b) {
             // Added to an offset in 32 bits this would wrap: 705 + 0xFFFFFFF0 becomes 689, which
             // looks as if it lay inside the buffer. The size has to be refused before such a sum
             // is relied on.
             Put32(b, s0 + 4, 0xFFFFFFF0u);
             FixCrc(b);
         },
         -2},
        {"bit image of another sensor",
         [&](Bytes& b) {
             Put32(b, s1 + 8, 1168);
             FixCrc(b);
         },
         -2},
        {"huge mask",
         [&](Bytes& b) {
             Put32(b, s1 + 12, 0xFFFFFFFFu);
             FixCrc(b);
         },
         -2},
        // Values the matcher would turn into integers out of range.
        {"NaN orientation",
         [&](Bytes& b) {
             // Comparisons with NaN are false, so a test for "below the minimum or above the
             // maximum" alone would let this orientation through.
             Put32(b, f0 + 8, 0x7FC00000u);
             FixCrc(b);
         },
         -2},
        {"position far off the sensor",
         [&](Bytes& b) {
             // Offset 44 is the x of the second feature, so the range check has to go beyond the
             // first.
             Put32(b, f0 + 44, std::bit_cast<uint32_t>(1.0e9f));
             FixCrc(b);
         },
         -2},
        {"infinite transform",
         [&](Bytes& b) {
             // Positive infinity in H_matrix[0] of the second sub-template.
             Put32(b, s1 + 28, 0x7F800000u);
             FixCrc(b);
         },
         -2},
        {"trailing bytes after the crc are ignored", [](Bytes& b) { b.push_back(7); }, 0},
    };
    for (const Case& c : cases) {
        // Run for each case, so that one case's outcome, such as a load that succeeded, cannot
        // affect the next.
        DirtyButCleared(0);
        const Bytes before = xrtest::Snapshot(Finger(0));
        Bytes b = good;
        c.change(b);
        EXPECT_EQ(Load(0, b), c.code) << c.what;
        // The accepted case really fills the finger, so the comparison applies to refusals only.
        if (c.code != 0) {
            EXPECT_EQ(xrtest::Snapshot(Finger(0)), before) << c.what;
            EXPECT_EQ(Finger(0).validFlg, 0) << c.what;
        }
    }
    EXPECT_EQ(XrIniAlgTplData(0, 'y', 10, nullptr), -1);
}

TEST_F(XrTplDataTest, ALoadedFingerIsNotOverwrittenByASecondLoad) {
    Enrol(1, {{20, 10}});
    const Bytes a = Write(1);
    Enrol(2, {{3, 3}}, 9);
    const Bytes other = Write(2);
    ASSERT_EQ(Load(0, a), 0);
    const Bytes before = xrtest::Snapshot(Finger(0));
    EXPECT_EQ(Load(0, other), -2);  // slots hold features: clear the finger first
    EXPECT_EQ(xrtest::Snapshot(Finger(0)), before);
    // Writing finger 0 again shows that it still holds the first load in full, including its
    // feature arrays.
    EXPECT_EQ(a, Write(0));
}

TEST_F(XrTplDataTest, ARefusedAllocationDuringALoadLeavesTheFingerAndNoLeak) {
    Enrol(1, {{20, 10}, {1, 1}});
    const Bytes a = Write(1);
    DirtyButCleared(0);
    const Bytes before = xrtest::Snapshot(Finger(0));
    // Taken after the setup, so the fingers' own arrays belong to the baseline and only blocks
    // left by a failed load raise the count.
    const int64_t live = XrSafeAllocLiveBlocks();
    // Empty slots get an array too, hence 96 steps for two used sub-templates. At n = 50, for
    // example, the 49 arrays obtained before the refusal must all be given back.
    for (uint32_t n = 1; n <= 96; ++n) {
        XrSafeAllocFailAt(n);
        ASSERT_EQ(Load(0, a), -2) << n;
        XrSafeAllocFailAt(0);
        ASSERT_EQ(xrtest::Snapshot(Finger(0)), before) << n;
        ASSERT_EQ(XrSafeAllocLiveBlocks(), live) << n;
    }
    // Armed one past the last allocation: success with the failure not fired shows that a load
    // makes no more than 96 allocations, so the loop above missed none.
    XrSafeAllocFailAt(97);
    EXPECT_EQ(Load(0, a), 0);  // 96 arrays, one per slot
    EXPECT_FALSE(XrSafeAllocFailureFired());
    XrSafeAllocFailAt(0);
}

TEST_F(XrTplDataTest, SingleSubTemplateFormRoundTripsAndRefusesBadRecords) {
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    xrtest::FillSlot(t, 33, 44, 21);
    const uint32_t size = XrGetSubTplDataSize(t);
    EXPECT_EQ(size, 489u + 77 * 44 + 1160 + 1153);
    Bytes b(size);
    uint32_t ofs = 0;
    ASSERT_EQ(XrOrmelTemplateToData(t, &ofs, b.data(), size), 0);
    EXPECT_EQ(ofs, size);
    ST_OrmelTemplate* u = XrCreateSubTemplate();
    // The length parameter has 16 bits. This record is 489 + 77 x 44 + 1160 + 1153 = 6190 bytes;
    // even 510 features would give 25242 and still fit.
    ASSERT_EQ(XrDataToOrmelTemplate(b.data(), static_cast<uint16_t>(size), u), 0);
    Bytes again(size);
    // The offset is both input and output, so it goes back to 0 before another record is written
    // to the start of a buffer.
    ofs = 0;
    // The copy goes out through the other writer, so equal bytes also show that both functions
    // produce the same record.
    ASSERT_EQ(XrGetSubTplData(again.data(), &ofs, u, size), 0);
    EXPECT_EQ(b, again);

    struct Case {
        // The offsets in at are relative to the record, since this form has no flag word, finger
        // header or CRC. Sizes and the feature set count that do not fit give -1, percentages out
        // of range -2.
        const char* what;
        size_t at;
        uint32_t value;  // 32-bit field, or a byte when at is a byte field
        bool byte;
        int32_t code;
    } cases[] = {
        {"header size", 0, 486, false, -1},
        {"quality", 456, 101, true, -2},
        {"condition", 457, 200, true, -2},
        {"feature sets", 454, 3, true, -1},
        {"feature bytes", 4, 77 * 44 - 44, false, -1},
        {"bit image size", 8, 1152, false, -1},
        {"mask size", 12, 1154, false, -1},
    };
    for (const Case& c : cases) {
        Bytes bad = b;
        if (c.byte)
            bad[c.at] = static_cast<uint8_t>(c.value);
        else
            Put32(bad, c.at, c.value);
        // A new target for each case, because a slot that already holds features would be refused
        // for that reason.
        ST_OrmelTemplate* v = XrCreateSubTemplate();
        ofs = 0;
        EXPECT_EQ(XrInitSubTplData(size, bad.data(), &ofs, v), c.code) << c.what;
        EXPECT_EQ(ofs, 0u) << c.what;
        EXPECT_EQ(v->pTemplateFeature, nullptr) << c.what;
        XrReleaseSubTemplate(v);
    }
    ofs = 0;
    EXPECT_EQ(XrInitSubTplData(size - 1, b.data(), &ofs, u), -3);  // too short comes before the slot check
    ofs = 0;
    EXPECT_EQ(XrInitSubTplData(size, b.data(), &ofs, u), -4);  // u holds features
    ST_OrmelTemplate* w = XrCreateSubTemplate();
    XrSafeAllocFailAt(1);
    // The offset needs no reset here: the refusals before it left it at 0.
    EXPECT_EQ(XrInitSubTplData(size, b.data(), &ofs, w), -5);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(w->pTemplateFeature, nullptr);
    // The header fields must not reach the slot before its feature array has been obtained, or a
    // failed load would leave a quality without features.
    EXPECT_EQ(w->templateQuality, 0);
    XrReleaseSubTemplate(t);
    XrReleaseSubTemplate(u);
    XrReleaseSubTemplate(w);
}

TEST_F(XrTplDataTest, SizesOfTheLastEnrolTemplateAndOfTheOlderRule) {
    // Without a last enrolment template there is no size to report, and the answer is -1 rather
    // than 0.
    EXPECT_EQ(XrGetTplSize(), -1);
    g_lastEnrollTemplate = XrCreateSubTemplate();
    xrtest::FillSlot(g_lastEnrollTemplate, 10, 5, 3);
    EXPECT_EQ(XrGetTplSize(), 489 + 15 * 44 + 1160 + 1153);
    XrReleaseSubTemplate(g_lastEnrollTemplate);
    // The global would otherwise keep pointing at the released sub-template for whatever runs
    // next.
    g_lastEnrollTemplate = nullptr;
    Enrol(2, {{10, 5}, {0, 7}});
    // The older rule uses one fixed block and adds only the features: 10 + 5 + 0 + 7 = 22, so 4 +
    // 48596 + 968 + 2 = 49570 bytes.
    EXPECT_EQ(XrGetTplDataSize_v0(2), 4u + 48596 + 22 * 44 + 2);
}

}  // namespace
