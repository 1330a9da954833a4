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
#include "platform/annotations/annotated_mutex.h"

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

namespace {

// --- per-thread caches ---------------------------------------------------------
//
// Each thread keeps, per allocator and size class up to kCachedClasses, a
// few free blocks of its own: a take or a release is then a push or pop on
// the thread's stack without a lock, and the allocator's lock is taken once
// per batch (a refill takes up to kBatch blocks of one superblock, an
// overflow gives half the stack back). Cached blocks keep their free marker,
// so a double release is still caught at once; the superblocks count them
// as taken until they go back. A trim first gives back the calling thread's
// cache and asks the other threads to give theirs back at their next call;
// blocks a trim has a cache give back count as free since the trim before
// (the cache does not read the clock for every release).

const int kCachedClasses = 26;  // payloads up to 4096 bytes
const uint32_t kCacheDepth = 16;
const uint32_t kBatch = 8;
const size_t kCacheBytes = 16384;  // per class and thread
const int kThreadSlots = 8;
const uint64_t kNow = UINT64_MAX;  // a stamp read when needed

struct ClassCache {
    uint32_t count;
    uint32_t limit;
    BlockHeader* blocks[kCacheDepth];
};

struct ThreadCache {
    uint64_t id;  // of the allocator, never reused
    // Null once the allocator is destroyed; changed under g_caches_lock.
    std::atomic<media_block_allocator*> allocator{nullptr};
    ThreadCache* next = nullptr;  // in the allocator's list, under its lock
    uint64_t flush_epoch = 0;
    std::atomic<int32_t> held{0};  // blocks in the classes; the owner writes
    ClassCache classes[kCachedClasses];
};

// Orders a destroy against a thread that gives its cache back.
VnStdMutex g_caches_lock;
std::atomic<uint64_t> g_next_allocator_id{1};

}  // namespace

// Lock order: g_caches_lock before an allocator's lock.
struct media_block_allocator {
    // Read on every call.
    uint64_t id;
    std::atomic<uint64_t> flush_epoch;
    MemoryAllocatorProvider* provider;
    uint32_t blocks_per_superblock;
    const char* name;
    uint8_t separate[64];  // keeps what changes off the line read above
    VnStdMutex lock VN_ACQUIRED_AFTER(g_caches_lock);
    std::atomic<uint64_t> last_trim;
    std::atomic<uint64_t> current_bytes;
    std::atomic<uint64_t> peak_bytes;
    int blocks_in_use VN_GUARDED_BY(lock);  // cached blocks count as in use here
    ThreadCache* caches VN_GUARDED_BY(lock);
    Superblock* heads[MEDIA_BLOCK_CLASSES] VN_GUARDED_BY(lock);
};

namespace {

inline size_t class_payload(int c) {
    uint64_t factor = (c & 1) ? 4 : 3;
    return static_cast<size_t>((factor << (c / 2)) / 4);
}

inline int size_class(size_t length) {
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
    if (class_payload(c) < length) {
        ++c;
    }
    return c;
}

}  // namespace

int media_block_size_class(size_t length) {
    return size_class(length);
}

size_t media_block_class_payload(int c) {
    return class_payload(c);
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
    media_block_allocator* a = new (mem) media_block_allocator();  // all zero
    a->last_trim.store(media_counter_ticks());
    a->id = g_next_allocator_id.fetch_add(1);
    a->provider = provider;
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
    media_marker_set_to(&sb->marker, SUPERBLOCK_MARKER);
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
    VN_MEDIA_CHECK(media_marker_is(&sb->marker, SUPERBLOCK_MARKER),
                   "bad media superblock marker %x", sb->marker);
    media_marker_destroy_to(&sb->marker, SUPERBLOCK_DEAD);
    a->current_bytes.fetch_sub(sb->total_bytes);
    vn_debugout_write("superblock releaseDynamic", 0, 0, 0, 0);
    a->provider->free(sb);
}

void integrity_check(media_block_allocator* a, Superblock* sb, uint64_t now, uint64_t frequency) {
    VN_MEDIA_CHECK(media_marker_is(&sb->marker, SUPERBLOCK_MARKER),
                   "sb->marker==SUPERBLOCK_MARKER");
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
        VN_MEDIA_CHECK(media_marker_is(&h->superblock->marker, SUPERBLOCK_MARKER),
                       "media_block_free: bad superblock marker %x", h->superblock->marker);
    } else {
        uint32_t marker = load_marker(h);
        VN_MEDIA_CHECK(marker == BLOCK_ALLOCATED, "media_block_check: bad media block marker %x",
                       marker);
        VN_MEDIA_CHECK(h->allocator == a,
                       "media_block_check: media_block_free allocator mismatch %p %p",
                       static_cast<void*>(h->allocator), static_cast<void*>(a));
        VN_MEDIA_CHECK(media_marker_is(&h->superblock->marker, SUPERBLOCK_MARKER),
                       "media_block_check: bad superblock marker %x", h->superblock->marker);
    }
    const BlockHeader* next = reinterpret_cast<const BlockHeader*>(
        reinterpret_cast<const uint8_t*>(h) + h->superblock->stride);
    uint32_t m = load_marker(next);
    VN_MEDIA_CHECK(m == BLOCK_ALLOCATED || m == BLOCK_FREE || m == BLOCK_END_GUARD,
                   "media_block_free: bad end media block marker %x", m);
}

}  // namespace

namespace {

// Takes up to want free blocks of class c from the class's first superblock
// (a new one when the class has none); answers how many, at least one.
uint32_t take_blocks(media_block_allocator* a, int c, BlockHeader** out, uint32_t want) {
    uint32_t masks[kBatch];
    uint32_t n = 0;
    {
        VnStdLock hold(a->lock);
        if (!a->heads[c]) {
            a->heads[c] = superblock_create(a, c);
        }
        Superblock* sb = a->heads[c];
        if (sb->free_mask == 0 || !media_marker_is(&sb->marker, SUPERBLOCK_MARKER)) {
            vn_media_fatal(sb->free_mask == 0 ? "sb->free_mask!=0"
                                              : "media_block_alloc: bad superblock marker");
        }
        while (n < want && sb->free_mask) {
            int index = __builtin_clz(sb->free_mask);
            masks[n] = 0x80000000u >> index;
            sb->free_mask &= ~masks[n];
            out[n++] = header_at(sb, static_cast<uint32_t>(index));
        }
        if (sb->free_mask == 0) {
            a->heads[c] = sb->next;
            sb->next = nullptr;
        }
        a->blocks_in_use += static_cast<int>(n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        VN_MEDIA_CHECK(out[i]->this_mask == masks[i], "m->this_mask==mask");
    }
    return n;
}

// Gives checked blocks back to their superblocks; false (and nothing more
// given back) at a block already free. A superblock that becomes wholly free
// counts as free since stamp (kNow: now).
bool give_blocks_locked(media_block_allocator* a, BlockHeader* const* blocks, uint32_t n,
                        uint64_t stamp) VN_REQUIRES(a->lock) {
    a->blocks_in_use -= static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i) {
        BlockHeader* h = blocks[i];
        Superblock* sb = h->superblock;
        if ((sb->free_mask & h->this_mask) != 0) return false;
        uint32_t before = sb->free_mask;
        sb->free_mask |= h->this_mask;
        if (sb->free_mask == sb->full_mask) {
            sb->free_since = stamp != kNow ? stamp : media_counter_ticks();
        }
        if (before == 0) {
            sb->next = a->heads[sb->size_class];
            a->heads[sb->size_class] = sb;
        }
    }
    return true;
}

void give_blocks(media_block_allocator* a, BlockHeader* const* blocks, uint32_t n, uint64_t stamp) {
    VnStdLock hold(a->lock);
    if (!give_blocks_locked(a, blocks, n, stamp)) {
        vn_media_fatal("(sb->free_mask & m->this_mask)==0");
    }
}

void* hand_out(media_block_allocator* a, BlockHeader* h) {
    uint32_t marker = load_marker(h);
    VN_MEDIA_CHECK(marker == BLOCK_FREE, "bad media block marker %x", marker);
    h->allocator = a;
    store_marker(h, BLOCK_ALLOCATED);
    return reinterpret_cast<uint8_t*>(h) + MEDIA_BLOCK_HEADER_BYTES;
}

void set_held(ThreadCache* cache, int32_t change) {
    cache->held.store(cache->held.load(std::memory_order_relaxed) + change,
                      std::memory_order_relaxed);
}

// Gives every block of the cache back to its allocator (alive: the caller
// uses it or holds g_caches_lock with the cache attached); stamp as for
// give_blocks.
void give_back_all(media_block_allocator* a, ThreadCache* cache, uint64_t stamp) {
    for (ClassCache& cc : cache->classes) {
        if (cc.count == 0) continue;
        give_blocks(a, cc.blocks, cc.count, stamp);
        cc.count = 0;
    }
    cache->held.store(0, std::memory_order_relaxed);
    cache->flush_epoch = a->flush_epoch.load(std::memory_order_relaxed);
}

// Unties a cache from its allocator, giving its blocks back while the
// allocator lives; the blocks of a destroyed one went with its superblocks.
void detach(ThreadCache* cache) {
    VnStdLock hold(g_caches_lock);
    media_block_allocator* a = cache->allocator.load();
    if (a) {
        give_back_all(a, cache, kNow);
        {
            VnStdLock hold_allocator(a->lock);
            ThreadCache** link = &a->caches;
            while (*link && *link != cache) link = &(*link)->next;
            if (*link) *link = cache->next;
        }
        cache->allocator.store(nullptr);
    }
    for (ClassCache& cc : cache->classes) cc.count = 0;
    cache->held.store(0, std::memory_order_relaxed);
    cache->next = nullptr;
}

void attach(media_block_allocator* a, ThreadCache* cache) {
    cache->id = a->id;
    cache->flush_epoch = a->flush_epoch.load(std::memory_order_relaxed);
    for (int c = 0; c < kCachedClasses; ++c) {
        size_t stride =
            ((class_payload(c) + 15) & ~static_cast<size_t>(15)) + MEDIA_BLOCK_HEADER_BYTES;
        size_t limit = kCacheBytes / stride;
        cache->classes[c].count = 0;
        cache->classes[c].limit = static_cast<uint32_t>(limit < 2             ? 2
                                                        : limit > kCacheDepth ? kCacheDepth
                                                                              : limit);
    }
    VnStdLock hold(g_caches_lock);
    VnStdLock hold_allocator(a->lock);
    cache->next = a->caches;
    a->caches = cache;
    cache->allocator.store(a);
}

// The calling thread's caches, one slot per allocator id modulo the count
// (plain pointers, read without a guard); t_owner, touched when a cache is
// made, gives them back when the thread ends.
thread_local ThreadCache* t_slots[kThreadSlots];

struct ThreadCacheOwner {
    ~ThreadCacheOwner() {
        for (ThreadCache*& slot : t_slots) {
            if (!slot) continue;
            detach(slot);
            delete slot;
            slot = nullptr;
        }
    }
};
thread_local ThreadCacheOwner t_owner;

// A cache for a in the thread's slot, replacing the one there.
__attribute__((noinline)) ThreadCache* new_thread_cache(media_block_allocator* a) {
    ThreadCache*& slot = t_slots[a->id % kThreadSlots];
    ThreadCache* cache = slot;
    if (cache) {
        detach(cache);
    } else {
        (void)&t_owner;  // registers the owner's end for this thread
        cache = new (std::nothrow) ThreadCache();
        if (!cache) return nullptr;
        slot = cache;
    }
    attach(a, cache);
    return cache;
}

// The calling thread's cache for a, made on first use (null without memory:
// the caller then goes to the allocator directly).
inline ThreadCache* thread_cache(media_block_allocator* a) {
    ThreadCache* cache = t_slots[a->id % kThreadSlots];
    if (__builtin_expect(!cache || cache->id != a->id, 0)) return new_thread_cache(a);
    if (__builtin_expect(cache->flush_epoch != a->flush_epoch.load(std::memory_order_relaxed), 0)) {
        give_back_all(a, cache, a->last_trim.load());
    }
    return cache;
}

}  // namespace

void* media_block_alloc(media_block_allocator* a, size_t length) {
    int c = size_class(length);
    VN_MEDIA_CHECK(c < MEDIA_BLOCK_CLASSES, "media_block_alloc: size %u out of range",
                   static_cast<unsigned>(length));
    ThreadCache* cache = c < kCachedClasses ? thread_cache(a) : nullptr;
    if (!cache) {
        BlockHeader* h;
        take_blocks(a, c, &h, 1);
        return hand_out(a, h);
    }
    ClassCache& cc = cache->classes[c];
    if (cc.count == 0) {
        // Refilled in the order a lone take would have handed them out.
        BlockHeader* taken[kBatch];
        uint32_t n = take_blocks(a, c, taken, cc.limit < kBatch ? cc.limit : kBatch);
        for (uint32_t i = 0; i < n; ++i) cc.blocks[i] = taken[n - 1 - i];
        cc.count = n;
        set_held(cache, static_cast<int32_t>(n));
    }
    set_held(cache, -1);
    return hand_out(a, cc.blocks[--cc.count]);
}

void media_block_free(media_block_allocator* a, void* payload) {
    if (!payload) {
        return;
    }
    BlockHeader* h = header_of(payload);
    check_block(a, h, true);
    int c = static_cast<int>(h->superblock->size_class);
    ThreadCache* cache = c < kCachedClasses ? thread_cache(a) : nullptr;
    if (!cache) {
        give_blocks(a, &h, 1, kNow);
        return;
    }
    ClassCache& cc = cache->classes[c];
    if (cc.count == cc.limit) {
        // The older half goes back; the most recent blocks stay warm.
        uint32_t half = cc.count / 2;
        give_blocks(a, cc.blocks, half, kNow);
        std::memmove(cc.blocks, cc.blocks + half, (cc.count - half) * sizeof cc.blocks[0]);
        cc.count -= half;
        set_held(cache, -static_cast<int32_t>(half));
    }
    cc.blocks[cc.count++] = h;
    set_held(cache, 1);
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
    // Other threads give their caches back at their next call; this one now.
    a->flush_epoch.fetch_add(1);
    ThreadCache* own = t_slots[a->id % kThreadSlots];
    if (own && own->id == a->id) give_back_all(a, own, last);
    for (int c = 0; c < MEDIA_BLOCK_CLASSES; ++c) {
        VnStdLock hold(a->lock);
        Superblock** link = &a->heads[c];
        while (*link) {
            Superblock* sb = *link;
            VN_MEDIA_CHECK(media_marker_is(&sb->marker, SUPERBLOCK_MARKER),
                           "bad media superblock marker %x", sb->marker);
            integrity_check(a, sb, now, frequency);
            if (sb->free_mask == sb->full_mask && now - sb->free_since > 4 * frequency) {
                *link = sb->next;
                superblock_release(a, sb);
            } else {
                link = &sb->next;
            }
        }
    }
}

int media_block_allocator_blocks_in_use(media_block_allocator* a) {
    VnStdLock hold(a->lock);
    int n = a->blocks_in_use;
    for (const ThreadCache* cache = a->caches; cache; cache = cache->next) {
        n -= cache->held.load(std::memory_order_relaxed);
    }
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
    {
        // Blocks kept by threads (none of which uses the allocator now) go
        // back to their superblocks, which all go below.
        VnStdLock hold(g_caches_lock);
        VnStdLock hold_allocator(a->lock);
        for (ThreadCache* cache = a->caches; cache; cache = cache->next) {
            for (ClassCache& cc : cache->classes) {
                give_blocks_locked(a, cc.blocks, cc.count, kNow);
                cc.count = 0;
            }
            cache->held.store(0, std::memory_order_relaxed);
            cache->allocator.store(nullptr);
        }
        a->caches = nullptr;
        // Every superblock goes back to the provider.
        for (int c = 0; c < MEDIA_BLOCK_CLASSES; ++c) {
            while (a->heads[c]) {
                Superblock* sb = a->heads[c];
                a->heads[c] = sb->next;
                superblock_release(a, sb);
            }
        }
    }
    MemoryAllocatorProvider* provider = a->provider;
    a->~media_block_allocator();
    provider->free(a);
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
