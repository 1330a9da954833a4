/*
 * Keeps named series of values and plots them onto a copy of a picture. The two recording
 * functions look up or make a graph through findGraph, which answers only for names that contain
 * the configured pattern, and store points in its ring. graph_draw picks the graphs with recent or
 * indexed points, gives each a cell of a square grid and has drawOne scale and draw it. Until the
 * first graph_draw or graph_reload_pattern reads the pattern, recorded values are dropped. The
 * graphs are shared by all threads, so the helpers that touch them run under g_lock.
 */
#include "media/video/graph/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/picofont.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct Point {
    int64_t time;  // microseconds, or the index
    float value;
};

struct Graph {
    std::string name;
    uint32_t count = 0;  // points recorded; they form a ring
    // Start of the current aggregation window in microseconds; 0 until the first aggregated value
    // arrives.
    int64_t aggregate_start = 0;
    float aggregate = 0;
    int aggregate_count = 0;
    uint32_t mode = 0;
    int interval = 1;
    // The two bounds start crossed, so for values within that range the first draw replaces both
    // with the data's own.
    float running_max = -999999.0f;
    float running_min = 999999.0f;
    float x_min = 0, x_max = 0;
    bool drawn = false;
    float drawn_lo = 0, drawn_hi = 0;
    Point points[GRAPH_MAX_POINTS] = {};
};

struct Cell {
    int x, y, w, h;
};

VnStdMutex g_lock;
std::deque<Graph> g_graphs VN_GUARDED_BY(g_lock);  // stable addresses
char g_pattern[257] VN_GUARDED_BY(g_lock) = {};
bool g_havePattern VN_GUARDED_BY(g_lock) = false;
uint32_t g_draws VN_GUARDED_BY(g_lock) = 0;

// The maximum, minimum, average and sum bits together: 0x04 + 0x08 + 0x10 + 0x20.
constexpr uint32_t kAggregating = 0x3C;

// The graph of the name (with the object's address), made when new; none
// when the name is not followed.
Graph* findGraph(const char* name, const void* object) VN_REQUIRES(g_lock) {
    if (!g_havePattern || !name || !strstr(name, g_pattern)) return nullptr;
    // Longer names are cut to 127 characters before the lookup, so names that differ only beyond
    // that share one graph.
    char full[GRAPH_MAX_NAME + 1];
    if (object) {
        snprintf(full, sizeof full, "%s:%p", name, object);
    } else {
        snprintf(full, sizeof full, "%s", name);
    }
    for (Graph& g : g_graphs)
        if (g.name == full) return &g;
    // A deque does not move its elements when it grows at the end, so pointers to older graphs
    // stay valid.
    g_graphs.emplace_back();
    g_graphs.back().name = full;
    return &g_graphs.back();
}

int pointsHeld(const Graph& g) {
    return static_cast<int>(std::min<uint32_t>(g.count, GRAPH_MAX_POINTS));
}

bool considered(const Graph& g, const Point& p, int64_t now) {
    return (g.mode & GRAPH_MODE_INDEXED) || now - p.time <= int64_t{g.interval} * 1000000;
}

bool isActive(const Graph& g, int64_t now) {
    if (g.mode & GRAPH_MODE_INDEXED) return true;
    for (int i = 0; i < pointsHeld(g); ++i)
        if (considered(g, g.points[i], now)) return true;
    return false;
}

void readPattern() VN_REQUIRES(g_lock) {
    // An empty pattern would match each name, since strstr finds an empty string anywhere; it
    // therefore counts as no pattern.
    g_havePattern = config_file_read_string("graph", g_pattern, sizeof g_pattern) && g_pattern[0];
}

void setLuma(videosurface* s, int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < s->width && y < s->height) s->y[y * s->stride_y + x] = v;
}

void frame(videosurface* s, const Cell& c) {
    // Halves the brightness behind the graph. This loop writes without the bounds check of setLuma
    // and relies on the cell lying inside the picture, as the grid in graph_draw ensures.
    for (int r = c.y; r < c.y + c.h; ++r)
        for (int x = c.x; x < c.x + c.w; ++x) s->y[r * s->stride_y + x] >>= 1;
    for (int x = c.x; x < c.x + c.w; ++x) {
        setLuma(s, x, c.y, 128);
        setLuma(s, x, c.y + c.h - 1, 128);
    }
    for (int r = c.y; r < c.y + c.h; ++r) {
        setLuma(s, c.x, r, 128);
        setLuma(s, c.x + c.w - 1, r, 128);
    }
}

// The scale of the considered points, widened into the running bounds.
void scaleOf(Graph& g, int64_t now, float* lo, float* hi) {
    float mn = 9999999.0f, mx = -9999999.0f;
    for (int i = 0; i < pointsHeld(g); ++i) {
        if (!considered(g, g.points[i], now)) continue;
        mn = std::min(mn, g.points[i].value);
        mx = std::max(mx, g.points[i].value);
    }
    // Equal values would give a scale of zero height and a division by zero in rowOf; a lone value
    // of 5 is shown on 4.9 to 5.1.
    if (mn == mx) {
        mn -= 0.1f;
        mx += 0.1f;
    }
    g.running_min = std::min(g.running_min, mn);
    g.running_max = std::max(g.running_max, mx);
    *lo = g.running_min;
    *hi = g.running_max;
    // Both bounds creep towards each other by about 1% per draw, so the scale widens at once for
    // an outlier and narrows slowly after it: 0 and 100 become 1 and 99.01, the second line using
    // the new minimum.
    g.running_min = 0.99f * g.running_min + 0.01f * g.running_max;
    g.running_max = 0.99f * g.running_max + 0.01f * g.running_min;
}

void label(videosurface* s, const Cell& c, int row, float v) {
    for (int x = c.x; x < c.x + c.w; ++x) setLuma(s, x, c.y + row, 255);
    char text[32];
    snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
    int tw = 0, th = 0;
    picofont_measure(text, &tw, &th);
    picofont_draw(s, text, c.x + 4, c.y + row - th / 2, 0);
}

void drawOne(videosurface* s, Graph& g, const Cell& c, int64_t now) {
    float lo = 0, hi = 0;
    scaleOf(g, now, &lo, &hi);
    g.drawn = true;
    // Stored before zero is forced into the scale, so graph_last_scale answers the bounds of the
    // data.
    g.drawn_lo = lo;
    g.drawn_hi = hi;
    bool loForced = false, hiForced = false;
    if (g.mode & GRAPH_MODE_ZERO_LINE) {
        // An end moved to zero gets no label below, as it is not a bound of the data.
        if (lo > 0) lo = 0, loForced = true;
        if (hi < 0) hi = 0, hiForced = true;
    }
    frame(s, c);
    const float m = (hi - lo) / 16;
    // With a sixteenth of the range added at each end, the extremes lie 1/18 of the cell height
    // from its edges.
    const float low = lo - m, up = hi + m;
    auto rowOf = [&](float v) {
        const int r = static_cast<int>((1 - (v - low) / (up - low)) * static_cast<float>(c.h));
        return std::clamp(r, 0, c.h - 1);
    };
    const int zero = rowOf(0);
    if (g.mode & GRAPH_MODE_ZERO_LINE)
        for (int x = c.x; x < c.x + c.w; ++x) setLuma(s, x, c.y + zero, 255);
    if ((g.mode & GRAPH_MODE_X_ZERO) && g.x_max > g.x_min) {
        // Scales the distance from x_min to 0: for x from -10 to 10 in a cell 200 wide this is
        // column 100. A zero outside the range is drawn at the nearer edge.
        const int col = std::clamp(
            static_cast<int>(-g.x_min * static_cast<float>(c.w) / (g.x_max - g.x_min)), 0, c.w - 1);
        for (int r = c.y; r < c.y + c.h; ++r) setLuma(s, c.x + col, r, 255);
    }
    const int n = pointsHeld(g);
    for (int i = 0; i < n; ++i) {
        const Point& p = g.points[i];
        if (!considered(g, p, now)) continue;
        // Indexed points run left to right by index. Timed ones are placed by age, the newest at
        // the right: with an interval of 10 seconds, a point 5 seconds old is in the middle.
        const float f =
            (g.mode & GRAPH_MODE_INDEXED)
                ? static_cast<float>(p.time) / static_cast<float>(n)
                : 1 - static_cast<float>(now - p.time) / (static_cast<float>(g.interval) * 1e6f);
        const int col = std::clamp(static_cast<int>(f * static_cast<float>(c.w)), 0, c.w - 1);
        const int row = rowOf(p.value);
        // A bar fills the rows between the value and zero, in whichever order they lie; otherwise
        // only the value's own row is drawn.
        const int from = (g.mode & GRAPH_MODE_BARS) ? std::min(row, zero) : row;
        const int to = (g.mode & GRAPH_MODE_BARS) ? std::max(row, zero) : row;
        for (int r = from; r <= to; ++r) setLuma(s, c.x + col, c.y + r, 255);
    }
    int tw = 0, th = 0;
    picofont_measure(g.name.c_str(), &tw, &th);
    picofont_draw(s, g.name.c_str(), c.x + c.w - 4 - tw, c.y + 4, 0);
    if (!loForced) label(s, c, rowOf(lo), lo);
    if (!hiForced) label(s, c, rowOf(hi), hi);
}

}  // namespace

void graph_reload_pattern() {
    VnStdLock hold(g_lock);
    readPattern();
}

void graph_add_point(const char* name, const void* object, float value, uint32_t mode,
                     int interval) {
    VnStdLock hold(g_lock);
    Graph* g = findGraph(name, object);
    if (!g) return;
    const int64_t now = static_cast<int64_t>(media_time_us());
    if (mode & kAggregating) {
        if (g->aggregate_count == 0) {
            g->aggregate = value;
            // Opens the first window at the first value. Later windows open when the previous one
            // is stored.
            if (g->count == 0 && g->aggregate_start == 0) g->aggregate_start = now;
        } else if (mode & GRAPH_MODE_MAX) {
            g->aggregate = std::max(g->aggregate, value);
        } else if (mode & GRAPH_MODE_MIN) {
            g->aggregate = std::min(g->aggregate, value);
        } else {
            g->aggregate += value;
        }
        ++g->aggregate_count;
        // The window is 1/256 of the interval, so a full ring spans about one interval: for 10
        // seconds, 39,062 microseconds. The value that closes a window is still part of it.
        if (now - g->aggregate_start < int64_t{interval} * 1000000 / 256) return;
        value = (mode & GRAPH_MODE_AVERAGE) ? g->aggregate / static_cast<float>(g->aggregate_count)
                                            : g->aggregate;
        g->aggregate_start = now;
        g->aggregate_count = 0;
    }
    // Once 256 points are held, the new one overwrites the oldest: with count at 256 it goes to
    // slot 0.
    g->points[g->count % GRAPH_MAX_POINTS] = Point{now, value};
    ++g->count;
    g->mode = mode;
    g->interval = std::max(interval, 1);
}

void graph_set_points(const char* name, const void* object, const float* values, float x_min,
                      float x_max, int count, uint32_t mode) {
    VnStdLock hold(g_lock);
    Graph* g = findGraph(name, object);
    if (!g || !values) return;
    count = std::clamp(count, 0, GRAPH_MAX_POINTS);
    g->x_min = x_min;
    g->x_max = x_max;
    // The index takes the place of the time, which is why the indexed bit is forced on below: the
    // age test in considered would make no sense for it.
    for (int i = 0; i < count; ++i) g->points[i] = Point{i, values[i]};
    g->count = static_cast<uint32_t>(count);
    g->mode = mode | GRAPH_MODE_INDEXED;
    g->interval = std::max(count, 1);
}

videosurface* graph_draw(videosurface* s) {
    if (!s) return nullptr;
    VnStdLock hold(g_lock);
    // The counter starts at 0, so the very first call reads the pattern.
    if (g_draws++ % 32 == 0) readPattern();
    const int64_t now = static_cast<int64_t>(media_time_us());
    std::vector<Graph*> active;
    if (g_havePattern) {
        for (Graph& g : g_graphs)
            if (isActive(g, now)) active.push_back(&g);
    }
    // Taking a reference here lets the caller release the result in the same way whether or not it
    // is a copy.
    if (active.empty()) return videosurface_reference(s);
    videosurface* d = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420
                          ? videosurface_copy(s)
                          : videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!d) return videosurface_reference(s);
    videosurface_wait_rows(
        d, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA | VIDEOSURFACE_PLANE_ALPHA);
    if (!d->layout) d->layout = videosurface_layout_reference(s->layout);
    // The smallest square grid with a cell for each graph, at least 2 x 2; five graphs give 3 x 3.
    int b = 2;
    while (static_cast<size_t>(b * b) < active.size()) ++b;
    const float fw = static_cast<float>(d->width), fh = static_cast<float>(d->height);
    for (size_t j = 0; j < active.size(); ++j) {
        const int col = static_cast<int>(j) % b, row = static_cast<int>(j) / b;
        // Each cell takes the middle 80% of its grid square, which keeps it inside the picture: at
        // width 640 with two columns the cells start at 32 and 352 and are 256 wide.
        const Cell c{
            static_cast<int>(fw * (static_cast<float>(col) + 0.1f) / static_cast<float>(b)),
            static_cast<int>(fh * (static_cast<float>(row) + 0.1f) / static_cast<float>(b)),
            static_cast<int>(fw * 0.8f / static_cast<float>(b)),
            static_cast<int>(fh * 0.8f / static_cast<float>(b))};
        if (c.w > 0 && c.h > 0) drawOne(d, *active[j], c, now);
    }
    return d;
}

bool graph_last_scale(const char* name, float* lo, float* hi) {
    VnStdLock hold(g_lock);
    for (const Graph& g : g_graphs) {
        // Compares the full stored name, so a graph recorded with an object is found only with its
        // address suffix.
        if (g.name != name || !g.drawn) continue;
        *lo = g.drawn_lo;
        *hi = g.drawn_hi;
        return true;
    }
    return false;
}
