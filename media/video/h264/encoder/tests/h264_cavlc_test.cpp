/*
 * Checks the CAVLC code tables and the block writer built on them. The tables are tested for being
 * decodable, then the writer's output is compared as text of '0' and '1', first with fixed bit
 * strings and then, for random blocks, with referenceBits. That reference takes its codes from the
 * same table functions as the writer's interface offers, so a wrong but still prefix-free entry
 * can only show in the fixed cases.
 */
#include "media/video/h264/encoder/h264_cavlc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Most significant bit first, keeping leading zeros, since the length is part of the code.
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
        // A code with bits above its length would lose them in bits() and be compared as another
        // word.
        ASSERT_LT(c.code, 1u << c.length) << name;
        kraft += 1.0 / static_cast<double>(1u << c.length);
        words.push_back(bits(c));
    }
    EXPECT_LE(kraft, 1.0 + 1e-12) << name;
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = 0; j < words.size(); ++j) {
            if (i != j) {
                // rfind from position 0 returns 0 only if words[j] starts with words[i].
                // Duplicates fail as well, being prefixes of each other.
                EXPECT_NE(words[j].rfind(words[i], 0), 0u)
                    << name << " " << words[i] << " / " << words[j];
            }
        }
    }
}

TEST(H264Cavlc, CodeTablesArePrefixFree) {
    for (int table = 0; table < 4; ++table) {
        std::vector<h264_vlc_code> codes;
        // Table 3 is for the chroma DC block, which has four coefficients; the others go up to 16.
        int max_total = table == 3 ? 4 : 16;
        for (int total = 0; total <= max_total; ++total) {
            for (int t1 = 0; t1 <= 3 && t1 <= total; ++t1)
                codes.push_back(h264_cavlc_coeff_token(table, t1, total));
        }
        expectPrefixFree(codes, "coeff_token " + std::to_string(table));
    }
    for (int total = 1; total < 16; ++total) {
        std::vector<h264_vlc_code> codes;
        // With total coefficients non-zero, at most 16 - total zeros remain. A full block has no
        // such code, so the outer loop stops at 15.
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
    // More than six zeros left share one set of codes, for which 15 stands. Runs end at 14 because
    // a run is coded only when at least two coefficients are non-zero.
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
        // 48 different results from 48 inputs mean that no two patterns share a code number.
        for (int cbp = 0; cbp < 48; ++cbp) seen.insert(h264_cavlc_cbp_code(cbp, intra));
        EXPECT_EQ(seen.size(), 48u);
    }
    EXPECT_EQ(h264_cavlc_cbp_code(0, false), 0);
    EXPECT_EQ(h264_cavlc_cbp_code(47, true), 0);
}

std::string written(const std::vector<int16_t>& levels, int nc) {
    std::vector<uint8_t> buffer(128);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    h264_cavlc_write_block(&w, levels.data(), static_cast<int>(levels.size()), nc);
    // Counted before the flush, so that only the block's own bits are compared and not any
    // padding.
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
    // The first case step by step: the token for five levels and three trailing ones; their signs
    // from the highest frequency down, 011; level 1 as prefix 0; level 3 as code 4 with a one-bit
    // suffix, 0010; three zeros in total, 111; then the runs 1, 0, 0 and 1. The lowest level's run
    // is implied by what is left. In the last case 2047 gives 4092 - 2 = 4090, and 4090 - 30 =
    // 4060 is the 12-bit suffix.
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

// The block syntax of clause 9.2 written the long way, one code at a time
// from the shared tables, as the text orders it: the fast writer must
// produce the same bits for every block.
std::string referenceBits(const std::vector<int16_t>& levels, int nc) {
    std::string out;
    auto put = [&](uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) out += (code >> i & 1) ? '1' : '0';
    };
    std::vector<int> value, run;  // non-zero levels and the zeros before each
    int zeros = 0, total_zeros = 0;
    int last = -1;
    for (int i = 0; i < static_cast<int>(levels.size()); ++i) {
        if (levels[static_cast<size_t>(i)] != 0) last = i;
    }
    // Zeros after the last non-zero level are not coded, so they stay out of total_zeros.
    for (int i = 0; i <= last; ++i) {
        int v = levels[static_cast<size_t>(i)];
        if (v == 0) {
            ++zeros;
            continue;
        }
        // Keeps the largest code at 4093, whose escape suffix 4093 - 30 still fits in 12 bits. The
        // writer has to clamp alike, as the random blocks reach 3000.
        value.push_back(v < -2047 ? -2047 : v > 2047 ? 2047 : v);
        run.push_back(zeros);
        total_zeros += zeros;
        zeros = 0;
    }
    int total = static_cast<int>(value.size());
    // Trailing ones are counted from the highest frequency down, three at most, and end at the
    // first other magnitude.
    int t1 = 0;
    while (t1 < 3 && t1 < total && std::abs(value[static_cast<size_t>(total - 1 - t1)]) == 1) ++t1;
    if (nc >= 8) {
        // Fixed six bits: total - 1 in four, the trailing ones in two. Five levels with three ones
        // give 010011. The empty block takes 000011, which would mean one level with three
        // trailing ones and so is free.
        put(total == 0 ? 3u : static_cast<uint32_t>((total - 1) << 2 | t1), 6);
    } else {
        h264_vlc_code c = h264_cavlc_coeff_token(nc < 0   ? 3
                                                 : nc < 2 ? 0
                                                 : nc < 4 ? 1
                                                          : 2,
                                                 t1, total);
        put(c.code, c.length);
    }
    if (total == 0) return out;
    for (int i = 0; i < t1; ++i) put(value[static_cast<size_t>(total - 1 - i)] < 0 ? 1 : 0, 1);
    // Blocks with many levels are expected to hold larger ones, so they start with a suffix bit.
    int suffix_length = total > 10 && t1 < 3 ? 1 : 0;
    for (int i = total - 1 - t1; i >= 0; --i) {
        int v = value[static_cast<size_t>(i)];
        // Signs interleave: 1, -1, 2, -2 become 0, 1, 2, 3.
        int code = v > 0 ? 2 * v - 2 : -2 * v - 1;
        // With fewer than three trailing ones this level cannot be 1 or -1, or it would have been
        // counted among them, so the two unused codes are dropped and 2 becomes 0.
        if (i == total - 1 - t1 && t1 < 3) code -= 2;
        int prefix, suffix = 0, size = suffix_length;
        // Without a suffix, codes 0 to 13 are the prefix alone, 14 to 29 use prefix 14 with four
        // bits, and the rest escape through prefix 15.
        if (suffix_length == 0 && code < 14) {
            prefix = code;
        } else if (suffix_length == 0 && code < 30) {
            prefix = 14;
            suffix = code - 14;
            size = 4;
        } else if (suffix_length == 0) {
            prefix = 15;
            suffix = code - 30;
            size = 12;
        } else if (code < (15 << suffix_length)) {
            prefix = code >> suffix_length;
            suffix = code & ((1 << suffix_length) - 1);
        } else {
            prefix = 15;
            suffix = code - (15 << suffix_length);
            size = 12;
        }
        // The prefix is that many zeros closed by a one.
        put(1, prefix + 1);
        if (size > 0) put(static_cast<uint32_t>(suffix), size);
        // The length adapts to the levels already sent. It is raised to 1 first, so a first level
        // above 3 moves on to 2 at once; later limits are 6, 12, 24 and 48, and it stops at 6.
        if (suffix_length == 0) suffix_length = 1;
        if (std::abs(v) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }
    int max_coeff = nc < 0 ? 4 : static_cast<int>(levels.size());
    // A full block has no zeros to report, so the code is left out.
    if (total < max_coeff) {
        h264_vlc_code c = h264_cavlc_total_zeros(nc < 0, total, total_zeros);
        put(c.code, c.length);
    }
    int left = total_zeros;
    // Ends when no zeros are left or only the lowest level remains, whose run the decoder works
    // out.
    for (int i = total - 1; i > 0 && left > 0; --i) {
        h264_vlc_code c = h264_cavlc_run_before(left, run[static_cast<size_t>(i)]);
        put(c.code, c.length);
        left -= run[static_cast<size_t>(i)];
    }
    return out;
}

TEST(H264Cavlc, RandomBlocksAreWrittenAsTheClauseOrdersThem) {
    // The fixed seed repeats the same blocks on each run, so the round in a failure message finds
    // its block again.
    std::mt19937 random(58);
    // Level mixes: mostly ones (trailing-ones paths), small, and up to the
    // largest magnitude (level_prefix 15, escape suffixes).
    const int kMagnitudes[] = {1, 3, 40, 2047, 3000};
    int compared = 0;
    for (int count : {4, 15, 16}) {
        for (int nc : {-1, 0, 1, 2, 3, 4, 7, 8, 16}) {
            // Four coefficients go only with nc -1, the chroma DC case, and 15 or 16 only with the
            // other eight values.
            if ((nc < 0) != (count == 4)) continue;
            for (int round = 0; round < 400; ++round) {
                std::vector<int16_t> levels(static_cast<size_t>(count), 0);
                // Drawn per block from 0 to 100 percent, so empty and full blocks, which skip
                // parts of the syntax, occur too.
                int density = static_cast<int>(random() % 101);
                int largest = kMagnitudes[random() % 5];
                for (int16_t& v : levels) {
                    if (static_cast<int>(random() % 100) >= density) continue;
                    int magnitude =
                        random() % 3 == 0
                            ? 1 + static_cast<int>(random() % static_cast<unsigned>(largest))
                            : 1;
                    v = static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
                }
                ASSERT_EQ(written(levels, nc), referenceBits(levels, nc))
                    << "count " << count << " nc " << nc << " round " << round;
                ++compared;
            }
        }
    }
    // 1 pairing for four coefficients plus 2 x 8 for the others is 17; the count shows that the
    // filter above dropped no wanted pairing.
    EXPECT_EQ(compared, 400 * 17);
}

}  // namespace
