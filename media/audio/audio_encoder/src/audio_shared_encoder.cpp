/*
 * Lets many encoders use one encoding of the same frame. A caller's first request finds or makes
 * an entry in a fixed table of buckets, and the caller keeps it as a handle; later requests go
 * straight to the entry, which looks the frame up by address in its cache and runs the codec on a
 * miss. Reference counts change under the registry lock, codec and cache under the entry's lock.
 * Where it cannot serve, it returns 0 and the caller encodes by itself.
 */
#include "media/audio/audio_encoder/audio_shared_encoder.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// One cached encoding: the frame it was made from (a reference held) and
// its payload.
struct CachedEncoding {
    // Null in an empty slot, which cannot match because null frames are turned away before the
    // search.
    audioframe* source = nullptr;
    std::vector<uint8_t> payload;
};

// One entry per bucket, without chains: a different key that lands on a taken bucket gets no
// entry.
struct Registry {
    VnStdMutex lock;
    std::array<audio_shared_encoder*, AUDIO_SHARED_ENCODER_BUCKETS> buckets
        VN_GUARDED_BY(lock) = {};
};

Registry& registry() {
    // Never destroyed, so an encoder released late during process exit still finds a valid lock.
    static Registry* r = new Registry();  // lives until the process ends
    return *r;
}

}  // namespace

struct audio_shared_encoder {
    audio_codec_type codec_type = {};  // name points at name_text
    std::string name_text;
    uint32_t source_id = 0;
    uint32_t key = 0;
    int reference_count = 0;  // guarded by the registry lock
    int bucket = 0;
    VnStdMutex lock VN_ACQUIRED_AFTER(registry().lock);
    void* codec VN_GUARDED_BY(lock) = nullptr;
    // Set before the entry can be found by others and not changed afterwards, so it needs no
    // guard.
    const audio_codec_module* module = nullptr;
    CachedEncoding cache[AUDIO_SHARED_ENCODER_CACHE] VN_GUARDED_BY(lock);  // newest first
};

namespace {

std::atomic<bool> g_enabled{false};
std::atomic<uint64_t> g_encodings{0};

uint32_t keyOf(const audio_codec_type& type, uint32_t source_id) {
    return static_cast<uint32_t>(audio_codec_type_hash(type)) ^
           media_hash(&source_id, sizeof source_id);
}

// Called once the entry has left its bucket and its last reference is gone. The lock must be let
// go before the delete, since the mutex is a member of the entry.
void freeEntry(audio_shared_encoder* e) {
    {
        VnStdLock hold(e->lock);
        for (CachedEncoding& c : e->cache) audioframe_release_ref(&c.source);
        if (e->codec && e->module) e->module->destroy(e->codec);
        e->codec = nullptr;
    }
    delete e;
}

audio_shared_encoder* makeEntry(const audio_codec_type& type, uint32_t source_id, uint32_t key) {
    audio_shared_encoder* e = new (std::nothrow) audio_shared_encoder();
    if (!e) return nullptr;
    e->codec_type = type;
    e->name_text = type.name ? type.name : "";
    e->codec_type.name = e->name_text.c_str();
    e->source_id = source_id;
    e->key = key;
    // The low 12 bits of the key; the mask works because the number of buckets is a power of two.
    e->bucket = static_cast<int>(key & (AUDIO_SHARED_ENCODER_BUCKETS - 1));
    VnStdLock hold(e->lock);
    e->codec = audio_codec_create_encoder(&e->codec_type, &e->module, "shared");
    if (!e->codec) {
        delete e;
        return nullptr;
    }
    return e;
}

// Under the entry's lock: the cached payload of frame, or a new encoding.
int encodeLocked(audio_shared_encoder* e, audioframe* frame, uint8_t* output, int capacity)
    VN_REQUIRES(e->lock) {
    for (CachedEncoding& c : e->cache) {
        if (c.source != frame) continue;
        // A payload too long for this caller is refused, not cut, since part of an encoding is of
        // no use.
        if (static_cast<int>(c.payload.size()) > capacity) return 0;
        memcpy(output, c.payload.data(), c.payload.size());
        return static_cast<int>(c.payload.size());
    }
    if (!e->codec || !e->module || !e->module->process || capacity <= 0) return 0;
    std::vector<uint8_t> payload(static_cast<size_t>(capacity));
    int used = 0;
    int written = 0;
    e->module->process(e->codec, static_cast<const uint8_t*>(frame->data), frame->num_samples * 2,
                       &used, payload.data(), capacity, &written);
    // Counts codec runs, including those that give no usable payload.
    g_encodings++;
    if (written <= 0 || written > capacity) return 0;
    payload.resize(static_cast<size_t>(written));
    CachedEncoding& oldest = e->cache[AUDIO_SHARED_ENCODER_CACHE - 1];
    // The shift below overwrites this raw pointer, so its reference has to be dropped first.
    audioframe_release_ref(&oldest.source);
    for (int i = AUDIO_SHARED_ENCODER_CACHE - 1; i > 0; --i)
        e->cache[i] = std::move(e->cache[i - 1]);
    // Overwritten without a release: the shift has moved the old pointer, and its reference, to
    // slot 1.
    e->cache[0].source = audioframe_addref(frame);
    e->cache[0].payload = std::move(payload);
    memcpy(output, e->cache[0].payload.data(), static_cast<size_t>(written));
    return written;
}

}  // namespace

// Switching off keeps existing entries; they live until their encoders release them.
void audio_shared_encoder_set_enabled(bool on) {
    g_enabled = on;
}

bool audio_shared_encoder_enabled() {
    return g_enabled;
}

audio_shared_encoder* audio_shared_encoder_acquire(const audio_codec_type* codec_type,
                                                   uint32_t source_id) {
    if (!codec_type) return nullptr;
    uint32_t key = keyOf(*codec_type, source_id);
    Registry& r = registry();
    // Held while the codec is created too, so two threads asking for the same key cannot both make
    // an entry.
    VnStdLock hold(r.lock);
    audio_shared_encoder*& slot = r.buckets[key & (AUDIO_SHARED_ENCODER_BUCKETS - 1)];
    if (!slot) {
        slot = makeEntry(*codec_type, source_id, key);
        if (slot) slot->reference_count = 1;
        return slot;
    }
    // Different settings can hash to the same key, so source and settings are compared as well.
    if (slot->key != key || slot->source_id != source_id ||
        !audio_codec_type_equal(slot->codec_type, *codec_type)) {
        return nullptr;  // a collision: no sharing for this encoder
    }
    ++slot->reference_count;
    return slot;
}

void audio_shared_encoder_release(audio_shared_encoder* e) {
    if (!e) return;
    Registry& r = registry();
    {
        VnStdLock hold(r.lock);
        vn_media_assert(e->reference_count > 0, "se->reference_count>0");
        if (--e->reference_count > 0) return;
        // Cleared under the same lock that took the count to 0, so no acquire can find the entry
        // any more and it can be freed outside the lock.
        r.buckets[static_cast<size_t>(e->bucket)] = nullptr;
    }
    freeEntry(e);
}

int audio_shared_encoder_encode(audio_shared_encoder** handle, const audio_codec_type* codec_type,
                                uint32_t source_id, audioframe* frame, int* input_used,
                                uint8_t* output, int output_capacity) {
    if (!g_enabled || !handle || !frame || !output || frame->sample_type != AS_S16) return 0;
    if (!*handle) {
        *handle = audio_shared_encoder_acquire(codec_type, source_id);
        if (!*handle) return 0;
    }
    audio_shared_encoder* e = *handle;
    // The encoder now hears another mixer output. This frame is not served; the next call acquires
    // an entry for the new source.
    if (e->source_id != source_id) {
        audio_shared_encoder_release(e);
        *handle = nullptr;
        return 0;
    }
    int length;
    {
        // Held during the encoding: others asking for the same frame wait here and then find it in
        // the cache.
        VnStdLock hold(e->lock);
        length = encodeLocked(e, frame, output, output_capacity);
    }
    if (length > 0 && input_used) *input_used = frame->num_samples * 2;
    return length;
}

int audio_shared_encoder_count() {
    Registry& r = registry();
    VnStdLock hold(r.lock);
    int count = 0;
    for (audio_shared_encoder* e : r.buckets) count += e ? 1 : 0;
    return count;
}

uint64_t audio_shared_encoder_encodings() {
    return g_encodings;
}
