// The signature verification test on the simulated station: the module is
// switched into its programmer and back (re-enumerating each time), provisioned
// with what the signature library signs under the station's key, and verifies
// it; each failing step ends with its message, B03 and the module back in its
// application.
#include <gtest/gtest.h>

#include <functional>

#include "tests/testapi/burn/burn_station.h"

namespace {

// Writes each byte as two lower-case digits, high half first, so 0x5A becomes "5a". The first test
// uses it to search the log for the key in this form as well as in the settings file's spelling.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) s += kDigits[b >> 4], s += kDigits[b & 15];
    return s;
}

TEST(SignatureTest, ProvisionsAndVerifiesThroughTheProgrammer) {
    BurnStation st;
    EXPECT_EQ(FP_SignatureVerifyTest(0), 1);
    EXPECT_EQ(st.ColourOf(L"Signature and verify test OK"), static_cast<long>(kColourPass));
    EXPECT_TRUE(st.Logged(L"Send cert to module and security data verificate OK"));
    EXPECT_FALSE(st.Logged(L"WaitForSingleObject: No device detected."));
    EXPECT_TRUE(st.module().SecurityDataVerified());
    // The call must leave the module as it found it: application running, test mode on. A module
    // left in its programmer would not answer the next test step as expected.
    EXPECT_EQ(st.module().Program(), SimProgram::Application);
    EXPECT_TRUE(st.module().InTestMode());
    EXPECT_EQ(st.station().Reenumerator().Returns(), 2u);  // into the programmer and out again
    EXPECT_TRUE(g_ErrorCodes[3].empty());
    // The download event has to be closed by the end of the call. A handle left behind would be
    // kept by the next DownloadEventCreate, which does not replace an existing event.
    EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE);
    // Nothing secret reaches the log.
    for (const std::wstring& line : st.Log()) {
        // Narrowing keeps the low byte of each wide character, which is enough here because the
        // searched text consists of plain digits.
        const std::string narrow(line.begin(), line.end());
        EXPECT_EQ(narrow.find(kTestSigningKeyHex), std::string::npos) << narrow;
        // Sixteen digits are the first 8 of the key's 20 bytes, so a dump that was cut short is
        // found too, not just the complete key.
        EXPECT_EQ(narrow.find(Hex(TestSigningKey()).substr(0, 16)), std::string::npos) << narrow;
    }
}

TEST(SignatureTest, ModuleAlreadyInItsProgrammerIsNotSwitchedIn) {
    SimModuleProfile p = BurnProfile();
    p.behaviour.startInIap = true;
    BurnStation st(p, {}, 1);  // the burning item is on: initialisation leaves the module alone
    EXPECT_EQ(FP_SignatureVerifyTest(0), 1);
    // BurnStation clears the recorded requests at the end of its construction, so this list holds
    // only what the call sent. The single 0x32 request with payload 0x00 is the switch back to the
    // application; a switch in would have added one with 0x01.
    EXPECT_EQ(st.Requests(0x32), (std::vector<std::vector<std::uint8_t>>{{0x00}}));
}

TEST(SignatureTest, OnlyVerifyAsksTheModuleAlone) {
    SimModuleProfile p = BurnProfile();
    // The module starts out holding its security data, since the onlyVerifySDCPdata setting skips
    // the steps that would put it there.
    p.burn.provisioned = true;
    BurnStation st(p, {{"SDCP", "onlyVerifySDCPdata", "1"}});
    EXPECT_EQ(FP_SignatureVerifyTest(0), 1);
    EXPECT_TRUE(st.Logged(L"Security data verificate OK"));
    // No 0x39 and no 0xC2 request may appear. The good result must therefore come from data the
    // module already had, not from a fresh run of signing and sending.
    EXPECT_TRUE(st.Requests(0x39).empty());
    EXPECT_TRUE(st.Requests(0xC2).empty());
}

TEST(SignatureTest, FailingStepsEndWithTheirMessage) {
    struct Case {
        const char* name;
        // Runs after the station is built, so connection and initialisation have already succeeded
        // with good settings. Cases that rewrite SsdSign.ini therefore depend on the library
        // reading it during the call.
        std::function<void(BurnStation&)> arrange;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"no key setting", [](BurnStation& s) { s.folder().WriteFile("SsdSign.ini", "[Sign]\n"); },
         L"Sign failed."},
        {"module of another key",
         [](BurnStation& s) {
             s.folder().WriteFile("SsdSign.ini", "[Sign]\nKey=00000000000000000000000000000000\n");
         },
         L"Device verification data synthesis failed."},
        {"certificate longer than its buffer",
         [](BurnStation& s) {
             // The key line stays correct so that the run gets past the signing step and stops at
             // the certificate, which shows in the expected message: not "Sign failed." but the
             // one about sending.
             s.folder().WriteFile("SsdSign.ini", std::string("[Sign]\nKey=") + kTestSigningKeyHex +
                                                     "\n[Inject]\nCertLength=1500\n");
         },
         L"Failed to send certificate."},
        {"key digest not signed",
         [](BurnStation& s) {
             s.folder().WriteFile("SsdSign.ini", std::string("[Sign]\nKey=") + kTestSigningKeyHex +
                                                     "\n[Inject]\nSignatureInfo=2\n");
         },
         L"Device public key digest signing failed."},
        {"module not ready",
         [](BurnStation& s) { s.module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x13).On(0xC0)); },
         L"Please confirm whether the module is connected."},
        {"signature refused",
         [](BurnStation& s) { s.module().InjectFault(SimFault::Of(SimFaultKind::Status).On(0x39)); },
         L"Verify failed"},
        {"no programmer",
         [](BurnStation& s) {
             // The fault is tied to 0x32 with first byte 0x01, the switch into the programmer. The
             // switch back, 0x00, is not hit, so the module can still be brought to its
             // application.
             s.module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x32, 0x01));
         },
         L"Enter bootloader failed."},
    };
    for (const Case& c : cases) {
        // Each case gets a new station, so an injected fault or a changed settings file cannot
        // leak into the next one.
        BurnStation st;
        c.arrange(st);
        EXPECT_EQ(FP_SignatureVerifyTest(0), 0) << c.name;
        EXPECT_EQ(st.ColourOf(c.message), static_cast<long>(kColourFail)) << c.name;
        EXPECT_TRUE(st.Logged(L"Signature and verify test NG")) << c.name;
        EXPECT_EQ(g_ErrorCodes[3], L"B03") << c.name;
        // The way back to the application re-enumerates the module, which may still be in flight
        // when the call returns. Reading Program() without waiting could catch it halfway.
        st.Settle();
        EXPECT_EQ(st.module().Program(), SimProgram::Application) << c.name;
        EXPECT_FALSE(st.module().SecurityDataVerified()) << c.name;
        EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE) << c.name;
        // The error codes are globals that outlive the station. Without this, a B03 from one case
        // could satisfy the check of the next.
        g_ErrorCodes[3].clear();
    }
}

}  // namespace
