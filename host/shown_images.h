// The images the test library shows in the station's test window (message 1534),
// kept as BMP files in the folder "images" of the station folder.
//
// The library sends only the address of an 8-bit image; its size is the sensor
// size of the library's settings. The station therefore writes the picture with
// the library's own FP_SaveBmpPicfile, which knows that size, and names the file
// in its log. Invariants: the folder is created when missing; a file name is
// never reused within one run (a running number and the local time).
#pragma once

#include <string>

#include "platform/win_types.h"

// Writes the image through the library's FP_SaveBmpPicfile as
// "<station>\\images\\shown_<yyyymmdd-hhmmss>_<n>.bmp"; the Windows path of the
// file, or empty text when the export is missing or the file was not written.
std::wstring SaveShownImage(HMODULE library, const void* image, int number);
