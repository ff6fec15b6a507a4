// The signature library and the module's check of what it signs: a module with
// the same provisioning key builds its verify data, one with another key
// refuses; without the key setting the library does not sign; the injected
// failures of the setting reach the caller.
#include "hardware/ssd_api.h"

#include <gtest/gtest.h>

#include "hardware/device_classes.h"
#include "hardware/sim/module.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/temp_station.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const char kKeyHex[] = "00112233445566778899aabbccddeeff0011";

Bytes KeyBytes() {
    Bytes key;
    const std::string hex = kKeyHex;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return key;
}

// Runs the provisioning sequence against `module`; the status of 0xC4.
std::uint8_t Provision(SimModule& module) {
    qs_set_ssd_sensor_type(L"XR6116KV");
    if (qs_rsa_fw_sign_proc() != 0) return 0;
    Bytes payload(544, 0);
    qs_get_sha256sum(payload.data(), 32);
    qs_get_sign_ciphertext(payload.data() + 32, 512);
    EXPECT_EQ(SimTestAsk(module, 0x39, payload).status, kModuleStatusOk);
    const Bytes key = SimTestAsk(module, 0xC1).data;
    Bytes cert(1024, 0);
    const int length = qs_get_model_certm(cert.data(), 1024);
    EXPECT_GT(length, 0);
    cert.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(SimTestAsk(module, 0xC2, cert).status, kModuleStatusOk);
    Bytes sig(64, 0);
    EXPECT_EQ(qs_get_signature_info(key.data(), static_cast<int>(key.size()), sig.data()), 0);
    EXPECT_EQ(SimTestAsk(module, 0xC3, sig).status, kModuleStatusOk);
    return SimTestAsk(module, 0xC4).status;
}

TEST(SsdApiTest, ModuleWithTheKeyVerifiesAndOtherKeysRefuse) {
    TempStation folder;
    folder.WriteFile("SsdSign.ini", std::string("[Sign]\nKey=") + kKeyHex + "\n");
    SimModuleProfile p;
    p.burn.signingKey = KeyBytes();
    SimModule good(p);
    EXPECT_EQ(Provision(good), kModuleStatusOk);
    EXPECT_EQ(SimTestAsk(good, 0xC5).status, kModuleStatusOk);

    p.burn.signingKey.back() ^= 1;
    SimModule other(p);
    EXPECT_EQ(Provision(other), kModuleStatusRefused);
    EXPECT_NE(SimTestAsk(other, 0xC5).status, kModuleStatusOk);
}

TEST(SsdApiTest, NoKeySettingNoSignature) {
    TempStation folder;  // no SsdSign.ini: there is no built-in key
    EXPECT_EQ(qs_rsa_fw_sign_proc(), 3);
    Bytes key(128, 7), sig(64, 0);
    EXPECT_EQ(qs_get_signature_info(key.data(), 128, sig.data()), 2);
    EXPECT_EQ(qs_get_signature_info(nullptr, 0, sig.data()), 1);
    EXPECT_EQ(qs_get_model_certm(sig.data(), 64), 0);
}

TEST(SsdApiTest, InjectedFailuresReachTheCaller) {
    TempStation folder;
    folder.WriteFile("SsdSign.ini", std::string("[Sign]\nKey=") + kKeyHex +
                                        "\n[Inject]\nSignProc=5\nSignatureInfo=7\nCertLength=2000\n");
    EXPECT_EQ(qs_rsa_fw_sign_proc(), 5);
    Bytes cert(1024, 0), key(128, 1), sig(64, 0);
    EXPECT_EQ(qs_get_model_certm(cert.data(), 1024), 2000);  // longer than any buffer the caller has
    EXPECT_EQ(qs_get_signature_info(key.data(), 128, sig.data()), 7);
}

}  // namespace
