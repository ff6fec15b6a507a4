// Executable folder and library loading over /proc/self/exe and dlopen.
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/io_counters.h"

namespace {

// Works out the program's folder and turns Windows-style library names into shared objects opened
// with dlopen. Both folder overrides sit in one state object under one lock, and an empty string
// means that no override is set. Loading runs from PlatLibraryPath through LoadLibraryW to
// GetProcAddress and finally FreeLibrary. Failures set the last error, and failed loads and
// lookups also leave the loader's text in a per-thread string.
struct ModuleState {
    std::mutex lock;
    std::string exeDirOverride;
    std::string libraryDir;
};

// The state is never deleted, so calls made while static objects are being destroyed still find
// it.
ModuleState& State() {
    static ModuleState* s = new ModuleState();
    return *s;
}

// Only failures write this; a later success leaves the old text in place.
thread_local std::string t_loadError;

std::string RealExePath() {
    char buffer[4096];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "/";
    buffer[n] = 0;
    return buffer;
}

// "/opt/bin/app" gives "/opt/bin", "/app" gives "/", and a path without a slash gives ".".
std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string PlatExeDirPosix() {
    {
        ModuleState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.exeDirOverride.empty()) return s.exeDirOverride;
    }
    // The environment is read anew on each call that finds no override; an empty variable counts
    // as unset.
    const char* env = std::getenv("FP_EXE_DIR");
    if (env && *env) return Trimmed(env);
    return FolderOf(RealExePath());
}

void PlatSetExeDir(const std::string& posixFolder) {
    ModuleState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.exeDirOverride = posixFolder.empty() ? std::string() : Trimmed(posixFolder);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string exe = RealExePath();
    std::string base = exe.substr(exe.rfind('/') + 1);
    // The folder may be overridden but the file name is the real program's, so the joined path
    // need not name an existing file.
    std::wstring full = PlatToWindowsPath(PlatExeDirPosix());
    if (!full.empty() && full.back() != L'\\') full += L'\\';
    full += PlatMultiByteToWide(CP_UTF8, base);
    // The terminating zero needs room too: a path of 10 characters fits a size of 11, while a size
    // of 10 gets 9 characters and returns 10. A full copy therefore returns less than `size`.
    if (full.size() >= size) {
        std::wmemcpy(buffer, full.c_str(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(buffer, full.c_str(), full.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(full.size());
}

std::wstring GetModuleDirW() {
    std::wstring dir = PlatToWindowsPath(PlatExeDirPosix());
    // "Z:\\" stays a root; a folder loses its trailing backslash.
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    // A drive root has exactly three characters, so the test above passes it by and this one makes
    // it "Z:"; callers can append a backslash and a name to any result.
    if (dir.size() == 3 && dir[1] == L':') dir.pop_back();
    return dir;
}

void PlatSetLibraryDir(const std::string& posixFolder) {
    ModuleState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.libraryDir = posixFolder.empty() ? std::string() : Trimmed(posixFolder);
}

std::string PlatLibraryDirPosix() {
    {
        ModuleState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.libraryDir.empty()) return s.libraryDir;
    }
    return FolderOf(RealExePath());
}

std::string PlatLibraryPath(LPCWSTR name) {
    if (!name || !*name) return {};
    std::wstring text(name);
    std::string::size_type cut = text.find_last_of(L"\\/");
    std::wstring file = cut == std::wstring::npos ? text : text.substr(cut + 1);
    std::string folder =
        cut == std::wstring::npos ? PlatLibraryDirPosix() : PlatMapPath(text.substr(0, cut + 1));
    if (!folder.empty() && folder.back() == '/' && folder.size() > 1) folder.pop_back();
    // The extension matches in any case, and a bare ".dll" is too short to be rewritten. Names
    // with other endings, such as "libX.so", pass unchanged.
    if (file.size() > 4) {
        std::wstring ext = file.substr(file.size() - 4);
        for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
        if (ext == L".dll") file = L"lib" + file.substr(0, file.size() - 4) + L".so";
    }
    // The root folder adds nothing, which avoids "//libX.so". The result contains a slash in every
    // case, and that keeps dlopen from searching its library path.
    return (folder == "/" ? "" : folder) + "/" + PlatWideToMultiByte(CP_UTF8, file);
}

HMODULE LoadLibraryW(LPCWSTR name) {
    // Counted before the name is checked, so failed attempts count as well.
    PlatCountIo(PlatIoKind::LibraryLoad);
    std::string path = PlatLibraryPath(name);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the library's symbols out of the resolution of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        t_loadError = e ? e : "load failed";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Clears an older loader error, so the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(module, name);
    if (!symbol) {
        const char* e = dlerror();
        t_loadError = e ? e : "symbol not found";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // dlclose drops one reference, so a library loaded twice needs two calls before it can be
    // unloaded.
    return dlclose(module) == 0 ? TRUE : FALSE;
}

std::string PlatLastLoadError() { return t_loadError; }
