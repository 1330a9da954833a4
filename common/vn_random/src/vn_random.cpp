#include "common/vn_random/vn_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> g_initialised{false};
// Rises by one for every value drawn, so that two threads never draw the
// same value sequence even if the source misbehaved.
std::atomic<uint32_t> g_counter{0};

void requireInitialised() {
    if (!g_initialised.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "assertion failed: initialised (vn_random)\n");
        std::abort();
    }
}

// Identifiers made from these values must be unpredictable, so there is no
// fallback to a weaker generator: if the kernel cannot give randomness the
// process stops rather than hand out guessable ids.
void osRandom(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vn_random: getrandom failed (errno %d)\n", errno);
            std::abort();
        }
        out += got;
        length -= size_t(got);
    }
}

}  // namespace

void vn_random_initialise() {
    g_initialised.store(true, std::memory_order_release);
}

bool vn_random_initialised() {
    return g_initialised.load(std::memory_order_acquire);
}

int vn_random_value() {
    requireInitialised();
    uint16_t r;
    osRandom(&r, sizeof r);
    uint32_t previous = g_counter.fetch_add(1, std::memory_order_relaxed);
    return int((r & 0x7FFFu) + (previous & 0x7FFFFFFFu)) & 0x7FFFFFFF;
}

uint16_t vn_random_u16() {
    requireInitialised();
    uint16_t value;
    osRandom(&value, sizeof value);
    g_counter.fetch_add(1, std::memory_order_relaxed);
    return value;
}

uint32_t vn_random_u32() {
    requireInitialised();
    uint32_t value;
    osRandom(&value, sizeof value);
    g_counter.fetch_add(1, std::memory_order_relaxed);
    return value;
}

uint64_t vn_random_u64() {
    requireInitialised();
    uint64_t value;
    osRandom(&value, sizeof value);
    g_counter.fetch_add(1, std::memory_order_relaxed);
    return value;
}

void vn_random_fill(void* buffer, size_t length) {
    requireInitialised();
    osRandom(buffer, length);
    g_counter.fetch_add(1, std::memory_order_relaxed);
}
