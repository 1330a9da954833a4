/*
 * Computes the expected RGB32 words pixel by pixel with the scalar formula and holds each vector
 * form's single-row and pair kernels to them, one chroma pair at a time, over the grid its caller
 * chooses.
 */
#include "media/kernels/colourspace/tests/colourspace_formula_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/kernels/colourspace/colourspace.h"
#include "media/kernels/colourspace/colourspace_rows.h"

namespace {

// One chroma pair under every luma value: the single-row kernel with the luma
// values forwards, the pair kernel with a second row running them backwards.
bool rowsMatchFormula(const colourspace_row_ops* form, int u, int v) {
    uint8_t forwards[256], backwards[256];
    for (int i = 0; i < 256; ++i) {
        forwards[i] = static_cast<uint8_t>(i);
        backwards[i] = static_cast<uint8_t>(255 - i);
    }
    uint8_t us[128], vs[128];
    memset(us, u, sizeof us);
    memset(vs, v, sizeof vs);
    uint32_t expected[256], reversed[256], row[256], row0[256], row1[256];
    for (int y = 0; y < 256; ++y) {
        expected[y] = colourspace_yuv_to_rgb32(static_cast<uint8_t>(y), static_cast<uint8_t>(u),
                                               static_cast<uint8_t>(v));
        // Pixel 255 - y of the backwards row has luma y, so its word is the same formula result at
        // the mirrored index: luma 0 is expected at index 255.
        reversed[255 - y] = expected[y];
    }
    form->yuv_to_rgb32(forwards, us, vs, row, 256);
    form->yuv420_to_rgb32_pair(forwards, backwards, us, vs, row0, row1, 256);
    return memcmp(row, expected, sizeof row) == 0 && memcmp(row0, expected, sizeof row) == 0 &&
           memcmp(row1, reversed, sizeof row) == 0;
}

}  // namespace

// Both steps must be positive, or the loops would not advance.
int colourspace_formula_mismatches(int u_step, int v_step) {
    const colourspace_row_ops* forms[4];
    int count = colourspace_rows_vector_forms(forms, 4);
    int mismatches = 0;
    for (int u = 0; u < 256; u += u_step) {
        for (int v = 0; v < 256; v += v_step) {
            for (int form = 0; form < count; ++form) {
                // The increment stands behind the && so that only differing rows count; from the
                // eleventh on they are counted without a message.
                if (!rowsMatchFormula(forms[form], u, v) && ++mismatches <= 10) {
                    ADD_FAILURE() << "vector form " << form << " differs at U " << u << " V " << v;
                }
            }
        }
    }
    return mismatches;
}
