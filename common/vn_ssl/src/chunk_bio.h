// "Chunk BIO": a pair of in-memory BIOs that keeps datagram boundaries. A
// write to one end becomes one chunk queued for the other end; a read returns
// bytes of the head chunk only. Both ends may be used from different threads.
// Each direction queues at most kChunkBioMaxChunks chunks and
// kChunkBioMaxBytes bytes; a write beyond either is dropped like a lost
// datagram (it reports success, so OpenSSL's retransmission covers it).
#pragma once

#include <openssl/bio.h>

#include <cstddef>

namespace Ssl {

constexpr size_t kChunkBioMaxChunks = 256;
constexpr size_t kChunkBioMaxBytes = 1 << 20;

// Makes a connected pair; false when memory runs out. Each end is freed with
// BIO_free, in any order.
bool createChunkBioPair(BIO** first, BIO** second);

// Chunks waiting to be read at this end, and writes dropped towards it.
size_t chunkBioQueued(BIO* end);
size_t chunkBioDropped(BIO* end);

}  // namespace Ssl
