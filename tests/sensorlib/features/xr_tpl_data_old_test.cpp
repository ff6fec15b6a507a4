// Older stored layouts: each of the four loads through the loader with every
// field in its place, misidentified layouts are rejected, and every refusal
// leaves the finger as it was. The data are built here from the layout table,
// independently of the library's converters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_tpl_data_old.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One stored layout as byte positions, so BuildOld can write it without a matching C struct.
// slots, slotSize, R and headerAt describe the finger's record: R is its whole size and headerAt
// is where the header follows the slot array. ptrBytes and flagBytes are lengths; nFeat, fsn, q4
// and the rest are offsets inside a slot. q4 starts four adjacent bytes: area, quality, condition,
// contrast.
struct Layout {
    const char* name;
    const char* logLine;
    uint32_t slots, slotSize, R, headerAt, ptrBytes;
    uint32_t nFeat, fsn, q4, ext, link, res0, flags, flagBytes, mask, H, bwn, bin, tr;
};
// The numbers check each other: 48 slots of 2584 bytes end at 124032, the header takes 2 * 48 + 16
// = 112 bytes, and 124032 + 112 = 124144. Inside a slot, tr at 2392 plus 48 words of 4 bytes gives
// 2584.
const Layout k48x86 = {"48/x86", "is old 48tpls, x86",
                       48,       2584,
                       124144,   124032,
                       4,        4,
                       6,        7,
                       11,       12,
                       16,       20,
                       13,       33,
                       1188,     1228,
                       1232,     2392};
// The 8-byte pointer moves the fields behind it by 4. The count word at 1232 ends at 1236 but bin
// starts at 1240; those 4 gap bytes stay zero in the built data.
const Layout k48x64 = {"48/x64", "is old 48tpls, x64",
                       48,       2592,
                       124528,   124416,
                       8,        8,
                       10,       11,
                       15,       16,
                       20,       24,
                       13,       37,
                       1192,     1232,
                       1240,     2400};
// With 96 slots the flags grow from 13 to 25 bytes and the transforms from 48 to 96 words: 2408 +
// 384 = 2792. The header is 2 * 96 + 16 = 208 bytes.
const Layout k96x86 = {"96/x86", "is old 96tpls, x86",
                       96,       2792,
                       268240,   268032,
                       4,        4,
                       6,        7,
                       11,       12,
                       16,       20,
                       25,       45,
                       1200,     1240,
                       1248,     2408};
// Slot size and record size equal those of 96/x86, so the record size alone cannot tell these two
// apart. The fields from nFeat to bwn lie 4 bytes further on, while bin and tr sit at the same
// offsets.
const Layout k96x64 = {"96/x64", "is old 96tpls, x64",
                       96,       2792,
                       268240,   268032,
                       8,        8,
                       10,       11,
                       15,       16,
                       20,       24,
                       25,       49,
                       1204,     1244,
                       1248,     2408};

// Bitwise CRC-16 with the reflected polynomial 0xA001 and start value 0, kept apart from the
// library's own so that a mistake there cannot hide here. The single byte 0x01 gives 0xC0C1; no
// bytes give 0.
uint16_t RefCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}
// Writes the low byte first by shifting, so the result depends neither on the host's byte order
// nor on the alignment of p. 0x1415926D is stored as 6D 92 15 14.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Copies the bit pattern rather than converting the value, so the NaN and infinity cases reach the
// loader unchanged.
void PutF(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(p, u);
}

// One old slot's contents.
struct OldSlot {
    // The arrays have the size of the largest layout; BuildOld copies just flagBytes of the flags
    // and one transform per slot of the layout. MakeSlot leaves fsn at 2, and the feature-set case
    // raises it to 3.
    uint8_t n0 = 0, n1 = 0, fsn = 2, area = 80, quality = 60, cond = 40, contrast = 33, ext = 100;
    uint16_t link = 0;
    uint32_t res0 = 0, bwn = 0;
    uint8_t flags[25] = {};
    uint8_t mask[1153] = {};
    uint8_t bin[1160] = {};
    float H[10] = {};
    uint32_t tr[96] = {};
    std::vector<ST_Feature> features;
};

// Fills a slot with repeatable pseudo-random contents that the loader accepts: the percentages
// stay within 0 to 100, since 101 is refused, and the link stays below 48 to fit the smaller
// layouts too. The low bit of the seed is set, so seeds 2 and 3 start the same stream.
OldSlot MakeSlot(uint8_t n0, uint8_t n1, uint32_t seed) {
    xrtest::Rng r{seed | 1};
    OldSlot s;
    s.n0 = n0;
    s.n1 = n1;
    s.quality = static_cast<uint8_t>(r.Next() % 101);
    s.cond = static_cast<uint8_t>(r.Next() % 101);
    s.area = static_cast<uint8_t>(r.Next() % 101);
    s.contrast = r.Byte();
    s.ext = static_cast<uint8_t>(r.Next() % 101);
    s.link = static_cast<uint16_t>(r.Next() % 48);
    s.res0 = r.Next();
    s.bwn = r.Next() & 0xFFFF;
    for (uint8_t& b : s.flags) b = r.Byte();
    for (uint8_t& b : s.mask) b = r.Byte();
    for (uint8_t& b : s.bin) b = r.Byte();
    for (float& h : s.H) h = static_cast<float>(r.Next() % 1000) / 7.0f;
    for (uint32_t& t : s.tr) t = r.Next();
    // Both feature sets share one array, the n0 features of the first set followed by the n1 of
    // the second.
    s.features.resize(uint32_t{n0} + n1);
    for (ST_Feature& f : s.features) {
        f.x = static_cast<float>(r.Next() % 96);
        f.y = static_cast<float>(r.Next() % 96);
        f.orientation = static_cast<float>(r.Next() % 7);
        for (uint32_t& w : f.descriptor) w = r.Next();
    }
    return s;
}

// What the header will claim about the finger. The two deltas make the header disagree with the
// data really written: with two slots, a countDelta of 47 stores a count of 49.
struct OldFinger {
    std::vector<OldSlot> slots;  // the enrolled ones, slots 0..n-1
    uint16_t valid = 1;
    uint8_t reserved = 0x5A;
    uint32_t areaSum = 321;
    int64_t recordSizeDelta = 0;
    int countDelta = 0;
};

// Produces flag word, record, features and CRC, in that order. The buffer starts zeroed, so gaps
// and unused slots are zero unless written. The size is 4 + R + 44 per feature + 2.
Bytes BuildOld(const Layout& L, const OldFinger& f) {
    Bytes b(4 + L.R);
    Put32(&b[0], 0x1415926D);
    uint8_t* rec = &b[4];
    for (uint32_t i = 0; i < L.slots; ++i) {
        uint8_t* s = rec + i * L.slotSize;
        // The old build's pointer: a plausible heap address of that word size.
        const uint64_t ptr = L.ptrBytes == 8 ? 0x00007FFF12345678ull : 0x12345678ull;
        // Written to every slot, enrolled or not, so a loader that took over the stored pointer
        // would show up in the check that an unenrolled slot has no features.
        std::memcpy(s, &ptr, L.ptrBytes);
        if (i >= f.slots.size()) continue;
        const OldSlot& o = f.slots[i];
        s[L.nFeat] = o.n0;
        s[L.nFeat + 1] = o.n1;
        s[L.fsn] = o.fsn;
        s[L.q4] = o.area;
        s[L.q4 + 1] = o.quality;
        s[L.q4 + 2] = o.cond;
        s[L.q4 + 3] = o.contrast;
        s[L.ext] = o.ext;
        Put16(s + L.link, o.link);
        Put32(s + L.res0, o.res0);
        std::memcpy(s + L.flags, o.flags, L.flagBytes);
        std::memcpy(s + L.mask, o.mask, 1153);
        for (int k = 0; k < 10; ++k) PutF(s + L.H + 4 * k, o.H[k]);
        Put32(s + L.bwn, o.bwn);
        std::memcpy(s + L.bin, o.bin, 1160);
        for (uint32_t k = 0; k < L.slots; ++k) Put32(s + L.tr + 4 * k, o.tr[k]);
    }
    // The header starts with one 16-bit index per slot, followed by 16 bytes: count at 0, valid
    // flag at 2, reserved byte at 4, record size at 8 and area sum at 12.
    uint8_t* h = rec + L.headerAt;
    // Descending values, 47 down to 0 for 48 slots, so that an index table left at zero or merely
    // renumbered upwards is noticed.
    for (uint32_t i = 0; i < L.slots; ++i) Put16(h + 2 * i, static_cast<uint16_t>(L.slots - 1 - i));
    h += 2 * L.slots;
    Put16(h, static_cast<uint16_t>(static_cast<int>(f.slots.size()) + f.countDelta));
    Put16(h + 2, f.valid);
    h[4] = f.reserved;
    Put32(h + 8, static_cast<uint32_t>(L.R + f.recordSizeDelta));
    Put32(h + 12, f.areaSum);
    // Features follow the record slot by slot without separators, so a loader finds a slot's
    // features from the counts of the slots before it. Each takes 12 bytes of floats and 32 of
    // descriptor.
    for (const OldSlot& o : f.slots) {
        for (const ST_Feature& ft : o.features) {
            uint8_t p[44];
            PutF(p, ft.x);
            PutF(p + 4, ft.y);
            PutF(p + 8, ft.orientation);
            for (int w = 0; w < 8; ++w) Put32(p + 12 + 4 * w, ft.descriptor[w]);
            b.insert(b.end(), p, p + 44);
        }
    }
    // The CRC covers everything before it, flag word included, and is appended low byte first.
    // Changes made to the finger description beforehand therefore carry a matching CRC and must be
    // caught by other checks.
    const uint16_t crc = RefCrc(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

class XrOldLayoutTest : public xrtest::MatcherTest {
  protected:
    // Finger 0 cleared, its buffers holding bytes of earlier use.
    void Enrol0Dirty() {
        // Slot 60 lies beyond the 48 slots of the smaller layouts, so the starting state also has
        // used buffers in a slot that such data has no record for.
        xrtest::FillSlot(&Finger(0).subtemplates[0], 7, 7, 41);
        xrtest::FillSlot(&Finger(0).subtemplates[60], 7, 7, 42);
        XrClearEnrollTemplate(0);
    }
    int32_t Load(uint16_t id, const Bytes& b) {
        return XrIniAlgTplData(id, 'y', static_cast<uint32_t>(b.size()), b.data());
    }
    // Compares a loaded slot with its source. What an older layout lacks must be zero: for 48
    // slots, flag bytes 13 to 24 and transforms 48 to 95. Mask and bin are compared over the
    // shorter of the stored and the sensor's buffer, so the same helper serves a smaller sensor.
    void ExpectSlot(const Layout& L, const ST_OrmelTemplate& t, const OldSlot& o) {
        EXPECT_EQ(t.nFeatureNum[0], o.n0);
        EXPECT_EQ(t.nFeatureNum[1], o.n1);
        EXPECT_EQ(t.featureSetNum, o.fsn);
        EXPECT_EQ(t.templateArea, o.area);
        EXPECT_EQ(t.templateQuality, o.quality);
        EXPECT_EQ(t.templateCond, o.cond);
        EXPECT_EQ(t.templateContrast, o.contrast);
        EXPECT_EQ(t.extendArea, o.ext);
        EXPECT_EQ(t.linkIndex, o.link);
        EXPECT_EQ(t.reserved0, o.res0);
        EXPECT_EQ(t.binWordNum, o.bwn);
        EXPECT_EQ(0, std::memcmp(t.matchFlag, o.flags, L.flagBytes));
        for (uint32_t k = L.flagBytes; k < 25; ++k) EXPECT_EQ(t.matchFlag[k], 0);
        EXPECT_EQ(0, std::memcmp(t.templatePixValid, o.mask, t.maskBufSize < 1153 ? t.maskBufSize : 1153));
        EXPECT_EQ(0, std::memcmp(t.templateBinDiscr, o.bin, t.binBufSize < 1160 ? t.binBufSize : 1160));
        for (int k = 0; k < 10; ++k) EXPECT_EQ(t.H_matrix[k], o.H[k]);
        for (uint32_t k = 0; k < 96; ++k) EXPECT_EQ(t.matchHmatrix[k], k < L.slots ? o.tr[k] : 0u) << k;
        EXPECT_EQ(t.featBufSize, o.features.size() * 44);
        // A fatal assertion leaves just this helper, which is enough to keep the loop below from
        // reading through a null pointer.
        ASSERT_NE(t.pTemplateFeature, nullptr);
        for (size_t k = 0; k < o.features.size(); ++k) {
            EXPECT_EQ(t.pTemplateFeature[k].x, o.features[k].x);
            EXPECT_EQ(0, std::memcmp(t.pTemplateFeature[k].descriptor, o.features[k].descriptor, 32));
        }
    }
};

TEST_F(XrOldLayoutTest, EachLayoutLoadsWithEveryFieldInItsPlace) {
    for (const Layout* L : {&k48x86, &k48x64, &k96x86, &k96x64}) {
        // A finger that still holds features refuses a load, so the previous layout's result has
        // to go first.
        XrClearEnrollTemplate(1);
        xrtest::LogCapture log;
        OldFinger f;
        // The counts include an empty first set with a single feature in the second, and 160
        // features in one slot, the most that a maximum of 160 admits.
        f.slots = {MakeSlot(30, 40, 3), MakeSlot(0, 1, 4), MakeSlot(80, 80, 5)};
        const Bytes b = BuildOld(*L, f);
        ASSERT_EQ(Load(1, b), 0) << L->name;
        EXPECT_TRUE(log.Has(L->logLine)) << L->name;
        const ST_OrmelEnrollTemplate& e = Finger(1);
        // 208 is 2 * 96 + 16, the header with 96 indices, and is expected for the 48-slot layouts
        // as well. The record size, in contrast, keeps the old layout's value.
        EXPECT_EQ(e.headerSize, 208u);
        EXPECT_EQ(e.currentSubtemplatesNum, 3);
        EXPECT_EQ(e.validFlg, 1);
        EXPECT_EQ(e.enrollReserved, 0x5Au);
        EXPECT_EQ(e.recordSize, L->R);
        EXPECT_EQ(e.areaSum, 321u);
        for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(e.tplIndex[i], i < L->slots ? L->slots - 1 - i : 0u) << i;
        for (size_t i = 0; i < f.slots.size(); ++i) ExpectSlot(*L, e.subtemplates[i], f.slots[i]);
        EXPECT_EQ(e.subtemplates[3].pTemplateFeature, nullptr);  // not enrolled: no features
    }
}

TEST_F(XrOldLayoutTest, TheExampleOfTwoSubTemplatesAndOneChangedByte) {
    OldFinger f;
    f.slots = {MakeSlot(10, 20, 1), MakeSlot(25, 15, 2)};
    Bytes b = BuildOld(k48x86, f);
    // 4 + 124144 + (30 + 40) * 44 + 2 = 127230.
    EXPECT_EQ(b.size(), 127230u);
    EXPECT_EQ(XrIniAlgTplData_x86(0, 'y', static_cast<uint32_t>(b.size()), b.data()), 0);
    XrClearEnrollTemplate(0);
    // Byte 5000 of the record is byte 2416 of slot 1 (5000 - 2584), inside its transforms, which
    // start at 2392. The log line checked below shows that the CRC, and no other check, refused
    // the data.
    b[4 + 5000] ^= 1;
    xrtest::LogCapture log;
    const Bytes before = xrtest::Snapshot(Finger(0));
    EXPECT_EQ(Load(0, b), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrIniAlgTplData_x86...code crc error!\n"));
    EXPECT_EQ(xrtest::Snapshot(Finger(0)), before);
}

// Data of the oldest builds: the record at offset 0 and no CRC. Each loader
// takes it directly (every field in place, a changed byte not refused for want
// of a CRC, the other checks still on); the dispatcher, which needs the flag
// word, does not.
TEST_F(XrOldLayoutTest, UnflaggedDataWithoutCrcLoadsThroughEachLoader) {
    using Loader = int32_t (*)(uint16_t, uint8_t, uint32_t, const uint8_t*);
    const struct {
        const Layout* layout;
        Loader load;
    } loaders[] = {{&k48x86, &XrIniAlgTplData_x86},
                   {&k48x64, &XrIniAlgTplData_x64},
                   {&k96x86, &XrIniAlgTplData_x86_96},
                   {&k96x64, &XrIniAlgTplData_x64_96}};
    g_sensor_infor.alg_max_tpl_count = 96;
    for (const auto& c : loaders) {
        SCOPED_TRACE(c.layout->name);
        OldFinger f;
        f.slots = {MakeSlot(30, 40, 3), MakeSlot(2, 5, 4)};
        const Bytes flagged = BuildOld(*c.layout, f);
        // Drops the 4 bytes of the flag word and the 2 of the CRC, leaving the record at offset 0.
        Bytes b(flagged.begin() + 4, flagged.end() - 2);
        // 77 is the sum of the feature counts, 30 + 40 + 2 + 5.
        EXPECT_EQ(b.size(), c.layout->R + 77u * 44u);
        b[c.layout->headerAt - 1] ^= 0x5A;  // a byte of the last, unenrolled slot: no CRC notices it
        XrClearEnrollTemplate(1);
        xrtest::LogCapture log;
        ASSERT_EQ(c.load(1, 'y', static_cast<uint32_t>(b.size()), b.data()), 0);
        EXPECT_FALSE(log.Has("XrCalCrc16"));
        EXPECT_EQ(Finger(1).currentSubtemplatesNum, 2);
        for (size_t i = 0; i < f.slots.size(); ++i)
            ExpectSlot(*c.layout, Finger(1).subtemplates[i], f.slots[i]);
        XrClearEnrollTemplate(1);
        const Bytes before = xrtest::Snapshot(Finger(1));
        EXPECT_EQ(Load(1, b), -1);  // the dispatcher wants the flag word
        // One byte less than the feature counts call for; with no CRC to fail, the length has to
        // give it away.
        Bytes shortened(b.begin(), b.end() - 1);
        EXPECT_EQ(c.load(1, 'y', static_cast<uint32_t>(shortened.size()), shortened.data()), -1);
        OldFinger invalid = f;
        invalid.valid = 0;
        const Bytes bad = BuildOld(*c.layout, invalid);
        const Bytes badPlain(bad.begin() + 4, bad.end() - 2);
        EXPECT_EQ(c.load(1, 'y', static_cast<uint32_t>(badPlain.size()), badPlain.data()), -1);
        EXPECT_EQ(xrtest::Snapshot(Finger(1)), before);
    }
}

TEST_F(XrOldLayoutTest, TheFeatureLimitFollowsTheConfiguredMaximum) {
    OldFinger f;
    f.slots = {MakeSlot(100, 60, 8)};
    const Bytes b = BuildOld(k48x64, f);
    ASSERT_EQ(Load(2, b), 0);
    XrClearEnrollTemplate(2);
    // The slot has 100 + 60 = 160 features, so the same bytes that just loaded are now one over
    // the limit. The limit applies to both sets together.
    XrSetMaxFeatureNum(159);
    xrtest::LogCapture log;
    EXPECT_EQ(Load(2, b), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrIniAlgTplData_x64...tpl error!\n"));
    EXPECT_EQ(Finger(2).validFlg, 0);
    // Undoes the lowered limit so that it does not reach later code.
    XrSetMaxFeatureNum(160);
}

TEST_F(XrOldLayoutTest, ASmallerSensorTakesTheFirstBytesOfEachBuffer) {
    // 56 * 56 pixels at one bit each are 392 bytes. The expected buffers are 393 and 400, against
    // 1153 and 1160 stored, which match 96 * 96 pixels (1152 bytes) with the same extra 1 and 8.
    StartMatcher(56, 56);
    OldFinger f;
    f.slots = {MakeSlot(5, 5, 11)};
    ASSERT_EQ(Load(0, BuildOld(k96x86, f)), 0);
    const ST_OrmelTemplate& t = Finger(0).subtemplates[0];
    EXPECT_EQ(t.maskBufSize, 393u);
    EXPECT_EQ(t.binBufSize, 400u);
    ExpectSlot(k96x86, t, f.slots[0]);
}

TEST_F(XrOldLayoutTest, RefusalsLeaveTheFingerAsItWas) {
    g_sensor_infor.alg_max_tpl_count = 96;
    // A case changes the description before the data are built, which keeps the CRC right, or the
    // finished bytes afterwards. Each entry uses one of the two hooks and leaves the other idle.
    struct Case {
        std::string what;
        const Layout* layout;
        std::function<void(OldFinger&)> finger;
        std::function<void(Bytes&)> bytes;
    };
    const auto none = [](OldFinger&) {};
    const auto keep = [](Bytes&) {};
    // The count case needs 49 - 2 because two slots are already there; with the configured maximum
    // at 96, the layout's own 48 slots are what refuses it. Cutting 50 bytes removes the CRC and
    // 48 feature bytes, more than one whole feature.
    const std::vector<Case> cases = {
        {"invalid finger", &k48x86, [](OldFinger& f) { f.valid = 0; }, keep},
        {"record size of another layout", &k96x64, [](OldFinger& f) { f.recordSizeDelta = 8; }, keep},
        {"count above the 48 slots", &k48x64, [](OldFinger& f) { f.countDelta = 49 - 2; }, keep},
        {"count above the configured maximum", &k96x86,
         [](OldFinger&) { g_sensor_infor.alg_max_tpl_count = 1; }, keep},
        {"quality 101", &k96x64, [](OldFinger& f) { f.slots[1].quality = 101; }, keep},
        {"area 101", &k48x86, [](OldFinger& f) { f.slots[0].area = 101; }, keep},
        {"extend area 101", &k48x86, [](OldFinger& f) { f.slots[0].ext = 101; }, keep},
        {"condition 101", &k48x86, [](OldFinger& f) { f.slots[1].cond = 101; }, keep},
        {"3 feature sets", &k48x86, [](OldFinger& f) { f.slots[1].fsn = 3; }, keep},
        {"features past the end", &k48x86, none, [](Bytes& b) { b.resize(b.size() - 50); }},
        {"no crc", &k96x86, none, [](Bytes& b) { b.resize(b.size() - 2); }},
        {"half a record", &k96x64, none, [](Bytes& b) { b.resize(100000); }},
        {"flag word only", &k48x86, none, [](Bytes& b) { b.resize(4); }},
        {"NaN orientation", &k96x64,
         [](OldFinger& f) { f.slots[1].features[2].orientation = std::numeric_limits<float>::quiet_NaN(); },
         keep},
        {"position far off the sensor", &k48x86, [](OldFinger& f) { f.slots[0].features[0].y = -1.0e9f; },
         keep},
        {"infinite transform", &k48x64,
         [](OldFinger& f) { f.slots[1].H[3] = std::numeric_limits<float>::infinity(); }, keep},
    };
    for (const Case& c : cases) {
        // Set again for each case, because the configured-maximum case lowers it to 1 from inside
        // its hook.
        g_sensor_infor.alg_max_tpl_count = 96;
        OldFinger f;
        f.slots = {MakeSlot(3, 4, 1), MakeSlot(5, 6, 2)};
        c.finger(f);
        Bytes b = BuildOld(*c.layout, f);
        c.bytes(b);
        Enrol0Dirty();
        // Taken after the buffers are dirtied, so a refused load that wiped or partly filled them
        // would differ from it.
        const Bytes before = xrtest::Snapshot(Finger(0));
        EXPECT_EQ(Load(0, b), -1) << c.what;
        EXPECT_EQ(xrtest::Snapshot(Finger(0)), before) << c.what;
    }
    // A finger that still holds features is not loaded over.
    g_sensor_infor.alg_max_tpl_count = 96;
    OldFinger f;
    f.slots = {MakeSlot(3, 4, 1)};
    const Bytes b = BuildOld(k48x86, f);
    // The first load succeeds; the second brings the very same valid bytes, so the occupied finger
    // is the only reason left to refuse.
    ASSERT_EQ(Load(0, b), 0);
    const Bytes before = xrtest::Snapshot(Finger(0));
    EXPECT_EQ(Load(0, b), -1);
    EXPECT_EQ(xrtest::Snapshot(Finger(0)), before);
}

TEST_F(XrOldLayoutTest, ARefusedFeatureArrayLeavesTheFingerAndNoLeak) {
    OldFinger f;
    f.slots = {MakeSlot(3, 4, 1), MakeSlot(5, 6, 2), MakeSlot(1, 1, 3)};
    const Bytes b = BuildOld(k48x86, f);
    Enrol0Dirty();
    const Bytes before = xrtest::Snapshot(Finger(0));
    // Counted after the finger's buffers are in use, so the comparison sees just what the refused
    // load leaves behind.
    const int64_t live = XrSafeAllocLiveBlocks();
    // Each of the three slots has features. Refusing the second or third allocation means that
    // what was already taken must be given back. The result is -2, distinct from the -1 for bad
    // data.
    for (uint32_t n = 1; n <= 3; ++n) {
        XrSafeAllocFailAt(n);
        EXPECT_EQ(XrIniAlgTplData_x86(0, 'y', static_cast<uint32_t>(b.size()), b.data()), -2) << n;
        // Switches the refusal off before anything else runs, so that it cannot hit a later
        // allocation.
        XrSafeAllocFailAt(0);
        EXPECT_EQ(xrtest::Snapshot(Finger(0)), before) << n;
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << n;
    }
}

TEST_F(XrOldLayoutTest, OldDataWrittenInTheCurrentLayoutLoadsAgainAsTheSameBytes) {
    OldFinger f;
    f.slots = {MakeSlot(30, 40, 3), MakeSlot(2, 9, 4)};
    Bytes b = BuildOld(k48x64, f);
    // Junk in an old slot beyond the count is converted but holds no features.
    const size_t junk = 4 + 5 * k48x64.slotSize;
    // Quality 250 would be refused in an enrolled slot; slot 5 is beyond the count of 2, so the
    // load must still succeed.
    b[junk + k48x64.q4 + 1] = 250;
    b[junk + k48x64.nFeat] = 99;
    // The junk changed bytes under the CRC, so the old one is cut off and a new one computed;
    // otherwise the load would stop there.
    b.resize(b.size() - 2);
    const uint16_t crc = RefCrc(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    ASSERT_EQ(Load(3, b), 0);
    // The first export is already in the current layout. Loading it and exporting again must give
    // identical bytes, which shows that nothing from the old layout is lost or altered on a second
    // pass.
    Bytes a(XrGetTplDataSize(3));
    uint8_t type = 0;
    uint32_t size = static_cast<uint32_t>(a.size());
    ASSERT_EQ(XrGetTplData(3, &type, &size, a.data()), 0);
    XrClearEnrollTemplate(3);
    ASSERT_EQ(Load(3, a), 0);
    Bytes again(a.size());
    size = static_cast<uint32_t>(again.size());
    ASSERT_EQ(XrGetTplData(3, &type, &size, again.data()), 0);
    EXPECT_EQ(a, again);
}

}  // namespace
