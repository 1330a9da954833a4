/*
 * Turns audio pushed into a resampler stage into RTP packets on a builder that the caller owns.
 * The stage feeds a fifo; each process call takes packet-sized frames from it, encodes them and
 * ends one audio packet per frame. Nothing is sent until configure has found a codec and set the
 * packet size. Shareable frames are first offered to the process-wide shared encoder, with the own
 * codec as the fallback. Telephone events leave on the same builder just before an audio packet,
 * while in-band tones are mixed into the samples. The encoder's fields have no lock, so calls on
 * one encoder must not overlap.
 */
#include "media/audio/audio_encoder/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "media/audio/audio_encoder/audio_shared_encoder.h"
#include "media/audio/audiofifo/audiofifo.h"
#include "media/audio/dtmf/dtmf_generate.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/resampler/vn_resampler.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"

namespace {

const float FIFO_MS = 120.0f;
// RTP payload types have seven bits, so 255 cannot be a real one; it means that telephone events
// are off.
const uint8_t NO_PAYLOAD_TYPE = 255;
const int MAX_DIGITS = 64;

// In-band tones queued for the outgoing audio.
struct InBandQueue {
    // Not null-terminated: 64 digits fill the array, and count alone tells how many are valid.
    char digits[MAX_DIGITS] = {};
    // Zero means idle; the other fields are then left over from the last sequence.
    int count = 0;
    int character_duration_ms = 0;
    int character_gap_ms = 0;
    int64_t generated = 0;  // samples of this sequence already generated
    int frequency_modifier = 1000;
};

}  // namespace

struct audio_encoder {
    media_block_allocator* allocator = nullptr;  // not owned
    audioframe_context* afc = nullptr;           // not owned
    rtp_packet_builder* builder = nullptr;       // the caller's; outlives the encoder
    const audio_clock* clock = nullptr;          // null: the default
    audio_codec_type codec_type = {};            // name points at codec_name
    // Owns the text behind codec_type.name. Assigning to it can move the text, so the pointer must
    // be set again afterwards, as configure does.
    std::string codec_name;
    const audio_codec_module* module = nullptr;
    void* codec = nullptr;                   // owned through module->destroy
    audio_shared_encoder* shared = nullptr;  // one reference held
    vn_resampler* stage = nullptr;           // owned: "enc"
    audiofifo* fifo = nullptr;               // owned
    uint32_t samples_per_packet = 0;
    uint32_t packet_ms = 0;
    uint32_t packet_loss_hint = 0;
    // Decided in configure, so a change of activity_byte_enabled takes effect at the next
    // configure; the override fields act on the next packet.
    bool tip_mode = false;
    bool activity_byte_enabled = true;
    bool activity_override_set = false;
    uint8_t activity_override = 0;
    // Follows the energy down at once but up by one percent of the distance per packet.
    float noise_floor = 0;
    uint32_t rtp_clock_rate = 0;
    uint32_t sample_rate = 0;
    // The timestamp of the next audio packet; it also moves on when a packet got no payload.
    uint32_t rtp_timestamp = 0;
    uint64_t capture_time = 0;
    // Shared encodings in a row; a miss sets it back to 0, which makes the own codec encode that
    // same frame.
    uint32_t shared_success_count = 0;
    int rfc6464_id = 0;
    InBandQueue in_band;
    uint8_t rfc2833_payload_type = NO_PAYLOAD_TYPE;
    uint32_t rfc2833_clock = 8000;
    uint32_t event_timestamp = 0;
    rfc2833_sender events = {};
    // In samples, not bytes.
    int32_t input_not_used = 0;
    int32_t wrong_rate_frames = 0;
    float min_energy = 0.0f;
    float max_energy = -100.0f;
    uint64_t last_noisy_ms = 0;
    char name[64] = {};
};

namespace {

// Also gives up the shared entry, because that belongs to the same codec settings. The module is
// cleared after its destroy call, which needs it, and with both pointers null
// audio_encoder_process does nothing.
void destroyCodec(audio_encoder* e) {
    media_trace_printf("audio encoder:destroy codec\n");
    if (e->codec && e->module) e->module->destroy(e->codec);
    e->codec = nullptr;
    e->module = nullptr;
    audio_shared_encoder_release(e->shared);
    e->shared = nullptr;
    media_trace_printf("audio encoder:destroy codec ok\n");
}

// Reaches this encoder's own codec, not the shared one, which serves other listeners too. Without
// a codec or a control hook it does nothing.
void tellCodec(audio_encoder* e, audio_codec_control& control) {
    if (e->codec && e->module && e->module->control) e->module->control(e->codec, &control);
}

// The RFC 6464 element: the level in -dBov (one level unit is two
// decibels), 127 for a frame marked silent; no voice-activity bit.
void setAudioLevel(audio_encoder* e, const audioframe* frame) {
    if (e->rfc6464_id == 0) return;
    const audioframe_metadata& m = frame->metadata;
    if (!(m.flags & AUDIOFRAME_METADATA_ENERGY_SET)) return;
    // Truncated before doubling, so -20.7 gives 20 and then level 40; -70 gives 140, cut to 127,
    // and an energy above zero ends at 0. Staying within 127 keeps the top bit, the voice-activity
    // flag, clear.
    float level = 2.0f * std::trunc(-m.energy);
    uint8_t byte = static_cast<uint8_t>(std::min(std::max(level, 0.0f), 127.0f));
    // The silent flag counts only together with the flag that says activity is known.
    if ((m.flags & AUDIOFRAME_METADATA_ACTIVITY_KNOWN) && (m.flags & AUDIOFRAME_METADATA_SILENT))
        byte = 127;
    rtp_packet_builder_set_header_extension(e->builder, e->rfc6464_id, &byte, 1);
}

uint8_t activityByte(audio_encoder* e, const audioframe* frame) {
    if (!e->tip_mode) return 0;
    float energy = frame->metadata.energy;
    // With the floor at -60 and an energy of -30 the floor rises to -59.7, the difference is 29.7
    // and the byte 94. A quieter frame becomes the floor itself, which gives a difference of 0 and
    // the byte 0.
    if (e->noise_floor > energy) {
        e->noise_floor = energy;
    } else {
        e->noise_floor = e->noise_floor * 0.99f + energy * 0.01f;
    }
    // Checked after the floor was updated, so the floor keeps following the audio and is current
    // when the override ends.
    if (e->activity_override_set) return e->activity_override;
    return audio_encoder_activity_byte(energy - e->noise_floor);
}

// One telephone-event packet of the RFC 2833 queue, when one is due.
void sendEvent(audio_encoder* e) {
    if (e->rfc2833_payload_type == NO_PAYLOAD_TYPE || !rfc2833_sender_active(&e->events)) return;
    uint8_t payload[RFC2833_PAYLOAD_BYTES];
    bool first = false;
    int length = rfc2833_sender_next(&e->events, payload, &first);
    // Frozen at the first packet: RFC 4733 has the packets of one event carry its start time,
    // while rtp_timestamp moves on with the audio.
    if (first) e->event_timestamp = e->rtp_timestamp;
    if (length != RFC2833_PAYLOAD_BYTES) return;
    // Saved and put back at the end, because the audio packet that follows uses the same builder
    // and would otherwise leave with the event's payload type.
    uint8_t audio_type = rtp_packet_builder_get_payload_type(e->builder);
    rtp_packet_builder_set_payload_type(e->builder, e->rfc2833_payload_type);
    rtp_packet_builder_set_timestamp(e->builder, e->event_timestamp, e->capture_time);
    memcpy(rtp_packet_data(e->builder, RFC2833_PAYLOAD_BYTES), payload, RFC2833_PAYLOAD_BYTES);
    rtp_packet_bytes_written(e->builder, RFC2833_PAYLOAD_BYTES);
    // The marker starts an event (RFC 4733 2.5.1.1), not every packet of it.
    rtp_packet_end(e->builder, first, true, nullptr, 0);
    rtp_packet_builder_set_payload_type(e->builder, audio_type);
}

// The in-band tones added into the frame; a frame others hold too is
// copied first, and the copy is no longer the shared mix.
audioframe* addTones(audio_encoder* e, audioframe* frame) {
    InBandQueue& q = e->in_band;
    if (q.count == 0) return frame;
    // The mixer hands one object to several listeners, so adding tones in place would let the
    // others hear them. The reference to the original is given up even when the copy fails; the
    // caller then gets null and ends a packet without payload.
    if (frame->reference_count.load() > 1) {
        audioframe* own = audioframe_clone(frame);
        audioframe_release(frame);
        if (!own) return nullptr;
        frame = own;
    }
    frame->metadata.flags &= ~AUDIOFRAME_METADATA_SHAREABLE;
    int rate = static_cast<int>(e->sample_rate);
    // Lengths go in as samples: at 48 kHz a 150 ms digit is 7200 and a 50 ms gap 2400. The count
    // generated so far lets a digit continue across frame borders.
    bool done = dtmf_generate(q.digits, q.count, rate, rate * q.character_duration_ms / 1000,
                              rate * q.character_gap_ms / 1000, static_cast<int16_t*>(frame->data),
                              frame->num_samples, q.generated, q.frequency_modifier);
    q.generated += frame->num_samples;
    if (done) q.count = 0;
    return frame;
}

// The payload of the frame into output: the shared encoding where it
// serves, the own codec until ten shared ones came in a row.
int encode(audio_encoder* e, audioframe* frame, uint8_t* output, int capacity) {
    int given = frame->num_samples * 2;
    // Starts as fully used, so that a packet served by the shared encoder raises no mismatch
    // below.
    int used = given;
    int length = 0;
    if (frame->metadata.flags & AUDIOFRAME_METADATA_SHAREABLE) {
        length = audio_shared_encoder_encode(&e->shared, &e->codec_type, frame->metadata.source_id,
                                             frame, &used, output, capacity);
        e->shared_success_count = length > 0 ? e->shared_success_count + 1 : 0;
    }
    // Until the limit is reached the own codec encodes the same frame again and overwrites the
    // shared payload, which keeps its state in step with the audio. With a limit of ten, the tenth
    // success in a row is the first whose shared payload is sent.
    if (e->shared_success_count < AUDIO_ENCODER_SHARED_LIMIT) {
        used = 0;
        length = 0;
        e->module->process(e->codec, static_cast<const uint8_t*>(frame->data), given, &used, output,
                           capacity, &length);
        // Whatever length the codec reports, the builder is told one between 0 and the capacity.
        length = std::min(std::max(length, 0), capacity);
    }
    // A mismatch is logged and counted in samples (two bytes each); the packet still goes out.
    if (used != given) {
        media_error_printf("audio_encoder: input used error %d / %d [%s]\n", used / 2, given / 2,
                           e->module->names ? e->module->names : "");
        e->input_not_used += (given - used) / 2;
    }
    return length;
}

// One packet of the frame (released here).
void encodePacket(audio_encoder* e, audioframe* frame) {
    // Refers into the frame, which addTones may release and replace, so it must not be read after
    // that call.
    const audioframe_metadata& m = frame->metadata;
    if (m.flags & AUDIOFRAME_METADATA_TIME_OFFSET)
        rtp_packet_builder_set_time_offset(e->builder, static_cast<uint64_t>(m.time_offset));
    e->capture_time = (m.flags & AUDIOFRAME_METADATA_CAPTURE_TIME) ? m.capture_time : 0;
    setAudioLevel(e, frame);
    uint8_t activity = activityByte(e, frame);
    // Must come before the audio timestamp is set: it ends a packet of its own on this builder and
    // leaves the event's timestamp there.
    sendEvent(e);
    if (m.flags & AUDIOFRAME_METADATA_ENERGY_SET) {
        e->min_energy = std::min(e->min_energy, m.energy);
        e->max_energy = std::max(e->max_energy, m.energy);
    }
    rtp_packet_builder_set_timestamp(e->builder, e->rtp_timestamp, e->capture_time);
    uint8_t* output = rtp_packet_data(e->builder, AUDIO_ENCODER_MAX_PAYLOAD);
    int capacity =
        std::min(AUDIO_ENCODER_MAX_PAYLOAD, std::max(rtp_packet_bytes_left(e->builder), 0));
    frame = addTones(e, frame);
    // A null frame, from a failed copy, gives length 0; the packet is still ended and the
    // timestamp still advances, so later audio keeps its place in time.
    int length = frame ? encode(e, frame, output, capacity) : 0;
    rtp_packet_bytes_written(e->builder, length);
    // The activity byte goes into the trailer that configure reserved with
    // rtp_packet_builder_set_trailer_bytes.
    rtp_packet_end(e->builder, false, true, e->tip_mode ? &activity : nullptr, e->tip_mode ? 1 : 0);
    e->rtp_timestamp += audio_codec_packet_timestamp_step(e->codec_type);
    audioframe_release(frame);
}

}  // namespace

audio_encoder* audio_encoder_create(media_block_allocator* allocator, rtp_packet_builder* builder,
                                    audioframe_context* afc, const char* name) {
    media_trace_printf("audio encoder:create\n");
    audio_encoder* e = new (std::nothrow) audio_encoder();
    if (!e) return nullptr;
    e->allocator = allocator;
    e->afc = afc ? afc : audioframe_default_context();
    e->builder = builder;
    snprintf(e->name, sizeof e->name, "%s", name ? name : "");
    // RFC 3550 asks for a random start value.
    e->rtp_timestamp = media_rand();
    e->stage = vn_resampler_create(allocator, e->afc, 16000, "enc");
    vn_media_assert(e->stage != nullptr, "enc->resampler!=0");
    e->fifo = audiofifo_create(allocator, e->afc, FIFO_MS, AS_S16, false);
    audiofifo_set_leveller(e->fifo, true, 1.0f);
    audio_connect(vn_resampler_get_output(e->stage), audiofifo_get_input(e->fifo));
    e->last_noisy_ms = audio_clock_now_ms(e->clock);
    return e;
}

void audio_encoder_destroy(audio_encoder* e) {
    if (!e) return;
    media_trace_printf("audio encoder: destroy\n");
    audio_disconnect(vn_resampler_get_output(e->stage));
    destroyCodec(e);
    vn_resampler_destroy(e->stage);
    audiofifo_destroy(e->fifo);
    delete e;
    media_trace_printf("audio encoder:destroy ok\n");
}

// Times of two clocks cannot be subtracted, so the last noisy moment restarts at the new clock's
// present.
void audio_encoder_set_clock(audio_encoder* e, const audio_clock* clock) {
    e->clock = clock;
    audiofifo_set_clock(e->fifo, clock);
    e->last_noisy_ms = audio_clock_now_ms(clock);
}

audio_input_connection* audio_encoder_get_input(audio_encoder* e) {
    media_trace_printf("audio encoder:get input\n");
    return vn_resampler_get_input(e->stage);
}

void audio_encoder_configure(audio_encoder* e, const audio_codec_type* codec_type) {
    media_trace_printf("audio encoder:configure\n");
    // Has to happen for every change of settings: with a handle in hand, the shared encoder
    // compares the source but not the codec settings, and would go on serving payloads of the old
    // ones. A null type stops here and leaves the encoder without a codec.
    destroyCodec(e);
    if (!codec_type) return;
    e->rtp_clock_rate = codec_type->rtp_clock_rate;
    e->sample_rate = codec_type->sample_rate;
    e->codec_type = *codec_type;
    e->codec_name = codec_type->name ? codec_type->name : "";
    // The copied struct still points at the caller's text; this points it at the own copy, so the
    // caller's may go away.
    e->codec_type.name = codec_type->name ? e->codec_name.c_str() : nullptr;
    e->codec = audio_codec_create_encoder(&e->codec_type, &e->module, e->name);
    if (!e->codec) e->module = nullptr;
    vn_resampler_set_output_rate(e->stage, e->sample_rate);
    audiofifo_set_preferred_rate(e->fifo, static_cast<int>(e->sample_rate));
    // Two 20 ms frames per packet make 40 ms, or 1920 samples at 48 kHz. Multiplying before
    // dividing keeps rates such as 44100 exact: 10 ms is 441 samples.
    e->packet_ms = uint32_t{codec_type->frame_size_ms} * codec_type->frames_per_rtp_packet;
    e->samples_per_packet = e->packet_ms * e->sample_rate / 1000;
    e->tip_mode = e->codec_name == "aac_tip" && e->activity_byte_enabled;
    rtp_packet_builder_set_trailer_bytes(e->builder, e->tip_mode ? 1 : 0);
    e->noise_floor = 0;
    e->shared_success_count = 0;
    media_trace_printf("audio encoder:configure ok\n");
}

bool audio_encoder_has_codec(const audio_encoder* e) {
    return e && e->codec && e->module;
}

// The clock is read when a sequence starts, so set it before sending digits.
void audio_encoder_set_rfc2833(audio_encoder* e, uint8_t payload_type, uint32_t rtp_clock) {
    e->rfc2833_payload_type = payload_type;
    e->rfc2833_clock = rtp_clock;
}

void audio_encoder_set_activity_byte(audio_encoder* e, bool enabled, bool override_set,
                                     uint8_t override_value) {
    e->activity_byte_enabled = enabled;
    e->activity_override_set = override_set;
    e->activity_override = override_value;
}

void audio_encoder_set_rfc6464_id(audio_encoder* e, int id) {
    if (id < 0 || id > 14) id = 0;  // one-byte elements carry IDs 1..14
    // Clears the element under the old ID first, so that packets do not go on carrying its last
    // level.
    if (e->rfc6464_id != 0 && id != e->rfc6464_id)
        rtp_packet_builder_set_header_extension(e->builder, e->rfc6464_id, nullptr, 0);
    e->rfc6464_id = id;
}

void audio_encoder_set_timestamp(audio_encoder* e, uint32_t timestamp) {
    e->rtp_timestamp = timestamp;
}

void audio_encoder_set_packet_loss_hint(audio_encoder* e, uint32_t loss) {
    e->packet_loss_hint = static_cast<uint32_t>(audio_codec_smooth_loss_hint(
        static_cast<int>(e->packet_loss_hint), static_cast<int>(std::min<uint32_t>(loss, 255))));
    audio_codec_control control = {};
    control.set_packet_loss = 1;
    control.packet_loss = static_cast<uint16_t>(e->packet_loss_hint);
    tellCodec(e, control);
}

uint32_t audio_encoder_packet_loss_hint(audio_encoder* e) {
    return e->packet_loss_hint;
}

void audio_encoder_set_throttle(audio_encoder* e, uint16_t level) {
    audio_codec_control control = {};
    control.set_throttle = 1;
    control.throttle = level;
    tellCodec(e, control);
}

void audio_encoder_send_dtmf_string(audio_encoder* e, const char* digits, int count,
                                    int character_duration_ms, int character_gap_ms, bool in_band,
                                    bool, int repeats, int frequency_modifier) {
    // A negative count becomes 0, and 70 digits are cut to the first 64.
    count = std::min(std::max(count, 0), MAX_DIGITS);
    if (!digits) count = 0;
    // Out of band, the tone lengths and the frequency modifier are not used.
    if (!in_band) {
        rfc2833_sender_start(&e->events, digits ? digits : "", count, repeats, e->rfc2833_clock);
        return;
    }
    // Replaces a sequence still being played instead of queueing behind it; an empty string
    // therefore stops the tones.
    InBandQueue& q = e->in_band;
    memcpy(q.digits, digits ? digits : "", static_cast<size_t>(count));
    q.count = count;
    q.character_duration_ms = std::max(character_duration_ms, 0);
    q.character_gap_ms = std::max(character_gap_ms, 0);
    q.generated = 0;
    q.frequency_modifier = frequency_modifier;
}

void audio_encoder_process(audio_encoder* e) {
    // A packet size of 0 must not reach the loop, where any fill level would count as enough.
    if (!e->codec || !e->module || !e->module->process || e->samples_per_packet == 0) return;
    media_trace_printf("audio encoder: process fullness %.1f\n", audiofifo_get_fill_ms(e->fifo));
    // Bounds the work of one call; what is left in the fifo waits for the next.
    for (int n = 0; n < AUDIO_ENCODER_MAX_PACKETS_PER_CALL; ++n) {
        if (audiofifo_get_fill_ms(e->fifo) < static_cast<float>(e->packet_ms)) return;
        audioframe* frame = audiofifo_get_frame(e->fifo, AS_S16, e->sample_rate,
                                                static_cast<int>(e->samples_per_packet));
        if (!frame) return;
        // The codec was created for one rate, so a frame at another is dropped and counted. It
        // still uses up one turn of the loop.
        if (frame->metadata.sample_rate != e->sample_rate) {
            ++e->wrong_rate_frames;
            audioframe_release(frame);
            continue;
        }
        encodePacket(e, frame);
    }
}

int audio_encoder_report(audio_encoder* e, char* buffer, size_t size, bool reset) {
    if (!buffer || size == 0) return 0;
    size_t n = 0;
    auto add = [&](int written) {
        // Capped at size - 1, so the next write starts inside the buffer and the final zero fits:
        // with size 100 and n at 90, a line of 30 characters leaves n at 99.
        n = std::min(n + static_cast<size_t>(std::max(written, 0)), size - 1);
    };
    if (e->wrong_rate_frames)
        add(media_snprintf(buffer + n, size - n, "FrameWrongSamplerate %d\n",
                           e->wrong_rate_frames));
    if (e->input_not_used)
        add(media_snprintf(buffer + n, size - n, "InputSamplesNotUsed %d\n", e->input_not_used));
    if (e->shared_success_count)
        add(media_snprintf(buffer + n, size - n, "SharedEncodeSuccess %u\n",
                           e->shared_success_count));
    add(media_snprintf(buffer + n, size - n, "RtpTimestampFrequency %u\n", e->rtp_clock_rate));
    add(media_snprintf(buffer + n, size - n, "EncodedMinEnergy %3.1f\n", e->min_energy));
    add(media_snprintf(buffer + n, size - n, "EncodedMaxEnergy %3.1f\n", e->max_energy));
    uint64_t now = audio_clock_now_ms(e->clock);
    // Judged from the maximum since the last reset, and only when a report is made; without resets
    // one loud frame makes every later report show 0.
    if (e->max_energy > -44.0f) e->last_noisy_ms = now;
    add(media_snprintf(buffer + n, size - n, "LastNoisy %u\n",
                       static_cast<unsigned>(now - e->last_noisy_ms)));
    // Leaves shared_success_count alone, because it also steers which codec encodes.
    if (reset) {
        e->wrong_rate_frames = 0;
        e->input_not_used = 0;
        e->min_energy = 0.0f;
        e->max_energy = -100.0f;
    }
    buffer[n] = 0;
    return static_cast<int>(n);
}

uint8_t audio_encoder_activity_byte(float d) {
    if (!(d >= 1.0f)) return 0;  // NaN too
    // The two slopes meet at 90: a difference of 10.5 gives 45, 20 gives 90 and 30 gives 94, and
    // from 40 on the result is 99.
    if (d < 20.0f) return static_cast<uint8_t>((d - 1.0f) * (1.0f / 19.0f) * 89.0f + 1.0f);
    if (d < 40.0f) return static_cast<uint8_t>((d - 20.0f) * 0.05f * 9.0f + 90.0f);
    return 99;
}

uint32_t audio_encoder_shared_success_count(audio_encoder* e) {
    return e->shared_success_count;
}
