// One pair of picture rows (a, b; b is a again for an odd last row) into
// Y rows ya and yb (yb null then) and one row of U and V, for the frame
// step's three paths. Internal to the helper's conversion.
#pragma once

#include <cstdint>

// Pixels [from, to); the chroma pair past the last pixel repeats it.
void grab_convert_rows_plain(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                             uint8_t* u, uint8_t* v, int from, int to);
// Pixels [0, width).
void grab_convert_rows_sse2(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                            uint8_t* u, uint8_t* v, int width);
void grab_convert_rows_ssse3(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                             uint8_t* u, uint8_t* v, int width);
