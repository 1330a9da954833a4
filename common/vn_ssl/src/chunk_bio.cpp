/*
 * Implements an OpenSSL BIO method whose two ends exchange datagrams through a pair of in-memory
 * queues. A write appends one chunk to the other end's queue, and a read consumes the front chunk
 * of its own. OpenSSL creates each end unconnected; createChunkBioPair then gives both the same
 * PairState and opposite sides. One mutex guards the queues and counters, and the shared state
 * lives until the second end is destroyed.
 */
#include "common/vn_ssl/src/chunk_bio.h"

#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/thread_annotations.h"

#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace Ssl {

namespace {

// Datagram kind with the number of OpenSSL's own pair BIO.
constexpr int kChunkBioType = 19 | BIO_TYPE_SOURCE_SINK;
constexpr long kFallbackMtu = 548;

struct Chunk {
    // Bytes of data already read; the chunk leaves the queue once this reaches data.size().
    std::vector<unsigned char> data;
    size_t offset = 0;
};

// Shared by both ends; each end reads queue[side] and writes queue[1 - side].
// Lock order: a DTLS endpoint's OpenSSL calls write and read here while the
// endpoint holds "retransmitSetMutex", so "mutex" is taken after it and held
// only for queue work, never across a call out.
struct PairState {
    PairState() = default;
    PairState(const PairState&) = delete;
    PairState& operator=(const PairState&) = delete;
    VnNamedMutex mutex{"mutex"};
    std::deque<Chunk> queue[2] VN_GUARDED_BY(mutex);
    // Unread bytes per queue, so a partly read chunk counts only with its rest. Every change to
    // queue must keep this in step, since the write limit relies on it.
    size_t queuedBytes[2] VN_GUARDED_BY(mutex) = {0, 0};
    // Indexed by the receiving side, like queue; a reset leaves it alone.
    size_t dropped[2] VN_GUARDED_BY(mutex) = {0, 0};
};

struct EndState {
    std::shared_ptr<PairState> pair;
    int side = 0;
};

EndState* endOf(BIO* bio) {
    return static_cast<EndState*>(BIO_get_data(bio));
}

int chunkWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    EndState* end = endOf(bio);
    if (!end || !end->pair || length < 0 || (length > 0 && !data)) return -1;
    // An exception must not unwind through OpenSSL's C frames, so running out of memory becomes a
    // failed write.
    try {
        PairState& pair = *end->pair;
        const int to = 1 - end->side;
        VnNamedMutexLock hold(pair.mutex);
        // With 1048000 bytes queued, a write of 576 still fits the limit of 1048576, while one of
        // 577 is dropped.
        if (pair.queue[to].size() >= kChunkBioMaxChunks ||
            pair.queuedBytes[to] + static_cast<size_t>(length) > kChunkBioMaxBytes) {
            ++pair.dropped[to];
            return length;
        }
        Chunk chunk;
        chunk.data.assign(data, data + length);
        pair.queue[to].push_back(std::move(chunk));
        // Counted only after push_back, so an allocation that throws leaves the count matching the
        // queue.
        pair.queuedBytes[to] += static_cast<size_t>(length);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return length;
}

int chunkPuts(BIO* bio, const char* text) {
    size_t length = 0;
    while (text && text[length]) ++length;
    return chunkWrite(bio, text, static_cast<int>(length));
}

int chunkRead(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    EndState* end = endOf(bio);
    if (!end || !end->pair || !buffer || size <= 0) return 0;
    VnNamedMutexLock hold(end->pair->mutex);
    std::deque<Chunk>& queue = end->pair->queue[end->side];
    if (queue.empty()) {
        // The retry flag tells "nothing yet" from end of data; through it SSL_get_error can report
        // SSL_ERROR_WANT_READ.
        BIO_set_retry_read(bio);
        return 0;
    }
    Chunk& head = queue.front();
    const size_t left = head.data.size() - head.offset;
    // Never reaches into the next chunk: a 100-byte chunk read with a 60-byte buffer gives 60,
    // then 40, and is then removed.
    const size_t copy = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    std::copy(head.data.begin() + static_cast<long>(head.offset),
              head.data.begin() + static_cast<long>(head.offset + copy), buffer);
    head.offset += copy;
    end->pair->queuedBytes[end->side] -= copy;
    if (head.offset == head.data.size()) queue.pop_front();
    return static_cast<int>(copy);
}

long chunkCtrl(BIO* bio, int command, long, void*) {
    EndState* end = endOf(bio);
    switch (command) {
        // Discards only what waits for this end; chunks it wrote stay readable at the other.
        case BIO_CTRL_RESET:
            if (end && end->pair) {
                VnNamedMutexLock hold(end->pair->mutex);
                end->pair->queue[end->side].clear();
                end->pair->queuedBytes[end->side] = 0;
            }
            return 1;
        case BIO_CTRL_FLUSH:
            // Writes are delivered at once; nothing waits. Received chunks stay.
            return 1;
        // Accepted without effect, as a read here never waits.
        case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
            return 1;
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
            return kFallbackMtu;
        default:
            return 0;
    }
}

// The new end has no pair yet: until it is connected, writes fail and reads return 0.
int chunkCreate(BIO* bio) {
    EndState* end = new (std::nothrow) EndState;
    if (!end) return 0;
    BIO_set_data(bio, end);
    BIO_set_init(bio, 1);
    return 1;
}

int chunkDestroy(BIO* bio) {
    EndState* end = endOf(bio);
    if (end && end->pair) {
        // The lock must be released before end is deleted, because dropping the last reference to
        // the pair destroys the mutex too.
        VnNamedMutexLock hold(end->pair->mutex);
        end->pair->queue[end->side].clear();
        end->pair->queuedBytes[end->side] = 0;
    }
    delete end;
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// If BIO_meth_new fails, the null result is kept as well, and each later createChunkBioPair
// returns false.
BIO_METHOD* chunkMethod() {
    // Made once, kept for the life of the process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(kChunkBioType, "Chunk BIO");
        if (m) {
            BIO_meth_set_write(m, chunkWrite);
            BIO_meth_set_read(m, chunkRead);
            BIO_meth_set_puts(m, chunkPuts);
            BIO_meth_set_ctrl(m, chunkCtrl);
            BIO_meth_set_create(m, chunkCreate);
            BIO_meth_set_destroy(m, chunkDestroy);
        }
        return m;
    }();
    return method;
}

}  // namespace

bool createChunkBioPair(BIO** first, BIO** second) {
    if (!first || !second || !chunkMethod()) return false;
    std::shared_ptr<PairState> pair;
    try {
        pair = std::make_shared<PairState>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pair->mutex.handle()) return false;
    BIO* a = BIO_new(chunkMethod());
    BIO* b = BIO_new(chunkMethod());
    if (!a || !b) {
        // BIO_free accepts null, so this covers either end missing; an end without a pair is
        // destroyed without locking.
        BIO_free(a);
        BIO_free(b);
        return false;
    }
    endOf(a)->pair = pair;
    // The sides must differ, since 1 - side selects the queue a write goes to.
    endOf(a)->side = 0;
    endOf(b)->pair = pair;
    endOf(b)->side = 1;
    *first = a;
    *second = b;
    return true;
}

size_t chunkBioQueued(BIO* bio) {
    EndState* end = bio ? endOf(bio) : nullptr;
    if (!end || !end->pair) return 0;
    VnNamedMutexLock hold(end->pair->mutex);
    return end->pair->queue[end->side].size();
}

size_t chunkBioDropped(BIO* bio) {
    EndState* end = bio ? endOf(bio) : nullptr;
    if (!end || !end->pair) return 0;
    VnNamedMutexLock hold(end->pair->mutex);
    return end->pair->dropped[end->side];
}

}  // namespace Ssl
