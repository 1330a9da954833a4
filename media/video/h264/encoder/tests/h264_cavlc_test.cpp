#include "media/video/h264/encoder/h264_cavlc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::string bits(h264_vlc_code c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += (c.code >> i & 1) ? '1' : '0';
    return s;
}

// A code table is usable when no code is a prefix of another and the Kraft
// sum does not exceed one; a mistyped entry almost always breaks either.
void expectPrefixFree(const std::vector<h264_vlc_code>& codes, const std::string& name) {
    double kraft = 0;
    std::vector<std::string> words;
    for (h264_vlc_code c : codes) {
        ASSERT_GT(c.length, 0) << name;
        ASSERT_LT(c.code, 1u << c.length) << name;
        kraft += 1.0 / static_cast<double>(1u << c.length);
        words.push_back(bits(c));
    }
    EXPECT_LE(kraft, 1.0 + 1e-12) << name;
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = 0; j < words.size(); ++j) {
            if (i != j) {
                EXPECT_NE(words[j].rfind(words[i], 0), 0u)
                    << name << " " << words[i] << " / " << words[j];
            }
        }
    }
}

TEST(H264Cavlc, CodeTablesArePrefixFree) {
    for (int table = 0; table < 4; ++table) {
        std::vector<h264_vlc_code> codes;
        int max_total = table == 3 ? 4 : 16;
        for (int total = 0; total <= max_total; ++total) {
            for (int t1 = 0; t1 <= 3 && t1 <= total; ++t1)
                codes.push_back(h264_cavlc_coeff_token(table, t1, total));
        }
        expectPrefixFree(codes, "coeff_token " + std::to_string(table));
    }
    for (int total = 1; total < 16; ++total) {
        std::vector<h264_vlc_code> codes;
        for (int z = 0; z <= 16 - total; ++z)
            codes.push_back(h264_cavlc_total_zeros(false, total, z));
        expectPrefixFree(codes, "total_zeros " + std::to_string(total));
    }
    for (int total = 1; total < 4; ++total) {
        std::vector<h264_vlc_code> codes;
        for (int z = 0; z <= 4 - total; ++z)
            codes.push_back(h264_cavlc_total_zeros(true, total, z));
        expectPrefixFree(codes, "chroma DC total_zeros " + std::to_string(total));
    }
    for (int left : {1, 2, 3, 4, 5, 6, 15}) {
        std::vector<h264_vlc_code> codes;
        for (int run = 0; run <= (left < 7 ? left : 14); ++run)
            codes.push_back(h264_cavlc_run_before(left, run));
        expectPrefixFree(codes, "run_before " + std::to_string(left));
    }
}

TEST(H264Cavlc, CodedBlockPatternMapsEveryValueOnce) {
    for (bool intra : {false, true}) {
        std::set<int> seen;
        for (int cbp = 0; cbp < 48; ++cbp) seen.insert(h264_cavlc_cbp_code(cbp, intra));
        EXPECT_EQ(seen.size(), 48u);
    }
    EXPECT_EQ(h264_cavlc_cbp_code(0, false), 0);
    EXPECT_EQ(h264_cavlc_cbp_code(47, true), 0);
}

std::string written(const std::vector<int16_t>& levels, int nc) {
    std::vector<uint8_t> buffer(64);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    h264_cavlc_write_block(&w, levels.data(), static_cast<int>(levels.size()), nc);
    int64_t n = bitstream_bits_written(&w);
    bitstream_writer_flush(&w);
    std::string s;
    for (int64_t i = 0; i < n; ++i)
        s += (buffer[static_cast<size_t>(i / 8)] >> (7 - i % 8) & 1) ? '1' : '0';
    return s;
}

TEST(H264Cavlc, BlocksAreWrittenAsTheStandardsExamples) {
    struct Case {
        std::vector<int16_t> levels;
        int nc;
        std::string code;
    };
    const Case cases[] = {
        // Five levels, three trailing ones, three zeros among them.
        {{0, 3, 0, 1, -1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         "0000100"
         "011"
         "1"
         "0010"
         "111"
         "10"
         "1"
         "1"
         "01"},
        {std::vector<int16_t>(16, 0), 0, "1"},
        {std::vector<int16_t>(16, 0), 9, "000011"},
        {{1, 0, 0, 0},
         -1,
         "1"
         "0"
         "1"},
        // A level of 2047 as the first after no trailing ones: prefix 15, 12-bit suffix.
        {{2047, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         "000101"
         "0000000000000001"
         "111111011100"
         "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.levels, c.nc), c.code);
    }
}

}  // namespace
