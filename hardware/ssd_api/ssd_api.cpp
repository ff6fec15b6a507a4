// The signature library (see hardware/ssd_api.h). Its state is the last model
// set and the last signing; the provisioning key is read from the setting at
// each call that needs it and wiped from memory afterwards.
#include "hardware/ssd_api.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "hardware/ssd_scheme.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace {

// The single state behind the C interface; each exported function holds the lock for its whole
// call. Setting another model leaves digest and signature as they are until the next successful
// signing.
struct State {
    std::mutex lock;
    std::string model;
    PlatSha256::Digest digest{};
    ssd_scheme::Bytes signature;
};

State& Lib() {
    // A function-local static is built on first use, and the language makes that construction
    // thread-safe.
    static State state;
    return state;
}

std::wstring SettingFile() { return GetModuleDirW() + L"\\SsdSign.ini"; }

// The injected result of a step, or `normal` when none is set.
int Injected(const wchar_t* key, int normal) {
    // An absent key returns this default. Zero could not mark absence, because 0 is itself a
    // result that a test may inject.
    const int none = -0x7FFFFFFF;
    const int v = static_cast<int>(GetPrivateProfileIntW(L"Inject", key, none, SettingFile().c_str()));
    return v == none ? normal : v;
}

bool ReadKey(ssd_scheme::Bytes* key) {
    wchar_t text[260] = {};
    // The longest accepted key, 64 bytes, takes 128 characters. Text too long for the buffer is
    // cut to 259 characters, an odd length that ParseKey refuses, so a shortened key is not used.
    GetPrivateProfileStringW(L"Sign", L"Key", L"", text, 260, SettingFile().c_str());
    const bool ok = ssd_scheme::ParseKey(text, key) && key->size() <= 64;
    std::memset(text, 0, sizeof text);
    return ok;
}

void Wipe(ssd_scheme::Bytes& key) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead. The
    // clear must come last, since it sets the size that the loop runs on to 0.
    volatile std::uint8_t* p = key.data();
    for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
    key.clear();
}

void CopyOut(std::uint8_t* out, std::int32_t size, const std::uint8_t* from, std::size_t count) {
    // Ruling out negative sizes here matters because the cast to size_t below would turn them into
    // huge counts.
    if (out == nullptr || size <= 0) return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), count);
    std::memcpy(out, from, n);
}

}  // namespace

extern "C" {

void qs_set_ssd_sensor_type(const wchar_t* model) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    s.model.clear();
    // Each character becomes one byte, with '?' for anything outside ASCII. A null name skips the
    // loop and leaves the model empty.
    for (const wchar_t* p = model; p && *p; ++p) s.model += static_cast<char>(*p < 0x80 ? *p : '?');
}

std::int32_t qs_rsa_fw_sign_proc(void) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    ssd_scheme::Bytes key;
    // Returning before the state is touched keeps the previous digest and signature available to
    // the getters.
    if (!ReadKey(&key)) return 3;
    s.digest = ssd_scheme::FirmwareDigest(s.model);
    s.signature = ssd_scheme::Signature(key, s.digest);
    Wipe(key);
    // An injected result changes only the return value; the new digest and signature are already
    // stored.
    return Injected(L"SignProc", 0);
}

void qs_get_sha256sum(std::uint8_t* digest, std::int32_t size) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    CopyOut(digest, size, s.digest.data(), s.digest.size());
}

void qs_get_sign_ciphertext(std::uint8_t* signature, std::int32_t size) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    ssd_scheme::Bytes sig = s.signature;
    // Before the first signing the signature is empty, so the copy is padded to 512 zeros and
    // CopyOut has enough bytes to read.
    sig.resize(ssd_scheme::kSignatureSize, 0);
    CopyOut(signature, size, sig.data(), sig.size());
}

std::int32_t qs_get_model_certm(std::uint8_t* certificate, std::int32_t size) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    ssd_scheme::Bytes key;
    if (!ReadKey(&key)) return 0;
    const ssd_scheme::Bytes cert = ssd_scheme::Certificate(key, s.model);
    Wipe(key);
    CopyOut(certificate, size, cert.data(), cert.size());
    // The length is the full one even if less was copied: an 8-character model gives 5 + 8 + 32 =
    // 45.
    return Injected(L"CertLength", static_cast<int>(cert.size()));
}

std::int32_t qs_get_signature_info(const std::uint8_t* publicKey, std::int32_t length, std::uint8_t* out) {
    State& s = Lib();
    std::lock_guard<std::mutex> g(s.lock);
    if (publicKey == nullptr || length <= 0) return Injected(L"SignatureInfo", 1);
    ssd_scheme::Bytes key;
    if (!ReadKey(&key)) return Injected(L"SignatureInfo", 2);
    const ssd_scheme::Bytes sig = ssd_scheme::KeySignature(key, publicKey, static_cast<std::size_t>(length));
    Wipe(key);
    const int result = Injected(L"SignatureInfo", 0);
    // The caller's buffer is written only on result 0, and it must hold 64 bytes because the
    // interface passes no size for it.
    if (result == 0)
        CopyOut(out, static_cast<std::int32_t>(ssd_scheme::kKeySignatureSize), sig.data(), sig.size());
    return result;
}

}  // extern "C"
