// Delivery of decoded surfaces to whole-picture and pane outputs, and the
// usage and pane-usage wishes that follow from what the consumers ask for.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/video_decoder/src/video_decoder_internal.h"

namespace {

// One switch for the whole process. surfaceFor reads it on each call without a lock, so a change
// applies to all decoders from the next surface handed out.
std::atomic<bool> g_scaling{true};

// An unchanged message is held back until more than 500000 µs, half a second, have passed since it
// last went out.
constexpr uint64_t kUsageRepeatUs = 500000;
// Floor for a bit rate that goes out as given: a merged wish of 20000 is sent as 64000.
constexpr uint32_t kMinUsageBitRate = 64000;
// Surface metadata bit: the surface carries a wall-clock mapping.
constexpr uint32_t kWallClockMapped = 0x400;

// Writes byte by byte, so neither host byte order nor alignment matters. Bits above 16 are
// dropped, which putLe32 relies on: 0x12345678 becomes 78 56 34 12.
void putLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

video_backchannel askConsumer(const video_decoder_output& o) {
    video_backchannel r{};
    const mf_video_output_connection& c = o.connection;
    if (c.requirements) {
        mf_video_ask_requirements(c.requirements, c.input_user, &r);
    } else {
        // A consumer without a requirements callback asks for up to 4096x4096. Its bit rate and
        // viewers stay not given, which clears those two flags for its whole group of outputs.
        r.size_given = 1;
        r.width = 4096;
        r.height = 4096;
    }
    return r;
}

// The surface for a consumer: itself when it wants it unscaled (or gave no
// size, or scaling is off), else halved while both halves stay at least
// the wish. A new reference either way.
videosurface* surfaceFor(videosurface* s, const video_backchannel& r) {
    if (r.no_automatic_scaling || !r.size_given || !g_scaling.load())
        return videosurface_reference(s);
    const scale_size size = scale_halving_size(s->fmt, s->width, s->height, r.width, r.height);
    if (size.width == s->width && size.height == s->height) return videosurface_reference(s);
    videosurface* scaled = videosurface_scale(s, size.width, size.height);
    // When scaling fails the consumer still gets a picture, only larger than it asked for.
    return scaled ? scaled : videosurface_reference(s);
}

// The producer's pane of a composed picture, by its layout; null when the
// picture has no such pane.
videosurface* cropPane(videosurface* s, uint32_t producer_index) {
    const layout_info* li = s->layout;
    if (!li || !li->panes) return nullptr;
    // Bounded by the array's capacity as well as by the pane count, so a count above max_panes
    // cannot read past the array.
    for (int i = 0; i < li->num_panes && i < li->max_panes; ++i) {
        const layout_pane& p = li->panes[i];
        if (p.uid == producer_index) return videosurface_crop_clipped(s, p.x, p.y, p.w, p.h);
    }
    return nullptr;
}

// The surface is only lent for the call: callers drop their reference right afterwards. A null
// surface is ignored, so callers need not check for a missing pane.
void give(const video_decoder_output& o, videosurface* s) {
    if (o.connection.frame_entry && s) o.connection.frame_entry(o.connection.input_user, s);
}

bool connected(const video_decoder_output& o) {
    return o.connection.connected_to != nullptr;
}

// Pane outputs: one entry per producer index, merged; the panes cut once.
void deliverPanes(video_decoder* dec, videosurface* s) {
    // Runs parallel to usage.entries by index. The usage entry holds the merged wish that is sent,
    // this one the cut pane and the bit rate needed only during delivery.
    struct Entry {
        uint32_t index;
        videosurface* pane;
        uint32_t largest_bit_rate;
    };
    // Starts empty, so usage.count must be 0 on entry, as video_decoder_deliver ensures. An entry
    // left from an earlier picture would match its producer here but have no pane to give.
    Entry entries[VIDEO_DECODER_MAX_PANES] = {};
    layout_pane_usage& usage = dec->pane_usage;
    bool all_bit_rates = true;
    bool all_c = true;
    uint32_t c_sum = 0;
    bool any = false;
    for (auto& out : dec->outputs) {
        const video_decoder_output& o = *out;
        if (!o.pane || !connected(o)) continue;
        const video_backchannel r = askConsumer(o);
        int e = 0;
        while (e < usage.count && usage.entries[e].uid != o.producer_index) ++e;
        if (e == usage.count) {
            if (usage.count >= VIDEO_DECODER_MAX_PANES) {
                video_decoder_trace(dec, "%s dec too many panes", dec->name);
                // The trace above is written each time, the console line once per process.
                static std::atomic<bool> logged{false};
                if (!logged.exchange(true)) printf("video_decoder: too many panes\n");
                // An output beyond the limit gets no picture, and its wishes do not enter the
                // totals.
                continue;
            }
            usage.entries[e] = layout_pane_usage_entry{};
            usage.entries[e].uid = o.producer_index;
            // The pane may be null when this picture lacks the producer. The entry is kept all the
            // same, so the wish for that pane is still sent.
            entries[e] = Entry{o.producer_index, cropPane(s, o.producer_index), 0};
            ++usage.count;
        }
        any = true;
        layout_pane_usage_entry& u = usage.entries[e];
        // Width and height are merged separately: wishes of 320x240 and 240x320 give 320x320.
        u.width = std::max<uint16_t>(u.width, r.width);
        u.height = std::max<uint16_t>(u.height, r.height);
        u.flags = static_cast<uint8_t>(u.flags + r.viewers);
        entries[e].largest_bit_rate = std::max(entries[e].largest_bit_rate, r.bit_rate);
        all_bit_rates = all_bit_rates && r.bit_rate_given;
        all_c = all_c && r.viewers_given;
        c_sum += r.viewers;
        if (entries[e].pane) {
            videosurface* d = surfaceFor(entries[e].pane, r);
            give(o, d);
            videosurface_safe_destroy(&d, false);
        }
    }
    uint32_t bit_rate = 0;
    // Bit rates take the largest wish per producer, then the sum over producers. Wishes of 300000
    // and 500000 for one producer and 200000 for another give 700000.
    for (int e = 0; e < usage.count; ++e) {
        bit_rate += entries[e].largest_bit_rate;
        // The cut panes are released only here because several outputs may share one.
        videosurface_safe_destroy(&entries[e].pane, false);
    }
    if (!any) return;
    bit_rate = all_bit_rates ? std::max(bit_rate, kMinUsageBitRate) : 0;
    video_decoder_set_usage(dec, false, 0, 0, all_bit_rates, bit_rate, all_c, all_c ? c_sum : 0);
}

void deliverWhole(video_decoder* dec, videosurface* s) {
    bool any = false, all_sizes = true, all_bit_rates = true, all_c = true;
    uint16_t w = 0, h = 0;
    uint32_t bit_rate = 0, c_sum = 0;
    // Consumers stamp their own metadata on what they are given (a retiming
    // FIFO its lip-sync error): with several, each gets a record of its own
    // over the same planes.
    int whole = 0;
    // Counted ahead of the delivery loop because the first consumer already needs to know whether
    // it shares the picture.
    for (auto& out : dec->outputs) whole += !out->pane && connected(*out) ? 1 : 0;
    for (auto& out : dec->outputs) {
        const video_decoder_output& o = *out;
        if (o.pane || !connected(o)) continue;
        const video_backchannel r = askConsumer(o);
        any = true;
        all_sizes = all_sizes && r.size_given;
        all_bit_rates = all_bit_rates && r.bit_rate_given;
        all_c = all_c && r.viewers_given;
        w = std::max(w, r.width);
        h = std::max(h, r.height);
        bit_rate = std::max(bit_rate, r.bit_rate);
        c_sum += r.viewers;
        videosurface* d = surfaceFor(s, r);
        // (A scaling is a cached derivation that consumers asking for the
        // same size would share too.)
        if (whole > 1 && d && d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            // If no copy can be made, the consumer is given the shared record rather than nothing.
            if (videosurface* own = videosurface_derived_copy(d)) {
                videosurface_safe_destroy(&d, false);
                d = own;
            }
        }
        give(o, d);
        videosurface_safe_destroy(&d, false);
    }
    if (!any) return;
    // Set only when a whole-picture output is connected. video_decoder_deliver resets the flags
    // for each picture and sends them after this has run.
    dec->pane_usage.flags |= 4;
    // The size is taken over when it grows, or shrinks by more than 6.
    const uint16_t old_w = static_cast<uint16_t>(dec->usage[12] | dec->usage[13] << 8);
    // The size sits at payload offset 4, behind the 8-byte header, hence bytes 12 to 15 of the
    // last built message.
    const uint16_t old_h = static_cast<uint16_t>(dec->usage[14] | dec->usage[15] << 8);
    // With an old width of 640, wishes from 634 to 640 keep 640, while 633 or 641 is taken over.
    // Small wobbles in a consumer's size thus do not change the message.
    if (!(w > old_w || w + 6 < old_w)) w = old_w;
    if (!(h > old_h || h + 6 < old_h)) h = old_h;
    video_decoder_set_usage(dec, all_sizes, w, h, all_bit_rates,
                            all_bit_rates ? std::max(bit_rate, kMinUsageBitRate) : 0, all_c,
                            all_c ? c_sum : 0);
}

// Each message kind has its own state. A false result has already recorded the message as sent, so
// the caller should go on to send it. No timer is involved: a repeat goes out only when a later
// call finds the interval over.
bool repeatSuppressed(video_decoder_usage_state& state, uint32_t hash, bool* changed) {
    const uint64_t now = media_time_us();
    *changed = !state.ever || hash != state.hash;
    if (!*changed && now - state.sent_us <= kUsageRepeatUs) return true;
    state.ever = true;
    state.hash = hash;
    state.sent_us = now;
    return false;
}

}  // namespace

void video_decoder_set_scaling_default(bool on) {
    g_scaling.store(on);
}

void video_decoder_trace(const video_decoder* dec, const char* format, ...) {
    if (!dec->trace.callback) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so a percent sign in it is
    // not interpreted again.
    dec->trace.callback(dec->trace.user, dec->trace.handle, "%s", text);
}

bool video_decoder_feature_used(video_decoder* dec, uint32_t cap) {
    VnStdLock guard(dec->mutex);
    const uint32_t both = VIDEO_DECODER_CAP_HLLO | cap;
    // Compared with the full mask, since a nonzero test would pass with only one of the two bits
    // set. Both sides must have both.
    return (dec->local_features & both) == both && (dec->remote_features & both) == both;
}

void video_decoder_set_usage(video_decoder* dec, bool s, uint16_t w, uint16_t h, bool br,
                             uint32_t bit_rate, bool c, uint32_t c_value) {
    // Bytes not written below stay zero, so the hash in video_decoder_send_usage changes only when
    // a value does.
    uint8_t payload[28] = {};
    payload[0] = s;
    payload[1] = br;
    payload[3] = c;
    putLe16(payload + 4, w);
    putLe16(payload + 6, h);
    putLe32(payload + 8, bit_rate);
    putLe32(payload + 16, c_value);
    vn_media_control_build(dec->usage, sizeof dec->usage, VN_MEDIA_CONTROL_USAGE, payload,
                           sizeof payload);
}

bool video_decoder_send_usage(video_decoder* dec) {
    // False means the message cannot be used on this connection; a suppressed repeat returns true.
    if (!video_decoder_feature_used(dec, VIDEO_DECODER_CAP_USGE) || !dec->callbacks.send)
        return false;
    bool changed = false;
    const uint32_t hash = media_hash(dec->usage, sizeof dec->usage);
    if (repeatSuppressed(dec->usage_state, hash, &changed)) return true;
    const uint8_t* u = dec->usage + 8;
    if (changed)
        video_decoder_trace(dec, "%s U BR %u:%u C %x:%d S %u:%ux%u", dec->name, u[1],
                            u[8] | u[9] << 8 | u[10] << 16 | static_cast<uint32_t>(u[11]) << 24,
                            u[3], u[16] | u[17] << 8, u[0], u[4] | u[5] << 8, u[6] | u[7] << 8);
    dec->callbacks.send(dec->callbacks.send_arg, dec->usage, sizeof dec->usage);
    return true;
}

bool video_decoder_send_pane_usage(video_decoder* dec) {
    if (!video_decoder_feature_used(dec, VIDEO_DECODER_CAP_PANE) || !dec->callbacks.send)
        return false;
    uint8_t packed[128];
    const int n = layout_pack_pane_entries(&dec->pane_usage, packed, sizeof packed);
    alignas(4) uint8_t hashed[132] = {};
    // A negative n is clamped, as it would otherwise turn into a huge size.
    memcpy(hashed, packed, static_cast<size_t>(std::max(n, 0)));
    bool changed = false;
    if (repeatSuppressed(dec->pane_state, media_hash(hashed, static_cast<size_t>(std::max(n, 0))),
                         &changed))
        return true;
    const layout_pane_usage& u = dec->pane_usage;
    if (changed)
        video_decoder_trace(dec, "%s U LPU F %x n %d %d/%d/%d", dec->name, u.flags, u.count,
                            u.count ? u.entries[0].width : 0, u.count ? u.entries[0].height : 0,
                            u.count ? u.entries[0].flags : 0);
    // Checked only after repeatSuppressed, so an empty result is remembered too and the earlier
    // list counts as changed when it returns.
    if (n <= 0) return true;
    uint8_t message[8 + sizeof packed];
    const size_t total = vn_media_control_build(
        message, sizeof message, VN_MEDIA_CONTROL_PANE_ENTRIES, packed, static_cast<size_t>(n));
    if (total) dec->callbacks.send(dec->callbacks.send_arg, message, total);
    return true;
}

void video_decoder_deliver(video_decoder* dec, videosurface* s) {
    if (!dec->fixup.active && dec->link_valid) {
        const int64_t ticks = static_cast<int64_t>(s->timestamp - dec->link_sample_time);
        // Converts 90 kHz ticks to NTP units of 1/2^32 second: 45000 ticks add 2147483648, half a
        // second.
        s->ntp_time = dec->link_ntp + static_cast<uint64_t>(ticks * 4294967296.0 / 90000.0);
        s->mflags |= kWallClockMapped;
    }
    if (s->layout && dec->callbacks.layout) {
        const uint32_t id = s->layout->hash;
        // The callback runs only when the layout hash differs from the last one reported, and
        // before any consumer gets the picture.
        if (id != dec->last_layout_id) {
            dec->callbacks.layout(dec->callbacks.layout_arg, s->layout);
            dec->last_layout_id = id;
        }
    }
    // The wishes are rebuilt from the connected outputs for each picture, so one that has
    // disconnected drops out.
    dec->pane_usage.count = 0;
    dec->pane_usage.flags = LAYOUT_PANE_USAGE_REQUIRED;
    deliverPanes(dec, s);
    deliverWhole(dec, s);
    // Must follow both delivery passes, which fill in the records sent here.
    video_decoder_send_usage(dec);
    video_decoder_send_pane_usage(dec);
    dec->has_output = true;
    videosurface_safe_destroy(&dec->last_surface, false);
    // Kept under a reference of its own so that video_decoder_output_changed can serve a newly
    // connected output at once.
    dec->last_surface = videosurface_reference(s);
}

void video_decoder_output_changed(void* user, int is_connected, int phase) {
    auto* o = static_cast<video_decoder_output*>(user);
    if (!o || !is_connected || phase != 1) return;
    video_decoder* dec = o->owner;
    videosurface* last = dec->last_surface;
    // 45000 ticks are half a second: an older picture is not shown, and the output waits for the
    // next delivery.
    if (!last || media_time_90khz() - last->creation_time >= 45000) return;
    vn_debugout_write("dec output surf", 0, 0, 0, 0);
    // This wish only picks the scaling of a whole picture. It enters the usage messages with the
    // next delivery.
    const video_backchannel r = askConsumer(*o);
    videosurface* d = o->pane ? cropPane(last, o->producer_index) : surfaceFor(last, r);
    // The picture went to the other consumers already: this one gets a
    // record of its own (consumers stamp what they are given).
    if (d && !o->pane && d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        if (videosurface* own = videosurface_derived_copy(d)) {
            videosurface_safe_destroy(&d, false);
            d = own;
        }
    }
    give(*o, d);
    videosurface_safe_destroy(&d, false);
}
