// The mixer's reports split where per-input text would pass the buffer:
// every report starts with the header lines and stays within the buffer,
// and together they hold every piece once, in order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_framework/audio_objects/src/mf_audio_report_split.h"

namespace {

// Pieces "Index i\n" padded with 'x' to the given lengths.
mf_report_piece_printer pieces(std::vector<size_t> lengths) {
    return [lengths](int* cursor, char* buffer, size_t size) {
        if (*cursor >= static_cast<int>(lengths.size())) return -1;
        std::string piece = "Index " + std::to_string(*cursor) + "\n";
        piece.resize(lengths[static_cast<size_t>(*cursor)], 'x');
        ++*cursor;
        size_t n = std::min(piece.size(), size - 1);
        std::memcpy(buffer, piece.data(), n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    };
}

}  // namespace

TEST(AudioMixerReportSplit, ReportsStayWithinTheBufferAndKeepEveryPiece) {
    const std::string header = "MixerReport\nReportPeriod 4980\nBypassMode 0\n";
    struct {
        std::vector<size_t> lengths;
        size_t reports;
    } cases[] = {
        {{}, 1},
        {std::vector<size_t>(8, 300), 1},    // eight inputs: one report
        {std::vector<size_t>(40, 1000), 3},  // 16 pieces fit a report
        {{500, 20000, 500}, 3},              // a piece that fills the buffer goes alone
    };
    for (auto& c : cases) {
        std::vector<std::string> reports =
            mf_report_split(header, pieces(c.lengths), "MixerReportEnd\n");
        ASSERT_EQ(reports.size(), c.reports) << c.lengths.size();
        std::string bodies;
        for (const std::string& r : reports) {
            EXPECT_EQ(r.rfind(header, 0), 0u);
            // Only a piece that alone fills the buffer makes a longer one.
            size_t limit = MF_REPORT_SPLIT_BUFFER - 1 +
                           (c.reports == 3 && c.lengths.size() == 3 ? header.size() : 0);
            if (r.size() > limit) {
                ADD_FAILURE() << "report of " << r.size() << " bytes";
            }
            bodies += r.substr(header.size());
        }
        std::string expected;
        int cursor = 0;
        std::vector<char> piece(MF_REPORT_SPLIT_BUFFER);
        auto print = pieces(c.lengths);
        for (int n = print(&cursor, piece.data(), piece.size()); n >= 0;
             n = print(&cursor, piece.data(), piece.size()))
            expected.append(piece.data(), static_cast<size_t>(n));
        EXPECT_EQ(bodies, expected + "MixerReportEnd\n");
    }
}
