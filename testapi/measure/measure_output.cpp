// Report posts and per-test data files: see measure_output.h.
#include "testapi/measure/measure_output.h"

#include "platform/files.h"
#include "platform/module.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"

// Widens 8-bit report texts for the message poster and stores test data: one function picks the
// folder by the run's outcome, another appends a block to the path the caller builds. A failed
// write is reported through the same poster.
void PostReportText(const std::string& text, COLORREF colour) {
    g_MsgPoster.Post(AnsiToWide(text.c_str()), colour);
}

std::wstring TestDataFolder(bool passed) {
    std::wstring folder = CIniConfig::Instance().GetString(L"TestOption", L"SavePath", L"");
    if (folder.empty()) folder = GetModuleDirW();
    folder += L"\\TestResult";
    // CreateDirectoryW makes one level at a time, so TestResult has to exist before Pass or Fail
    // can be created in it.
    if (!PathFileExistsW(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
    folder += passed ? L"\\Pass" : L"\\Fail";
    if (!PathFileExistsW(folder.c_str())) CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

bool AppendTestDataBlock(const std::wstring& path, const std::string& block) {
    CStdioFile file;
    // modeCreate alone would empty an existing file; modeNoTruncate keeps the earlier blocks, and
    // SeekToEnd then puts the new one behind them.
    const UINT flags = CStdioFile::modeCreate | CStdioFile::modeNoTruncate | CStdioFile::modeWrite |
                       CStdioFile::shareDenyWrite | CStdioFile::typeText;
    bool written = false;
    if (file.Open(path.c_str(), flags)) {
        file.SeekToEnd();
        written = file.WriteString(AnsiToWide(block.c_str())) != FALSE;
        file.Close();
    }
    if (!written)
        g_MsgPoster.Post(FpFormat(L"Test data not saved: cannot write %s", path.c_str()), kColourFail);
    return written;
}
