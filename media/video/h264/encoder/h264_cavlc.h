// CAVLC coding of residual blocks: the coeff_token, level, total_zeros and
// run_before codes of one 4x4 (or 2x2 chroma DC) block (the code tables and
// the coded_block_pattern mapping are h264_cavlc_tables.h). No state; any
// thread.
#pragma once

#include <cstdint>

#include "media/media_common/bitstream.h"
#include "media/video/h264/h264_cavlc_tables.h"

// Writes one block whose levels are given in scan order (count of them,
// at most 16; levels of magnitude at most 2047). nc is -1 for chroma DC.
// Answers the number of non-zero levels (TotalCoeff).
int h264_cavlc_write_block(bitstream_writer* w, const int16_t* levels, int count, int nc);
