// Module profiles: every shipped profile loads and builds the station it
// describes, and a profile with a bad value is refused with the reason instead of
// being read as zeros.
#include "hardware/sim/module_profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/sim_module_fixture.h"
#include "tests/support/temp_station.h"

namespace {

// Each case names a shipped profile and holds a check that runs on the station built from it. A
// new shipped profile needs its own row here to be covered.
TEST(ModuleProfile, ShippedProfilesDescribeTheirModules) {
    struct Case {
        const char* name;
        std::function<void(SimStation&)> check;
    } cases[] = {
        {"good",
         [](SimStation& s) {
             const SimModuleIdentity id = s.Module().Identity();
             EXPECT_EQ(id.chipId, 0x6112);
             EXPECT_EQ(id.uniqueId,
                       (std::vector<std::uint8_t>{0x01, 0xAB, 0x00, 0x5C, 0x37, 0x12, 0x9E, 0x04}));
             EXPECT_EQ(id.appVersion, "XR6112_APP_V1.0.6_20230301");
             EXPECT_EQ(s.Module().Supply().workCurrentRaw, 6000);
             EXPECT_NE(s.Siu(), nullptr);
             EXPECT_TRUE(s.Module().Faults().empty());
             EXPECT_EQ(s.Profile().image.finger, 12);  // the demo shows a synthetic finger
             EXPECT_EQ(s.Profile().image.impression, 3);
         }},
        {"no_answer",
         [](SimStation& s) { EXPECT_EQ(s.Module().Faults().at(0).kind, SimFaultKind::NoAnswer); }},
        {"stuck_iap",
         [](SimStation& s) {
             // Both halves matter: the module has to start in the programmer, and the fault has to
             // be there to keep it from leaving.
             EXPECT_EQ(s.Module().Program(), SimProgram::Programmer);
             EXPECT_EQ(s.Module().Faults().at(0).kind, SimFaultKind::StuckInIap);
         }},
        {"no_unique_id", [](SimStation& s) { EXPECT_TRUE(s.Module().Identity().uniqueId.empty()); }},
        {"bad_status",
         [](SimStation& s) {
             // at(0) throws on an empty fault list, so a profile that lost its fault fails here
             // instead of reading past the end.
             const SimFault f = s.Module().Faults().at(0);
             EXPECT_EQ(f.kind, SimFaultKind::Status);
             EXPECT_EQ(f.command, 0x82);
             EXPECT_EQ(f.sub, 'u');
         }},
        {"unplugged_after_init",
         [](SimStation& s) {
             const SimFault f = s.Module().Faults().at(0);
             EXPECT_EQ(f.kind, SimFaultKind::UnplugAfter);
             EXPECT_EQ(f.skip, 1u);
             EXPECT_EQ(f.times, 1);
         }},
        {"no_siu_board", [](SimStation& s) { EXPECT_EQ(s.Siu(), nullptr); }},
    };
    for (const Case& c : cases) {
        // The checks are lambdas shared by one loop, so without this trace a failure would not say
        // which profile it belongs to.
        SCOPED_TRACE(c.name);
        // The fixture lives for one round only, so no station, fault or mode carries over from one
        // profile to the next.
        SimModuleFixture sim(c.name);
        EXPECT_EQ(sim.station().Profile().name, c.name);
        c.check(sim.station());
    }
}

TEST(ModuleProfile, ImageSectionChoosesFingerImpressionAndSkin) {
    TempStation folder;
    // The blanks around "wet" and "partial" are deliberate: items are trimmed before they are
    // compared.
    folder.WriteFile("m.ini", "[Image]\nFinger=7\nImpression=2\nCondition= wet , partial\nPressure=80\n");
    SimModuleProfile p;
    std::string error;
    ASSERT_TRUE(SimLoadModuleProfile(folder.WinPath("m.ini"), &p, &error)) << error;
    EXPECT_EQ(p.image.finger, 7);
    EXPECT_EQ(p.image.impression, 2);
    EXPECT_TRUE(p.image.wet);
    EXPECT_TRUE(p.image.partial);
    EXPECT_FALSE(p.image.dry);
    EXPECT_EQ(p.image.pressurePercent, 80);
    // "plain" and empty text both mean no condition. Conditions can be combined, even wet with
    // dry. "wet," is refused for its empty last item and "Wet" because names are case-sensitive.
    struct Case {
        const char* text;
        bool ok, wet, dry, partial;
    } cases[] = {{"plain", true, false, false, false}, {"", true, false, false, false},
                 {"dry", true, false, true, false},    {"wet,dry,partial", true, true, true, true},
                 {"wet,", false, false, false, false}, {"Wet", false, false, false, false}};
    for (const Case& c : cases) {
        SimFingerImageDesc image;
        // Starting from all true tests two rules at once. A success must clear the flags that the
        // text does not name, so "dry" ends as wet false, dry true, partial false; a refusal must
        // leave all three true.
        image.wet = image.dry = image.partial = true;  // unchanged on refusal
        EXPECT_EQ(SimParseImageCondition(c.text, &image), c.ok) << c.text;
        EXPECT_EQ(image.wet, c.ok ? c.wet : true) << c.text;
        EXPECT_EQ(image.dry, c.ok ? c.dry : true) << c.text;
        EXPECT_EQ(image.partial, c.ok ? c.partial : true) << c.text;
    }
    SimModuleProfile defaults;
    // -1 is the built-in mark for no synthetic finger. A file cannot write it: the next test
    // expects Finger=-1 to be refused.
    EXPECT_EQ(defaults.image.finger, -1);  // without the section: the rings
}

// The expected reason is matched as a substring, so the wording around it may change, but a value
// error must still name its section and key.
TEST(ModuleProfile, BadValuesAreRefusedWithTheirReason) {
    TempStation folder;
    // "01A" fails because three hex digits do not make whole bytes. In the [Faults] case F1 is
    // valid, so the load has to fail on a later entry after an earlier one was accepted.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[Module]\nChipId=0x1G\n", "[Module] ChipId"},
        {"[Module]\nWidth=0\n", "[Module] Width"},
        {"[Module]\nUniqueId=01A\n", "[Module] UniqueId"},
        {"[Behaviour]\nStartInIap=2\n", "[Behaviour] StartInIap"},
        {"[Faults]\nF1=NoAnswer\nF2=Sometimes\n", "unknown fault kind"},
        {"[Image]\nCondition=wet,soggy\n", "[Image] Condition"},
        {"[Image]\nFinger=-1\n", "[Image] Finger"},
    };
    for (const Case& c : cases) {
        folder.WriteFile("m.ini", c.text);
        SimModuleProfile p;
        // A marker set before the load: if the loader wrote into the caller's profile before it
        // had accepted the whole file, this name would be at risk.
        p.name = "kept";
        std::string error;
        EXPECT_FALSE(SimLoadModuleProfile(folder.WinPath("m.ini"), &p, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(p.name, "kept");  // nothing half-loaded
    }
    std::string error;
    SimModuleProfile p;
    EXPECT_FALSE(SimLoadModuleProfile(folder.WinPath("missing.ini"), &p, &error));
    EXPECT_NE(error.find("not found"), std::string::npos);
    // The station factory passes a load failure on as a null pointer, so callers have to test the
    // result before using it.
    EXPECT_EQ(SimStation::FromFile(folder.WinPath("missing.ini"), &error), nullptr);
}

}  // namespace
