// Keeping an H.264 reference picture at the coded size when the size changes.
// Any thread; the caller owns the slot it passes.
#pragma once

struct videosurface;

// Leaves an empty slot, or a surface of this size, alone. Otherwise either
// empties the slot (keep false) or replaces its surface with a scaled copy
// of the new size (keep true); the old reference is released either way.
void h264_reference_resize(videosurface** slot, int width, int height, bool keep);
// A new surface scaled from surface, complete, with its margins extended and
// its history hash chained from the source's. None when scaling failed.
videosurface* h264_reference_scaled_copy(videosurface* surface, int width, int height);
