#include "media/media_common/generic_cache.h"

#include <atomic>
#include <cstring>
#include <new>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "platform/annotations/annotated_mutex.h"

struct vn_generic_cache_block {
    uint32_t marker;
    std::atomic<int32_t> reference_count;
    uint8_t* key;
    int key_length;
    uint8_t* data;
    int data_length;
    vn_generic_cache_destroy_function destroy;
    uint32_t extra_size;
};

namespace {

const size_t BLOCK_HEADER = 64;  // the record, padded so the key is 16-byte aligned
static_assert(sizeof(vn_generic_cache_block) <= BLOCK_HEADER, "block header");

size_t round16(size_t n) {
    return (n + 15) & ~static_cast<size_t>(15);
}

uint64_t accounted_size(const vn_generic_cache_block* b) {
    return b->extra_size + round16(static_cast<size_t>(b->data_length)) +
           round16(static_cast<size_t>(b->key_length)) + 32;
}

struct Way {
    uint32_t hash;
    uint32_t last_use;
    vn_generic_cache_block* block;
};

void check_block(const vn_generic_cache_block* b) {
    vn_media_assert(media_marker_is(&b->marker, GENERIC_CACHE_BLOCK_MARKER_ALIVE),
                    "GENERIC_CACHE_BLOCK_MARKER_ALIVE==block->marker");
    vn_media_assert(b->reference_count.load() >= 1, "block->reference_count>=1");
}

bool same_key(const vn_generic_cache_block* b, const void* key, int key_length) {
    return b->key_length == key_length && memcmp(b->key, key, static_cast<size_t>(key_length)) == 0;
}

}  // namespace

// Insert, lookup and cleaning lock only the set they work on, and never hold
// a set lock while comparing keys or releasing a block.
struct vn_generic_cache {
    uint32_t marker;
    int slots_log;
    int ways_log;
    VnStdMutex* slot_locks;  // one per set
    Way* table;              // sets x ways, each set's ways under its set lock
    std::atomic<uint64_t> bytes;
    uint64_t byte_limit;
    uint32_t stale_age;
    const char* name;
    std::atomic<uint32_t> clean_cursor;
    std::atomic<uint32_t> lookups;
};

namespace {

void check_cache(const vn_generic_cache* c) {
    vn_media_assert(media_marker_is(&c->marker, GENERIC_CACHE_MARKER_ALIVE),
                    "GENERIC_CACHE_MARKER_ALIVE==cache->marker");
}

uint32_t sets(const vn_generic_cache* c) {
    return 1u << c->slots_log;
}

uint32_t ways(const vn_generic_cache* c) {
    return 1u << c->ways_log;
}

Way* way_at(vn_generic_cache* c, uint32_t set, uint32_t x, uint32_t i) {
    uint32_t w = ((x >> c->slots_log) + i) & (ways(c) - 1);
    return &c->table[set * ways(c) + w];
}

// Takes the least recently used block of the set out of its way (unforced:
// only one unused for longer than the stale age); null when none qualifies.
vn_generic_cache_block* take_stale(vn_generic_cache* c, uint32_t set, uint32_t x, uint32_t now,
                                   bool forced) {
    VnStdLock hold(c->slot_locks[set]);
    Way* chosen = nullptr;
    for (uint32_t i = 0; i < ways(c); ++i) {
        Way* w = way_at(c, set, x, i);
        if (!w->block) {
            continue;
        }
        uint32_t age = now - w->last_use;
        if (!forced && age <= c->stale_age) {
            continue;
        }
        if (!chosen || age > now - chosen->last_use) {
            chosen = w;
        }
    }
    if (!chosen) {
        return nullptr;
    }
    c->bytes.fetch_sub(accounted_size(chosen->block));
    vn_generic_cache_block* dropped = chosen->block;
    chosen->block = nullptr;
    return dropped;
}

void clean_one(vn_generic_cache* c, bool forced) {
    uint32_t x = c->clean_cursor.fetch_add(1) + 1;
    uint32_t set = x & (sets(c) - 1);
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    if (vn_generic_cache_block* dropped = take_stale(c, set, x, now, forced)) {
        vn_generic_cache_block_release(dropped);
    }
}

}  // namespace

vn_generic_cache* vn_generic_cache_create(const char* name, int slots_log, int ways_log,
                                          uint64_t byte_limit, uint32_t stale_age_ms) {
    vn_media_assert(slots_log >= 0 && slots_log <= 10, "slots_log>=0 && slots_log<=10");
    vn_media_assert(ways_log >= 0 && ways_log <= 4, "ways_log>=0 && ways_log<=4");
    vn_media_assert(name != nullptr, "name");
    void* mem = vn_malloc(sizeof(vn_generic_cache), "vn_malloc");
    vn_media_assert(mem != nullptr, "cache");
    vn_generic_cache* c = new (mem) vn_generic_cache();
    c->slots_log = slots_log;
    c->ways_log = ways_log;
    size_t set_count = sets(c);
    size_t entries = set_count * ways(c);
    void* locks = vn_calloc(set_count * sizeof(VnStdMutex), "vn_malloc");
    vn_media_assert(locks != nullptr, "cache->slot_locks");
    c->slot_locks = static_cast<VnStdMutex*>(locks);
    for (size_t i = 0; i < set_count; ++i) {
        new (&c->slot_locks[i]) VnStdMutex();
    }
    c->table = static_cast<Way*>(vn_calloc(entries * sizeof(Way), "vn_malloc"));
    vn_media_assert(c->table != nullptr, "cache->table");
    c->byte_limit = byte_limit;
    c->stale_age = stale_age_ms;
    c->name = name;
    media_marker_set_to(&c->marker, GENERIC_CACHE_MARKER_ALIVE);
    return c;
}

void vn_generic_cache_destroy(vn_generic_cache* c) {
    if (!c) {
        return;
    }
    check_cache(c);
    size_t entries = static_cast<size_t>(sets(c)) * ways(c);
    for (size_t i = 0; i < entries; ++i) {
        if (c->table[i].block) {
            vn_generic_cache_block_release(c->table[i].block);
        }
    }
    for (uint32_t i = 0; i < sets(c); ++i) {
        c->slot_locks[i].~VnStdMutex();
    }
    vn_free(c->slot_locks);
    vn_free(c->table);
    media_marker_destroy_to(&c->marker, 0);
    c->~vn_generic_cache();
    vn_free(c);
}

vn_generic_cache_block* vn_generic_cache_block_create(const void* key, int key_length,
                                                      const void* data, int data_length,
                                                      vn_generic_cache_destroy_function destroy,
                                                      uint32_t extra_size) {
    vn_media_assert(key != nullptr, "key");
    vn_media_assert(data != nullptr, "data");
    vn_media_assert(destroy != nullptr, "destroy_fn");
    vn_media_assert(key_length > 0, "key_length>0");
    vn_media_assert(data_length > 0, "data_length>0");
    size_t alloc_size = BLOCK_HEADER + round16(static_cast<size_t>(key_length)) +
                        round16(static_cast<size_t>(data_length));
    vn_media_assert(alloc_size > 0, "alloc_size>0");
    void* mem = vn_malloc(alloc_size, "vn generic cache");
    vn_media_assert(mem != nullptr, "block");
    vn_generic_cache_block* b = new (mem) vn_generic_cache_block();
    media_marker_set_to(&b->marker, GENERIC_CACHE_BLOCK_MARKER_ALIVE);
    b->reference_count.store(1);
    b->key = static_cast<uint8_t*>(mem) + BLOCK_HEADER;
    b->key_length = key_length;
    memcpy(b->key, key, static_cast<size_t>(key_length));
    b->data = b->key + round16(static_cast<size_t>(key_length));
    b->data_length = data_length;
    memcpy(b->data, data, static_cast<size_t>(data_length));
    b->destroy = destroy;
    b->extra_size = extra_size;
    return b;
}

void* vn_generic_cache_block_data(vn_generic_cache_block* block) {
    check_block(block);
    return block->data;
}

int vn_generic_cache_block_data_length(const vn_generic_cache_block* block) {
    check_block(block);
    return block->data_length;
}

vn_generic_cache_block* vn_generic_cache_block_addref(vn_generic_cache_block* block) {
    check_block(block);
    block->reference_count.fetch_add(1);
    return block;
}

void vn_generic_cache_block_release(vn_generic_cache_block* block) {
    check_block(block);
    if (block->reference_count.fetch_sub(1) != 1) {
        return;
    }
    media_marker_destroy_to(&block->marker, GENERIC_CACHE_BLOCK_MARKER_DEAD);
    block->destroy(block->data);
    block->~vn_generic_cache_block();
    vn_free(block);
}

namespace {

// Where an insert stands between its passes over the set's ways.
struct InsertScan {
    uint32_t next = 0;      // the way to look at next
    bool compared = false;  // the keys of way `next` were just compared, and differ
    Way* lru = nullptr;     // the least recently used way seen since the last compare
};

// One pass of an insert under the set lock. Fills an empty way or, having
// seen every way, replaces the least recently used one (its block goes to
// *old for the caller to release) and answers true. Stops at a way that
// holds hash x with that way's block referenced in *held and answers false:
// the caller compares the keys without the lock.
bool insert_pass(vn_generic_cache* c, uint32_t set, uint32_t x, vn_generic_cache_block* block,
                 uint32_t now, InsertScan* scan, vn_generic_cache_block** held,
                 vn_generic_cache_block** old) {
    VnStdLock hold(c->slot_locks[set]);
    if (scan->compared) {
        // The set may have changed meanwhile: a way emptied since is looked
        // at again, else the scan goes on after it.
        scan->compared = false;
        scan->lru = nullptr;
        if (way_at(c, set, x, scan->next)->block) {
            ++scan->next;
        }
    }
    for (; scan->next < ways(c); ++scan->next) {
        Way* w = way_at(c, set, x, scan->next);
        if (!w->block) {
            w->hash = x;
            w->last_use = now;
            w->block = vn_generic_cache_block_addref(block);
            c->bytes.fetch_add(accounted_size(block));
            return true;
        }
        if (!scan->lru || now - w->last_use > now - scan->lru->last_use) {
            scan->lru = w;
        }
        if (w->hash == x) {
            *held = vn_generic_cache_block_addref(w->block);
            scan->compared = true;
            return false;
        }
    }
    Way* lru = scan->lru;
    if (!lru) {
        // Every way was rescanned after a compare; pick the oldest now.
        for (uint32_t i = 0; i < ways(c); ++i) {
            Way* w = way_at(c, set, x, i);
            if (!lru || now - w->last_use > now - lru->last_use) {
                lru = w;
            }
        }
    }
    *old = lru->block;
    lru->hash = x;
    lru->last_use = now;
    lru->block = vn_generic_cache_block_addref(block);
    c->bytes.fetch_add(accounted_size(block));
    if (*old) {
        c->bytes.fetch_sub(accounted_size(*old));
    }
    return true;
}

// Under the set lock, from way *next on: the first way holding hash x, its
// block referenced for the caller; null when none is left.
vn_generic_cache_block* next_candidate(vn_generic_cache* c, uint32_t set, uint32_t x,
                                       uint32_t* next, Way** way) {
    VnStdLock hold(c->slot_locks[set]);
    for (; *next < ways(c); ++*next) {
        Way* w = way_at(c, set, x, *next);
        if (w->block && w->hash == x) {
            *way = w;
            return vn_generic_cache_block_addref(w->block);
        }
    }
    return nullptr;
}

}  // namespace

void vn_generic_cache_insert(vn_generic_cache* c, vn_generic_cache_block* block, uint32_t x) {
    check_cache(c);
    check_block(block);
    uint32_t set = x & (sets(c) - 1);
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    InsertScan scan;
    for (;;) {
        vn_generic_cache_block* held = nullptr;
        vn_generic_cache_block* old = nullptr;
        if (insert_pass(c, set, x, block, now, &scan, &held, &old)) {
            if (old) {
                vn_generic_cache_block_release(old);
            }
            return;
        }
        bool equal = same_key(held, block->key, block->key_length);
        vn_generic_cache_block_release(held);
        if (equal) {
            return;
        }
    }
}

vn_generic_cache_block* vn_generic_cache_lookup(vn_generic_cache* c, uint32_t x, const void* key,
                                                int key_length) {
    check_cache(c);
    if (c->bytes.load() > c->byte_limit) {
        clean_one(c, true);
    } else if ((c->lookups.fetch_add(1) + 1) % 32 == 0) {
        clean_one(c, false);
    }
    uint32_t set = x & (sets(c) - 1);
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    uint32_t next = 0;
    Way* w = nullptr;
    while (vn_generic_cache_block* held = next_candidate(c, set, x, &next, &w)) {
        if (same_key(held, key, key_length)) {
            VnStdLock hold(c->slot_locks[set]);
            if (w->block == held) {
                w->last_use = now;
            }
            return held;
        }
        vn_generic_cache_block_release(held);
        ++next;
    }
    return nullptr;
}

uint64_t vn_generic_cache_bytes(vn_generic_cache* c) {
    check_cache(c);
    return c->bytes.load();
}
