// Recordings, SRTP, lip-sync and the report of the audio decoder.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/audio_decoder/src/audio_decoder_internal.h"
#include "media/audio/wav_file/wav_writer.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_file.h"
#include "media/media_common/rtp/transport/rtp_rx.h"

using namespace audio_decoder_detail;

namespace {

// The accepted range is everything less than 5% away from 48 kHz: 5% of 48000 is 2400, so 45600
// and 50400 are just outside and 45601 to 50399 are taken.
const uint32_t FIXUP_CLOCK = 48000;
const uint32_t FIXUP_FROM_CLOCK = 90000;
const uint32_t FIXUP_LOW = 45601;
const uint32_t FIXUP_HIGH = 50399;

// One 24-byte video mapping of a lip-sync link.
struct LinkMapping {
    // The fields lie in the order of the caller's bytes, because audio_decoder_set_lipsync_link
    // copies over them whole. Four 32-bit words fill 16 bytes and local_time follows at offset 16,
    // so there is no padding. Reordering or widening a field changes what callers must send.
    uint32_t ntp_low;
    uint32_t ntp_high;
    uint32_t rtp_timestamp;
    uint32_t clock_rate;
    uint64_t local_time;
};
static_assert(sizeof(LinkMapping) * 2 == AUDIO_DECODER_LIPSYNC_LINK_BYTES, "48-byte link");

// Appends to a report buffer, never past its end.
struct Writer {
    // The buffer belongs to the caller. The size must be at least 1, since the clamps below use
    // size - 1; audio_decoder_report turns a size of 0 away before it builds a Writer.
    char* buffer;
    size_t size;
    size_t used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // With only the terminator's place left there is nothing to add, so later lines are
        // dropped without an error.
        if (used + 1 >= size) return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer + used, size - used, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, not what fitted. With size
        // 10 and used 6, a text of 8 characters stores 3 and a terminator but returns 8; the clamp
        // makes used 9 instead of 14.
        if (n > 0) used = std::min(size - 1, used + static_cast<size_t>(n));
    }
    // Counts text that another function has written straight into the buffer at used. The same
    // clamp applies, so a returned length beyond the room still leaves used at size - 1 at most.
    void advance(int n) {
        if (n > 0) used = std::min(size - 1, used + static_cast<size_t>(n));
    }
};

// Asks the codec module for its own counts through its control entry. Lines appear only when a
// codec is open, the module has a control function and it marks the stats as valid.
void reportCodecStats(audio_decoder* d, Writer& w) {
    Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
    if (!slot.context || !slot.module || !slot.module->control) return;
    // Both structures start zeroed, so a module that does not fill in the stats leaves valid at 0
    // and the report gets no codec lines.
    audio_codec_stats stats = {};
    audio_codec_control control = {};
    control.get_stats = 1;
    control.stats = &stats;
    slot.module->control(slot.context, &control);
    if (!stats.valid) return;
    w.add("CodecFramesOK %d\n", static_cast<int>(stats.frames_ok));
    w.add("CodecFramesError %d\n", static_cast<int>(stats.frames_error));
    w.add("CodecFramesBadLength %d\n", static_cast<int>(stats.frames_bad_length));
    w.add("CodecFramesSwapCorrection %d\n", static_cast<int>(stats.frames_swap_corrected));
}

// A 90 kHz clock on a stream measured near 48 kHz is a sender's fault:
// the payload type is given 48 kHz and its codec selected again.
void fixClock(audio_decoder* d, Writer& w) {
    // Stays 0 without an audio receiver. As 0 lies below FIXUP_LOW, the range test further down
    // also ensures that the receiver is there before it is given the new clock.
    uint32_t measured = 0;
    {
        // The lock covers both the measurement and the change, so the receiver that was measured
        // is the one that gets the new clock.
        VnStdLock lock(d->receive_lock);
        if (d->rx[AUDIO_STREAM_AUDIO])
            measured = rtp_rx_get_timestamp_frequency(d->rx[AUDIO_STREAM_AUDIO]);
        Slot& slot = d->slots[AUDIO_STREAM_AUDIO];
        TableEntry* entry = findEntry(d, slot.payload_type);
        if (entry && d->output_rtp_clock == FIXUP_FROM_CLOCK && measured >= FIXUP_LOW &&
            measured <= FIXUP_HIGH) {
            // The table entry and the receiver must both learn the new clock: the entry holds the
            // codec description, the receiver has its own record of the payload type.
            entry->codec.type.rtp_clock_rate = FIXUP_CLOCK;
            rtp_rx_add_payload_type(d->rx[AUDIO_STREAM_AUDIO], slot.payload_type, NO_PAYLOAD_TYPE,
                                    FIXUP_CLOCK, false, 0);
            d->fixup_payload_type = slot.payload_type;
            d->fixup_clock = FIXUP_CLOCK;
            // Forgetting the slot's payload type is what makes the codec be selected again, this
            // time with the entry's corrected clock.
            slot.payload_type = NO_PAYLOAD_TYPE;
        }
    }
    // The fixup is remembered in the decoder, so this line appears in later reports too, each time
    // with the frequency measured for that report.
    if (d->fixup_payload_type != NO_PAYLOAD_TYPE)
        w.add("RtpTimestampFixup %d %d %d\n", d->fixup_payload_type,
              static_cast<int>(d->fixup_clock), static_cast<int>(measured));
}

// Shares the latest result under the link id, but only from the master of a link; other decoders
// leave the table alone.
void storeResult(audio_decoder* d) {
    if (!d->linked || !d->link_master) return;
    // The table takes the 16 bytes of the mapping alone, without the four words behind it in the
    // 32-byte result.
    uint8_t mapping[16];
    memcpy(mapping, &d->lipsync_result.mapping, sizeof mapping);
    // The 64-bit id is passed as low word, then high word: an id of 0x0000000200000001 goes in as
    // 1 and 2.
    lipsync_table_put(static_cast<uint32_t>(d->link_id), static_cast<uint32_t>(d->link_id >> 32),
                      mapping, d->lipsync_shared_value);
}

// The result is false in each case, so that audio_decoder_record_wav can close and report failure
// in one statement.
bool closeWav(audio_decoder* d) {
    wav_writer_destroy(d->wav);
    d->wav = nullptr;
    return false;
}

}  // namespace

// Fills the buffer with one "name value" line per item and returns the length without the
// terminator. Text that does not fit is cut off at the end of the buffer. A null decoder gives an
// empty string; a null buffer or a size of 0 is left untouched and gives 0. The call is more than
// a read: fixClock may change the stream's clock.
int audio_decoder_report(audio_decoder* d, char* buffer, size_t size, bool reset) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!d) return 0;
    Writer w{buffer, size};
    const Counters& c = d->counters;
    // Written before fixClock runs, so the report in which a clock is corrected still shows the
    // payload type that was in use.
    w.add("PayloadType %d\n", d->slots[AUDIO_STREAM_AUDIO].payload_type);
    // A count of 1 is not reported; the line starts at the second change.
    if (c.codec_changes > 1) w.add("CodecChangeCount %d\n", static_cast<int>(c.codec_changes));
    struct Line {
        const char* format;
        uint32_t value;
    };
    const Line lines[] = {
        {"DecoderOctetsReceived %d\n", c.octets},
        {"FramesDecoded %d\n", c.frames_decoded},
        {"ExpectedTSReset %d\n", c.ts_resets},
        {"PacketsSkippedLate %d\n", c.skipped_late},
        {"ComfortNoisePackets %d\n", c.cn_packets},
        {"ComfortNoiseOutput %d\n", c.cn_output},
        {"ConcealedAudioRequest %d\n", c.concealed_request},
        {"ConcealedAudioGap %d\n", c.concealed_gap},
        {"OutputBufferOverflow %d\n", c.output_overflow},
    };
    for (const Line& line : lines) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Counters at zero are left out, so a missing line means 0. The formats come from the
        // table above, not from a literal at the call, hence the silenced warning.
        if (line.value != 0) w.add(line.format, static_cast<int>(line.value));
#pragma GCC diagnostic pop
    }
    reportCodecStats(d, w);
    {
        // This block ends before fixClock is called, because fixClock takes the same lock. The
        // room passed on is at least 1 byte, as used never exceeds size - 1.
        VnStdLock lock(d->receive_lock);
        if (d->rx[AUDIO_STREAM_AUDIO])
            w.advance(rtp_rx_write_stats(d->rx[AUDIO_STREAM_AUDIO], buffer + w.used, size - w.used,
                                         reset));
    }
    w.advance(lipsync_write_stats(&d->lipsync, buffer + w.used, size - w.used));
    fixClock(d, w);
    // Only these three counters start again. The others, such as late packets and concealments,
    // keep running over the decoder's life, so a reader must take differences for them.
    if (reset) {
        d->counters.octets = 0;
        d->counters.frames_decoded = 0;
        d->counters.output_overflow = 0;
    }
    buffer[w.used] = 0;
    return static_cast<int>(w.used);
}

// Stores the playout timing of each output as the audio mapping, computes the skew from it and
// hands the result on. With a callback set, the first output that has a timing ends the call;
// without one, the outputs are all gone through and the last with a timing leaves its result.
void audio_decoder_update_lipsync(audio_decoder* d) {
    if (!d) return;
    for (Output& o : d->outputs) {
        audio_playout_timing timing = {};
        if (!audio_output_get_timing(&o.connection, &timing)) continue;
        timing.words[0] = static_cast<uint32_t>(d->last_arrival);
        // The 64-bit NTP time is split into low word first, then high word, the order used by the
        // lip-sync stores throughout.
        lipsync_store_audio_mapping(&d->lipsync, static_cast<uint32_t>(timing.ntp_time),
                                    static_cast<uint32_t>(timing.ntp_time >> 32),
                                    timing.rtp_timestamp, timing.rtp_clock_rate, d->last_arrival);
        // Both start as zeros. With lip-sync off they stay so, and the zero mapping is what gets
        // stored and handed out. The rtcp result is not used further here.
        lipsync_output video = {};
        lipsync_output rtcp = {};
        if (d->lipsync_enabled)
            lipsync_compute_skew(&d->lipsync, &video, &rtcp);
        else
            lipsync_reset_skew(&d->lipsync);
        d->lipsync_result.mapping = video;
        d->lipsync_result.words[0] = timing.words[0];
        storeResult(d);
        if (d->lipsync_callback) {
            // The handler gets a copy, so calls it makes into the decoder cannot change the bytes
            // it is reading.
            uint8_t result[sizeof(LipsyncResult)];
            memcpy(result, &d->lipsync_result, sizeof result);
            enterHandlers(d);
            d->lipsync_callback(d->lipsync_user, o.index, result);
            leaveHandlers(d);
            // leaveHandlers may have freed the decoder, and the list being walked with it, so
            // nothing of d may be touched after it. Going on with the loop would break that.
            return;
        }
    }
}

int audio_decoder_print_lipsync(audio_decoder* d, char* buffer, size_t size) {
    if (!d || !buffer || size == 0) return 0;
    return lipsync_print_skew(&d->lipsync, buffer, size);
}

void audio_decoder_set_lipsync_callback(audio_decoder* d, void* user,
                                        audio_decoder_lipsync_callback callback) {
    if (!d) return;
    d->lipsync_user = user;
    d->lipsync_callback = callback;
}

void audio_decoder_set_diagnostics(audio_decoder* d, bool enabled, uint64_t owner) {
    if (!d) return;
    d->diagnostics = enabled;
    d->diagnostics_owner = owner;
    // The setting is kept in the decoder even without a receiver; the lock is needed only to reach
    // the audio receiver.
    VnStdLock lock(d->receive_lock);
    if (d->rx[AUDIO_STREAM_AUDIO])
        rtp_rx_set_diagnostics(d->rx[AUDIO_STREAM_AUDIO], enabled, owner);
}

void audio_decoder_set_trace(audio_decoder* d, audio_decoder_trace_sink sink, void* user,
                             uint32_t mask) {
    if (!d) return;
    // The sink is taken out first and put in last. A caller that loads the new sink afterwards
    // finds its user pointer and mask already stored, and one that looks in between finds no sink.
    d->trace_sink.store(nullptr);
    d->trace_user.store(user);
    d->trace_mask.store(mask);
    d->trace_sink.store(sink);
}

void audio_decoder_set_loss_mask_callback(audio_decoder* d, audio_decoder_loss_callback callback,
                                          void* user) {
    if (!d) return;
    VnStdLock lock(d->receive_lock);
    // The callback goes to the receiver alone and is not kept in the decoder, so the audio
    // receiver has to exist before this call.
    if (d->rx[AUDIO_STREAM_AUDIO])
        rtp_rx_set_nack_callback(d->rx[AUDIO_STREAM_AUDIO], callback, user);
}

int audio_decoder_srtp_configure(audio_decoder* d, uint32_t ssrc, bool ssrc_present, int profile,
                                 const uint8_t* key, int key_length) {
    if (!d) return audio_decoder_error(audio_error_kind::invalid);
    int result = 0;
    VnStdLock lock(d->receive_lock);
    // A failure does not stop the loop: the remaining receivers are still configured, and the last
    // non-zero result is returned. Results of 0, -1 and 0 give -1. With no receivers the result is
    // 0.
    for (rtp_rx* rx : d->rx) {
        if (!rx) continue;
        int r = rtp_rx_enable_srtp(rx, ssrc, !ssrc_present, profile, key, key_length);
        if (r != 0) result = r;
    }
    // The key itself is never written anywhere.
    traceLine(d, AUDIO_DECODER_TRACE_CONTROL, "audio decoder: srtp profile %d result %d\n", profile,
              result);
    return result;
}

int audio_decoder_srtp_configure_default(audio_decoder* d, uint32_t roc, int profile,
                                         const uint8_t* key, int key_length) {
    // Configures without a particular SSRC. This must come before the lock below, since the called
    // function takes that lock itself; it also supplies the error for a null decoder.
    int result = audio_decoder_srtp_configure(d, 0, false, profile, key, key_length);
    if (!d) return result;
    VnStdLock lock(d->receive_lock);
    for (rtp_rx* rx : d->rx)
        if (rx) (void)rtp_rx_set_srtp_roc(rx, 0, roc);  // no key: the result above says so
    return result;
}

bool audio_decoder_set_srtp_roc(audio_decoder* d, uint32_t ssrc, uint32_t roc) {
    if (!d) return false;
    bool taken = false;
    VnStdLock lock(d->receive_lock);
    // Every receiver is offered the counter, even after one has taken it; true means that at least
    // one did.
    for (rtp_rx* rx : d->rx)
        if (rx && rtp_rx_set_srtp_roc(rx, ssrc, roc)) taken = true;
    return taken;
}

void audio_decoder_srtp_reset(audio_decoder* d) {
    if (!d) return;
    VnStdLock lock(d->receive_lock);
    for (rtp_rx* rx : d->rx)
        if (rx) rtp_rx_disable_srtp(rx);
}

bool audio_decoder_record_wav(audio_decoder* d, const char* path) {
    if (!d) return false;
    // The old recording ends before the path is looked at, so a null or empty path is the way to
    // stop. That returns false as well, so false does not by itself mean an error.
    closeWav(d);
    if (!path || !*path) return false;
    d->wav = wav_writer_create(path);
    if (!d->wav || !wav_writer_is_recording(d->wav)) {
        media_error_printf("audio decoder [%s]: no WAV recording at %s\n", d->name, path);
        return closeWav(d);
    }
    // Cleared for each new recording, so that a write failure in this one is logged again.
    d->wav_write_failed = false;
    return true;
}

bool audio_decoder_record_rtp(audio_decoder* d, const char* path, bool after_receive) {
    if (!d) return false;
    // The receive path uses the same recorder, so closing the old one and putting in the new one
    // happen under one hold of the lock.
    VnStdLock lock(d->receive_lock);
    rtp_file_writer_close(d->rtp_recorder);
    // Cleared before the early return below, so that stopping with an empty path leaves no pointer
    // to a closed recorder.
    d->rtp_recorder = nullptr;
    d->record_after_receive = after_receive;
    if (!path || !*path) return false;
    d->rtp_recorder = rtp_file_writer_open(path, false);
    if (!d->rtp_recorder)
        media_error_printf("audio decoder [%s]: no RTP recording at %s\n", d->name, path);
    return d->rtp_recorder != nullptr;
}

int audio_decoder_set_lipsync_link(audio_decoder* d, const void* data, size_t length) {
    if (!d || !data) return audio_decoder_error(audio_error_kind::invalid);
    // The length must be exactly 48, two mappings of 24 bytes; shorter and longer data are both
    // refused before anything is stored.
    if (length != AUDIO_DECODER_LIPSYNC_LINK_BYTES) {
        media_error_printf("audio decoder [%s]: lip-sync link of %u bytes refused\n", d->name,
                           static_cast<unsigned>(length));
        return audio_decoder_error(audio_error_kind::invalid);
    }
    LinkMapping m[2];
    // Copied out because the caller's bytes need not be aligned for the 64-bit field. The first 24
    // bytes become mapping a, the next 24 mapping b.
    memcpy(m, data, sizeof m);
    lipsync_store_video_mapping_a(&d->lipsync, m[0].ntp_low, m[0].ntp_high, m[0].rtp_timestamp,
                                  m[0].clock_rate, m[0].local_time);
    lipsync_store_video_mapping_b(&d->lipsync, m[1].ntp_low, m[1].ntp_high, m[1].rtp_timestamp,
                                  m[1].clock_rate, m[1].local_time);
    return 0;
}

void audio_decoder_rtcp_lipsync(audio_decoder* d, uint64_t ntp, uint32_t rtp_timestamp,
                                uint32_t shared_value, bool enabled, uint64_t local_time) {
    if (!d) return;
    // Only the step from on to off clears the skew and the stored mapping; repeated reports with
    // lip-sync off do not clear them again.
    if (d->lipsync_enabled && !enabled) {
        lipsync_reset_skew(&d->lipsync);
        d->lipsync_result.mapping = lipsync_output{};
    }
    d->lipsync_enabled = enabled;
    // The switch above is followed even without an open audio codec, but the shared value and the
    // mapping are then left as they were.
    if (!d->slots[AUDIO_STREAM_AUDIO].context) return;
    d->lipsync_shared_value = shared_value;
    lipsync_store_rtcp_mapping(&d->lipsync, static_cast<uint32_t>(ntp),
                               static_cast<uint32_t>(ntp >> 32), rtp_timestamp, d->output_rtp_clock,
                               local_time);
}

void audio_decoder_set_decoder_link(audio_decoder* d, bool master, uint64_t id) {
    if (!d) return;
    // This call only ever sets the link; with master false the decoder counts as linked but
    // storeResult shares nothing for it.
    d->linked = true;
    d->link_master = master;
    d->link_id = id;
}
