/* A host program in plain C against the installed test library: the public
 * header compiles as C, the imported target links, and the exports run. With
 * no device on the bus the connection fails as a host expects. Prints what it
 * saw and returns 0 when every check holds. */
#include <brenvolta/fp_test_api.h>

#include <stdio.h>
#include <wchar.h>

int main(void) {
    int failures = 0;
    wchar_t version[64];
    /* A table of exports as a host keeps it: the types are the header's. */
    int (*const connect)(uint8_t) = FP_ConnectToUSBDevice;
    int (*const disconnect)(uint8_t) = FP_DisconnectToUSBDevice;

    version[0] = L'\0';
    FP_GetLibVersion(version);
    printf("library version: %ls\n", version);
    if (version[0] == L'\0') {
        printf("FAIL: no library version\n");
        ++failures;
    }
    if (connect(0) != 0) {
        printf("FAIL: connected without a device\n");
        ++failures;
    }
    if (disconnect(0) != 1) {
        printf("FAIL: disconnect did not return 1\n");
        ++failures;
    }
    if (FP_MSG_LOG_TEXT != 1527 || FP_MSG_WAIT_END != 1544 || FP_COLOUR_PASS != 38400) {
        printf("FAIL: message numbers or colours\n");
        ++failures;
    }
    printf("%s\n", failures ? "host checks failed" : "host checks passed");
    return failures ? 1 : 0;
}
