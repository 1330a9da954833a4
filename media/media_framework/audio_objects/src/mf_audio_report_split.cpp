/*
 * Fills reports greedily from a cursor-driven printer, keeping the pieces in order. The end line
 * goes through the same size test as a piece, so it may land in a further report behind a repeated
 * header.
 */
#include "media/media_framework/audio_objects/src/mf_audio_report_split.h"

#include <algorithm>

std::vector<std::string> mf_report_split(const std::string& header,
                                         const mf_report_piece_printer& print,
                                         const char* end_line) {
    std::vector<std::string> reports;
    std::string report = header;
    std::vector<char> chunk(MF_REPORT_SPLIT_BUFFER);
    int cursor = 0;
    for (;;) {
        int length = print(&cursor, chunk.data(), chunk.size());
        bool last = length < 0;
        // Limits a reported length beyond the chunk to the 16255 characters that fit before the
        // terminator.
        size_t used = last ? 0 : std::min(static_cast<size_t>(length), chunk.size() - 1);
        std::string text = last ? std::string(end_line) : std::string(chunk.data(), used);
        // The room is 16256 - 1 - 128 = 16127 characters. The second condition keeps a bare header
        // from being sent when the very first piece is too long.
        if (report.size() + text.size() + MF_REPORT_SPLIT_MARGIN > MF_REPORT_SPLIT_BUFFER - 1 &&
            report.size() > header.size()) {
            reports.push_back(report);
            report = header;
        }
        report += text;
        if (last) break;
    }
    reports.push_back(report);
    return reports;
}
