// The constant tables of the CABAC engine (h264_cabac.cpp); pure data.
#pragma once

#include <cstdint>

#include "media/video/h264/h264_cabac.h"

// (m, n) pairs by ctxIdx: 0..10 and 60..69 for every slice type; 11..59 by
// cabac_init_idc; 70..275 for I slices (column 0) and cabac_init_idc 0..2
// (columns 1..3).
extern const int8_t h264_cabac_init_0_10[11][2];
extern const int8_t h264_cabac_init_11_59[49][3][2];
extern const int8_t h264_cabac_init_60_69[10][2];
extern const int8_t h264_cabac_init_70_275[206][4][2];

// The engine's state tables (rangeTabLPS, transIdxLPS, transIdxMPS and the
// renormalisation shifts) are declared in h264_cabac.h.
