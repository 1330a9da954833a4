// The per-tick path allocates nothing: counted through the sanitizers'
// allocation hooks and the media allocator providers' statistics.
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include "common/memory_allocator/memory_allocator.h"
#include "media/video/client_side_compose/tests/csc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<uint64_t> g_allocations{0};

void count_malloc(const volatile void*, size_t) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignore_free(const volatile void*) {}

}  // namespace

// The sanitizers' allocation hooks (present in the ASan build); without them
// only the media allocator's own statistics count.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace CscTest {
namespace {

uint64_t allocations() {
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                               __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
    uint64_t total = hooked ? g_allocations.load() : 0;
    memory_allocator_providers_enumerate_statistics(
        [](void* context, const char*, const MemoryAllocatorStatistics& current,
           const MemoryAllocatorStatistics&) {
            *static_cast<uint64_t*>(context) += current.allocations.count;
        },
        &total);
    return total;
}

using CompositorAllocations = CscFixture;

TEST_F(CompositorAllocations, TickAllocatesNothing) {
    // 40 animated objects: a 6 x 6 grid and its rearrangement to 4 x 10.
    Layout a = makeGrid(640, 360, 6, 6);
    Layout b = makeGrid(640, 360, 4, 10);
    feed(a.get());
    tick(10);
    Surface picture = makeSurface(640, 360);
    client_side_compose_texture* texture =
        client_side_compose_texture_create(csc(), picture.get(), 1, 0, 0, 0);
    feed(b.get());  // starts the animation
    owner().setRecording(false);
    client_side_compose_request_render(csc());
    client_side_compose_object* const drawn[] = {byUid(1), byUid(40)};
    const uint64_t before = allocations();
    for (int i = 0; i < 8; ++i) {
        m_clock.advanceUs(33333);
        client_side_compose_set_window_size(csc(), 640, 360, nullptr, false, 0, 0);
        client_side_compose_step(csc(), 3000);
        // Same size and layout: only the slot's texture changes.
        client_side_compose_new_surface(csc(), texture, 640, 360, 640, 368, 1, 1, b.get());
        client_side_compose_request_render(csc());
        for (client_side_compose_object* o : drawn) {
            client_side_compose_quad q;
            client_side_compose_render_pane_quad(csc(), o, &q, 640, 368, 640, 384);
            client_side_compose_pane_alpha(csc(), o);
        }
    }
    const uint64_t after = allocations();
    owner().setRecording(true);
    client_side_compose_texture_release(texture);
    EXPECT_EQ(after - before, 0u);
    EXPECT_EQ(objects().size(), 40u);
    EXPECT_EQ(owner().frame().size(), 40u);
}

}  // namespace
}  // namespace CscTest
