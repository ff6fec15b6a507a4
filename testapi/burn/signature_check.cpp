// The signature verification test (FP_SignatureVerifyTest): on the sensor-board
// tool it brings the controller into its programmer, signs with the signature
// library, hands the digest, the signature, the model certificate and the
// signature over the module's public key to the module, lets the module build
// and verify its security data, returns the controller to its application and
// re-enters the app test mode. With [SDCP] onlyVerifySDCPdata it only asks the
// module to verify what it holds. On the module-direct tool the whole test is
// the module's own security-data verification.
//
// Invariants: every buffer is zero-filled before use; the certificate length
// the library reports is checked against the 1024-byte buffer before any byte
// of it is sent; no key, digest or signature is posted or logged; the download
// event is armed before each command that makes the controller switch
// programs (and so leave the bus), and closed on every exit.
#include <array>
#include <cstdint>
#include <string>

#include "brenvolta/fp_test_api.h"
#include "hardware/ssd_api.h"
#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/burn/download_event.h"
#include "testapi/burn/module_switch.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"

namespace {

constexpr DWORD kArrivalWaitMs = 5000;
constexpr DWORD kAfterSwitchMs = 60;
constexpr std::size_t kPublicKeySize = 128;
constexpr std::size_t kCertificateSize = 1024;
constexpr std::size_t kKeySignatureSize = 64;

void Post(const std::wstring& text, COLORREF colour = kColourInfo) { g_MsgPoster.Post(text, colour); }

// The model the signature library signs for, by sensor type; empty: none.
const wchar_t* ModelOf(const std::wstring& sensorType) {
    if (sensorType == L"6116") return L"XR6116KV";
    if (sensorType == L"6115" || sensorType == L"6114") return L"XR6114KV";
    return nullptr;
}

int Fail() {
    g_ErrorCodes[3] = L"B03";
    Post(L"Signature and verify test NG", kColourFail);
    DownloadEventClose();
    return 0;
}

}  // namespace

int CFpSensorTest::CheckSecurityData() {
    if (ModuleCmdVerifySecurityData()) return 1;
    Post(L"Module security data verification failed.", kColourFail);
    return 0;
}

int CFpSensorTest::SignAndVerify() {
    std::array<std::uint8_t, kModuleDigestSize> digest{};
    std::array<std::uint8_t, kModuleSignatureSize> signature{};
    std::array<std::uint8_t, kPublicKeySize> publicKey{};
    std::array<std::uint8_t, kCertificateSize> certificate{};
    std::array<std::uint8_t, kKeySignatureSize> keySignature{};

    if (const wchar_t* model = ModelOf(g_SensorType)) qs_set_ssd_sensor_type(model);
    if (qs_rsa_fw_sign_proc() != 0) {
        Post(L"Sign failed.", kColourFail);
        return 0;
    }
    qs_get_sha256sum(digest.data(), static_cast<std::int32_t>(digest.size()));
    qs_get_sign_ciphertext(signature.data(), static_cast<std::int32_t>(signature.size()));
    if (!ModuleCmdWriteSignature(digest.data(), signature.data())) {
        Post(L"Verify failed", kColourFail);
        return 0;
    }
    if (ModuleCmdGetSecurityState() != 1) {
        Post(L"Please confirm whether the module is connected.", kColourFail);
        return 0;
    }
    const std::uint32_t keyLength =
        ModuleCmdReadPublicKey(publicKey.data(), static_cast<std::uint32_t>(publicKey.size()));
    if (keyLength == 0) {
        Post(L"Failed to get module public key.", kColourFail);
        return 0;
    }
    const std::int32_t certLength =
        qs_get_model_certm(certificate.data(), static_cast<std::int32_t>(certificate.size()));
    // A length beyond the buffer would send bytes that are not the certificate.
    if (certLength <= 0 || static_cast<std::size_t>(certLength) > certificate.size() ||
        !ModuleCmdSendCertificate(certificate.data(), static_cast<std::uint32_t>(certLength))) {
        Post(L"Failed to send certificate.", kColourFail);
        return 0;
    }
    switch (
        qs_get_signature_info(publicKey.data(), static_cast<std::int32_t>(keyLength), keySignature.data())) {
        case 0:
            break;
        case 1:
            Post(L"Device public key failed to calculate hash value.", kColourFail);
            return 0;
        case 2:
            Post(L"Device public key digest signing failed.", kColourFail);
            return 0;
        default:
            Post(L"Get signature info failed.", kColourFail);
            return 0;
    }
    if (!ModuleCmdSendKeySignature(keySignature.data(), static_cast<std::uint32_t>(keySignature.size()))) {
        Post(L"Failed to send device public key signature.", kColourFail);
        return 0;
    }
    if (!ModuleCmdBuildVerifyData()) {
        Post(L"Device verification data synthesis failed.", kColourFail);
        return 0;
    }
    return CheckSecurityData();
}

int CFpSensorTest::SignatureVerifyTest(std::uint8_t) {
    if (g_ToolType != 0) return g_ModuleComm.SecurityDataVerify();

    DownloadEventCreate();
    Post(L"\nStart to signature and verify test");
    std::wstring version = ModuleCmdGetMcuFwVersion();
    Post(L"The firmware version of MCU: " + version);
    if (!RunsProgrammer(version)) {
        DownloadEventArm();  // before the switch: the controller leaves the bus right after it
        if (!ModuleCmdEnterBootloader()) {
            ModuleCmdExitBootloader();
            Post(L"Enter bootloader failed.", kColourFail);
            return Fail();
        }
        DownloadEventAwaitModule(kArrivalWaitMs);
        Sleep(kAfterSwitchMs);
    }
    version = ModuleCmdGetMcuFwVersion();
    if (!RunsProgrammer(version)) {
        ModuleCmdExitBootloader();
        Post(L"Can not get IAP version, maybe not in the IAP program.", kColourFail);
        return Fail();
    }
    Post(L"In the iap program, the firmware version of MCU: " + version);

    int outcome;
    if (CIniConfig::Instance().GetInt(L"SDCP", L"onlyVerifySDCPdata", 0) != 0) {
        outcome = CheckSecurityData();
        if (outcome) Post(L"Security data verificate OK");
    } else {
        outcome = SignAndVerify();
        if (outcome) Post(L"Send cert to module and security data verificate OK");
    }

    DownloadEventArm();
    if (!ModuleCmdExitBootloader() && !RunsApplication(ModuleCmdGetMcuFwVersion())) {
        Post(L"Exit bootloader failed.", kColourFail);
        return Fail();
    }
    DownloadEventAwaitModule(kArrivalWaitMs);
    if (!outcome) return Fail();
    Post(L"Signature and verify test OK", kColourPass);
    DownloadEventClose();
    Sleep(kAfterSwitchMs);
    if (!EnterAppTestModeWithRetry()) Post(L"Enter app test mode failed.", kColourFail);
    return 1;
}

FP_EXPORT int FP_SignatureVerifyTest(std::uint8_t ignored) {
    return g_FpSensorTest.SignatureVerifyTest(ignored);
}
