/* The signature library: the C interface that the test library imports by name
 * ("BrenvoltaFpSsdApi.dll" there, libBrenvoltaFpSsdApi.so here).
 *
 * Our implementation (hardware/ssd_api/) signs with the scheme of
 * hardware/ssd_scheme.h under a provisioning key that it reads, at each signing,
 * from its setting: "SsdSign.ini" in the executable's folder, section [Sign],
 * key Key (hexadecimal text of 16 to 64 bytes). There is no built-in key:
 * without the setting, signing fails. The library never logs, shows or stores
 * the key, a digest or a signature. A section [Inject] of the same file makes
 * steps fail for tests (SignProc=<result of qs_rsa_fw_sign_proc>,
 * SignatureInfo=<result of qs_get_signature_info>, CertLength=<length the
 * certificate call reports>).
 *
 * Contract the callers rely on: the calls come in the order of the
 * declarations below; the getters copy at most `size` bytes; the certificate
 * call returns the certificate's full length, which may exceed the buffer the
 * caller gave. Calls are made from one thread at a time. */
#ifndef BRENVOLTA_FP_SSD_API_H
#define BRENVOLTA_FP_SSD_API_H

#include <stdint.h>
#include <wchar.h>

#define BRENVOLTA_FP_SSD_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The model the firmware signature is made for ("XR6116KV"); a null or empty
 * name clears it. */
BRENVOLTA_FP_SSD_API void qs_set_ssd_sensor_type(const wchar_t* model);
/* Signs the model's firmware digest: 0 done; 3 no key in the setting. */
BRENVOLTA_FP_SSD_API int32_t qs_rsa_fw_sign_proc(void);
/* The firmware digest (32 bytes) and its signature (512 bytes) of the last
 * signing; zeros before any. */
BRENVOLTA_FP_SSD_API void qs_get_sha256sum(uint8_t* digest, int32_t size);
BRENVOLTA_FP_SSD_API void qs_get_sign_ciphertext(uint8_t* signature, int32_t size);
/* The model certificate: copies at most `size` bytes and returns its length. */
BRENVOLTA_FP_SSD_API int32_t qs_get_model_certm(uint8_t* certificate, int32_t size);
/* The signature over the module's public key (64 bytes into `out`): 0 done;
 * 1 the key could not be hashed (no key bytes); 2 the digest could not be
 * signed (no provisioning key). */
BRENVOLTA_FP_SSD_API int32_t qs_get_signature_info(const uint8_t* publicKey, int32_t length, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif /* BRENVOLTA_FP_SSD_API_H */
