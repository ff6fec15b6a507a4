// The text log and the debugging helpers (see xr_log.h).
//
// Every file is opened through CStdioFile of the platform, so the share modes of
// other holders are honoured (an editor holding the log without write sharing
// makes the three attempts fail) and text mode gives CR LF and code page 936.
#include "testapi/core/text_log.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testapi/core/wide_format.h"

namespace {

// Counts the terminating zero. TaggedPrint clears and fills this many bytes, so every buffer
// handed to it must be at least this large.
constexpr std::size_t kDebugBufferSize = 1024;

// Writes at the file's current position, so the caller must have placed it. The text is passed on
// as data, not as a format, so a "%" in it is written as it stands; null leaves an empty line
// under the time stamp.
void WriteEntry(CStdioFile& file, const wchar_t* text) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    file.WriteString(
        FpFormat(L"%4d-%d-%d---%02d:%02d:%02d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
    file.WriteString(text ? text : L"");
    file.WriteString(L"\n");
}

void ShowCreateFailed(const std::wstring& path) {
    AfxMessageBox(FpFormat(L"File(%s) create failed\uFF01\uFF01", path.c_str()).c_str());
}

}  // namespace

// The existence test picks the open mode: modeCreate would empty a file that is already there, so
// it is used only when there is none.
void AppendLogLine(const wchar_t* fileName, const wchar_t* text) {
    std::wstring path = GetModuleDirW() + L"\\" + (fileName ? fileName : L"");
    CStdioFile file;
    if (PathFileExistsW(path.c_str())) {
        bool open = false;
        // The attempts follow each other without a pause and stop at the first success.
        for (int attempt = 0; attempt < 3 && !open; ++attempt)
            open = file.Open(path.c_str(),
                             CStdioFile::modeWrite | CStdioFile::shareDenyNone | CStdioFile::typeText);
        if (!open) return;  // held elsewhere: the entry is dropped
        // A freshly opened file starts at position 0; without this step the entry would overwrite
        // the oldest lines.
        file.SeekToEnd();
    } else if (!file.Open(path.c_str(), CStdioFile::modeCreate | CStdioFile::modeReadWrite |
                                            CStdioFile::shareDenyNone | CStdioFile::typeText)) {
        ShowCreateFailed(path);
        return;
    }
    WriteEntry(file, text);
    file.Close();
}

// modeCreate empties an existing file, so the file holds just the latest entry. There is a single
// attempt, and its failure shows the message box even for an existing file that cannot be opened.
void WriteLogFile(const wchar_t* fileName, const wchar_t* text) {
    std::wstring path = GetModuleDirW() + L"\\" + (fileName ? fileName : L"");
    CStdioFile file;
    if (!file.Open(path.c_str(), CStdioFile::modeCreate | CStdioFile::modeReadWrite |
                                     CStdioFile::shareDenyNone | CStdioFile::typeText)) {
        ShowCreateFailed(path);
        return;
    }
    WriteEntry(file, text);
    file.Close();
}

// Common body of the two tagged printers. It uses up args; the caller that started the list also
// ends it.
static int TaggedPrint(char* buffer, const char* tag, const char* format, va_list args) {
    std::memset(buffer, 0, kDebugBufferSize);
    int used = std::snprintf(buffer, kDebugBufferSize, "[%s] ", tag ? tag : "");
    if (used < 0) used = 0;
    // snprintf returns the length it wanted to write, which can exceed the buffer. Tag "ERR" gives
    // 6 and leaves 1018 bytes for the message; a tag of 1100 characters gives 1103, and without
    // this test the size subtraction would wrap to a huge number.
    if (static_cast<std::size_t>(used) < kDebugBufferSize - 1)
        std::vsnprintf(buffer + used, kDebugBufferSize - static_cast<std::size_t>(used), format, args);
    OutputDebugStringA(buffer);
    return 0;
}

int DebugPrintTag(int, const char* tag, const char* format, ...) {
    static char buffer[kDebugBufferSize];
    va_list args;
    va_start(args, format);
    TaggedPrint(buffer, tag, format, args);
    va_end(args);
    return 0;
}

int DebugPrintTagAlt(const char* tag, const char* format, ...) {
    static char buffer[kDebugBufferSize];
    va_list args;
    va_start(args, format);
    TaggedPrint(buffer, tag, format, args);
    va_end(args);
    return 0;
}

void DebugPrintLevel(int level, const char* format, ...) {
    if (level < 2) return;
    static char buffer[kDebugBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kDebugBufferSize, format, args);
    va_end(args);
    OutputDebugStringA(buffer);
}

// Formats through FpFormatV, so %s takes wide text here and the output is not cut at 1023
// characters as in the narrow printers.
void DebugPrintW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FpFormatV(format, args);
    va_end(args);
    OutputDebugStringW(text.c_str());
}

// All callers share one start value, so flag 0 restarts the measurement for everyone. The unsigned
// subtraction survives a wrap of the tick count: start 0xFFFFFFF0 and now 0x10 give 32. Before the
// first call with flag 0 the result is the plain tick count.
DWORD TickSince(int flag) {
    static DWORD start = 0;
    if (flag == 0) {
        start = GetTickCount();
        return start;
    }
    return GetTickCount() - start;
}

// A space (32) lies outside the range, so the dump shows it as a dot.
bool IsPrintableChar(std::uint8_t byte) { return byte >= 33 && byte <= 126 && byte != '%' && byte != '\\'; }

void xr_common_util_hexdump(int level, const std::uint8_t* bytes, int count) {
    if (!bytes || count <= 0) return;
    bool elided = false;
    for (int offset = 0; offset < count; offset += 8) {
        std::string line = FpFormatA("%04x  ", offset);
        for (int i = 0; i < 8; ++i)
            line += offset + i < count ? FpFormatA("0x%02x ", bytes[offset + i]) : std::string("   ");
        line += " |";
        for (int i = 0; i < 8; ++i) {
            if (offset + i >= count)
                line += ' ';
            else
                line += IsPrintableChar(bytes[offset + i]) ? static_cast<char>(bytes[offset + i]) : '.';
        }
        line += "|";
        int behind = offset + 8;
        int remaining = count - behind;
        // Up to 128 bytes are dumped in full. With 200 bytes, offsets 0 to 55 are printed, the
        // lines at 56 to 120 are left out, and printing resumes at 128, where exactly 64 bytes
        // remain behind the line.
        if (behind >= 64 && remaining > 64) {
            if (!elided && level >= 3)
                DebugPrintLevel(5, "[TOOL] E error at %s[%s:%d]: ....", "xr_common_util_hexdump", "xr_log",
                                __LINE__);
            elided = true;
            continue;
        }
        // The caller's level decides here; the fixed 5 only gets the line past DebugPrintLevel's
        // own threshold. The line goes in as a %s argument, so its content is never read as a
        // format.
        if (level > 2)
            DebugPrintLevel(5, "[TOOL] E error at %s[%s:%d]: %s", "xr_common_util_hexdump", "xr_log",
                            __LINE__, line.c_str());
    }
}

void HexDumpLow(const std::uint8_t* bytes, int count) { xr_common_util_hexdump(1, bytes, count); }
void HexDumpHigh(const std::uint8_t* bytes, int count) { xr_common_util_hexdump(5, bytes, count); }

// Keeps the processor busy instead of sleeping. Multiplying before dividing keeps fractions of a
// second: at 10 MHz, 25000 ticks count as 2 ms. With ms 0 it returns after one pass.
void BusyWaitMs(DWORD ms) {
    LARGE_INTEGER frequency{}, start{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do {
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart < static_cast<LONGLONG>(ms));
}

// Results of single deletions are ignored; with removeSelf a leftover file still shows, because
// RemoveDirectoryW fails on a folder that is not empty.
int DeleteTreeRecursive(const wchar_t* folder, bool removeSelf) {
    if (!folder) return 0;
    // Paths are built without a length cap: a cut path could name another file.
    std::wstring base(folder);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((base + L"\\*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following these two entries would recurse into the same folder or its parent. The
            // continue still evaluates the loop condition, so the search advances.
            if (name == L"." || name == L"..") continue;
            std::wstring path = base + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTreeRecursive(path.c_str(), true);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (!removeSelf) return 1;
    return RemoveDirectoryW(base.c_str()) ? 1 : 0;
}

// Every failure ends in the same message through ok. The caller must know the image size
// beforehand: out needs width x rows bytes, and the size is not reported back.
bool LoadImagePixels(const wchar_t* path, std::uint8_t* out) {
    bool ok = false;
    CStdioFile file;
    std::vector<std::uint8_t> bytes;
    if (path && out &&
        file.Open(path, CStdioFile::modeRead | CStdioFile::shareDenyWrite | CStdioFile::typeBinary)) {
        bytes.resize(static_cast<std::size_t>(file.GetLength()));
        // Trims to the bytes really read, so the checks below measure actual data.
        bytes.resize(file.Read(bytes.data(), static_cast<UINT>(bytes.size())));
        file.Close();
    }
    // Assembles a little-endian value: bytes 54, 0, 0, 0 give 54. It does no bounds check; the
    // 54-byte test below covers all its uses.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    if (bytes.size() >= 54 && bytes[0] == 'B' && bytes[1] == 'M') {
        std::uint32_t dataOffset = u32(10);
        auto width = static_cast<std::int32_t>(u32(18));
        auto height = static_cast<std::int32_t>(u32(22));
        unsigned bits = static_cast<unsigned>(bytes[28]) | static_cast<unsigned>(bytes[29]) << 8;
        std::uint32_t compression = u32(30);
        bool topDown = height < 0;
        // A negative height marks rows stored top first. Widening before the negation keeps the
        // smallest 32-bit value from overflowing.
        std::int64_t rows = topDown ? -static_cast<std::int64_t>(height) : height;
        // Below 2^31 x 2^16, so the product fits; stride x rows may not, so the rows
        // are checked against the bytes left after the offset by division.
        std::int64_t stride = ((static_cast<std::int64_t>(width) * bits + 31) / 32) * 4;
        const auto size = static_cast<std::int64_t>(bytes.size());
        // The order matters: width > 0 and bits >= 8 make stride nonzero and at least width before
        // the division, and the offset test keeps the difference from going negative.
        if (width > 0 && rows > 0 && compression == 0 && bits >= 8 && dataOffset <= size &&
            rows <= (size - dataOffset) / stride) {
            for (std::int64_t y = 0; y < rows; ++y) {
                // For 80 bottom-up rows, output row 0 comes from file row 79.
                std::int64_t fileRow = topDown ? y : rows - 1 - y;
                std::memcpy(out + y * width, bytes.data() + dataOffset + fileRow * stride,
                            static_cast<std::size_t>(width));
            }
            ok = true;
        }
    }
    if (!ok) AfxMessageBox(L"Get Image data fail");
    return ok;
}

// Equal limits select a single value. src and dst may be the same buffer, since each byte is read
// before it is written.
int BandThreshold(const std::uint8_t* src, std::uint16_t width, std::uint16_t height, std::uint8_t lo,
                  std::uint8_t hi, std::uint8_t* dst) {
    if (!src || !dst || hi < lo) return -1;
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = v >= lo && v <= hi ? 255 : 0;
    // The cast comes first because the product of two 16-bit values can overflow int.
    std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
    return 0;
}

std::wstring GetExeDirPath(const wchar_t* name) {
    std::wstring dir = GetModuleDirW();
    if (name) dir += std::wstring(L"\\") + name;
    return dir;
}

std::wstring GetDocumentsFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::wstring();
    std::wstring folder = PlatToWindowsPath(std::string(home) + "/Documents");
    // A failed query returns a value with all bits set, which would pass a plain test of the
    // directory bit; the equality rejects it.
    return GetFileAttributesW(folder.c_str()) == FILE_ATTRIBUTE_DIRECTORY ? folder : std::wstring();
}

std::wstring AnsiToWide(const char* text) { return PlatMultiByteToWide(CP_ACP, text ? text : ""); }
std::string WideToAnsi(const wchar_t* text) { return PlatWideToMultiByte(CP_ACP, text ? text : L""); }

double SqrtInt(int value) { return std::sqrt(static_cast<double>(value)); }
