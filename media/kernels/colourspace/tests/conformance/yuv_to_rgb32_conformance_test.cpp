// All 2^24 (Y, U, V) inputs through every vector form of the YUV to RGB32
// kernels, against the per-pixel formula. Too slow for the sanitizer build
// (about 12 s at -O0): label "conformance", run by hand after a change to
// the kernels, best in a release build:
//   ctest --test-dir build/<dir> -L conformance
// The CI build runs a sampled grid of the same check (ColourConversion).
#include <gtest/gtest.h>

#include "media/kernels/colourspace/tests/colourspace_formula_support.h"

namespace {

TEST(YuvToRgb32Conformance, EveryInputGivesTheFormulaBytes) {
    EXPECT_EQ(colourspace_formula_mismatches(1, 1), 0);
}

}  // namespace
