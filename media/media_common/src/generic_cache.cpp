#include "media/media_common/generic_cache.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"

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
    vn_media_assert(b->marker == GENERIC_CACHE_BLOCK_MARKER_ALIVE,
                    "GENERIC_CACHE_BLOCK_MARKER_ALIVE==block->marker");
    vn_media_assert(b->reference_count.load() >= 1, "block->reference_count>=1");
}

bool same_key(const vn_generic_cache_block* b, const void* key, int key_length) {
    return b->key_length == key_length && memcmp(b->key, key, static_cast<size_t>(key_length)) == 0;
}

}  // namespace

struct vn_generic_cache {
    uint32_t marker;
    int slots_log;
    int ways_log;
    vn_os_mutex* lock;
    vn_os_mutex** slot_locks;
    Way* table;  // sets x ways, each set's ways under its set lock
    std::atomic<uint64_t> bytes;
    uint64_t byte_limit;
    uint32_t stale_age;
    const char* name;
    std::atomic<uint32_t> clean_cursor;
    std::atomic<uint32_t> lookups;
};

namespace {

void check_cache(const vn_generic_cache* c) {
    vn_media_assert(c->marker == GENERIC_CACHE_MARKER_ALIVE,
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

void clean_one(vn_generic_cache* c, bool forced) {
    uint32_t x = c->clean_cursor.fetch_add(1) + 1;
    uint32_t set = x & (sets(c) - 1);
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    vn_os_mutex_lock(c->slot_locks[set]);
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
    vn_generic_cache_block* dropped = nullptr;
    if (chosen) {
        c->bytes.fetch_sub(accounted_size(chosen->block));
        dropped = chosen->block;
        chosen->block = nullptr;
    }
    vn_os_mutex_unlock(c->slot_locks[set]);
    if (dropped) {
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
    c->lock = vn_os_mutex_create();
    size_t set_count = sets(c);
    size_t entries = set_count * ways(c);
    c->slot_locks =
        static_cast<vn_os_mutex**>(vn_calloc(set_count * sizeof(vn_os_mutex*), "vn_malloc"));
    vn_media_assert(c->slot_locks != nullptr, "cache->slot_locks");
    for (size_t i = 0; i < set_count; ++i) {
        c->slot_locks[i] = vn_os_mutex_create();
        vn_media_assert(c->slot_locks[i] != nullptr, "cache->slot_locks");
    }
    c->table = static_cast<Way*>(vn_calloc(entries * sizeof(Way), "vn_malloc"));
    vn_media_assert(c->table != nullptr, "cache->table");
    c->byte_limit = byte_limit;
    c->stale_age = stale_age_ms;
    c->name = name;
    c->marker = GENERIC_CACHE_MARKER_ALIVE;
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
        vn_os_mutex_destroy(c->slot_locks[i]);
    }
    vn_os_mutex_destroy(c->lock);
    vn_free(c->slot_locks);
    vn_free(c->table);
    c->marker = 0;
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
    b->marker = GENERIC_CACHE_BLOCK_MARKER_ALIVE;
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
    block->marker = GENERIC_CACHE_BLOCK_MARKER_DEAD;
    block->destroy(block->data);
    block->~vn_generic_cache_block();
    vn_free(block);
}

void vn_generic_cache_insert(vn_generic_cache* c, vn_generic_cache_block* block, uint32_t x) {
    check_cache(c);
    check_block(block);
    uint32_t set = x & (sets(c) - 1);
    uint32_t now = static_cast<uint32_t>(media_time_ms());
    vn_os_mutex_lock(c->slot_locks[set]);
    Way* lru = nullptr;
    for (uint32_t i = 0; i < ways(c); ++i) {
        Way* w = way_at(c, set, x, i);
        if (!w->block) {
            w->hash = x;
            w->last_use = now;
            w->block = vn_generic_cache_block_addref(block);
            c->bytes.fetch_add(accounted_size(block));
            vn_os_mutex_unlock(c->slot_locks[set]);
            return;
        }
        if (!lru || now - w->last_use > now - lru->last_use) {
            lru = w;
        }
        if (w->hash == x) {
            vn_generic_cache_block* held = vn_generic_cache_block_addref(w->block);
            vn_os_mutex_unlock(c->slot_locks[set]);
            bool equal = same_key(held, block->key, block->key_length);
            vn_generic_cache_block_release(held);
            if (equal) {
                return;
            }
            vn_os_mutex_lock(c->slot_locks[set]);
            // The set may have changed meanwhile: look at the way again.
            lru = nullptr;
            if (!w->block) {
                --i;
                continue;
            }
        }
    }
    if (!lru) {
        // Every way was rescanned after a compare; pick the oldest now.
        for (uint32_t i = 0; i < ways(c); ++i) {
            Way* w = way_at(c, set, x, i);
            if (!lru || now - w->last_use > now - lru->last_use) {
                lru = w;
            }
        }
    }
    vn_generic_cache_block* old = lru->block;
    lru->hash = x;
    lru->last_use = now;
    lru->block = vn_generic_cache_block_addref(block);
    c->bytes.fetch_add(accounted_size(block));
    if (old) {
        c->bytes.fetch_sub(accounted_size(old));
    }
    vn_os_mutex_unlock(c->slot_locks[set]);
    if (old) {
        vn_generic_cache_block_release(old);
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
    vn_os_mutex_lock(c->slot_locks[set]);
    for (uint32_t i = 0; i < ways(c); ++i) {
        Way* w = way_at(c, set, x, i);
        if (!w->block || w->hash != x) {
            continue;
        }
        vn_generic_cache_block* held = vn_generic_cache_block_addref(w->block);
        vn_os_mutex_unlock(c->slot_locks[set]);
        if (same_key(held, key, key_length)) {
            vn_os_mutex_lock(c->slot_locks[set]);
            if (w->block == held) {
                w->last_use = now;
            }
            vn_os_mutex_unlock(c->slot_locks[set]);
            return held;
        }
        vn_generic_cache_block_release(held);
        vn_os_mutex_lock(c->slot_locks[set]);
    }
    vn_os_mutex_unlock(c->slot_locks[set]);
    return nullptr;
}

uint64_t vn_generic_cache_bytes(vn_generic_cache* c) {
    check_cache(c);
    return c->bytes.load();
}
