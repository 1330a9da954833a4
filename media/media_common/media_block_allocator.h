// Media block allocators: named pools that carve fixed-size blocks out of
// superblocks taken from an allocator provider. Each size class (1.5 x 2^k
// and 2^(k+1) bytes, alternating) keeps a list of its superblocks with free
// blocks; a block carries a 64-byte header with guard words checked on
// release, and a periodic trim returns superblocks that stayed wholly free
// for over 4 s. Damage (double release, wrong allocator, overrun into the
// next header) is fatal through vn_media_assert. Any thread: each thread
// keeps a few free blocks of the smaller classes for itself and exchanges
// them with the allocator in batches (a trim asks for them back).
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;
typedef struct media_block_allocator media_block_allocator;

#define MEDIA_BLOCK_HEADER_BYTES 64
#define MEDIA_BLOCK_CLASSES 63

// blocks_per_superblock 1..32 (fatal otherwise); name is kept, not copied;
// size_hint has no effect.
media_block_allocator* media_block_allocator_create(MemoryAllocatorProvider* provider,
                                                    const char* name, int blocks_per_superblock,
                                                    size_t size_hint);
// Gives every superblock back (blocks still in use are lost to their
// holders: destroy only an idle allocator).
void media_block_allocator_destroy(media_block_allocator* allocator);

// Never null: a provider failure is fatal. Lengths of 0x60000001 and more are
// outside the allocator's range (fatal).
void* media_block_alloc(media_block_allocator* allocator, size_t length);
void media_block_free(media_block_allocator* allocator, void* payload);   // null is fine
void media_block_check(media_block_allocator* allocator, void* payload);  // null is fine
// Releases a block whose first payload word is its allocator; null is fine.
void media_block_free_owned2(void* block);

// Periodic maintenance; runs at most every 2 s of the media counter.
void media_block_allocator_trim(media_block_allocator* allocator);
int media_block_allocator_blocks_in_use(media_block_allocator* allocator);
void media_block_allocator_get_bytes(media_block_allocator* allocator, uint64_t* current,
                                     uint64_t* peak);

// The process-wide default ("get_default_block_allocator", 4 blocks per
// superblock), made on first use from the media allocator.
media_block_allocator* get_default_block_allocator();
media_block_allocator* media_get_default_block_allocator();

// Size class of a request and the payload size of a class.
int media_block_size_class(size_t length);
size_t media_block_class_payload(int size_class);
