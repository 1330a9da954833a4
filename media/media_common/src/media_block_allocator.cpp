// Layout, laid out for 64-bit pointers:
//   superblock: [64-byte header][pad to 64-byte alignment][block 0]...[block N-1][end guard]
//   block:      [64-byte header][payload of the class size]
// The stride is the class payload rounded up to 16 bytes plus the header, so
// every payload is 16-byte aligned. The marker is the first word of a block
// header: a write just past a payload that filled its slot lands on the next
// header's marker and is caught when the block is released.
#include "media/media_common/media_block_allocator.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"

namespace {

const uint32_t SUPERBLOCK_MARKER = 0x5678;
const uint32_t SUPERBLOCK_DEAD = 0xDED1;
const uint32_t BLOCK_ALLOCATED = 0x1234;
const uint32_t BLOCK_FREE = 0xDED2;
const uint32_t BLOCK_END_GUARD = 0xDED3;

struct Superblock {
    Superblock* next;
    uint32_t free_mask;  // bit 31 = block 0; set = free
    uint32_t full_mask;
    uint32_t size_class;
    uint32_t marker;
    uint8_t* block0;
    uint32_t stride;
    uint32_t unused;
    uint64_t total_bytes;
    uint64_t free_since;  // counter ticks
    uint64_t last_check;  // counter ticks
};
static_assert(sizeof(Superblock) == 64, "superblock header is 64 bytes");

struct BlockHeader {
    uint32_t marker;
    uint32_t this_mask;
    Superblock* superblock;
    media_block_allocator* allocator;
    uint8_t unused[MEDIA_BLOCK_HEADER_BYTES - 24];
};
static_assert(sizeof(BlockHeader) == MEDIA_BLOCK_HEADER_BYTES, "block header is 64 bytes");

// Header markers are read outside the lock (the end guard of a neighbour
// that another thread may be taking or releasing), so they are accessed
// atomically.
uint32_t load_marker(const BlockHeader* h) {
    return __atomic_load_n(&h->marker, __ATOMIC_RELAXED);
}

void store_marker(BlockHeader* h, uint32_t value) {
    __atomic_store_n(&h->marker, value, __ATOMIC_RELAXED);
}

BlockHeader* header_of(void* payload) {
    return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(payload) -
                                          MEDIA_BLOCK_HEADER_BYTES);
}

BlockHeader* header_at(Superblock* sb, uint32_t index) {
    return reinterpret_cast<BlockHeader*>(sb->block0 + static_cast<size_t>(index) * sb->stride);
}

}  // namespace

struct media_block_allocator {
    MemoryAllocatorProvider* provider;
    vn_os_mutex* lock;
    uint32_t blocks_per_superblock;
    std::atomic<uint64_t> last_trim;
    std::atomic<uint64_t> current_bytes;
    std::atomic<uint64_t> peak_bytes;
    int blocks_in_use;  // under lock
    const char* name;
    Superblock* heads[MEDIA_BLOCK_CLASSES];  // under lock
};

int media_block_size_class(size_t length) {
    if (length == 0) {
        return 0;
    }
    // The smallest class whose payload holds the request.
    uint64_t m = static_cast<uint64_t>(length) - 1;
    if (m == 0) {
        return 2;
    }
    int b = 63 - __builtin_clzll(m);
    int bit = b > 0 ? static_cast<int>((m >> (b - 1)) & 1) : 0;
    int c = 2 * (b + 1) + bit;
    if (media_block_class_payload(c) < length) {
        ++c;
    }
    return c;
}

size_t media_block_class_payload(int c) {
    uint64_t factor = (c & 1) ? 4 : 3;
    return static_cast<size_t>((factor << (c / 2)) / 4);
}

media_block_allocator* media_block_allocator_create(MemoryAllocatorProvider* provider,
                                                    const char* name, int num_at_once,
                                                    size_t size_hint) {
    (void)size_hint;
    VN_MEDIA_CHECK((num_at_once >= 1) && (num_at_once <= 32),
                   "(num_at_once>=1)&&(num_at_once<=32)");
    VN_MEDIA_CHECK(provider != nullptr, "provider!=0");
    void* mem =
        provider->alloc(sizeof(media_block_allocator), name ? name : "media block allocator");
    VN_MEDIA_CHECK(mem != nullptr, "mem!=0");
    memset(mem, 0, sizeof(media_block_allocator));
    media_block_allocator* a = static_cast<media_block_allocator*>(mem);
    new (&a->last_trim) std::atomic<uint64_t>(media_counter_ticks());
    new (&a->current_bytes) std::atomic<uint64_t>(0);
    new (&a->peak_bytes) std::atomic<uint64_t>(0);
    a->provider = provider;
    a->lock = vn_os_mutex_create();
    VN_MEDIA_CHECK(a->lock != nullptr, "lock!=0");
    a->blocks_per_superblock = static_cast<uint32_t>(num_at_once);
    a->name = name ? name : "media block allocator";
    return a;
}

namespace {

Superblock* superblock_create(media_block_allocator* a, int size_class) {
    uint32_t n = a->blocks_per_superblock;
    size_t payload = (media_block_class_payload(size_class) + 15) & ~static_cast<size_t>(15);
    uint32_t stride = static_cast<uint32_t>(payload) + MEDIA_BLOCK_HEADER_BYTES;
    uint64_t bytes = static_cast<uint64_t>(n) * stride + 192;
    vn_debugout_write("superblock create", n, static_cast<uint32_t>(bytes), 0, 0);
    void* mem = a->provider->alloc(static_cast<size_t>(bytes), a->name);
    VN_MEDIA_CHECK(mem != nullptr, "mem!=0");
    Superblock* sb = static_cast<Superblock*>(mem);
    uint32_t full = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    sb->next = nullptr;
    sb->free_mask = full;
    sb->full_mask = full;
    sb->size_class = static_cast<uint32_t>(size_class);
    sb->marker = SUPERBLOCK_MARKER;
    uintptr_t first = reinterpret_cast<uintptr_t>(mem) + MEDIA_BLOCK_HEADER_BYTES;
    first = (first + 63) & ~static_cast<uintptr_t>(63);
    sb->block0 = reinterpret_cast<uint8_t*>(first);
    sb->stride = stride;
    sb->total_bytes = bytes;
    uint64_t total = a->current_bytes.fetch_add(bytes) + bytes;
    uint64_t peak = a->peak_bytes.load();
    while (total > peak && !a->peak_bytes.compare_exchange_weak(peak, total)) {
    }
    uint64_t now = media_counter_ticks();
    sb->free_since = now;
    sb->last_check = now;
    for (uint32_t i = 0; i <= n; ++i) {
        BlockHeader* h = header_at(sb, i);
        memset(h, 0, sizeof(*h));
        h->superblock = sb;
        h->this_mask = i < 32 ? (0x80000000u >> i) : 0;
        store_marker(h, i < n ? BLOCK_FREE : BLOCK_END_GUARD);
    }
    return sb;
}

void superblock_release(media_block_allocator* a, Superblock* sb) {
    vn_debugout_write("superblock destroy", static_cast<uint32_t>(sb->total_bytes), sb->marker, 0,
                      0);
    VN_MEDIA_CHECK(sb->marker == SUPERBLOCK_MARKER, "bad media superblock marker %x", sb->marker);
    sb->marker = SUPERBLOCK_DEAD;
    a->current_bytes.fetch_sub(sb->total_bytes);
    vn_debugout_write("superblock releaseDynamic", 0, 0, 0, 0);
    a->provider->free(sb);
}

void integrity_check(media_block_allocator* a, Superblock* sb, uint64_t now, uint64_t frequency) {
    VN_MEDIA_CHECK(sb->marker == SUPERBLOCK_MARKER, "sb->marker==SUPERBLOCK_MARKER");
    if (now - sb->last_check < 10 * frequency) {
        return;
    }
    vn_debugout_write("superblock integrity check", 0, 0, 0, 0);
    sb->last_check = now;
    uint32_t n = a->blocks_per_superblock;
    for (uint32_t i = 0; i <= n; ++i) {
        uint32_t marker = load_marker(header_at(sb, i));
        bool marker_ok =
            i < n ? (marker == BLOCK_FREE || marker == BLOCK_ALLOCATED) : marker == BLOCK_END_GUARD;
        VN_MEDIA_CHECK(marker_ok, "marker_ok");
    }
}

// The checks of a release, before the lock; a release also marks the block
// free at once so that a second release fails on the marker.
void check_block(media_block_allocator* a, BlockHeader* h, bool releasing) {
    if (releasing) {
        uint32_t marker = load_marker(h);
        VN_MEDIA_CHECK(marker == BLOCK_ALLOCATED, "media_block_free: bad media block marker %x",
                       marker);
        store_marker(h, BLOCK_FREE);
        VN_MEDIA_CHECK(h->allocator == a,
                       "media_block_free: media_block_free allocator mismatch %p %p",
                       static_cast<void*>(h->allocator), static_cast<void*>(a));
        VN_MEDIA_CHECK(h->superblock->marker == SUPERBLOCK_MARKER,
                       "media_block_free: bad superblock marker %x", h->superblock->marker);
    } else {
        uint32_t marker = load_marker(h);
        VN_MEDIA_CHECK(marker == BLOCK_ALLOCATED, "media_block_check: bad media block marker %x",
                       marker);
        VN_MEDIA_CHECK(h->allocator == a,
                       "media_block_check: media_block_free allocator mismatch %p %p",
                       static_cast<void*>(h->allocator), static_cast<void*>(a));
        VN_MEDIA_CHECK(h->superblock->marker == SUPERBLOCK_MARKER,
                       "media_block_check: bad superblock marker %x", h->superblock->marker);
    }
    const BlockHeader* next = reinterpret_cast<const BlockHeader*>(
        reinterpret_cast<const uint8_t*>(h) + h->superblock->stride);
    uint32_t m = load_marker(next);
    VN_MEDIA_CHECK(m == BLOCK_ALLOCATED || m == BLOCK_FREE || m == BLOCK_END_GUARD,
                   "media_block_free: bad end media block marker %x", m);
}

}  // namespace

void* media_block_alloc(media_block_allocator* a, size_t length) {
    int c = media_block_size_class(length);
    VN_MEDIA_CHECK(c < MEDIA_BLOCK_CLASSES, "media_block_alloc: size %u out of range",
                   static_cast<unsigned>(length));
    vn_os_mutex_lock(a->lock);
    if (!a->heads[c]) {
        a->heads[c] = superblock_create(a, c);
    }
    Superblock* sb = a->heads[c];
    if (sb->free_mask == 0 || sb->marker != SUPERBLOCK_MARKER) {
        vn_os_mutex_unlock(a->lock);
        vn_media_fatal(sb->free_mask == 0 ? "sb->free_mask!=0"
                                          : "media_block_alloc: bad superblock marker");
    }
    int index = __builtin_clz(sb->free_mask);
    uint32_t mask = 0x80000000u >> index;
    sb->free_mask &= ~mask;
    if (sb->free_mask == 0) {
        a->heads[c] = sb->next;
        sb->next = nullptr;
    }
    a->blocks_in_use++;
    vn_os_mutex_unlock(a->lock);

    BlockHeader* h = header_at(sb, static_cast<uint32_t>(index));
    VN_MEDIA_CHECK(h->this_mask == mask, "m->this_mask==mask");
    uint32_t marker = load_marker(h);
    VN_MEDIA_CHECK(marker == BLOCK_FREE, "bad media block marker %x", marker);
    h->allocator = a;
    store_marker(h, BLOCK_ALLOCATED);
    return reinterpret_cast<uint8_t*>(h) + MEDIA_BLOCK_HEADER_BYTES;
}

void media_block_free(media_block_allocator* a, void* payload) {
    if (!payload) {
        return;
    }
    BlockHeader* h = header_of(payload);
    check_block(a, h, true);
    Superblock* sb = h->superblock;
    vn_os_mutex_lock(a->lock);
    a->blocks_in_use--;
    bool double_release = (sb->free_mask & h->this_mask) != 0;
    if (double_release) {
        vn_os_mutex_unlock(a->lock);
        vn_media_fatal("(sb->free_mask & m->this_mask)==0");
    }
    uint32_t before = sb->free_mask;
    sb->free_mask |= h->this_mask;
    if (sb->free_mask == sb->full_mask) {
        sb->free_since = media_counter_ticks();
    }
    if (before == 0) {
        sb->next = a->heads[sb->size_class];
        a->heads[sb->size_class] = sb;
    }
    vn_os_mutex_unlock(a->lock);
}

void media_block_check(media_block_allocator* a, void* payload) {
    if (!payload) {
        return;
    }
    check_block(a, header_of(payload), false);
}

void media_block_free_owned2(void* block) {
    if (!block) {
        return;
    }
    media_block_allocator* a = *static_cast<media_block_allocator**>(block);
    media_block_free(a, block);
}

void media_block_allocator_trim(media_block_allocator* a) {
    uint64_t frequency = media_counter_frequency();
    uint64_t now = media_counter_ticks();
    uint64_t last = a->last_trim.load();
    if (now - last < 2 * frequency) {
        return;
    }
    if (!a->last_trim.compare_exchange_strong(last, now)) {
        return;  // another thread is trimming this period
    }
    for (int c = 0; c < MEDIA_BLOCK_CLASSES; ++c) {
        vn_os_mutex_lock(a->lock);
        Superblock** link = &a->heads[c];
        while (*link) {
            Superblock* sb = *link;
            VN_MEDIA_CHECK(sb->marker == SUPERBLOCK_MARKER, "bad media superblock marker %x",
                           sb->marker);
            integrity_check(a, sb, now, frequency);
            if (sb->free_mask == sb->full_mask && now - sb->free_since > 4 * frequency) {
                *link = sb->next;
                superblock_release(a, sb);
            } else {
                link = &sb->next;
            }
        }
        vn_os_mutex_unlock(a->lock);
    }
}

int media_block_allocator_blocks_in_use(media_block_allocator* a) {
    vn_os_mutex_lock(a->lock);
    int n = a->blocks_in_use;
    vn_os_mutex_unlock(a->lock);
    return n;
}

void media_block_allocator_get_bytes(media_block_allocator* a, uint64_t* current, uint64_t* peak) {
    if (current) {
        *current = a->current_bytes.load();
    }
    if (peak) {
        *peak = a->peak_bytes.load();
    }
}

void media_block_allocator_destroy(media_block_allocator* a) {
    if (!a) {
        return;
    }
    for (int c = 0; c < MEDIA_BLOCK_CLASSES; ++c) {
        while (a->heads[c]) {
            Superblock* sb = a->heads[c];
            a->heads[c] = sb->next;
            superblock_release(a, sb);
        }
    }
    vn_os_mutex_destroy(a->lock);
    a->provider->free(a);
}

namespace {
MediaCommon::OnceGuard g_default_once;
media_block_allocator* g_default_allocator = nullptr;
}  // namespace

media_block_allocator* get_default_block_allocator() {
    MediaCommon::run_once(g_default_once, [] {
        g_default_allocator = media_block_allocator_create(
            media_get_allocator(), "get_default_block_allocator", 4, 0x100000);
    });
    return g_default_allocator;
}

media_block_allocator* media_get_default_block_allocator() {
    return get_default_block_allocator();
}
