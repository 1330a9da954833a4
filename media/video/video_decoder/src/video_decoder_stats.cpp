// The decoder stage's statistics report, the RTP clock fix-up it drives and
// the elementary-stream error texts.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/video/video_decoder/src/video_decoder_internal.h"

namespace {

// Writes the stage's state as lines of text, keeps the smoothed RTP clock rate up to date and
// names elementary-stream errors. video_decoder_write_stats copies the guarded values under the
// stage lock, feeds the measured rate to the fix-up, then appends line after line through a shared
// cursor before the receiver adds its own part. Clearing comes last, once the counters have been
// written. The error functions stand apart from the report and share only this process-wide
// switch, which is atomic so that it can be flipped without a lock.
std::atomic<bool> g_show_errors{false};

// The position is the error code, so 0 is "ok" and 17 is "out of sync". Inserting or reordering
// entries would rename every later code. New texts belong at the end, and the table must stay
// below 97 entries or it would hide the codes handled in the switch of
// video_decoder_es_error_text.
const char* const kEsErrors[] = {
    "ok",
    "bad pps",
    "bad sps",
    "unsupported poc",
    "unsupported feature",
    "coefficient error",
    "missing macroblocks",
    "wrong frame",
    "dropped packet",
    "bad mba start",
    "bad reference frame",
    "parameter set mid-frame",
    "bad fu-a start",
    "fu-a buffer overflow",
    "unknown type",
    "unterminated fu-a",
    "stap-a overrun",
    "out of sync",
    "bad payload header",
    "frame num gap",
    "bad packet",
    "bad resolution",
    "fu-a dropped packet",
    "unsupported slice type",
    "bad b8mode",
    "gpu decode error",
    "reset",
    "vn rpb bad history hash",
    "vn rpb bad ltr timestamp",
    "missing macroblocks at end",
    "bitbuffer overflow",
    "bad sequence header",
    "bad entry point header",
    "bad frame header",
    "unhandled start code",
    "vn rpb bad operation",
    "passthrough encoder out of sync",
    "unsupported feature b8",
    "unsupported feature multi ref",
    "unsupported feature cabac",
    "unsupported feature pic reordering",
    "unsupported feature tr8x8",
    "bad cbp",
    "bad chroma ipredmode",
    "fu-a error",
    "bad temporal layer",
    "missing pacsi",
    "missing nalu",
};

// A write cursor over the caller's buffer. n counts the characters written so far without the
// terminator, and put keeps it at most length - 1.
struct Line {
    char* buffer;
    size_t length;
    int n;
};

// Declared separately to carry the attribute, which makes the compiler check the arguments against
// the format string.
void put(Line& l, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(Line& l, const char* format, ...) {
    // Without this test the unsigned subtraction below could wrap to a huge size.
    if (static_cast<size_t>(l.n) >= l.length) return;
    va_list args;
    va_start(args, format);
    const int w = vsnprintf(l.buffer + l.n, l.length - static_cast<size_t>(l.n), format, args);
    va_end(args);
    // vsnprintf returns the length the full text needed, not what fitted, so the sum is capped.
    // With length 10, n 6 and an 8-character text, three characters fit and n becomes 9 rather
    // than 14. Later calls then have room for the terminator alone. A negative result leaves n
    // unchanged.
    if (w > 0) l.n = std::min<int>(l.n + w, static_cast<int>(l.length) - 1);
}

void writeSizes(video_decoder* dec, Line& l) {
    const bool same = dec->original_width == 0 ||
                      (dec->original_width == dec->width && dec->original_height == dec->height);
    if (same) {
        put(l, "DecodedWidth %d\nDecodedHeight %d\n", dec->width, dec->height);
        return;
    }
    // DecodedWidth and DecodedHeight carry the original size when it differs; the size actually
    // decoded moves to the Optimised lines. An original 1280x720 decoded at 640x360 therefore
    // gives 1280 and 720 first, then 640 and 360.
    put(l, "DecodedWidth %d\nDecodedHeight %d\n", dec->original_width, dec->original_height);
    put(l, "DecodedOptimisedWidth %d\nDecodedOptimisedHeight %d\n", dec->width, dec->height);
}

// Counters at zero are left out, except UniqueFrames. The feature words come in as arguments
// because the caller has already copied them under the lock.
void writeCounters(video_decoder* dec, Line& l, uint32_t local, uint32_t remote) {
    const video_decoder_counters& c = dec->count;
    if (c.lost_sync) put(l, "LostSync %d\n", c.lost_sync);
    if (c.gained_sync) put(l, "GainedSync %d\n", c.gained_sync);
    if (c.refresh) put(l, "RequestFir %d\n", c.refresh);
    put(l, "UniqueFrames %d\n", c.unique);
    if (c.ltr) put(l, "LTRFrames %d\n", c.ltr);
    if (c.repair) put(l, "RepairFrames %d\n", c.repair);
    if (c.intra) put(l, "IntraFrames %d\n", c.intra);
    if (c.discardable) put(l, "DiscardableFrames %d\n", c.discardable);
    if (local || remote) {
        char features[160];
        vn_media_control_features_text(local, remote, features, sizeof features);
        put(l, "%s\n", features);
    }
    if (c.fec_packets) put(l, "InBandFECPacketsReceived %d\n", c.fec_packets);
    if (c.fec_recovered) put(l, "InBandFECRecoveredFrames %d\n", c.fec_recovered);
    if (c.super_p) put(l, "SuperPFrames %d\n", c.super_p);
    if (c.cached) put(l, "CachedFrames %d\n", c.cached);
    if (c.b_frames) put(l, "BFrames %d\n", c.b_frames);
}

}  // namespace

void video_decoder_clock_fixup_update(video_decoder_clock_fixup* f, uint32_t measured) {
    // Measurements outside 45001 to 149999 are ignored, including 0, and leave both the rate and
    // the active state as they were.
    if (!f || measured <= 45000 || measured >= 150000) return;
    // The new value weighs one quarter and the old rate three, with 2 added to round to nearest.
    // From 90000, a measurement of 100000 gives 92500.
    f->rate = (measured + 3 * f->rate + 2) / 4;
    const uint32_t deviation = f->rate > 90000 ? f->rate - 90000 : 90000 - f->rate;
    // Two thresholds keep the fix-up from flapping: it starts above 10000 Hz of deviation and
    // stops only below 5000. With steady measurements of 110000 the rate goes 95000, 98750,
    // 101563, so the third update switches it on.
    if (f->active && deviation < 5000) {
        f->active = false;
    } else if (!f->active && deviation > 10000) {
        f->active = true;
        // Setting the low bit guarantees a nonzero source, drawn anew at each activation.
        f->source = media_rand() | 1;
    }
}

// Returns the number of characters in the buffer without the terminator, or 0 when there is no
// decoder or no room. Long reports are cut, not refused.
int video_decoder_write_stats(video_decoder* dec, char* buffer, size_t length, bool clear) {
    if (!dec || !buffer || length == 0) return 0;
    buffer[0] = '\0';
    uint32_t measured = 0, local = 0, remote = 0;
    {
        VnStdLock guard(dec->mutex);
        measured = rtp_rx_get_timestamp_frequency(dec->rx);
        local = dec->local_features;
        remote = dec->remote_features;
    }
    // The smoothing advances one step per report, so how often reports are requested sets how fast
    // the fix-up reacts.
    if (dec->has_output) video_decoder_clock_fixup_update(&dec->fixup, measured);
    Line l{buffer, length, 0};
    const video_decoder_counters& c = dec->count;
    put(l, "PayloadType %d\n", dec->current_pt);
    if (c.codec_changes > 1) put(l, "CodecChangeCount %u\n", c.codec_changes);
    put(l, "DecoderOctetsReceived %u\n", c.octets);
    if (c.dropped_no_output) put(l, "PacketsDroppedNoOutput %d\n", c.dropped_no_output);
    put(l, "FramesDecoded %d\n", c.frames);
    if (c.iframes) put(l, "IFrames %d\n", c.iframes);
    writeSizes(dec, l);
    if (dec->original_bit_rate) put(l, "DecodedOriginalBitrate %u\n", dec->original_bit_rate);
    if (c.passthrough) put(l, "DecoderPassthroughConsumers %d\n", c.passthrough);
    if (c.passthrough_exact) put(l, "DecoderPassthroughExactConsumers %d\n", c.passthrough_exact);
    if (dec->par[0] && dec->par[1])
        put(l, "DecodedPar %u %u %c\n", dec->par[0], dec->par[1], dec->par_guess ? '*' : ' ');
    writeCounters(dec, l, local, remote);
    if (dec->fixup.active)
        put(l, "RtpTimestampFixup %d %d %u\n", dec->current_pt, 90000, dec->fixup.rate);
    {
        VnStdLock guard(dec->mutex);
        // At least one byte is left here because put never moves n past length - 1.
        l.n += rtp_rx_write_stats(dec->rx, buffer + l.n, length - static_cast<size_t>(l.n), clear);
    }
    // c refers to dec->count itself, so the reset has to follow the last line that prints from it.
    // The three saved values outlive the reset.
    if (clear) {
        const uint32_t changes = dec->count.codec_changes;
        const uint16_t passthrough = dec->count.passthrough;
        const uint16_t exact = dec->count.passthrough_exact;
        dec->count = video_decoder_counters{};
        dec->count.codec_changes = changes;
        dec->count.passthrough = passthrough;
        dec->count.passthrough_exact = exact;
    }
    // The receiver's count was added without a cap, so the total is limited here to what the
    // buffer can hold.
    return std::min<int>(l.n, static_cast<int>(length) - 1);
}

// Codes 48 to 96 and those above 100 give "unknown". The texts are string literals, so the caller
// must not free them.
const char* video_decoder_es_error_text(uint32_t code) {
    if (code < sizeof kEsErrors / sizeof kEsErrors[0]) return kEsErrors[code];
    switch (code) {
        case 97:
            return "can't start sequence";
        case 98:
            return "bad picture header";
        case 99:
            return "no start code";
        case 100:
            return "unspecified error";
        default:
            return "unknown";
    }
}

void video_decoder_es_error(uint32_t* word, uint32_t code) {
    if (code == 0) return;
    if (g_show_errors.load())
        printf("video decoder es %p: error %u (%s)\n", static_cast<void*>(word), code,
               video_decoder_es_error_text(code));
    // Only the first error is kept: a later code is still printed when the switch is on but does
    // not replace the stored one. A null word is accepted and stores nothing.
    if (word && *word == 0) *word = code;
}

void video_decoder_set_show_errors(bool on) {
    g_show_errors.store(on);
}
