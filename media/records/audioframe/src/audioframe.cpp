/*
 * Creates, shares, converts and combines reference-counted sample blocks. Each frame is carved
 * from its context's block allocator by one helper and goes back through another once its last
 * reference is released; a slice is a header of its own that points into its parent's samples and
 * keeps the parent alive. Operations that change nothing hand back the same frame with one more
 * reference, so callers release the result either way and must not write to it unless they hold it
 * alone. Level and duration are computed on demand and remembered by flags, which code that alters
 * samples has to clear.
 */
#include "media/records/audioframe/audioframe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/records/audio_util/audio_util.h"

// Block layout: the header, then the samples, then the 16-bit guard word.
// Sizes are computed in 64 bits from the header size, never from a fixed
// slack.

namespace {

std::atomic<uint32_t> g_next_frame_id{0};

// Rounds the header up to a multiple of 16, so the samples start 16-byte aligned whenever the
// block does; a header of 120 bytes would take (120 + 15) & ~15 = 128.
size_t headerBytes() {
    return (sizeof(audioframe) + 15) & ~static_cast<size_t>(15);
}

void raisePeak(audioframe_context* context, int32_t in_use) {
    int32_t peak = context->peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends either when this value is stored or when
    // another thread has stored one at least as high.
    while (in_use > peak &&
           !context->peak.compare_exchange_weak(peak, in_use, std::memory_order_relaxed)) {
    }
}

// A block of header, sample_bytes and guard; null when too large.
audioframe* allocateFrame(audioframe_context* context, int type, uint64_t sample_bytes) {
    uint64_t total = headerBytes() + sample_bytes + sizeof(uint16_t);
    // The cap is 2^28 bytes for the whole block. The largest count, 2^24 samples, at 8 bytes each
    // takes 2^27 and still fits with header and guard.
    if (total > (1u << 28)) return nullptr;
    void* block = media_block_alloc(context->allocator, static_cast<size_t>(total));
    if (!block) return nullptr;
    // The empty parentheses zero every field not set below. Callers rely on it: parent is null for
    // a plain frame, and the metadata flags start clear.
    audioframe* frame = new (block) audioframe();
    frame->context = context;
    frame->sample_type = type;
    frame->data = static_cast<uint8_t*>(block) + headerBytes();
    // With sample_bytes 0, as for a slice, the guard sits directly behind the header, and it stays
    // there when the slice's data is pointed elsewhere.
    frame->guard = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(frame->data) + sample_bytes);
    *frame->guard = AUDIOFRAME_GUARD_WORD;
    frame->marker = AUDIOFRAME_MARKER_ALIVE;
    frame->reference_count.store(1, std::memory_order_relaxed);
    raisePeak(context, context->in_use.fetch_add(1, std::memory_order_relaxed) + 1);
    return frame;
}

void freeFrame(audioframe* frame) {
    // Every build reads the guard word here at least: an overrun of the
    // samples stops the program when the frame goes, if not before.
    if (!frame->guard || *frame->guard != AUDIOFRAME_GUARD_WORD)
        audioframe_validate_failed(frame, "free");
    // Read now, because the header is gone by the time the allocator is needed at the end.
    audioframe_context* context = frame->context;
    if (frame->parent) {
        vn_debugout_write("audioframe destroy parent", 0, 0, 0, 0);
        // This may free the parent too, and so on up a chain of slices of slices.
        audioframe_release(frame->parent);
    }
    context->in_use.fetch_sub(1, std::memory_order_relaxed);
    // The block goes back to its allocator, which keeps it: the freed marker
    // is what makes a stale pointer's next validate stop. The header's
    // lifetime ends below, so plain stores would be dropped as dead; these
    // go through volatile and stay.
    *static_cast<volatile int32_t*>(&frame->num_samples) = -1234;
    *static_cast<volatile uint32_t*>(&frame->marker) = AUDIOFRAME_MARKER_FREED;
    frame->~audioframe();
    media_block_free(context->allocator, frame);
}

// Count must not be negative: the cast would turn it into a huge size. audioframe_new therefore
// checks its range before calling this.
size_t sampleBytes(int type, int count) {
    return static_cast<size_t>(count) * static_cast<size_t>(audio_sample_bytes(type));
}

}  // namespace

// --- contexts ------------------------------------------------------------------

audioframe_context* audioframe_context_create(MemoryAllocatorProvider* provider, const char* tag) {
    bool owns = false;
    if (!provider) {
        memory_allocator_providers_initialise();
        provider = memory_allocator_provider_basic_create(16);
        owns = true;
    }
    // The context record and the sample blocks draw on the same provider, so the provider has to
    // outlive both.
    void* record = provider ? provider->alloc(sizeof(audioframe_context), tag) : nullptr;
    vn_media_assert(record != nullptr, "afc!=0");
    audioframe_context* context = new (record) audioframe_context();
    context->provider = provider;
    context->owns_provider = owns;
    context->allocator = media_block_allocator_create(provider, "audio frames", 32, 0);
    return context;
}

void audioframe_context_destroy(audioframe_context* context) {
    if (!context) return;
    // The order is the reverse of creation: the allocator goes first because it was made from the
    // provider, and the provider last. The two fields are copied out before the destructor runs
    // because the record holding them is about to be freed.
    media_block_allocator_destroy(context->allocator);
    MemoryAllocatorProvider* provider = context->provider;
    bool owns = context->owns_provider;
    context->~audioframe_context();
    provider->free(context);
    if (owns) memory_allocator_provider_destroy(provider);
}

audioframe_context* audioframe_default_context() {
    // A function-local static is initialised once even when several threads arrive together. It is
    // a plain pointer, so nothing is torn down at exit and frames may still be released late.
    static audioframe_context* context =
        audioframe_context_create(nullptr, "default audioframe context");
    return context;
}

void audioframe_context_trim(audioframe_context* context) {
    if (context) media_block_allocator_trim(context->allocator);
}

int32_t audioframe_context_in_use(audioframe_context* context) {
    return context ? context->in_use.load(std::memory_order_relaxed) : 0;
}

// --- making frames ---------------------------------------------------------------

audioframe* audioframe_new(audioframe_context* context, int type, int num_samples) {
    vn_media_assert(audio_sample_type_valid(type), "true==audio_sample_type_valid(type)");
    // Zero is a valid count and gives a frame with header and guard only. The range check also
    // keeps the size computation below from seeing a negative count.
    if (num_samples < 0 || num_samples > AUDIOFRAME_MAX_SAMPLES) return nullptr;
    if (!context) context = audioframe_default_context();
    audioframe* frame = allocateFrame(context, type, sampleBytes(type, num_samples));
    if (!frame) return nullptr;
    frame->num_samples = num_samples;
    frame->capacity = num_samples;
    return frame;
}

audioframe* audioframe_new_silence(audioframe_context* context, int type, int num_samples,
                                   uint32_t sample_rate) {
    audioframe* frame = audioframe_new(context, type, num_samples);
    if (!frame) return nullptr;
    memset(frame->data, 0, sampleBytes(type, num_samples));
    // Only the rate is set; energy and duration stay unmarked until audioframe_compute_metadata is
    // asked for them.
    frame->metadata.sample_rate = sample_rate;
    return frame;
}

audioframe* audioframe_new_from_float(audioframe_context* context, const float* samples, int n) {
    audioframe* frame = audioframe_new(context, AS_FLOAT, n);
    // With n of 0 the copy is skipped, so samples may then be null.
    if (frame && n > 0) memcpy(frame->data, samples, sampleBytes(AS_FLOAT, n));
    return frame;
}

audioframe* audioframe_new_from_s16(audioframe_context* context, const int16_t* samples, int n,
                                    int channels) {
    // Any channel count other than 1 is taken as stereo. n counts samples per channel, so stereo
    // input must hold n pairs.
    int type = channels == 1 ? AS_S16 : AS_S16_STEREO;
    audioframe* frame = audioframe_new(context, type, n);
    if (frame && n > 0) memcpy(frame->data, samples, sampleBytes(type, n));
    return frame;
}

audioframe* audioframe_clone(audioframe* frame) {
    if (!frame) return nullptr;
    audioframe_check(frame, "clone");
    audioframe* copy = audioframe_new(frame->context, frame->sample_type, frame->num_samples);
    if (!copy) return nullptr;
    // The whole metadata is taken over, including the shareable flag that audioframe_copy_metadata
    // clears. The samples are the copy's own even when frame is a slice, so a caller may write to
    // them.
    copy->metadata = frame->metadata;
    memcpy(copy->data, frame->data, sampleBytes(frame->sample_type, frame->num_samples));
    return copy;
}

audioframe* audioframe_slice(audioframe* frame, int offset, int count) {
    if (!frame) return nullptr;
    audioframe_check(frame, "slice");
    // Comparing with num_samples - count avoids the overflow that offset + count could have. In a
    // frame of 320, offset 160 with count 160 passes and offset 161 does not.
    if (offset < 0 || count < 0 || offset > frame->num_samples - count) return nullptr;
    audioframe* slice = allocateFrame(frame->context, frame->sample_type, 0);
    if (!slice) return nullptr;
    slice->data = audio_sample_pointer(frame->data, frame->sample_type, offset);
    slice->num_samples = count;
    slice->capacity = count;
    slice->metadata = frame->metadata;
    if (frame->num_samples > 0) {
        // The duration shrinks in proportion: 80 samples out of 320 lasting 20 ms give 5 ms. An
        // empty frame skips this, as it would divide by zero.
        slice->metadata.duration_ms =
            count * frame->metadata.duration_ms / static_cast<float>(frame->num_samples);
    }
    // Taken last, so the failure returns above have no reference to undo. Slicing a slice makes
    // that slice the parent, not the frame at the root.
    slice->parent = audioframe_addref(frame);
    return slice;
}

// --- references --------------------------------------------------------------------

audioframe* audioframe_addref(audioframe* frame) {
    if (!frame) return nullptr;
    audioframe_check(frame, "addref");
    // Relaxed order is enough here, since the caller already holds a reference and nothing is
    // published by taking another.
    int32_t before = frame->reference_count.fetch_add(1, std::memory_order_relaxed);
    if (before < 0) vn_media_fatal("bad audioframe reference count %d", before);
    return frame;
}

void audioframe_release(audioframe* frame) {
    if (!frame) return;
    audioframe_check(frame, "release");
    // A sole holder needs no read-modify-write: nobody else can take a
    // reference to a frame it does not hold. The count still drops to 0, so a
    // second release of the freed frame is caught by the check above.
    int32_t before = frame->reference_count.load(std::memory_order_acquire);
    if (before == 1) {
        frame->reference_count.store(0, std::memory_order_relaxed);
    } else {
        // The release half publishes this holder's writes to whoever frees the frame; the acquire
        // half serves the case where other holders let go after the load and this call turns out
        // to be the last.
        before = frame->reference_count.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (before <= 0) vn_media_fatal("bad audioframe packet reference count %d", before);
    // before is the count ahead of this release, so 1 means that no holder is left.
    if (before == 1) freeFrame(frame);
}

void audioframe_release_ref(audioframe** frame) {
    if (!frame || !*frame) return;
    audioframe_release(*frame);
    *frame = nullptr;
}

// The slow half of audioframe_validate: reports the damaged frame and stops.
void audioframe_validate_failed(const audioframe* frame, const char* name) {
    int32_t references = frame->reference_count.load(std::memory_order_relaxed);
    const audioframe_metadata& m = frame->metadata;
    // The distance is in 16-bit units, so an intact mono AS_S16 frame of 160 samples shows 160.
    // For a slice the two pointers lie in different blocks and the number says nothing about its
    // size.
    long diff = frame->guard ? static_cast<long>(reinterpret_cast<const uint16_t*>(frame->guard) -
                                                 static_cast<const uint16_t*>(frame->data))
                             : 0;
    // The guard word is read only while the marker is intact; otherwise the pointer to it may be
    // damaged as well, and 0 is reported.
    unsigned guard_word =
        (frame->marker == AUDIOFRAME_MARKER_ALIVE && frame->guard) ? *frame->guard : 0u;
    fprintf(stderr, "audioframe validate failed %s; %d %d %d %d %d t=%x ref=%d diff=%ld\n",
            name ? name : "", frame->num_samples, frame->capacity, m.sample_rate, m.rtp_clock_rate,
            m.fill, guard_word, references, diff);
    vn_debugout_write("audioframe validate failed", 0, 0, 0, 0);
    vn_debugout_write("vals", frame->marker, static_cast<uint32_t>(frame->num_samples),
                      static_cast<uint32_t>(references), 0);
    vn_debugout_write("meta", m.sample_rate, m.rtp_clock_rate, m.fill, 0);
    vn_media_fatal("audioframe validate failed %s", name ? name : "");
}

// --- metadata ----------------------------------------------------------------------

void audioframe_copy_metadata(const audioframe* from, audioframe* to) {
    to->metadata = from->metadata;
    to->metadata.flags &= ~AUDIOFRAME_METADATA_SHAREABLE;
}

void audioframe_compute_metadata(audioframe* frame, uint32_t request) {
    audioframe_check(frame, "compute metadata");
    audioframe_metadata& m = frame->metadata;
    // A value whose flag is set is kept as it is. That is why mixing, subtracting and scaling
    // clear the energy flag after they change samples.
    if ((request & AUDIOFRAME_COMPUTE_ENERGY) && !(m.flags & AUDIOFRAME_METADATA_ENERGY_SET)) {
        m.energy = audio_level(frame->data, frame->sample_type, frame->num_samples);
        m.flags |= AUDIOFRAME_METADATA_ENERGY_SET;
    }
    // 160 samples at 16000 Hz give 10 ms. Without a rate the flag stays clear, so a later call can
    // still fill in the duration once the rate is known.
    if ((request & AUDIOFRAME_COMPUTE_DURATION) && !(m.flags & AUDIOFRAME_METADATA_DURATION_SET) &&
        m.sample_rate != 0) {
        m.duration_ms =
            static_cast<float>(frame->num_samples) * 1000.0f / static_cast<float>(m.sample_rate);
        m.flags |= AUDIOFRAME_METADATA_DURATION_SET;
    }
}

uint32_t audioframe_next_id() {
    // fetch_add returns the old value, so the first id is 1. The counter wraps after 2^32 calls,
    // when 0 is handed out once.
    return g_next_frame_id.fetch_add(1) + 1;
}

// --- conversion and arithmetic ---------------------------------------------------

audioframe* audioframe_convert_type(audioframe* frame, int type) {
    if (!frame) return nullptr;
    audioframe_check(frame, "convert type");
    // No copy is made here, so the result may share its samples with frame; a caller that wants to
    // change them needs audioframe_clone.
    if (frame->sample_type == type) return audioframe_addref(frame);
    audioframe* converted = audioframe_new(frame->context, type, frame->num_samples);
    if (!converted) return nullptr;
    converted->metadata = frame->metadata;
    audio_convert_samples(frame->data, frame->sample_type, converted->data, type,
                          frame->num_samples);
    return converted;
}

audioframe* audioframe_convert_float_to_s16(audioframe* frame, int type, float start_gain,
                                            float end_gain) {
    // Unlike audioframe_convert_type, this needs a frame that is not null, and mismatched types
    // stop at the asserts instead of giving null.
    audioframe_check(frame, "convert float to s16");
    vn_media_assert(audio_sample_is_float_type(frame->sample_type),
                    "audio_sample_is_float_type(frame->sample_type)");
    vn_media_assert(audio_sample_is_s16_type(type), "audio_sample_is_s16_type(type)");
    vn_media_assert(
        audio_sample_num_channels(type) == audio_sample_num_channels(frame->sample_type),
        "audio_sample_num_channels(type)==audio_sample_num_channels(frame->sample_type)");
    audioframe* converted = audioframe_new(frame->context, type, frame->num_samples);
    if (!converted) return nullptr;
    converted->metadata = frame->metadata;
    audio_float_to_s16_ramp(
        static_cast<const float*>(frame->data), static_cast<int16_t*>(converted->data),
        frame->num_samples * audio_sample_num_channels(type), start_gain, end_gain);
    return converted;
}

void audioframe_copy_samples(const audioframe* from, int from_offset, audioframe* to, int to_offset,
                             int count) {
    audioframe_check(from, "copy samples from");
    audioframe_check(to, "copy samples to");
    // The count is checked for its sign here, and the destination check below relies on that. The
    // two frames may differ in type, as the copy converts.
    vn_media_assert(from_offset >= 0 && count >= 0 && from_offset <= from->num_samples - count,
                    "copy samples source range");
    vn_media_assert(to_offset >= 0 && to_offset <= to->num_samples - count,
                    "copy samples destination range");
    audio_convert_samples(
        audio_sample_pointer(from->data, from->sample_type, from_offset), from->sample_type,
        audio_sample_pointer(to->data, to->sample_type, to_offset), to->sample_type, count);
}

namespace {

// The joined frame's metadata: first's, with the origin (RTP and capture
// times, decoder flags) of second, the lesser fill, the summed duration and
// the duration-weighted energy.
void concatMetadata(const audioframe_metadata& a, const audioframe_metadata& b,
                    audioframe_metadata* out) {
    *out = a;
    out->rtp_clock_rate = b.rtp_clock_rate;
    out->rtp_timestamp = b.rtp_timestamp;
    out->capture_time = b.capture_time;
    out->reference_rtp_timestamp = b.reference_rtp_timestamp;
    const uint32_t from_second = AUDIOFRAME_METADATA_DECODER_A | AUDIOFRAME_METADATA_DECODER_B |
                                 AUDIOFRAME_METADATA_CAPTURE_TIME;
    // The decoder and capture-time flags come from b alone, and activity counts as known only if
    // both say so; the other flags are a's. For a.flags 0x0B and b.flags 0x48 the result is 0x03 |
    // 0x40 | 0x08 = 0x4B.
    out->flags = (a.flags & ~(from_second | AUDIOFRAME_METADATA_ACTIVITY_KNOWN)) |
                 (b.flags & from_second) | (a.flags & b.flags & AUDIOFRAME_METADATA_ACTIVITY_KNOWN);
    // Real audio has the lowest value, so a join with one real part counts as real.
    out->fill = a.fill < b.fill ? a.fill : b.fill;
    out->duration_ms = a.duration_ms + b.duration_ms;
    // 10 ms at energy 40 and 30 ms at energy 20 give (400 + 600) / 40 = 25. With no duration there
    // is nothing to weight by, and a's energy stands.
    out->energy = out->duration_ms > 0.0f
                      ? (a.energy * a.duration_ms + b.energy * b.duration_ms) / out->duration_ms
                      : a.energy;
}

}  // namespace

audioframe* audioframe_concat(audioframe* first, audioframe* second) {
    // With both null the result is null, because audioframe_addref passes null through.
    if (!first) return audioframe_addref(second);
    if (!second) return audioframe_addref(first);
    audioframe_check(first, "concat first");
    audioframe_check(second, "concat second");
    if (first->metadata.sample_rate != second->metadata.sample_rate ||
        first->sample_type != second->sample_type) {
        return audioframe_addref(second);
    }
    // The joined metadata is built from both energies and durations, so they have to be present
    // first. This fills them in on the input frames themselves.
    audioframe_compute_metadata(first, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    audioframe_compute_metadata(second, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    int64_t total = static_cast<int64_t>(first->num_samples) + second->num_samples;
    if (total > AUDIOFRAME_MAX_SAMPLES) return nullptr;
    audioframe* joined =
        audioframe_new(first->context, first->sample_type, static_cast<int>(total));
    if (!joined) return nullptr;
    concatMetadata(first->metadata, second->metadata, &joined->metadata);
    size_t first_bytes = sampleBytes(first->sample_type, first->num_samples);
    memcpy(joined->data, first->data, first_bytes);
    // Joining by plain byte copy works because the types were found equal above; second starts
    // right where first's bytes end.
    memcpy(static_cast<uint8_t*>(joined->data) + first_bytes, second->data,
           sampleBytes(second->sample_type, second->num_samples));
    return joined;
}

void audioframe_mix_into(audioframe* mix_frame, audioframe* frame) {
    if (!mix_frame || !frame) return;
    audioframe_check(mix_frame, "mix into");
    audioframe_check(frame, "mix from");
    vn_media_assert(frame->num_samples == mix_frame->num_samples,
                    "frame->num_samples==mix_frame->num_samples");
    vn_media_assert(frame->metadata.sample_rate == mix_frame->metadata.sample_rate,
                    "frame->metadata.sample_rate==mix_frame->metadata.sample_rate");
    vn_media_assert(frame->sample_type == mix_frame->sample_type,
                    "frame->sample_type==mix_frame->sample_type");
    vn_media_assert(mix_frame->sample_type == AS_FLOAT, "mix_frame->sample_type==AS_FLOAT");
    audio_add(mix_frame->data, AS_FLOAT, frame->data, frame->sample_type, frame->num_samples);
    // The stored energy described the samples before the sum. The duration stays valid because
    // length and rate have not changed.
    mix_frame->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
}

audioframe* audioframe_subtract(audioframe* a, audioframe* b) {
    if (!b) return audioframe_addref(a);
    audioframe_check(b, "subtract b");
    // A missing a counts as silence of b's size, type and rate, so b is subtracted from zero.
    audioframe* base = a ? audioframe_addref(a)
                         : audioframe_new_silence(b->context, b->sample_type, b->num_samples,
                                                  b->metadata.sample_rate);
    if (!base) return nullptr;
    // Frames of different length are not subtracted: the caller gets a back unchanged, with the
    // reference just taken.
    if (base->num_samples != b->num_samples) return base;
    vn_media_assert(b->metadata.sample_rate == base->metadata.sample_rate,
                    "frame->metadata.sample_rate==frame1->metadata.sample_rate");
    audioframe* converted = audioframe_convert_type(b, base->sample_type);
    // base may be the caller's own frame a, so the subtraction runs on a clone and leaves a
    // untouched.
    audioframe* result = converted ? audioframe_clone(base) : nullptr;
    if (result) {
        vn_media_assert(converted->sample_type == result->sample_type,
                        "frame->sample_type==frame1->sample_type");
        audio_subtract(result->data, converted->data, result->sample_type, result->num_samples);
        result->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    }
    // Both releases run on failure too: converted may be null, which audioframe_release accepts,
    // and result is then null as well.
    audioframe_release(converted);
    audioframe_release(base);
    return result;
}

audioframe* audioframe_apply_gain(audioframe* frame, float gain) {
    if (!frame) return nullptr;
    // Only a gain of exactly 1 takes this path; 0.999 already makes a clone.
    if (gain == 1.0f) return audioframe_addref(frame);
    audioframe* scaled = audioframe_clone(frame);
    if (!scaled) return nullptr;
    audio_scale(scaled->data, scaled->sample_type, scaled->num_samples, gain);
    // The clone brought along the energy of the unscaled samples, so it has to be measured again.
    scaled->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    return scaled;
}
