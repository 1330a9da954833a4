// The CAVLC code tables of H.264 (clause 9.2): coeff_token, total_zeros and
// run_before codes and the coded_block_pattern mapping of clause 9.1.2,
// shared by the encoder (which writes them) and the decoder (which inverts
// them). No state; any thread.
#pragma once

#include <cstdint>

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
