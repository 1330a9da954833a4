// "Chunk BIO": a pair of in-memory BIOs that keeps datagram boundaries. A
// write to one end becomes one chunk queued for the other end; a read returns
// bytes of the head chunk only. Both ends may be used from different threads.
#pragma once

#include <openssl/bio.h>

namespace Ssl {

// Makes a connected pair; false when memory runs out. Each end is freed with
// BIO_free, in any order.
bool createChunkBioPair(BIO** first, BIO** second);

}  // namespace Ssl
