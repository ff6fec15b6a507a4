// The debug record of the last identification (verify_info_t, see
// algo_records.h) rendered as one CSV row of 25 named text columns, the two
// checks that the host copied the enrolment data into its stores, the
// two-image comparison report and the conversion of a raw 16-bit frame into
// an 8-bit image. No flow of the library calls these; they are for a host's
// tester. Declarations of the public ones are in ormel_algo.h.
//
// Always: the row's texts and their array come from the process heap and
// belong to the caller; the checks only log; nothing here changes a store.
#pragma once

#include <cstdint>

enum { VERIFY_CSV_TEXT = 512, VERIFY_CSV_MAX_COLUMNS = 100 };

// The column names in row order, closed by "END".
extern const char verify_csv_columns[][VERIFY_CSV_TEXT];

// Clears the debug record to what a search starts from: result -2, no
// matched finger or sub-template, finger type "real", names empty.
void verify_info_begin_search();
