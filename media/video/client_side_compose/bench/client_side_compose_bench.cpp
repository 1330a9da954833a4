// One 33 ms timer tick of the video window with 40 animated objects: window
// size, step, a new picture of the same layout, render (every object's quad
// and edge alpha). No open program does this work; the reference is the bare
// easing arithmetic of the same 40 objects, so the ratio says what the
// compositor's bookkeeping costs on top. Allocations per tick are counted
// through operator new and the media allocator's statistics.
#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
// Counts calls of the replaced operator new in the whole program, the benchmark library's
// included.
std::atomic<uint64_t> g_news{0};
}  // namespace

void* operator new(size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure, so at least one byte is asked
    // for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array is counted once.
void* operator new[](size_t size) {
    return operator new(size);
}
// Each form of delete here has to end in free, because the memory came from malloc.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// Only Scene::tick moves this clock, so the time the compositor sees does not depend on how fast
// the benchmark runs.
uint64_t g_now_us = 1000000000;
uint64_t counter() {
    return g_now_us;
}

// Adds the media allocators' counts to those of operator new. The total includes all the setup, so
// callers take the difference of two calls.
uint64_t allocations() {
    uint64_t total = g_news.load();
    memory_allocator_providers_enumerate_statistics(
        [](void* context, const char*, const MemoryAllocatorStatistics& current,
           const MemoryAllocatorStatistics&) {
            *static_cast<uint64_t*>(context) += current.allocations.count;
        },
        &total);
    return total;
}

// Only the type changes and no pixels are copied, so the cost of a real upload is not part of the
// figures.
void upload(client_side_compose_texture* t) {
    t->type = 2;
}
void purge(client_side_compose_texture* t) {
    t->type = CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
}
float g_sink;
void render(client_side_compose* csc, void*) {
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = client_side_compose_layer_head(csc, layer); o;
             o = o->next) {
            client_side_compose_texture_prepare(client_side_compose_object_texture(csc, o), 0);
            client_side_compose_quad q;
            client_side_compose_render_pane_quad(csc, o, &q, 1920, 1088, 1920, 1088);
            g_sink += q.x0 + client_side_compose_pane_alpha(csc, o);
        }
    }
}

// A grid of rows x columns significant panes over 1920 x 1080.
layout_info* grid(int rows, int columns) {
    layout_info* li = layout_info_create(rows * columns);
    li->flags = LAYOUT_FLAG_CLIENT_SIDE_COMPOSE;
    li->size_hint_w = 1920;
    li->size_hint_h = 1080;
    li->num_panes = static_cast<uint8_t>(rows * columns);
    for (int i = 0; i < rows * columns; ++i) {
        layout_pane& p = li->panes[i];
        p = layout_pane{};
        // Both layouts use the same uids 1 to 40, which lets a pane be matched with its
        // counterpart after a switch.
        p.uid = static_cast<uint32_t>(i + 1);
        // Evaluated from left to right, so the product is formed before the division. With 5 rows
        // of 8, i = 9 lies at 240, 216; with 8 rows of 5 it lies at 1536, 135, so the same uid has
        // a long way to move.
        p.x = static_cast<uint16_t>(i % columns * 1920 / columns);
        p.y = static_cast<uint16_t>(i / columns * 1080 / rows);
        p.w = static_cast<uint16_t>(1920 / columns);
        p.h = static_cast<uint16_t>(1080 / rows);
        p.flags = LAYOUT_PANE_FLAG_SIGNIFICANT | LAYOUT_PANE_FLAG_HAS_UID | LAYOUT_PANE_FLAG_BORDER;
    }
    // The hash comes last, once the panes are filled in.
    layout_info_hash(li, true);
    return li;
}

struct Scene {
    Scene() {
        // The clock is set before the compositor is created and removed after it is destroyed, so
        // it holds for the compositor's whole life.
        media_time_set_counter(&counter, 1000000);
        csc = client_side_compose_create(nullptr, nullptr, render, upload, purge, nullptr, nullptr,
                                         nullptr, true);
        client_side_compose_set_running(csc, true);
        client_side_compose_set_window_size(csc, 1920, 1080, nullptr, false, 0, 0);
        picture = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 1920, 1080, 0);
        texture = client_side_compose_texture_create(csc, picture, 1, 0, 0, 0);
        layouts[0] = grid(5, 8);
        layouts[1] = grid(8, 5);
    }
    ~Scene() {
        // The texture was made from the compositor and the picture, so it is released before both.
        client_side_compose_texture_release(texture);
        client_side_compose_destroy(csc);
        videosurface_destroy(picture);
        layout_info_release(layouts[0]);
        layout_info_release(layouts[1]);
        media_time_set_counter(nullptr, 0);
    }
    // One timer tick; every 8th switches the layout so that the 40 objects keep moving.
    void tick() {
        g_now_us += 33333;
        client_side_compose_set_window_size(csc, 1920, 1080, nullptr, false, 0, 0);
        // 3000 ticks at 90 kHz are the same 33.3 ms by which the clock has just moved.
        client_side_compose_step(csc, 3000);
        if (++ticks % 8 == 0) current ^= 1;
        client_side_compose_new_surface(csc, texture, 1920, 1080, 1920, 1088, 1, 1,
                                        layouts[current]);
        client_side_compose_request_render(csc);
    }
    client_side_compose* csc;
    videosurface* picture;
    client_side_compose_texture* texture;
    layout_info* layouts[2];
    int current = 0;
    int ticks = 0;
};

// The reference: easing 40 objects' six values, the least a tick must do.
struct BareEasing {
    float from[40][6], to[40][6], current[40][6];
    int elapsed = 0;
    void tick() {
        // 22500 ticks at 90 kHz are 250 ms. The remainder keeps elapsed below that, so t stays
        // under 1: after 21000 comes 1500.
        elapsed = (elapsed + 3000) % 22500;
        // A cubic ease-out. On the third tick elapsed is 9000, so t = 0.4, u = 0.6 and e = 1 -
        // 0.216 = 0.784.
        const float t = elapsed / 22500.0f, u = 1 - t, e = 1 - u * u * u;
        for (int i = 0; i < 40; ++i)
            for (int k = 0; k < 6; ++k) current[i][k] = from[i][k] * (1 - e) + to[i][k] * e;
        // Nothing reads current, so without this the compiler could drop the whole loop.
        benchmark::DoNotOptimize(current);
    }
};

void BM_CompositorTick(benchmark::State& state) {
    Scene scene;
    // Sixteen ticks include two layout switches, at 8 and 16, so both layouts have been in use
    // before counting starts.
    for (int i = 0; i < 16; ++i) scene.tick();
    const uint64_t before = allocations();
    int64_t ticks = 0;
    for (auto _ : state) {
        scene.tick();
        ++ticks;
    }
    state.counters["allocs_per_tick"] =
        static_cast<double>(allocations() - before) / static_cast<double>(ticks ? ticks : 1);
}
BENCHMARK(BM_CompositorTick)->Repetitions(5);

void BM_BareEasing(benchmark::State& state) {
    // The braces zero the arrays, so no unset floats are read.
    BareEasing easing{};
    for (auto _ : state) easing.tick();
}
BENCHMARK(BM_BareEasing)->Repetitions(5);

// Hands both ticks to one paired measurement, while the two benchmarks above time them separately.
void BM_TickAgainstBareEasing(benchmark::State& state) {
    Scene scene;
    BareEasing easing{};
    BenchSupport::measurePaired(
        state,
        [&] {
            scene.tick();
            return true;
        },
        [&] {
            easing.tick();
            return true;
        });
}
BENCHMARK(BM_TickAgainstBareEasing)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names must match registered benchmarks, and the call has to follow the run, which is
    // what gives the reporter its results.
    reporter.printRatio("compositor tick, 40 animated objects", "BM_CompositorTick",
                        "BM_BareEasing");
    benchmark::Shutdown();
    return 0;
}
