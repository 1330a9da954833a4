// Holds the vector forms of the YUV to RGB32 row kernels against the
// per-pixel formula of colourspace.h over a grid of inputs. Test code only.
#pragma once

// Runs every vector form's two YUV to RGB32 row kernels over all 256 luma
// values for each chroma pair (U, V) with U a multiple of u_step and V a
// multiple of v_step (steps of 1: all 2^24 inputs). Answers the number of
// (form, U, V) rows whose bytes differ from the formula's, reporting the
// first ten as test failures.
int colourspace_formula_mismatches(int u_step, int v_step);
