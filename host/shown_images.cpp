// The images shown in the test window, kept as BMP files: see shown_images.h.
#include "host/shown_images.h"

#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module.h"

// Looks up the library's BMP writer, makes sure the image folder exists, builds a name from local
// time and the caller's number, and has the library write the file. A null image or absent export
// returns before any folder is made; a folder that cannot be created shows only through the
// writer's result.
std::wstring SaveShownImage(HMODULE library, const void* image, int number) {
    using SaveBmp = int (*)(std::uintptr_t, std::uintptr_t);
    auto save = reinterpret_cast<SaveBmp>(GetProcAddress(library, "FP_SaveBmpPicfile"));
    if (!save || !image) return L"";
    const std::wstring folder = GetModuleDirW() + L"\\images";
    if (!PathFileExistsW(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t name[64];
    std::swprintf(name, 64, L"\\shown_%04u%02u%02u-%02u%02u%02u_%d.bmp", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, number);
    const std::wstring path = folder + name;
    if (!save(reinterpret_cast<std::uintptr_t>(image), reinterpret_cast<std::uintptr_t>(path.c_str())))
        return L"";
    return path;
}
