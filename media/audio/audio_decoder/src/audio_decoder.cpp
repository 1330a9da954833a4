/*
 * Turns queued RTP packets into audio frames for the connected outputs. Packets enter through the
 * put call, which files them under receive_lock into one receiver per stream type; the run call
 * later takes the ready ones out and handles them without that lock, audio first, then comfort
 * noise, then telephone events. When no audio packet was ready, run may instead answer the
 * consumer's request flags with noise or concealment. The shared thread through all of this is
 * expected_timestamp, the RTP time of the next sample due: gaps, late packets and concealments are
 * judged against it and move it. Payload types have to be configured before their packets can be
 * decoded.
 */
#include "media/audio/audio_decoder/audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/audio_decoder/src/audio_decoder_internal.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/wav_file/wav_writer.h"
#include "media/kernels/ipp/ipp_dtmf_detect.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_file.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/records/audio_util/audio_util.h"

using namespace audio_decoder_detail;

namespace {

// Room for 8192 samples of 16 bits, the size told to the codec on each decode.
const int DECODE_BUFFER_BYTES = 16384;
// Written just behind the decode buffer and read back afterwards; a changed value shows that the
// codec wrote past the end.
const uint16_t DECODE_GUARD = 0x1234;
// With 20 ms packets this covers 220 ms, slightly more than the 200 ms gap that checkTimestamp
// accepts at least.
const int MAX_GAP_CONCEALMENTS = 11;
// The comparison is strict, so silence mode starts with the eleventh quiet packet in a row.
const uint32_t QUIET_PACKET_LIMIT = 10;
// On the halved scale of readLevel: a level byte of 88 gives -44.025 and counts as quiet, 87 gives
// -43.525 and does not.
const float QUIET_LEVEL = -44.0f;
// Counted in calls of audio_decoder_run; up to this count audio_decoder_put_packet trims the
// backlog.
const int START_UP_RUNS = 10;
const int START_UP_BACKLOG = 5;
// Size of one batch and no limit on a run, since takePackets loops until the receiver has nothing
// ready.
const int PACKETS_PER_TAKE = 32;
// Late packets in a row after which the stream is followed again: the
// concealments the consumer asked for have carried the timeline ahead of a
// sender that fell behind (a stall of its capture or its network), and
// while the consumer keeps asking, every later packet would be late too.
const uint32_t LATE_RUN_LIMIT = 3;
// A factor of 0.1 lowers the generated noise by 20 dB.
const float COMFORT_NOISE_GAIN = 0.1f;
const int CN_MAX_SAMPLES_PER_CALL = 640;
// Repeats of the last decoded samples after the first fall 3 dB each;
// from this many on they are silent.
const int REPEAT_LIMIT = 10;
const float REPEAT_GAIN = 0.7071f;

// Shared by all decoders of the process, so that each trace recording gets a file number of its
// own.
std::atomic<int> g_trace_counter{0};

}  // namespace

// Formats the line just when someone will read it. The sink's mask selects kinds, with 0 standing
// for every kind, while the media trace gets the line whatever the mask says. Text beyond 511
// characters is cut.
void audio_decoder_detail::traceLine(audio_decoder* d, uint32_t kind, const char* format, ...) {
    audio_decoder_trace_sink sink = d->trace_sink.load();
    uint32_t mask = d->trace_mask.load();
    bool to_sink = sink && (mask == 0 || (mask & kind) != 0);
    if (!to_sink && !media_trace_is_enabled()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (media_trace_is_enabled()) media_trace_write(line);
    if (to_sink) sink(d->trace_user.load(), line);
}

namespace {

// Converts samples to RTP ticks, which differ when the RTP clock is not the sample rate: 320
// samples at 16000 Hz are 160 ticks on an 8000 Hz clock and 1800 on a 90000 Hz one. The product is
// taken in 64 bits so that it cannot overflow. The answer is 0 before an audio codec is known, and
// callers then leave the timeline where it is.
uint32_t ticksOf(const audio_decoder* d, int samples) {
    uint32_t rate = d->slots[AUDIO_STREAM_AUDIO].codec.type.sample_rate;
    if (rate == 0 || samples <= 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(samples) * d->output_rtp_clock / rate);
}

// Leaves the slot's payload type and codec description as they are; selectCodec replaces both
// right after.
void destroyCodec(Slot& slot) {
    if (slot.context && slot.module) {
        media_trace_printf("audio decoder: destroy codec\n");
        slot.module->destroy(slot.context);
    }
    slot.context = nullptr;
    slot.module = nullptr;
}

// Both objects hold state about the audio heard so far; detectDtmf makes new ones when it next
// needs them.
void destroyDtmf(audio_decoder* d) {
    dtmf_detector_destroy(d->detector);
    d->detector = nullptr;
    dtmf_suppressor_destroy(d->suppressor);
    d->suppressor = nullptr;
}

// Makes the codec of the payload type current in the slot. False when the
// payload type is not configured; *changed tells a new codec.
bool selectCodec(audio_decoder* d, int index, int payload_type, bool* changed) {
    if (changed) *changed = false;
    Slot& slot = d->slots[index];
    // A match returns at once even when the slot has no context because creation failed, so
    // callers check the context themselves. audio_decoder_configure clears the slot's payload type
    // to get past this test.
    if (slot.payload_type == payload_type) return true;
    TableEntry* entry = findEntry(d, payload_type);
    if (!entry) {
        media_error_printf("audio_decoder: payload type %d not found!\n", payload_type);
        return false;
    }
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "%s index %d change to '%s'\n", d->name, index,
              entry->codec.name.c_str());
    destroyCodec(slot);
    // Has to come before the creation, which reads the slot's own description.
    slot.codec.set(entry->codec.type);
    slot.context = audio_codec_create_decoder(&slot.codec.type, &slot.module, d->name);
    if (index == AUDIO_STREAM_AUDIO) {
        // A fresh codec has no place on the timeline yet, so catchUpCodec must not run
        // concealments to reach one, and samples of the former codec must not be repeated.
        d->codec_timestamp_known = false;
        d->last_samples.clear();
        d->repeats = 0;
        const audio_codec_type& t = slot.codec.type;
        // The nominal packet length, for instance 20 ms * 1 frame * 8000 Hz / 1000 = 160 samples;
        // used when a decode gives no count of its own.
        d->samples_per_packet = t.frame_size_ms * t.frames_per_rtp_packet * t.sample_rate / 1000;
        d->output_rtp_clock = t.rtp_clock_rate;
        // The new codec may run at another sample rate, so detection starts afresh.
        destroyDtmf(d);
    }
    // Stored even if the creation failed, so it is not tried again for each further packet of this
    // type.
    slot.payload_type = static_cast<uint8_t>(payload_type);
    if (changed) *changed = true;
    return true;
}

// Offers the same frame to each connected output. A refusal is counted in samples and does not
// stop the others; the caller keeps its reference and releases it afterwards.
void pushFrame(audio_decoder* d, audioframe* frame) {
    traceLine(d, AUDIO_DECODER_TRACE_DECODE, "audio dec output\n");
    for (Output& o : d->outputs) {
        if (!audio_output_is_connected(&o.connection)) continue;
        if (!audio_output_put_frame(&o.connection, frame))
            d->counters.output_overflow += static_cast<uint32_t>(frame->num_samples);
    }
}

// Works on the frame before the sample callback, the WAV recording and the outputs see it, so a
// suppressed tone is gone for all three. Detector and suppressor are created on first use, and
// without a detector the frame passes unchanged.
void detectDtmf(audio_decoder* d, audioframe* frame) {
    if (!d->dtmf_detect) return;
    if (!d->detector) {
        traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dtmf detector create\n");
        d->detector = dtmf_detector_create();
        if (!d->detector) return;
    }
    traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dtmf detector detect\n");
    int tone = -1;
    int digit = dtmf_detect(d->detector, frame, &tone);
    // A result of -1 means no digit. The suppressor below is still given the tone in that case, as
    // it works on each frame and not just on those that complete a digit.
    if (digit != -1 && d->dtmf_callback) d->dtmf_callback(d->dtmf_user, digit);
    if (d->dtmf_suppress) {
        if (!d->suppressor) {
            traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dtmf suppressor create\n");
            d->suppressor = dtmf_suppressor_create();
        }
        traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dtmf detector suppress\n");
        if (d->suppressor) dtmf_suppress(d->suppressor, frame, tone);
    }
    traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dtmf detector ok\n");
}

// The silent frame of silence mode (the codec is not run).
audioframe* silentFrame(audio_decoder* d) {
    const audio_codec_type& t = d->slots[AUDIO_STREAM_AUDIO].codec.type;
    // Same length as a decoded packet would have, e.g. 1 * 20 * 8000 / 1000 = 160 samples, so the
    // timeline advances as usual.
    int samples =
        static_cast<int>(t.frames_per_rtp_packet * t.frame_size_ms * t.sample_rate / 1000);
    audioframe* frame = audioframe_new_silence(d->afc, AS_S16, samples, t.sample_rate);
    if (!frame) return nullptr;
    audioframe_metadata& m = frame->metadata;
    m.sample_rate = t.sample_rate;
    m.duration_ms = static_cast<float>(t.frames_per_rtp_packet * t.frame_size_ms);
    m.energy = QUIET_LEVEL;
    m.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET |
               AUDIOFRAME_METADATA_SILENT | AUDIOFRAME_METADATA_ACTIVITY_KNOWN;
    return frame;
}

// Whether the audio codec must decode every frame the sender coded, in
// order: a Speex decoder whose state missed a frame does not find the
// sender's again, and on steady tones its output then grows to full scale.
bool keepsInStep(const Slot& slot) {
    // Compares the first five letters, so that variants such as speex_nb match too.
    const char* name = slot.codec.type.name;
    return name && strncmp(name, "speex", 5) == 0;
}

audioframe* decodedFrame(audio_decoder* d, const int16_t* samples, int count, uint32_t fill);
void payloadOf(rtp_packet* packet, const uint8_t** payload, int* length);

// The codec's output for the payload (none: concealment), or null.
audioframe* codecFrame(audio_decoder* d, const uint8_t* payload, int length) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    // The bytes are later read as 16-bit samples, hence the alignment; the two extra bytes hold
    // the guard.
    alignas(int16_t) uint8_t buffer[DECODE_BUFFER_BYTES + sizeof(uint16_t)];
    memcpy(buffer + DECODE_BUFFER_BYTES, &DECODE_GUARD, sizeof DECODE_GUARD);
    int used = 0;
    int output = 0;
    slot.module->process(slot.context, payload, length, &used, buffer, DECODE_BUFFER_BYTES,
                         &output);
    uint16_t guard = 0;
    memcpy(&guard, buffer + DECODE_BUFFER_BYTES, sizeof guard);
    // The codec reports bytes, and a negative or oversized count is brought into the buffer's
    // range before it is used.
    output = std::min(std::max(output, 0), DECODE_BUFFER_BYTES);
    // The whole frame is given up when the guard changed or the sample count reaches the limit.
    // The caller then sees no samples.
    if (guard != DECODE_GUARD || output / 2 >= AUDIO_DECODER_MAX_SAMPLES) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_ERROR,
                     "audio decoder [%s] temp[%u]==%d (%p+%d, input_used=%d, output_used=%d)\n",
                     d->name, DECODE_BUFFER_BYTES / 2, guard, static_cast<const void*>(payload),
                     length, used, output);
        return nullptr;
    }
    // Fewer than two bytes do not make one sample.
    if (output < 2) return nullptr;
    const int16_t* samples = reinterpret_cast<const int16_t*>(buffer);
    // Just real payloads are remembered: a repeat must start from what the sender coded, not from
    // an earlier concealment.
    if (payload && keepsInStep(slot)) {
        d->last_samples.assign(samples, samples + output / 2);
        d->repeats = 0;
    }
    return decodedFrame(d, samples, output / 2,
                        payload ? AUDIOFRAME_FILL_REAL : AUDIOFRAME_FILL_CONCEALED);
}

// A requested concealment for a codec kept in step: the last decoded
// samples again, the first as they were and each further one 3 dB quieter
// (silent from the tenth); the codec
// is not run, so the packet that was only late can still reach it.
audioframe* repeatFrame(audio_decoder* d) {
    // Works on a copy, so each repeat is scaled from the full-level samples and the gains do not
    // multiply up.
    std::vector<int16_t> samples = d->last_samples;
    // Nothing has been decoded since the codec was chosen, so silence of the nominal length stands
    // in.
    if (samples.empty()) samples.assign(d->samples_per_packet, 0);
    if (samples.empty() || samples.size() >= AUDIO_DECODER_MAX_SAMPLES) return nullptr;
    d->repeats = std::min(d->repeats + 1, REPEAT_LIMIT);
    // The first repeat has gain 1, the second 0.7071, the third about 0.5, the ninth about 0.06,
    // and from the tenth on it is 0. The counter stops at the limit and returns to 0 with the next
    // real payload.
    const float gain = d->repeats >= REPEAT_LIMIT
                           ? 0.0f
                           : std::pow(REPEAT_GAIN, static_cast<float>(d->repeats - 1));
    for (int16_t& v : samples) v = static_cast<int16_t>(std::lrint(v * gain));
    return decodedFrame(d, samples.data(), static_cast<int>(samples.size()),
                        AUDIOFRAME_FILL_CONCEALED);
}

// Runs the codec on a payload (none: a concealment) for its state alone:
// the audio is not used. A payload's samples become the ones repeats use.
void stepCodec(audio_decoder* d, const uint8_t* payload, int length) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    alignas(int16_t) uint8_t buffer[DECODE_BUFFER_BYTES];
    int used = 0;
    int output = 0;
    slot.module->process(slot.context, payload, length, &used, buffer, DECODE_BUFFER_BYTES,
                         &output);
    output = std::min(std::max(output, 0), DECODE_BUFFER_BYTES) / 2;
    // Keeps to the same sample limit as codecFrame, so repeatFrame can use what is stored here.
    if (payload && output > 0 && output < AUDIO_DECODER_MAX_SAMPLES) {
        const int16_t* samples = reinterpret_cast<const int16_t*>(buffer);
        d->last_samples.assign(samples, samples + output);
        d->repeats = 0;
    }
    uint32_t ticks = ticksOf(d, output);
    // With no output the nominal packet length is counted instead, so that the codec's position
    // still moves on for catchUpCodec's loop.
    d->codec_timestamp += ticks ? ticks : ticksOf(d, static_cast<int>(d->samples_per_packet));
}

// Brings the codec's state to the timestamp with concealments whose audio
// is not used (at most the gap limit of them); a longer jump, or one
// backwards, starts the codec's count again at the timestamp.
void catchUpCodec(audio_decoder* d, uint32_t timestamp) {
    // The signed difference keeps the order right when the 32-bit timestamp wraps. With the codec
    // at 160, a target of 480 and 160 ticks per frame, two concealments are run.
    if (d->codec_timestamp_known) {
        for (int i = 0;
             i<MAX_GAP_CONCEALMENTS&& static_cast<int32_t>(timestamp - d->codec_timestamp)> 0; ++i)
            stepCodec(d, nullptr, 0);
    }
    // Set in every case, so any distance left over after the loop is skipped and not carried into
    // the next packet.
    d->codec_timestamp = timestamp;
    d->codec_timestamp_known = true;
}

// A late packet dropped from the output still reaches a codec kept in step
// when the codec has not yet passed its timestamp.
void stepLatePacket(audio_decoder* d, rtp_packet* packet) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    // In silence mode the codec is not run for packets on time either, so a late one is no
    // exception.
    if (!slot.context || !slot.module || !keepsInStep(slot) || !d->codec_timestamp_known ||
        d->silence_mode)
        return;
    // Requested repeats move expected_timestamp but not codec_timestamp. After one repeat from
    // 1600 the output expects 1760 while the codec still stands at 1600, so a packet stamped 1600
    // is stepped through here. One the codec has already passed must not be decoded a second time.
    if (static_cast<int32_t>(packet->timestamp - d->codec_timestamp) < 0) return;
    catchUpCodec(d, packet->timestamp);
    const uint8_t* payload = nullptr;
    int length = 0;
    payloadOf(packet, &payload, &length);
    stepCodec(d, payload, length);
}

// The 16-bit mono frame of decoded (or repeated) samples with the
// decoder's metadata, or null.
audioframe* decodedFrame(audio_decoder* d, const int16_t* samples, int count, uint32_t fill) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    audioframe* frame = audioframe_new_from_s16(d->afc, samples, count, 1);
    if (!frame) return nullptr;
    audioframe_metadata& m = frame->metadata;
    m.sample_rate = slot.codec.type.sample_rate;
    m.fill = fill;
    // Uses the level that readLevel last took from a packet, so concealed frames carry the level
    // of the packet before them. The energy is kept from falling below QUIET_LEVEL.
    if (d->level_known) {
        m.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_ACTIVITY_KNOWN;
        if (d->level_silent) m.flags |= AUDIOFRAME_METADATA_SILENT;
        m.energy = std::max(d->far_level, QUIET_LEVEL);
    }
    audioframe_compute_metadata(frame, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    return frame;
}

// Decodes one packet (payload null: a concealment) and hands the frame on;
// answers its samples.
int decodeOne(audio_decoder* d, const uint8_t* payload, int length, bool requested = false) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    // Zero samples become zero ticks in the callers, which then do not move the timeline.
    if (!slot.context || !slot.module) return 0;
    d->counters.frames_decoded =
        static_cast<uint16_t>(d->counters.frames_decoded + slot.codec.type.frames_per_rtp_packet);
    audioframe* frame = nullptr;
    // The order matters: silence mode wins over any codec. A codec that needs no keeping in step
    // conceals by itself for both gaps and requests. One that does repeats old samples for a
    // request, but runs its own concealment for a gap, since those packets are given up.
    if (d->silence_mode) {
        frame = silentFrame(d);
    } else if (!keepsInStep(slot)) {
        frame = codecFrame(d, payload, length);
    } else if (requested) {
        frame = repeatFrame(d);
    } else {
        // Frames left out of the codec so far are made up first, so that this payload meets the
        // state belonging to its timestamp.
        catchUpCodec(d, d->expected_timestamp);
        frame = codecFrame(d, payload, length);
        // If no frame came out, the nominal length keeps the codec's position moving past this
        // packet.
        d->codec_timestamp =
            d->expected_timestamp +
            ticksOf(d, frame ? frame->num_samples : static_cast<int>(d->samples_per_packet));
    }
    if (!frame) return 0;
    audioframe_metadata& m = frame->metadata;
    // The stamp is the frame's first sample, so callers advance expected_timestamp after this
    // method returns, not before.
    m.rtp_timestamp = d->expected_timestamp;
    m.rtp_clock_rate = d->output_rtp_clock;
    m.flags |= AUDIOFRAME_METADATA_DECODER_A | AUDIOFRAME_METADATA_DECODER_B;
    detectDtmf(d, frame);
    const LipsyncResult& ls = d->lipsync_result;
    // The mapping can be applied just when its clock equals the frame's; a clock rate of 0 means
    // there is none yet.
    if (ls.mapping.clock_rate != 0 && ls.mapping.clock_rate == m.rtp_clock_rate) {
        m.flags |= AUDIOFRAME_METADATA_CAPTURE_TIME;
        m.capture_time = ls.mapping.ntp;
        m.reference_rtp_timestamp = ls.mapping.rtp_timestamp;
    }
    int samples = frame->num_samples;
    if (d->sample_callback) {
        traceLine(d, AUDIO_DECODER_TRACE_DECODE, "audio dec record\n");
        d->sample_callback(d->sample_user, static_cast<const int16_t*>(frame->data), samples,
                           static_cast<int>(m.sample_rate));
    }
    if (d->wav) {
        traceLine(d, AUDIO_DECODER_TRACE_DECODE, "audio dec ww\n");
        // The flag limits the error to one log line per failure state instead of one per frame.
        if (!wav_writer_input(d->wav, frame) && !d->wav_write_failed) {
            d->wav_write_failed = true;
            vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_ERROR,
                         "audio decoder [%s]: the WAV recording lost samples\n", d->name);
        }
    }
    pushFrame(d, frame);
    // Gives up this method's own reference, which is why the sample count was read beforehand.
    audioframe_release(frame);
    return samples;
}

// A late packet within the allowance: dropped, the outputs told.
void skipLate(audio_decoder* d, int32_t delta) {
    d->counters.skipped_late++;
    // Takes one packet's worth off the requested concealment, because the late packet accounts for
    // that much of it; stops at 0 as the value is unsigned.
    d->concealed_ticks =
        d->concealed_ticks > d->last_packet_ticks ? d->concealed_ticks - d->last_packet_ticks : 0;
    // Milliseconds behind: a delta of -480 on a 48000 Hz clock gives 10. Widening before negating
    // avoids overflow, and the lower bound of 1 avoids a division by zero.
    uint32_t late_ms = static_cast<uint32_t>(static_cast<uint64_t>(-static_cast<int64_t>(delta)) *
                                             1000 / std::max(d->output_rtp_clock, 1u));
    sendMessage(d, AUDIO_MESSAGE_TIMING, late_ms, 20);
}

// Fills the gap frame by frame: with 160 ticks per frame a gap of 320 takes two. It ends early
// when a decode gives nothing, which would otherwise repeat in vain, or when a callback has asked
// for the decoder to be destroyed. The last frame may overshoot, so checkTimestamp sets the exact
// position afterwards.
void concealGap(audio_decoder* d, uint32_t gap) {
    uint32_t covered = 0;
    for (int i = 0; i < MAX_GAP_CONCEALMENTS && covered < gap && !d->destroy_pending; ++i) {
        uint32_t ticks = ticksOf(d, decodeOne(d, nullptr, 0));
        if (ticks == 0) break;
        d->counters.concealed_gap++;
        covered += ticks;
        d->expected_timestamp += ticks;
    }
}

// False when the packet is dropped as late.
bool checkTimestamp(audio_decoder* d, uint32_t timestamp) {
    // Signed, so a wrap looks like a small step: from 0xFFFFFFF0 to 0x10 is +32.
    int32_t delta = static_cast<int32_t>(timestamp - d->expected_timestamp);
    if (delta == 0) return true;
    // At least 200 ms, e.g. 1600 ticks at 8000 Hz. Long requested concealment widens it: twenty
    // frames of 160 ticks make it 3200, so a packet that far behind counts as late and not as a
    // new timeline.
    uint32_t allowance = std::max(d->concealed_ticks, d->output_rtp_clock / 5);
    // Negating in unsigned arithmetic also works for the most negative delta.
    uint32_t magnitude =
        delta < 0 ? 0u - static_cast<uint32_t>(delta) : static_cast<uint32_t>(delta);
    // A jump this large in either direction is taken as a new timeline and followed without
    // concealment.
    if (magnitude > allowance) {
        d->counters.ts_resets++;
        d->expected_timestamp = timestamp;
        return true;
    }
    if (delta < 0) {
        // Three late packets in a row are dropped and the fourth is followed. handleAudioPacket
        // sets the count back to 0 once a packet is decoded.
        if (d->late_run >= LATE_RUN_LIMIT) {
            d->counters.ts_resets++;
            d->expected_timestamp = timestamp;
            return true;
        }
        d->late_run++;
        skipLate(d, delta);
        return false;
    }
    concealGap(d, magnitude);
    // Replaces whatever concealGap reached, short or beyond, with the packet's own time.
    d->expected_timestamp = timestamp;
    return true;
}

void readLevel(audio_decoder* d, rtp_packet* packet) {
    uint8_t byte = 0;
    // An ID of 0 turns the reading off.
    if (d->rfc6464_id != 0 &&
        rtp_packet_get_header_extension(packet, d->rfc6464_id, &byte, 1) == 1) {
        // Bit 7 of the byte is left out; the lower seven bits are the level below full scale, so
        // 127 is the quietest.
        int level = byte & 0x7F;
        d->level_known = true;
        // A larger byte gives a lower result: 0 becomes -0.025 and 127 becomes -63.525.
        d->far_level = (-0.05f - static_cast<float>(level)) * 0.5f;
        d->level_silent = level == 127;
        d->quiet_packets = d->far_level <= QUIET_LEVEL ? d->quiet_packets + 1 : 0;
    } else {
        // One packet without the extension ends the quiet count and with it silence mode.
        d->level_known = false;
        d->quiet_packets = 0;
    }
    // Decided before this packet is decoded, so the first louder packet is already heard.
    d->silence_mode = d->quiet_packets > QUIET_PACKET_LIMIT;
}

void payloadOf(rtp_packet* packet, const uint8_t** payload, int* length) {
    // Clamped to 0 when header and trailer claim more than the packet holds. The payload pointer
    // is set even then, because a null payload would mean concealment to the decode methods.
    int n = packet->length - packet->header_length - packet->trailer_bytes;
    *length = std::max(n, 0);
    *payload = packet->data + std::max(packet->header_length, 0);
}

void handleAudioPacket(audio_decoder* d, rtp_packet* packet) {
    {
        // Held for the recorder alone; the decoding below calls out to callbacks and outputs and
        // must not do so under the lock.
        VnStdLock lock(d->receive_lock);
        if (d->rtp_recorder && d->record_after_receive)
            rtp_file_write_packet(d->rtp_recorder, packet);
    }
    traceLine(d, AUDIO_DECODER_TRACE_PACKETS, "audio decoder: pkt pt=%d len=%d arrival=%u\n",
              packet->payload_type, packet->length, static_cast<unsigned>(packet->arrival_time));
    bool changed = false;
    if (!selectCodec(d, AUDIO_STREAM_AUDIO, packet->payload_type, &changed)) return;
    if (changed) {
        d->counters.codec_changes++;
        // The old expectation may be in another clock's ticks and cannot be compared with this
        // packet.
        d->expected_timestamp = packet->timestamp;
    }
    // Audio ends the comfort noise period. Its first packet sets the timeline, so the pause before
    // it is not taken for a gap and concealed.
    while (d->cn_active != 0) {
        d->expected_timestamp = packet->timestamp;
        d->cn_active--;
    }
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    if (!slot.context) return;
    sendMessage(d, AUDIO_MESSAGE_FORMAT, slot.codec.type.sample_rate, 1);
    d->counters.octets += static_cast<uint32_t>(std::max(packet->length, 0));
    // A late packet ends here, without touching the level, the late count or the concealment
    // total.
    if (!checkTimestamp(d, packet->timestamp)) {
        stepLatePacket(d, packet);
        return;
    }
    // Has to precede the decode, which looks at silence_mode and the level.
    readLevel(d, packet);
    const uint8_t* payload = nullptr;
    int length = 0;
    payloadOf(packet, &payload, &length);
    int samples = decodeOne(d, payload, length);
    // The stream is on time again, so both allowances for lateness start over.
    d->late_run = 0;
    d->concealed_ticks = 0;
    d->last_packet_ticks = ticksOf(d, samples);
    // A packet at 1600 with 160 ticks makes 1760 the next one due. If nothing was decoded the
    // expectation stays at 1600, and the packet at 1760 then finds a gap of one frame to conceal.
    d->expected_timestamp = packet->timestamp + d->last_packet_ticks;
}

void handleComfortNoisePacket(audio_decoder* d, rtp_packet* packet) {
    if (!selectCodec(d, AUDIO_STREAM_COMFORT_NOISE, packet->payload_type, nullptr)) {
        media_error_printf("audio_decoder_cn_packet: error 1\n");
        return;
    }
    d->counters.cn_packets++;
    Slot& slot = d->slots[AUDIO_STREAM_COMFORT_NOISE];
    if (slot.context && slot.module) {
        const uint8_t* payload = nullptr;
        int length = 0;
        payloadOf(packet, &payload, &length);
        int used = 0;
        int output = 0;
        uint8_t none[2];
        // No output room is offered: the payload just updates the noise generator, and
        // comfortNoiseFrame draws the samples later.
        slot.module->process(slot.context, payload, length, &used, none, 0, &output);
    }
    // Set on the first noise packet after audio and not on updates that follow, so answerRequests
    // resets the audio receiver once per pause.
    if (d->cn_active == 0) d->reset_on_cn = true;
    d->cn_active = 1;
}

void handleEventPacket(audio_decoder* d, rtp_packet* packet) {
    if (!selectCodec(d, AUDIO_STREAM_RFC2833, packet->payload_type, nullptr)) {
        media_error_printf("audio_decoder_dtmf_packet: error 1\n");
        return;
    }
    Slot& slot = d->slots[AUDIO_STREAM_RFC2833];
    if (!slot.context || !slot.module) return;
    const uint8_t* payload = nullptr;
    int length = 0;
    payloadOf(packet, &payload, &length);
    uint8_t record[RFC2833_RECORD_BYTES] = {};
    int used = 0;
    int output = 0;
    slot.module->process(slot.context, payload, length, &used, record, sizeof record, &output);
    // An incomplete record or one with a zero first byte is ignored before the timestamp is noted,
    // so a later packet of the same event can still be reported.
    if (output != RFC2833_RECORD_BYTES || record[0] == 0) return;
    // The packets of one telephone event share its starting timestamp, so the callback hears of
    // each event once and not for every repeat.
    if (static_cast<int64_t>(packet->timestamp) == d->last_event_timestamp) return;
    d->last_event_timestamp = packet->timestamp;
    if (d->rfc2833_callback) d->rfc2833_callback(d->rfc2833_user, record);
}

// Takes every ready packet of one receiver (each with a reference).
std::vector<rtp_packet*> takePackets(audio_decoder* d, int index) {
    std::vector<rtp_packet*> packets;
    // Held while packets are taken and not while they are handled, so the put call is not kept
    // waiting by a decode. The caller must release each packet in the result.
    VnStdLock lock(d->receive_lock);
    if (!d->rx[index]) return packets;
    rtp_packet* batch[PACKETS_PER_TAKE];
    for (;;) {
        int n = rtp_rx_get_packets(d->rx[index], batch, PACKETS_PER_TAKE);
        if (n <= 0) break;
        packets.insert(packets.end(), batch, batch + n);
    }
    return packets;
}

// The 20 ms of comfort noise a consumer running low asks for; true when an
// output took it.
bool comfortNoiseFrame(audio_decoder* d) {
    traceLine(d, AUDIO_DECODER_TRACE_DECODE, "dec cn\n");
    Slot& cn = d->slots[AUDIO_STREAM_COMFORT_NOISE];
    uint32_t rate = d->slots[AUDIO_STREAM_AUDIO].codec.type.sample_rate;
    // One fiftieth of a second, e.g. 160 samples at 8000 Hz; 0 while no audio codec has been
    // chosen, which the next test refuses.
    int samples = static_cast<int>(rate / 50);
    if (!cn.context || !cn.module || samples == 0) return false;
    audioframe* frame = audioframe_new_silence(d->afc, AS_S16, samples, rate);
    if (!frame) return false;
    // The noise generator gives at most 640 samples a call (20 ms at 32 kHz).
    auto* data = static_cast<uint8_t*>(frame->data);
    // At 48000 Hz the 960 samples are made as 640 and 320. The position advances by the size asked
    // for, so the loop ends even if the generator gives less, and what it leaves unwritten stays
    // silent.
    for (int done = 0; done < samples;) {
        int piece = std::min(samples - done, CN_MAX_SAMPLES_PER_CALL);
        int used = 0;
        int output = 0;
        cn.module->process(cn.context, nullptr, 0, &used, data + done * 2, piece * 2, &output);
        done += piece;
    }
    audio_scale(frame->data, AS_S16, samples, COMFORT_NOISE_GAIN);
    audioframe_metadata& m = frame->metadata;
    m.sample_rate = rate;
    m.flags |= AUDIOFRAME_METADATA_DECODER_A | AUDIOFRAME_METADATA_DECODER_B;
    m.rtp_clock_rate = d->output_rtp_clock;
    m.rtp_timestamp = d->expected_timestamp;
    audioframe_compute_metadata(frame, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    bool taken = false;
    for (Output& o : d->outputs) {
        if (audio_output_is_connected(&o.connection) &&
            audio_output_put_frame(&o.connection, frame))
            taken = true;
    }
    audioframe_release(frame);
    // The time passes even when no output took the frame.
    d->expected_timestamp += ticksOf(d, samples);
    return taken;
}

void answerRequests(audio_decoder* d, uint32_t flags) {
    // Noise comes first during a pause. If it cannot be made or no output takes it, a request
    // flagged short still falls through to concealment.
    if (d->cn_active && (flags & AUDIO_REQUEST_SOON) && comfortNoiseFrame(d)) {
        d->counters.cn_output++;
        if (d->reset_on_cn) {
            VnStdLock lock(d->receive_lock);
            rtp_rx_reset(d->rx[AUDIO_STREAM_AUDIO]);
            d->reset_on_cn = false;
        }
        return;
    }
    if ((flags & AUDIO_REQUEST_SHORT) && d->slots[AUDIO_STREAM_AUDIO].context) {
        uint32_t ticks = ticksOf(d, decodeOne(d, nullptr, 0, true));
        d->counters.concealed_request++;
        d->expected_timestamp += ticks;
        // This total widens the allowance in checkTimestamp, so the packets these frames ran ahead
        // of are treated as late instead of restarting the timeline.
        d->concealed_ticks += ticks;
    }
}

void openTraceRecorder(audio_decoder* d) {
    char path[512];
    // Without a configured path no trace is recorded, and trace_recorder stays unset.
    if (config_file_trace_file_path("audiodec", path, sizeof path) <= 0) return;
    char file[600];
    snprintf(file, sizeof file, "%s%d.rtp", path, g_trace_counter.fetch_add(1));
    VnStdLock lock(d->receive_lock);
    d->trace_recorder = rtp_file_writer_open(file, false);
}

}  // namespace

namespace audio_decoder_detail {

// Also called with NO_PAYLOAD_TYPE, which finds the first free entry.
TableEntry* findEntry(audio_decoder* d, int payload_type) {
    for (TableEntry& e : d->table)
        if (e.payload_type == payload_type) return &e;
    return nullptr;
}

// Between this and leaveHandlers a destroy request, for example from a callback, is put off.
void enterHandlers(audio_decoder* d) {
    d->handler_depth++;
}

void leaveHandlers(audio_decoder* d) {
    // The outermost exit carries out a postponed destroy, so the decoder may be gone when this
    // returns.
    if (--d->handler_depth == 0 && d->destroy_pending) {
        d->destroy_pending = false;
        audio_decoder_destroy(d);
    }
}

void sendMessage(audio_decoder* d, uint32_t kind, uint32_t value0, uint32_t value1) {
    audio_message message = {};
    message.kind = kind;
    message.value[0] = value0;
    message.value[1] = value1;
    for (Output& o : d->outputs) audio_output_message(&o.connection, message);
}

}  // namespace audio_decoder_detail

audio_decoder* audio_decoder_create(media_block_allocator* allocator, rtp_context* context,
                                    audioframe_context* afc, const char* name) {
    (void)allocator;  // records come from the heap; frames from afc
    audio_decoder* d = new (std::nothrow) audio_decoder;
    if (!d) return nullptr;
    d->afc = afc;
    d->rtp = context;
    {
        VnStdLock lock(d->receive_lock);
        // Receivers are created by audio_decoder_configure when a stream type is first used; null
        // marks one not yet needed.
        for (rtp_rx*& rx : d->rx) rx = nullptr;
    }
    snprintf(d->name, sizeof d->name, "%s", name ? name : "");
    lipsync_init(&d->lipsync, d);
    openTraceRecorder(d);
    return d;
}

void audio_decoder_destroy(audio_decoder* d) {
    if (!d) return;
    // A callback further up the stack still uses the decoder, so the request is noted and
    // leaveHandlers finishes it.
    if (d->handler_depth > 0) {
        d->destroy_pending = true;
        return;
    }
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder: destroy\n");
    // Stopping answers false (no recording on afterwards).
    (void)audio_decoder_record_wav(d, nullptr);
    (void)audio_decoder_record_rtp(d, nullptr, false);
    {
        // The scope ends before the delete, because the lock is a member of the decoder.
        VnStdLock lock(d->receive_lock);
        rtp_file_writer_close(d->trace_recorder);
        d->trace_recorder = nullptr;
        for (rtp_rx*& rx : d->rx) {
            if (rx) traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder: rtp rx destroy\n");
            rtp_rx_destroy(rx);
            rx = nullptr;
        }
    }
    destroyDtmf(d);
    for (Slot& slot : d->slots) destroyCodec(slot);
    for (Output& o : d->outputs) {
        // The other side has to be detached before its connection is torn down.
        if (audio_output_is_connected(&o.connection)) audio_disconnect(&o.connection);
        audio_output_connection_destroy(&o.connection);
    }
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder: destroy ok\n");
    // The entry is shared by the linked decoders, so the master alone removes it; the 64-bit ID is
    // passed as its low and high halves.
    if (d->linked && d->link_master)
        lipsync_table_remove(static_cast<uint32_t>(d->link_id),
                             static_cast<uint32_t>(d->link_id >> 32));
    delete d;
}

audio_output_connection* audio_decoder_get_output(audio_decoder* d, int index) {
    if (!d) return nullptr;
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder get output\n");
    for (Output& o : d->outputs)
        if (o.index == index) return &o.connection;
    // Asking for an unknown index creates the output. Its address is handed out, so existing
    // elements must stay in place when another one is added.
    d->outputs.emplace_back();
    Output& o = d->outputs.back();
    o.index = index;
    audio_output_connection_init(&o.connection);
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder output ok\n");
    return &o.connection;
}

int audio_decoder_configure(audio_decoder* d, int payload_type, const audio_codec_type* type) {
    if (!d || payload_type < 0 || payload_type > 127)
        return audio_decoder_error(audio_error_kind::invalid);
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder configure\n");
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "%s dec configure pt=%d codec=%s\n", d->name,
              payload_type, type && type->name ? type->name : "none");
    // The index selects a receiver below and has to be in range before that.
    if (type && type->stream_type_index >= MAX_AUDIO_STREAM_TYPE)
        return audio_decoder_error(audio_error_kind::invalid);
    TableEntry* entry = findEntry(d, payload_type);
    // A payload type already in the table is overwritten in place; a new one takes a free entry.
    if (type && !entry) entry = findEntry(d, NO_PAYLOAD_TYPE);
    if (type && !entry) {
        media_error_printf("audio_decoder: configure PT %d failed stream index %d- too many PTs?\n",
                           payload_type, type->stream_type_index);
        return audio_decoder_error(audio_error_kind::capacity);
    }
    // Makes the next packet of this type go through the full selection, so a changed description
    // takes effect even though the number is the same. Run reads the slots without the lock, so it
    // must not overlap with this call.
    for (Slot& slot : d->slots)
        if (slot.payload_type == payload_type) slot.payload_type = NO_PAYLOAD_TYPE;
    uint8_t pt = static_cast<uint8_t>(payload_type);
    VnStdLock lock(d->receive_lock);
    if (!type) {
        traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "clear payload type\n");
        // No type is given here, so the stream it belonged to is unknown and each receiver is
        // asked to drop it. Clearing a type that was not configured also answers 0.
        for (rtp_rx* rx : d->rx)
            if (rx) rtp_rx_remove_payload_type(rx, pt);
        if (entry) entry->payload_type = NO_PAYLOAD_TYPE;
        return 0;
    }
    int index = type->stream_type_index;
    if (!d->rx[index]) {
        d->rx[index] = rtp_rx_create(d->rtp);
        if (!d->rx[index]) return audio_decoder_error(audio_error_kind::no_memory);
        // Noise and event packets commonly share one RTP sequence with the audio, so by sequence
        // number their own streams would appear full of gaps.
        if (index != AUDIO_STREAM_AUDIO) rtp_rx_set_arrival_numbering(d->rx[index], true);
        if (index == AUDIO_STREAM_AUDIO)
            rtp_rx_set_diagnostics(d->rx[index], d->diagnostics, d->diagnostics_owner);
    }
    // The flag is read at this point, so audio_decoder_set_tip_activity_byte has to be called
    // before the codec is configured.
    bool tip = type->name && strcmp(type->name, "aac_tip") == 0 && d->tip_activity_byte_expected;
    rtp_rx_add_payload_type(d->rx[index], pt, NO_PAYLOAD_TYPE, type->rtp_clock_rate, false,
                            tip ? 1 : 0);
    // Written after the receiver exists, so a failed creation leaves a free entry free.
    entry->payload_type = pt;
    entry->codec.set(*type);
    return 0;
}

void audio_decoder_put_packet(audio_decoder* d, rtp_packet* packet) {
    if (!d || !packet) return;
    VnStdLock lock(d->receive_lock);
    if (d->trace_recorder) rtp_file_write_packet(d->trace_recorder, packet);
    if (d->rtp_recorder && !d->record_after_receive) rtp_file_write_packet(d->rtp_recorder, packet);
    rtp_rx* audio = d->rx[AUDIO_STREAM_AUDIO];
    // Counted before this packet is added, for the start-up test below.
    int backlog = audio ? rtp_rx_get_buffered_count(audio) : 0;
    int result = audio ? rtp_rx_put_packet(audio, packet) : RTP_RX_UNKNOWN_PAYLOAD_TYPE;
    // The audio receiver is asked first; a payload type it does not know goes to the others in
    // turn until one recognises it.
    if (result == RTP_RX_UNKNOWN_PAYLOAD_TYPE) {
        for (int i = AUDIO_STREAM_COMFORT_NOISE; i < MAX_AUDIO_STREAM_TYPE; ++i) {
            if (d->rx[i] && rtp_rx_put_packet(d->rx[i], packet) != RTP_RX_UNKNOWN_PAYLOAD_TYPE)
                break;
        }
        return;
    }
    // Keeps a burst at the start from turning into lasting delay. With six packets waiting, the
    // new one makes seven and the oldest ready one is dropped, so the backlog stays at six.
    if (result == RTP_RX_ACCEPTED && d->runs.load() <= START_UP_RUNS &&
        backlog > START_UP_BACKLOG) {
        rtp_packet* oldest = nullptr;
        if (rtp_rx_get_packets(audio, &oldest, 1) == 1) rtp_packet_release(oldest);
    }
}

void audio_decoder_run(audio_decoder* d, uint32_t request_flags) {
    if (!d) return;
    d->runs.fetch_add(1);
    // A linked decoder that is not the master takes its capture-time mapping from the shared
    // table; the previous mapping stays when the table has none.
    if (d->linked && !d->link_master && d->lipsync_enabled) {
        uint8_t mapping[16];
        uint32_t value = 0;
        if (lipsync_table_get(static_cast<uint32_t>(d->link_id),
                              static_cast<uint32_t>(d->link_id >> 32), mapping, &value))
            memcpy(&d->lipsync_result.mapping, mapping, sizeof mapping);
    }
    enterHandlers(d);
    std::vector<rtp_packet*> audio = takePackets(d, AUDIO_STREAM_AUDIO);
    for (rtp_packet* p : audio) {
        d->last_arrival = p->arrival_time;
        // After a destroy request the remaining packets are no longer handled, but their
        // references are still released.
        if (!d->destroy_pending) handleAudioPacket(d, p);
        rtp_packet_release(p);
    }
    // Follows the audio, which clears cn_active, so a noise packet taken in the same run leaves
    // the pause marked as begun.
    for (rtp_packet* p : takePackets(d, AUDIO_STREAM_COMFORT_NOISE)) {
        if (!d->destroy_pending) handleComfortNoisePacket(d, p);
        rtp_packet_release(p);
    }
    for (rtp_packet* p : takePackets(d, AUDIO_STREAM_RFC2833)) {
        if (!d->destroy_pending) handleEventPacket(d, p);
        rtp_packet_release(p);
    }
    // Arriving audio already serves the consumer. The packets in the vector are released by now,
    // so just its emptiness may be tested.
    if (request_flags != 0 && audio.empty() && !d->destroy_pending)
        answerRequests(d, request_flags);
    // Must stay the last use of the decoder here, since it may delete it.
    leaveHandlers(d);
}

void audio_decoder_set_rfc6464_id(audio_decoder* d, int id) {
    if (d) d->rfc6464_id = id & 0xFFFF;
}

void audio_decoder_set_tip_activity_byte(audio_decoder* d, bool expected) {
    if (!d) return;
    d->tip_activity_byte_expected = expected;
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "%s tip activity byte %s\n", d->name,
              expected ? "expected" : "not expected");
}

// Suppression has an effect just while detection is on, as detectDtmf returns before it otherwise.
// Switching detection off keeps the detector until the codec changes or the decoder is destroyed.
void audio_decoder_set_dtmf_detection(audio_decoder* d, audio_decoder_dtmf_callback callback,
                                      void* user, bool detect, bool suppress, bool unused) {
    if (!d) return;
    d->dtmf_callback = callback;
    d->dtmf_user = user;
    d->dtmf_detect = detect;
    d->dtmf_suppress = suppress;
    d->dtmf_unused = unused;
}

// The callback runs inside audio_decoder_run, and the record it gets is a local buffer there, so
// it must copy what it wants to keep.
void audio_decoder_set_rfc2833_callback(audio_decoder* d, audio_decoder_rfc2833_callback callback,
                                        void* user) {
    if (!d) return;
    d->rfc2833_callback = callback;
    d->rfc2833_user = user;
}

// Called for decoded, concealed and silent frames, but not for comfort noise. The samples belong
// to a frame that is released afterwards, so they are to be copied if needed later.
void audio_decoder_set_callback(audio_decoder* d, audio_decoder_sample_callback callback,
                                void* user) {
    if (!d) return;
    d->sample_callback = callback;
    d->sample_user = user;
}

int audio_decoder_payload_type(audio_decoder* d) {
    // The type of the audio codec last selected by a packet; reconfiguring that type makes it
    // NO_PAYLOAD_TYPE until the next audio packet.
    return d ? d->slots[AUDIO_STREAM_AUDIO].payload_type : NO_PAYLOAD_TYPE;
}

uint32_t audio_decoder_output_rtp_clock(audio_decoder* d) {
    return d ? d->output_rtp_clock : 0;
}

bool audio_decoder_silence_mode(audio_decoder* d) {
    return d && d->silence_mode;
}
