// The SSE2 rows of the helper's conversion (see grab_convert_simd.h).
#include "apps/tavrinshare/src/grab_convert_simd.h"

void grab_convert_rows_sse2(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                            uint8_t* u, uint8_t* v, int width) {
    convertSimd<false>(a, b, ya, yb, u, v, width);
}
