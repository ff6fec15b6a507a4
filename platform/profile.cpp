// Profile files: parse into lines, look up, edit and write back whole.
//
// A file is held as its lines plus its encoding. Each line keeps the bytes it
// was read with and its own line end next to its decoded text; a rewrite writes
// those bytes for every line it did not change, so bytes that do not decode
// (not valid code page 936, say) survive, and only new or changed lines are
// encoded. The rewritten file goes to a temporary name in the same folder and
// replaces the old one by rename.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"

namespace {

std::mutex g_profileLock;

// One line: its text, and the bytes and line end it was read with (empty raw
// and end for a new or changed line, which is encoded when written).
struct Line {
    std::wstring text;
    std::string raw;
    std::string end;
    bool fresh = true;
};

struct Profile {
    bool exists = false;
    UINT codePage = CP_UTF8;
    bool bom = false;
    std::vector<Line> lines;
};

Line NewLine(std::wstring text) { return Line{std::move(text), {}, {}, true}; }

std::wstring Trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
    while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
    return std::wstring(s.substr(b, e - b));
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// Kinds of line.
enum class LineKind { Blank, Comment, Section, Entry, Other };

struct Parsed {
    LineKind kind;
    std::wstring name;   // section or key name
    std::wstring value;  // entry value, trimmed (quotes kept)
};

Parsed ParseLine(const std::wstring& raw) {
    std::wstring t = Trim(raw);
    if (t.empty()) return {LineKind::Blank, {}, {}};
    if (t[0] == L';') return {LineKind::Comment, {}, {}};
    if (t[0] == L'[') {
        std::size_t close = t.find(L']');
        return {LineKind::Section,
                Trim(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1)),
                {}};
    }
    std::size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) return {LineKind::Other, t, {}};
    return {LineKind::Entry, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

std::wstring Unquote(const std::wstring& v) {
    if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

Profile Load(LPCWSTR file) {
    Profile p;
    if (!file) return p;
    std::string posix = PlatMapPath(file);
    int fd = ::open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return p;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    p.exists = true;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        p.bom = true;
        bytes.erase(0, 3);
    }
    p.codePage = PlatIsValidUtf8(bytes) ? CP_UTF8 : CP_GBK;
    // The bytes are decoded once, and bytes and text are split at LF alike: byte
    // 0x0A is never part of a character in UTF-8 or code page 936 (trail bytes
    // are 0x40 and above) and a bad byte before it decodes to U+FFFD alone, so
    // the n-th LF of the text is the n-th LF of the bytes.
    const std::wstring text = PlatMultiByteToWide(p.codePage, bytes);
    std::size_t start = 0, wideStart = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        const std::size_t wideNl = text.find(L'\n', wideStart);
        Line line;
        line.fresh = false;
        line.raw = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        line.text =
            text.substr(wideStart, wideNl == std::wstring::npos ? std::wstring::npos : wideNl - wideStart);
        if ((nl == std::string::npos) !=
            (wideNl == std::wstring::npos))  // cannot happen; decode the line alone
            line.text = PlatMultiByteToWide(p.codePage, line.raw);
        const bool cr = !line.raw.empty() && line.raw.back() == '\r';
        // A last line without LF keeps a trailing CR in its bytes (a CR LF written
        // after it must not join the next line to it); no text keeps it.
        if (nl != std::string::npos) {
            line.end = cr ? "\r\n" : "\n";
            if (cr) line.raw.pop_back();
        }
        if (!line.text.empty() && line.text.back() == L'\r') line.text.pop_back();
        p.lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
        wideStart = wideNl == std::wstring::npos ? text.size() : wideNl + 1;
    }
    return p;
}

bool Save(LPCWSTR file, const Profile& p) {
    std::string posix = PlatMapPath(file);
    std::string bytes = p.bom ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
        const Line& line = p.lines[i];
        bytes += line.fresh ? PlatWideToMultiByte(p.codePage, line.text) : line.raw;
        // A line keeps its own end; new lines, and a last line that had none once
        // a line follows it, end with CR LF.
        bytes += line.end.empty() && (line.fresh || i + 1 < p.lines.size()) ? std::string("\r\n") : line.end;
    }
    std::string temp = posix + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EINTR) ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), posix.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return ok;
}

// Index range [begin, end) of the body of the first section named `section`;
// begin is the header line. nullopt when absent.
struct SectionRange {
    std::size_t header;
    std::size_t end;
};

std::optional<SectionRange> FindSection(const Profile& p, std::wstring_view section) {
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
        Parsed h = ParseLine(p.lines[i].text);
        if (h.kind != LineKind::Section || !SameName(h.name, section)) continue;
        std::size_t j = i + 1;
        while (j < p.lines.size() && ParseLine(p.lines[j].text).kind != LineKind::Section) ++j;
        return SectionRange{i, j};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const Profile& p, const SectionRange& r, std::wstring_view key) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        Parsed e = ParseLine(p.lines[i].text);
        if (e.kind == LineKind::Entry && SameName(e.name, key)) return i;
    }
    return std::nullopt;
}

// Copies a list of zero-ended texts into out (size characters) with the final
// zero; returns the count as the original platform does (size - 2 when cut).
DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    std::wstring joined;
    for (const auto& item : items) {
        joined += item;
        joined += L'\0';
    }
    if (joined.size() + 1 > size) {
        std::wmemcpy(out, joined.data(), size - 2);
        out[size - 2] = 0;
        out[size - 1] = 0;
        return size - 2;
    }
    std::wmemcpy(out, joined.data(), joined.size());
    out[joined.size()] = 0;
    if (joined.empty() && size > 1) out[1] = 0;
    return static_cast<DWORD>(joined.size());
}

DWORD CopyText(const std::wstring& text, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::wmemcpy(out, text.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

std::optional<std::wstring> LookupValue(LPCWSTR section, LPCWSTR key, LPCWSTR file) {
    Profile p = Load(file);
    if (!p.exists) return std::nullopt;
    auto r = FindSection(p, section);
    if (!r) return std::nullopt;
    auto k = FindKey(p, *r, key);
    if (!k) return std::nullopt;
    return Unquote(ParseLine(p.lines[*k].text).value);
}

bool ParentExists(LPCWSTR file) {
    std::string posix = PlatMapPath(file);
    std::string::size_type slash = posix.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    struct stat st {};
    return stat(posix.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A write needs a section, a file name and the file's folder.
bool CanWrite(LPCWSTR section, LPCWSTR file) {
    if (!section || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!ParentExists(file)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// Index after the last non-blank line of a section's body: new keys go there.
std::size_t InsertPoint(const Profile& p, const SectionRange& r) {
    std::size_t at = r.end;
    while (at > r.header + 1 && ParseLine(p.lines[at - 1].text).kind == LineKind::Blank) --at;
    return at;
}

}  // namespace

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file) {
    std::optional<std::wstring> value;
    {
        std::lock_guard<std::mutex> g(g_profileLock);
        if (section && key) value = LookupValue(section, key, file);
    }
    if (!value || value->empty()) return static_cast<UINT>(defaultValue);
    const std::wstring& v = *value;
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) negative = v[i++] == L'-';
    UINT result = 0;
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i)
        result = result * 10u + static_cast<UINT>(v[i] - L'0');
    return negative ? 0u - result : result;
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out, DWORD size,
                               LPCWSTR file) {
    std::lock_guard<std::mutex> g(g_profileLock);
    if (!section || !key) {
        Profile p = Load(file);
        std::vector<std::wstring> names;
        if (!section) {
            for (const auto& line : p.lines) {
                Parsed h = ParseLine(line.text);
                if (h.kind == LineKind::Section) names.push_back(h.name);
            }
        } else if (auto r = FindSection(p, section)) {
            for (std::size_t i = r->header + 1; i < r->end; ++i) {
                Parsed e = ParseLine(p.lines[i].text);
                if (e.kind == LineKind::Entry) names.push_back(e.name);
            }
        }
        return CopyList(names, out, size);
    }
    std::optional<std::wstring> value = LookupValue(section, key, file);
    return CopyText(value ? *value : std::wstring(defaultValue ? defaultValue : L""), out, size);
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR out, DWORD size, LPCWSTR file) {
    std::lock_guard<std::mutex> g(g_profileLock);
    std::vector<std::wstring> entries;
    if (section) {
        Profile p = Load(file);
        if (auto r = FindSection(p, section)) {
            for (std::size_t i = r->header + 1; i < r->end; ++i) {
                Parsed e = ParseLine(p.lines[i].text);
                if (e.kind == LineKind::Entry) entries.push_back(e.name + L"=" + e.value);
            }
        }
    }
    return CopyList(entries, out, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
    std::lock_guard<std::mutex> g(g_profileLock);
    if (!CanWrite(section, file)) return FALSE;
    Profile p = Load(file);
    auto r = FindSection(p, section);
    if (!key) {
        if (!r) return TRUE;
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(r->header),
                      p.lines.begin() + static_cast<std::ptrdiff_t>(r->end));
        return Save(file, p) ? TRUE : FALSE;
    }
    if (!value) {
        if (!r) return TRUE;
        auto k = FindKey(p, *r, key);
        if (!k) return TRUE;
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(*k));
        return Save(file, p) ? TRUE : FALSE;
    }
    Line line = NewLine(std::wstring(key) + L"=" + value);
    if (!r) {
        p.lines.push_back(NewLine(L"[" + std::wstring(section) + L"]"));
        p.lines.push_back(line);
    } else if (auto k = FindKey(p, *r, key)) {
        p.lines[*k] = line;
    } else {
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(InsertPoint(p, *r)), line);
    }
    return Save(file, p) ? TRUE : FALSE;
}

BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR body, LPCWSTR file) {
    std::lock_guard<std::mutex> g(g_profileLock);
    if (!CanWrite(section, file)) return FALSE;
    Profile p = Load(file);
    std::vector<Line> entries;
    for (LPCWSTR at = body; at && *at; at += std::wcslen(at) + 1) entries.push_back(NewLine(at));
    auto r = FindSection(p, section);
    if (!r) {
        p.lines.push_back(NewLine(L"[" + std::wstring(section) + L"]"));
        p.lines.insert(p.lines.end(), entries.begin(), entries.end());
    } else {
        // Entries and stray lines of the body go; comments and blank lines stay.
        std::vector<Line> kept;
        for (std::size_t i = r->header + 1; i < r->end; ++i) {
            LineKind kind = ParseLine(p.lines[i].text).kind;
            if (kind == LineKind::Comment || kind == LineKind::Blank) kept.push_back(p.lines[i]);
        }
        std::vector<Line> fresh = entries;
        fresh.insert(fresh.end(), kept.begin(), kept.end());
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(r->header + 1),
                      p.lines.begin() + static_cast<std::ptrdiff_t>(r->end));
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(r->header + 1), fresh.begin(),
                       fresh.end());
    }
    return Save(file, p) ? TRUE : FALSE;
}
