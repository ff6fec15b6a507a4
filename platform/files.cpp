// Files and folders over POSIX calls.
//
// Share modes: every open file handle records (device, inode, access, share) in
// one registry; a new open of the same inode is refused when either side's
// share mode does not allow the other's access, as the original platform does.
// The registry entry leaves with the handle's last close.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/device_io.h"
#include "platform/io_counters.h"

namespace {

// ---- drive roots ----
struct DriveRoots {
    // Held for each access to `roots`. std::mutex is not recursive, so code that holds it must not
    // call PlatDriveRoot or PlatMapPath, which take it again.
    std::mutex lock;
    // Keyed by upper-case letter. Holds just the roots set through PlatSetDriveRoot; a letter
    // without an entry falls back to DefaultDriveRoot.
    std::map<wchar_t, std::string> roots;
};

// The object is allocated once and not deleted, so it stays usable while other statics are being
// destroyed at exit.
DriveRoots& Drives() {
    static DriveRoots* d = new DriveRoots();
    return *d;
}

// Expects an upper-case letter, which PlatDriveRoot ensures. The environment is read on each call,
// and an empty FP_DRIVE_ROOT counts as unset. With FP_DRIVE_ROOT=/data/ the letter C gives
// "/data/C": the trailing slash is dropped before the separator is added.
std::string DefaultDriveRoot(wchar_t letter) {
    if (letter == L'Z') return "/";
    const char* base = std::getenv("FP_DRIVE_ROOT");
    std::string root = base && *base ? base : "/tmp/fp-drives";
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + static_cast<char>(letter);
}

std::string Utf8(std::wstring_view w) { return PlatWideToMultiByte(CP_UTF8, w); }
std::wstring FromUtf8(std::string_view s) { return PlatMultiByteToWide(CP_UTF8, s); }

DWORD ErrnoToError(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Reads errno, so it must run straight after the failing call, before another library call can
// change the value.
void SetErrnoError() { SetLastError(ErrnoToError(errno)); }

// A missing parent folder gives ERROR_PATH_NOT_FOUND, a missing file
// ERROR_FILE_NOT_FOUND.
void SetMissingError(const std::string& posix) {
    // The parent is tested only when the last slash is not the leading one: for "/tmp/a/b.txt" it
    // is "/tmp/a", while "/b.txt" and a bare name go straight to ERROR_FILE_NOT_FOUND. A parent
    // that exists but is no folder also counts as a missing path.
    std::string::size_type slash = posix.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat st {};
        if (stat(posix.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
}

// ---- share registry ----
struct OpenRecord {
    DWORD access;
    DWORD share;
};

// Keying by device and inode rather than by path makes hard links, symbolic links and different
// spellings of one file meet in the same entries. It is a multimap because several compatible
// handles may hold one file open. The pointer only tells whose record it is and is compared, not
// dereferenced.
struct ShareRegistry {
    std::mutex lock;
    std::multimap<std::pair<dev_t, ino_t>, std::pair<const void*, OpenRecord>> opens;
};

// Like Drives(), not destroyed at exit: a FileObject released by a late destructor still finds a
// live registry to remove its record from.
ShareRegistry& Shares() {
    static ShareRegistry* r = new ShareRegistry();
    return *r;
}

// The test is symmetric: each side's access is held against the other side's share mode. Example:
// an open reader that shares only FILE_SHARE_READ refuses a new writer even if that writer shares
// everything. An open with neither read nor write access can still conflict, since its own share
// mode may deny what the other handle does.
bool Conflicts(const OpenRecord& a, const OpenRecord& b) {
    auto reads = [](DWORD access) { return (access & GENERIC_READ) != 0; };
    auto writes = [](DWORD access) { return (access & GENERIC_WRITE) != 0; };
    if (reads(a.access) && !(b.share & FILE_SHARE_READ)) return true;
    if (writes(a.access) && !(b.share & FILE_SHARE_WRITE)) return true;
    if (reads(b.access) && !(a.share & FILE_SHARE_READ)) return true;
    if (writes(b.access) && !(a.share & FILE_SHARE_WRITE)) return true;
    return false;
}

// Owns the descriptor and, through its address, one registry record. Shared pointers keep it
// alive, so a call that is using the file on one thread is not cut off when another thread closes
// the handle.
class FileObject final : public PlatIoObject {
  public:
    FileObject(int fd, std::pair<dev_t, ino_t> key) : fd_(fd), key_(key) {}
    // Takes the registry lock, so the last reference must not be dropped by a thread that already
    // holds it. The record goes before the descriptor is closed: closing a deleted file frees its
    // inode number, and a new file given that number would otherwise run into the stale record.
    ~FileObject() override {
        {
            ShareRegistry& r = Shares();
            std::lock_guard<std::mutex> g(r.lock);
            auto range = r.opens.equal_range(key_);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second.first == this) {
                    r.opens.erase(it);
                    break;
                }
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // Loops because read() may return fewer bytes than asked for. End of file is not an error: the
    // result is TRUE with a smaller count, or zero when already at the end. On failure `done`
    // still tells how many bytes arrived before the error.
    BOOL Read(void* buffer, DWORD count, DWORD* done) override {
        std::size_t total = 0;
        while (total < count) {
            ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, count - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (done) *done = static_cast<DWORD>(total);
                SetErrnoError();
                return FALSE;
            }
            if (n == 0) break;
            total += static_cast<std::size_t>(n);
        }
        if (done) *done = static_cast<DWORD>(total);
        return TRUE;
    }
    // Continues after partial writes and interrupted calls until all `count` bytes are out. On
    // failure `done` holds the part already written, which stays in the file.
    BOOL Write(const void* buffer, DWORD count, DWORD* done) override {
        std::size_t total = 0;
        while (total < count) {
            ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, count - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (done) *done = static_cast<DWORD>(total);
                SetErrnoError();
                return FALSE;
            }
            total += static_cast<std::size_t>(n);
        }
        if (done) *done = static_cast<DWORD>(total);
        return TRUE;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::pair<dev_t, ino_t> key_;
};

// Accepts only handles that hold a FileObject and sets the error itself, so callers just return
// their own failure value. The returned pointer keeps the descriptor open for the length of the
// call.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    auto f = PlatHandleAs<FileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// On a mismatch the last "*" takes one more character and matching resumes right after it. With
// "*.txt" and "a.b.txt", the first "." matches but "t" fails against "b"; the star then grows to
// "a.b" and the rest fits. Only the latest star needs remembering, as an earlier one growing could
// not help.
bool WildMatch(const wchar_t* pattern, const wchar_t* name) {
    // Iterative match with one back-track point for "*".
    const wchar_t* star = nullptr;
    const wchar_t* retry = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            retry = name;
        } else if (*pattern == L'?' || (*pattern && std::towlower(*pattern) == std::towlower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++retry;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    // The name is used up here, so it matches only if nothing but stars was left in the pattern; a
    // leftover "?" still needs a character and fails.
    return *pattern == 0;
}

// State of one directory walk. The stream closes with the object, so a FindFirstFileW that finds
// no match needs no cleanup of its own.
class FindObject final : public PlatObject {
  public:
    std::string folder;
    std::wstring pattern;
    DIR* dir = nullptr;
    ~FindObject() override {
        if (dir) closedir(dir);
    }
    // Fills `data` with the next matching entry; false at the end.
    bool Next(WIN32_FIND_DATAW* data) {
        while (dirent* e = readdir(dir)) {
            std::wstring name = FromUtf8(e->d_name);
            if (!WildMatch(pattern.c_str(), name.c_str())) continue;
            if (name.size() >= MAX_PATH) continue;  // cannot be named in a find record
            // Clears the whole record first, so the times and the alternate name, which are not
            // filled in here, read as zero and not as remains of the previous entry.
            std::memset(data, 0, sizeof *data);
            // The length check above leaves room for the terminator that the + 1 copies.
            std::wmemcpy(data->cFileName, name.c_str(), name.size() + 1);
            struct stat st {};
            std::string full = folder + "/" + e->d_name;
            // stat follows symbolic links, so a link is described by its target. An entry whose
            // stat fails, such as a dangling link, is still listed, as a normal file of size zero.
            if (stat(full.c_str(), &st) == 0) {
                data->dwFileAttributes =
                    S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
                auto size = static_cast<unsigned long long>(st.st_size);
                data->nFileSizeLow = static_cast<DWORD>(size);
                data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            } else {
                data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
            }
            return true;
        }
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------- path mapping

bool PlatIsDevicePath(std::wstring_view path) {
    return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'.' || path[2] == L'?') &&
           path[3] == L'\\';
}

// Stored in upper case and without a trailing slash; "/" itself is kept. PlatToWindowsPath relies
// on this form, as it expects a separator right after the root's last character.
void PlatSetDriveRoot(wchar_t letter, std::string posixFolder) {
    letter = static_cast<wchar_t>(std::towupper(letter));
    if (posixFolder.size() > 1 && posixFolder.back() == '/') posixFolder.pop_back();
    DriveRoots& d = Drives();
    std::lock_guard<std::mutex> g(d.lock);
    d.roots[letter] = std::move(posixFolder);
}

// Returns a copy, so the result stays valid when another thread changes the root afterwards.
std::string PlatDriveRoot(wchar_t letter) {
    letter = static_cast<wchar_t>(std::towupper(letter));
    DriveRoots& d = Drives();
    std::lock_guard<std::mutex> g(d.lock);
    auto it = d.roots.find(letter);
    return it != d.roots.end() ? it->second : DefaultDriveRoot(letter);
}

void PlatResetDriveRoots() {
    DriveRoots& d = Drives();
    std::lock_guard<std::mutex> g(d.lock);
    d.roots.clear();
}

std::string PlatMapPath(std::wstring_view path) {
    std::wstring rest(path);
    std::string prefix;
    // With default roots, "C:\res\a.bmp" becomes "/tmp/fp-drives/C/res/a.bmp". No current folder
    // is kept per drive, so "C:a.bmp" is taken from the drive's root through the inserted slash. A
    // root of "/" is emptied because the rest already starts with a separator; "Z:" alone
    // therefore gives "/".
    if (rest.size() >= 2 && rest[1] == L':' && std::iswalpha(rest[0])) {
        prefix = PlatDriveRoot(rest[0]);
        rest.erase(0, 2);
        if (prefix == "/") prefix.clear();
        if (rest.empty() || (rest[0] != L'\\' && rest[0] != L'/')) rest.insert(rest.begin(), L'/');
    }
    std::string out = prefix;
    bool lastSlash = !out.empty() && out.back() == '/';
    // Working on single bytes is sound because in UTF-8 the bytes of a multi-byte character are
    // all 0x80 or above and cannot be mistaken for a separator.
    for (char c : Utf8(rest)) {
        if (c == '\\') c = '/';
        if (c == '/' && lastSlash) continue;
        out += c;
        lastSlash = c == '/';
    }
    if (out.empty() && !prefix.empty()) out = prefix;
    return out;
}

// With C rooted at "/data/c", "/data/c/x.bmp" has a seven-character match and becomes "C:\x.bmp".
// The candidates are the entries of the root map; when none fits, the whole path goes behind "Z:".
std::wstring PlatToWindowsPath(std::string_view posix) {
    std::wstring out;
    std::string_view rest = posix;
    if (!posix.empty() && posix[0] == '/') {
        wchar_t best = L'Z';
        std::size_t bestLen = 0;
        {
            DriveRoots& d = Drives();
            std::lock_guard<std::mutex> g(d.lock);
            auto consider = [&](wchar_t letter, const std::string& root) {
                if (root == "/") return;  // the catch-all, taken when nothing longer fits
                // The character after the root must be a slash or the end, otherwise root
                // "/data/c" would claim "/data/cat". The strict comparison on length means that of
                // two letters with the same root, the first in map order wins.
                if (posix.size() >= root.size() && posix.compare(0, root.size(), root) == 0 &&
                    (posix.size() == root.size() || posix[root.size()] == '/') && root.size() > bestLen) {
                    best = letter;
                    bestLen = root.size();
                }
            };
            for (auto& [letter, root] : d.roots) consider(letter, root);
        }
        out = std::wstring(1, best) + L":";
        rest = posix.substr(bestLen);
    }
    for (wchar_t c : FromUtf8(rest)) out += c == L'/' ? L'\\' : c;
    // A path equal to the root leaves only the letter and colon; the backslash makes it name the
    // root folder.
    if (out.size() == 2 && out[1] == L':') out += L'\\';
    return out;
}

// ---------------------------------------------------------------- file handles

BOOL PlatIoObject::Read(void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL PlatIoObject::Write(const void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

// Runs in a fixed order: classify the path, test existence, apply the disposition, check share
// modes, then open and register. Truncation comes with the open itself, so a refused call leaves
// the existing content alone.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (PlatIsDevicePath(path)) return PlatOpenDevicePath(path, access, share, flags);
    PlatCountIo(PlatIoKind::FileOpen);
    std::string posix = PlatMapPath(path);
    int oflags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        oflags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    struct stat st {};
    bool exists = stat(posix.c_str(), &st) == 0;
    // Folders are refused for each disposition and access, so a folder cannot be opened as a
    // handle here.
    if (exists && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool truncate = false;
    switch (disposition) {
        case CREATE_NEW:
            if (exists) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            // O_EXCL makes the kernel repeat the existence test, so a file created by another
            // process after the stat above makes the open fail instead of being reused.
            oflags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            oflags |= O_CREAT;
            truncate = exists;
            break;
        case OPEN_EXISTING:
            if (!exists) {
                SetMissingError(posix);
                return INVALID_HANDLE_VALUE;
            }
            break;
        case OPEN_ALWAYS:
            oflags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!exists) {
                SetMissingError(posix);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    OpenRecord mine{access, share};
    ShareRegistry& r = Shares();
    std::lock_guard<std::mutex> g(r.lock);  // held across the open so no other open slips in between
    // Compares against each open record of this inode. A file that did not exist at the stat has
    // no identity to look up yet, so the check is skipped.
    if (exists) {
        auto range = r.opens.equal_range({st.st_dev, st.st_ino});
        for (auto it = range.first; it != range.second; ++it)
            if (Conflicts(mine, it->second.second)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
    }
    // POSIX leaves O_TRUNC together with O_RDONLY undefined, so a read-only request is widened to
    // O_RDWR for the descriptor. The share record in `mine` keeps the access the caller asked for.
    if (truncate) {
        // Only now that the share check passed may the content go.
        if ((oflags & O_ACCMODE) == O_RDONLY) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
        oflags |= O_TRUNC;
    }
    int fd = ::open(posix.c_str(), oflags, 0666);
    if (fd < 0) {
        // ENOENT can still occur with O_CREAT when the parent folder is missing, and
        // SetMissingError tells that case apart.
        if (errno == ENOENT)
            SetMissingError(posix);
        else
            SetErrnoError();
        return INVALID_HANDLE_VALUE;
    }
    // The identity comes from the opened descriptor, because a file just created had none in the
    // earlier stat. The destructor later finds the record by this same key.
    struct stat now {};
    fstat(fd, &now);
    std::pair<dev_t, ino_t> key{now.st_dev, now.st_ino};
    auto file = std::make_shared<FileObject>(fd, key);
    r.opens.emplace(key, std::make_pair(static_cast<const void*>(file.get()), mine));
    // The last error carries information on success too: ERROR_ALREADY_EXISTS tells the caller
    // that CREATE_ALWAYS or OPEN_ALWAYS met an existing file.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return PlatHandleInsert(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED) {
    auto io = PlatHandleAs<PlatIoObject>(handle);
    if (!io) {
        if (done) *done = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return io->Read(buffer, count, done);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED) {
    auto io = PlatHandleAs<PlatIoObject>(handle);
    if (!io) {
        if (done) *done = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return io->Write(buffer, count, done);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
    auto f = FileOf(handle);
    if (!f) return INVALID_SET_FILE_POINTER;
    // With a high half given, the low half is converted through DWORD so that it is not
    // sign-extended: high 0 and low 0x80000000 means +2 GB. Without one, `distance` is a plain
    // signed offset, and -10 moves ten bytes back.
    long long offset = distanceHigh ? (static_cast<long long>(*distanceHigh) << 32) |
                                          static_cast<long long>(static_cast<DWORD>(distance))
                                    : static_cast<long long>(distance);
    int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(f->fd(), static_cast<off_t>(offset), whence);
    if (pos < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<long long>(pos) >> 32);
    // A valid position can have the low half 0xFFFFFFFF, the same value as
    // INVALID_SET_FILE_POINTER. The cleared error lets callers tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    auto f = FileOf(handle);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st {};
    if (fstat(f->fd(), &st) != 0) {
        SetErrnoError();
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<unsigned long long>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

// Cuts or extends the file to the descriptor's current position; ftruncate fills an extension with
// zero bytes.
BOOL SetEndOfFile(HANDLE handle) {
    auto f = FileOf(handle);
    if (!f) return FALSE;
    off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) {
        SetErrnoError();
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto f = FileOf(handle);
    if (!f) return FALSE;
    return ::fsync(f->fd()) == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- folders and names

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    if (!path) return FALSE;
    std::string posix = PlatMapPath(path);
    if (::mkdir(posix.c_str(), 0777) != 0) {
        // For mkdir, ENOENT means a missing parent, which ErrnoToError would report as a missing
        // file.
        if (errno == ENOENT)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            SetErrnoError();
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (!path) return FALSE;
    if (::rmdir(PlatMapPath(path).c_str()) != 0) {
        SetErrnoError();
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path) return FALSE;
    std::string posix = PlatMapPath(path);
    struct stat st {};
    if (stat(posix.c_str(), &st) != 0) {
        SetMissingError(posix);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // CreateFileW holds this same lock from its share check to its registration, so no handle of
    // this process can be opened between the check below and the unlink.
    ShareRegistry& r = Shares();
    std::lock_guard<std::mutex> g(r.lock);
    auto range = r.opens.equal_range({st.st_dev, st.st_ino});
    // Each open handle must allow deletion. CStdioFile::Open does not pass FILE_SHARE_DELETE in
    // any mode, so a file it holds open cannot be deleted through here.
    for (auto it = range.first; it != range.second; ++it)
        if (!(it->second.second.share & FILE_SHARE_DELETE)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    if (::unlink(posix.c_str()) != 0) {
        SetErrnoError();
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    // The source is opened first, so a missing source leaves the target untouched. Copying a file
    // onto itself also fails before truncation: the second open wants to write while this one
    // shares only reading, which gives ERROR_SHARING_VIOLATION.
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE out =
        CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    BOOL ok = out != INVALID_HANDLE_VALUE;
    char buffer[65536];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) ok = FALSE;
        if (!ok || got == 0) break;
        DWORD put = 0;
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) ok = FALSE;
    }
    // Saved before the handles are closed, as closing may change the last error. After a failure
    // midway the partly written target remains.
    DWORD error = GetLastError();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(in);
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    if (!from || !to) return FALSE;
    std::string target = PlatMapPath(to);
    struct stat st {};
    // rename() would silently replace an existing target, so the call is refused first, for files
    // and folders alike.
    if (stat(target.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::rename(PlatMapPath(from).c_str(), target.c_str()) != 0) {
        SetErrnoError();
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    if (!path || PlatIsDevicePath(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string posix = PlatMapPath(path);
    struct stat st {};
    if (stat(posix.c_str(), &st) != 0) {
        SetMissingError(posix);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Only files are reported as read-only; a folder without write permission keeps just the
    // directory attribute. READONLY replaces NORMAL and is not added to it.
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (::access(posix.c_str(), W_OK) != 0 && attributes == FILE_ATTRIBUTE_NORMAL)
        attributes = FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL PathFileExistsW(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string posix = PlatMapPath(pattern);
    auto find = std::make_shared<FindObject>();
    std::string::size_type slash = posix.rfind('/');
    // Splits at the last slash: "C:\res\*.bmp" gives the mapped folder of "C:\res" and the pattern
    // "*.bmp". Without a slash the walk covers the current folder; a slash at position 0 means the
    // root.
    find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : posix.substr(0, slash);
    find->pattern = FromUtf8(slash == std::string::npos ? posix : posix.substr(slash + 1));
    // Taken literally, "*.*" would skip names without a dot, since WildMatch needs the "." to
    // match.
    if (find->pattern == L"*.*") find->pattern = L"*";
    find->dir = opendir(find->folder.c_str());
    if (!find->dir) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!find->Next(data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return PlatHandleInsert(find);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    auto find = PlatHandleAs<FindObject>(handle);
    if (!find || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!find->Next(data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // The type check comes first, so a file handle passed by mistake is rejected and not closed.
    if (!PlatHandleAs<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

// ---------------------------------------------------------------- CStdioFile

CStdioFile::~CStdioFile() { Close(); }

// An already open file is closed first, so a failed Open leaves the object closed. Example:
// modeWrite | modeCreate | shareDenyWrite asks for GENERIC_WRITE, FILE_SHARE_READ and
// CREATE_ALWAYS. modeNoTruncate matters only together with modeCreate, and text mode is in force
// unless typeBinary is set.
BOOL CStdioFile::Open(LPCWSTR path, UINT flags) {
    Close();
    DWORD access = 0;
    switch (flags & 3) {
        case modeRead:
            access = GENERIC_READ;
            break;
        case modeWrite:
            access = GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ | GENERIC_WRITE;
    }
    DWORD share = 0;
    switch (flags & 0x70) {
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            share = 0;
    }
    DWORD disposition = OPEN_EXISTING;
    if (flags & modeCreate) disposition = (flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    HANDLE h = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE is not stored, because the other methods take a null `handle_` as the
    // only sign of a closed file.
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    handle_ = h;
    text_ = (flags & typeBinary) == 0;
    return TRUE;
}

// May be called repeatedly. Buffered bytes are dropped so that a file opened next does not start
// with the old one's data.
void CStdioFile::Close() {
    if (!handle_) return;
    CloseHandle(handle_);
    handle_ = nullptr;
    readAhead_.clear();
}

// ReadString reads blocks, so the descriptor may stand beyond the caller's position. This moves it
// back by the unread bytes. With 100 bytes left, low -100 and high -1 together form the 64-bit
// offset -100; with none left that high half would be wrong, hence the early return.
void CStdioFile::DropReadAhead() {
    if (readAhead_.empty() || !handle_) return;
    LONG high = -1;
    SetFilePointer(handle_, -static_cast<LONG>(readAhead_.size()), &high, FILE_CURRENT);
    readAhead_.clear();
}

BOOL CStdioFile::Write(const void* data, UINT count) {
    if (!handle_) return FALSE;
    // Without this the data would land after the read-ahead block and not where the caller has
    // read to.
    DropReadAhead();
    DWORD done = 0;
    return WriteFile(handle_, data, count, &done, nullptr) && done == count;
}

BOOL CStdioFile::WriteString(std::wstring_view text) {
    std::string bytes = PlatWideToMultiByte(codePage_, text);
    // Each "\n" gains a "\r", even one that already follows a "\r": "a\r\n" is written as
    // "a\r\r\n". Callers pass bare "\n" in text mode.
    if (text_) {
        std::string crlf;
        crlf.reserve(bytes.size() + 16);
        for (char c : bytes) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        bytes.swap(crlf);
    }
    return Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Buffered bytes come first, since they precede the descriptor's position; the rest is read
// directly. With 30 bytes buffered and 100 wanted, 70 come from the file. A smaller result means
// end of file or a read error.
UINT CStdioFile::Read(void* data, UINT count) {
    if (!handle_) return 0;
    UINT taken = 0;
    if (!readAhead_.empty()) {
        taken = static_cast<UINT>(std::min<std::size_t>(count, readAhead_.size()));
        std::memcpy(data, readAhead_.data(), taken);
        readAhead_.erase(0, taken);
    }
    DWORD done = 0;
    if (taken < count) ReadFile(handle_, static_cast<char*>(data) + taken, count - taken, &done, nullptr);
    return taken + done;
}

BOOL CStdioFile::ReadString(std::wstring& line) {
    line.clear();
    if (!handle_) return FALSE;
    std::string bytes;
    // Tells an empty line from the end of the file. "a\r\n\r\nb" yields "a", an empty line and
    // "b", each with TRUE, and then FALSE.
    bool any = false;
    for (;;) {
        if (readAhead_.empty()) {
            char buffer[4096];
            DWORD done = 0;
            if (!ReadFile(handle_, buffer, sizeof buffer, &done, nullptr) || done == 0) break;
            readAhead_.assign(buffer, done);
        }
        any = true;
        std::string::size_type nl = readAhead_.find('\n');
        if (nl == std::string::npos) {
            bytes += readAhead_;
            readAhead_.clear();
            continue;
        }
        bytes.append(readAhead_, 0, nl);
        readAhead_.erase(0, nl + 1);
        break;
    }
    if (!any) return FALSE;
    // Done on the joined line, so a "\r" that ended one block with its "\n" opening the next is
    // still removed. This happens in binary mode too.
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    // Converted only once the line is complete, because a multi-byte character may be split
    // between two blocks.
    line = PlatMultiByteToWide(codePage_, bytes);
    return TRUE;
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
    if (!handle_) return 0;
    // An offset from the current position must count from what the caller has consumed, not from
    // the end of the read-ahead.
    DropReadAhead();
    // The offset travels as two halves and `high` returns the upper half of the new position:
    // 0x100000005 is sent as high 1 and low 5 and, from the beginning, comes back the same.
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                               from == end       ? FILE_END
                               : from == current ? FILE_CURRENT
                                                 : FILE_BEGIN);
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CStdioFile::GetLength() {
    if (!handle_) return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(handle_, &high);
    return (static_cast<ULONGLONG>(high) << 32) | low;
}
