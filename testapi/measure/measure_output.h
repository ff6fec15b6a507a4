// What the measurement tests put out besides their result codes: the 8-bit
// report texts they post, and their per-test data files.
//
// With SaveItemTestData set, a test appends one block that starts with
// "SensorSN:" to its file "<base>\\TestResult\\Pass\\<name>" (or "\\Fail" for a
// failed run), where <base> is the key SavePath of section TestOption read
// again from the test-settings file, or the executable's folder when it is
// empty. The test result is settled before the block is written; a file that
// cannot be opened is skipped with a message and changes nothing else.
// Invariants: a block is appended whole with one write, never truncating what
// the file held; the file is text, so each "\n" becomes CR LF.
#pragma once

#include <string>

#include "platform/win_types.h"

// Posts an 8-bit (ASCII) report text to the log window.
void PostReportText(const std::string& text, COLORREF colour);

// The folder for a run's data and pictures, each level created when missing.
std::wstring TestDataFolder(bool passed);

// Appends the block to the file; false (after posting why) when it cannot be
// opened or written.
bool AppendTestDataBlock(const std::wstring& path, const std::string& block);
