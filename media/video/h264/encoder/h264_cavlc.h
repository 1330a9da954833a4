// CAVLC coding of residual blocks and the macroblock-level codes: the
// coeff_token, level, total_zeros and run_before codes of one 4x4 (or 2x2
// chroma DC) block, and the coded_block_pattern mapping. No state; any
// thread.
#pragma once

#include <cstdint>

#include "media/media_common/bitstream.h"

struct h264_vlc_code {
    uint8_t length;  // 0: no such code
    uint16_t code;
};

// coeff_token by table (0: nC 0..1, 1: 2..3, 2: 4..7, 3: chroma DC nC -1),
// trailing ones and total coefficients (nC >= 8 is a fixed-length code).
h264_vlc_code h264_cavlc_coeff_token(int table, int trailing_ones, int total_coeff);
// total_zeros of a 4x4 block (max_coeff 15 or 16) or a chroma DC block (4).
h264_vlc_code h264_cavlc_total_zeros(bool chroma_dc, int total_coeff, int total_zeros);
h264_vlc_code h264_cavlc_run_before(int zeros_left, int run_before);
// codeNum of coded_block_pattern (luma bits 0-3, chroma 4-5).
int h264_cavlc_cbp_code(int cbp, bool intra);

// Writes one block whose levels are given in scan order (count of them,
// at most 16; levels of magnitude at most 2047). nc is -1 for chroma DC.
// Answers the number of non-zero levels (TotalCoeff).
int h264_cavlc_write_block(bitstream_writer* w, const int16_t* levels, int count, int nc);
