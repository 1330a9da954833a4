// The SSSE3 rows of the helper's conversion (see grab_convert_simd.h): this
// file alone is built for SSSE3, and runs only where CPUID reports it.
#include "apps/tavrinshare/src/grab_convert_simd.h"

void grab_convert_rows_ssse3(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb,
                             uint8_t* u, uint8_t* v, int width) {
    convertSimd<true>(a, b, ya, yb, u, v, width);
}
