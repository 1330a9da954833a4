// Debug graphs: any media module records named values over time; when the
// media configuration key "graph" holds a pattern, every graph whose name
// contains it records, and graph_draw plots the active ones into a copy of a
// picture as small cells on a grid with their labels (8 x 8 bitmap font).
// Graphs live as long as the process. Any thread: one lock guards every
// graph; recording is cheap and returns at once without a pattern.
#pragma once

#include <cstdint>

struct videosurface;

#define GRAPH_MAX_POINTS 256
#define GRAPH_MAX_NAME 127

enum : uint32_t {
    GRAPH_MODE_ZERO_LINE = 0x01,  // draw the zero line, keep zero in the scale
    GRAPH_MODE_MAX = 0x04,        // aggregate by maximum
    GRAPH_MODE_MIN = 0x08,        // by minimum
    GRAPH_MODE_AVERAGE = 0x10,    // by average
    GRAPH_MODE_SUM = 0x20,        // by sum (the default of the aggregating modes)
    GRAPH_MODE_BARS = 0x40,       // each point a bar from the zero line
    GRAPH_MODE_INDEXED = 0x80,    // x is the point index; always shown
    GRAPH_MODE_X_ZERO = 0x100,    // a vertical line at x = 0
};

// A value of the graph "name" (or "name:<object address>"), aggregated over
// interval / 256 seconds when the mode aggregates; a point is kept for
// interval seconds.
void graph_add_point(const char* name, const void* object, float value, uint32_t mode,
                     int interval);
// Replaces the graph's points by count values over x_min..x_max (count at
// most GRAPH_MAX_POINTS).
void graph_set_points(const char* name, const void* object, const float* values, float x_min,
                      float x_max, int count, uint32_t mode);
// A new reference: the surface itself when nothing is shown, else a YUV420
// copy with the active graphs drawn. Re-reads the pattern every 32nd call.
videosurface* graph_draw(videosurface* s);
// Reads the "graph" key now (graph_draw does so every 32nd call).
void graph_reload_pattern();
// The scale (before margins) the graph was last drawn with; false when it
// was never drawn.
bool graph_last_scale(const char* name, float* lo, float* hi);
