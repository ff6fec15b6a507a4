// Files and folders: the Windows-path to POSIX-path mapping, file handles with
// share modes, folder operations, directory walks and a text-file class.
//
// Paths stay Windows-form texts everywhere above this layer ("Z:\\work\\res\\a.bmp"
// appears in messages as such); PlatMapPath turns one into a POSIX path at the
// file boundary: backslashes become slashes, doubled separators collapse, and a
// drive letter becomes its root folder. Drive Z: is "/" unless set otherwise;
// another letter X maps to $FP_DRIVE_ROOT/X (default /tmp/fp-drives/X) unless
// PlatSetDriveRoot names its folder. Device paths ("\\\\.\\..." and "\\\\?\\...")
// are not files: CreateFileW hands them to the device registry
// (platform/device_io.h).
//
// Invariants: the share modes of open handles are honoured between handles of
// this process (an open that conflicts fails with ERROR_SHARING_VIOLATION);
// POSIX names are the UTF-8 form of the wide names.
#pragma once

#include <string>
#include <string_view>

#include "platform/handles.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// --- Path mapping -----------------------------------------------------------
FP_PLATFORM_API std::string PlatMapPath(std::wstring_view windowsPath);
// The Windows form of a POSIX path: the drive whose root is the longest prefix
// of an absolute path gives the letter; a relative path only swaps separators.
FP_PLATFORM_API std::wstring PlatToWindowsPath(std::string_view posixPath);
FP_PLATFORM_API void PlatSetDriveRoot(wchar_t letter, std::string posixFolder);
FP_PLATFORM_API std::string PlatDriveRoot(wchar_t letter);
// Back to the defaults of the header comment.
FP_PLATFORM_API void PlatResetDriveRoots();
// True for "\\\\.\\..." and "\\\\?\\..." paths.
FP_PLATFORM_API bool PlatIsDevicePath(std::wstring_view path);

// --- Handles for byte streams (files and devices) ------------------------------
// Base of the handle objects that ReadFile and WriteFile reach. Device
// simulations do not derive from it; they implement PlatDevice
// (platform/device_io.h).
class FP_PLATFORM_API PlatIoObject : public PlatObject {
  public:
    virtual BOOL Read(void* buffer, DWORD count, DWORD* done);
    virtual BOOL Write(const void* buffer, DWORD count, DWORD* done);
};

FP_PLATFORM_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                   DWORD disposition, DWORD flags, HANDLE templateFile);
// Overlapped records are accepted and ignored: every request completes before
// the call returns.
FP_PLATFORM_API BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD done,
                              LPOVERLAPPED overlapped);
FP_PLATFORM_API BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD done,
                               LPOVERLAPPED overlapped);
FP_PLATFORM_API DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method);
FP_PLATFORM_API DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh);
FP_PLATFORM_API BOOL SetEndOfFile(HANDLE handle);
FP_PLATFORM_API BOOL FlushFileBuffers(HANDLE handle);

// --- Folders and names -----------------------------------------------------------
// Creates one folder level (the parent must exist).
FP_PLATFORM_API BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
FP_PLATFORM_API BOOL RemoveDirectoryW(LPCWSTR path);
FP_PLATFORM_API BOOL DeleteFileW(LPCWSTR path);
FP_PLATFORM_API BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
FP_PLATFORM_API BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
FP_PLATFORM_API DWORD GetFileAttributesW(LPCWSTR path);
// True when a file or folder of that name exists.
FP_PLATFORM_API BOOL PathFileExistsW(LPCWSTR path);

// Directory walk. The pattern's last component may hold "*" and "?" (matched
// without regard to case; "*.*" matches every name). "." and ".." are listed
// as the original platform lists them.
FP_PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
FP_PLATFORM_API BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
FP_PLATFORM_API BOOL FindClose(HANDLE find);

// --- A file of the class library: binary or text mode ---------------------------
// Text mode writes "\n" as CR LF and converts wide text to the file's code page
// (default CP_ACP, i.e. 936); ReadString returns one line without its line end.
// The share flags map as the class library maps them: shareCompat and
// shareExclusive deny all, shareDenyNone denies nothing.
class FP_PLATFORM_API CStdioFile {
  public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CStdioFile() = default;
    ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    BOOL Open(LPCWSTR path, UINT flags);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void SetCodePage(UINT codePage) { codePage_ = codePage; }

    // Writes wide text: converted to the code page, "\n" as CR LF in text mode.
    BOOL WriteString(std::wstring_view text);
    // Raw bytes, unchanged in either mode.
    BOOL Write(const void* data, UINT count);
    UINT Read(void* data, UINT count);
    // One line without "\n" or "\r\n"; FALSE at the end of the file.
    BOOL ReadString(std::wstring& line);

    ULONGLONG Seek(LONGLONG offset, UINT from);
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG GetLength();

  private:
    void DropReadAhead();
    HANDLE handle_ = nullptr;
    bool text_ = false;
    UINT codePage_ = 0;
    std::string readAhead_;
};
