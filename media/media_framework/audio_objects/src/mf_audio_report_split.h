// Reports built from pieces of per-entry text behind a header line set: a
// piece goes into the current report while header, text so far, piece and a
// margin stay within the buffer; otherwise the report so far is closed and
// a new one starts with the header and that piece. Nothing is dropped; a
// single piece longer than the room is sent alone behind the header. Pure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Gives the next piece into the buffer and answers its length, or -1 once
// there is no further piece (the cursor starts at 0).
using mf_report_piece_printer = std::function<int(int* cursor, char* buffer, size_t size)>;

const size_t MF_REPORT_SPLIT_BUFFER = 16256;
const size_t MF_REPORT_SPLIT_MARGIN = 128;

// The reports, each starting with the header; end_line closes the last.
std::vector<std::string> mf_report_split(const std::string& header,
                                         const mf_report_piece_printer& print,
                                         const char* end_line);
