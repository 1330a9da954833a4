// A set-associative cache of reference-counted data blocks under a
// caller-computed 32-bit hash and a caller-defined key (rendered text
// bitmaps of the compose code). The hash picks a set of 2^ways_log ways; the
// least recently used way is replaced; lookups age stale entries out in the
// background. Each set has its own lock and no lock is held while keys are
// compared or blocks destroyed. Blocks handed out stay valid until their
// holder releases them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct vn_generic_cache vn_generic_cache;
typedef struct vn_generic_cache_block vn_generic_cache_block;
typedef void (*vn_generic_cache_destroy_function)(void* data);

#define GENERIC_CACHE_MARKER_ALIVE 0x3630896Eu
#define GENERIC_CACHE_BLOCK_MARKER_ALIVE 0x34568955u
#define GENERIC_CACHE_BLOCK_MARKER_DEAD 0xDEAD1234u

// slots_log 0..10, ways_log 0..4 and a name (kept) are required (fatal
// otherwise).
vn_generic_cache* vn_generic_cache_create(const char* name, int slots_log, int ways_log,
                                          uint64_t byte_limit, uint32_t stale_age_ms);
// Drops the cache's references and frees it; blocks still held elsewhere stay
// valid until released. Null is fine.
void vn_generic_cache_destroy(vn_generic_cache* cache);

// Copies key and data; one reference for the caller. The callback receives
// the copied data when the last reference goes. extra_size counts bytes the
// data owns elsewhere against the byte limit.
vn_generic_cache_block* vn_generic_cache_block_create(const void* key, int key_length,
                                                      const void* data, int data_length,
                                                      vn_generic_cache_destroy_function destroy,
                                                      uint32_t extra_size);
void* vn_generic_cache_block_data(vn_generic_cache_block* block);
int vn_generic_cache_block_data_length(const vn_generic_cache_block* block);
vn_generic_cache_block* vn_generic_cache_block_addref(vn_generic_cache_block* block);
void vn_generic_cache_block_release(vn_generic_cache_block* block);

// The cache takes its own reference; an equal key under the same hash keeps
// the block already cached.
void vn_generic_cache_insert(vn_generic_cache* cache, vn_generic_cache_block* block, uint32_t hash);
// A block with a reference for the caller, or null.
vn_generic_cache_block* vn_generic_cache_lookup(vn_generic_cache* cache, uint32_t hash,
                                                const void* key, int key_length);
uint64_t vn_generic_cache_bytes(vn_generic_cache* cache);
