/*
 * Lets encoders forward a received H.264 stream's own RTP packets instead of encoding its pictures
 * again. Packets are held on the stream's entry until the decoded picture arrives; then the
 * measurements are updated, the packets are wrapped in an RTP surface and references are queued
 * for the joined encoders. An encoder joins, polls for surfaces with its own clock, deactivates,
 * and gives up its place by calling the join check with create false. Entries are reference
 * counted under the table lock and guard their contents with their own lock; the table lock may be
 * taken inside an entry lock, not the reverse.
 */
#include "media/video/video_passthrough/video_passthrough.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_parser.h"
#include "platform/annotations/annotated_mutex.h"

std::atomic<bool> h264_passthrough_enabled{true};

namespace {

constexpr uint32_t kMaxHeld = MAX_RTP_SURFACE_PACKETS;
// Frame flag bits outside this mask make decide refuse a join with
// VIDEO_PASSTHROUGH_RX_FRAME_FLAGS.
constexpr uint32_t kAllowedFrameFlags = 0x1603;
constexpr uint16_t kStreamIndexFlag = RTP_PACKET_STREAM_INDEX;

struct Entry;

}  // namespace

// One encoder's place on an entry, owned by the entry's subs list. The plain entry pointer stays
// good while active is 1, because activation adds a reference to the entry.
struct video_passthrough_sub {
    Entry* entry = nullptr;
    const void* key = nullptr;
    uint64_t last_seen_us = 0;
    std::atomic<int> active{0};
    video_passthrough_request request{};
    uint32_t allowed_flags = kAllowedFrameFlags;
    bool can_join = false;
    bool exact = false;
    bool refresh_wanted = false;
    // Asks the next video_passthrough_get_surfaces to empty the queue and work out a new clock
    // offset.
    bool resync = false;
    std::deque<videosurface*> queue;
    // Added to a frame's stream timestamp to give its time on the encoder's clock, in 90 kHz
    // ticks.
    int64_t offset = 0;
    // Frames given out since the last resync; while it is 0 the offset is still taken afresh from
    // the caller's two clocks.
    uint32_t handed = 0;
    char name[32] = {};
};

namespace {

// The state of one stream. The references are the creator's first one, one for each active
// encoder, and a short one for each call in progress through Held.
struct Entry {
    uint64_t id = 0;
    int references = 1;  // under the table lock
    char name[32] = {};
    VnStdMutex lock;
    media_event_trace trace VN_GUARDED_BY(lock){};
    std::vector<rtp_packet*> held VN_GUARDED_BY(lock);
    // Set by a sequence gap inside a frame and cleared when assemble has built a surface, so that
    // surface is not flagged complete.
    bool loss_in_frame VN_GUARDED_BY(lock) = false;
    bool resync_requested VN_GUARDED_BY(lock) = false;
    bool frame_boundary VN_GUARDED_BY(lock) = false;
    bool seen_packet VN_GUARDED_BY(lock) = false;
    uint16_t expected_seq VN_GUARDED_BY(lock) = 0;
    uint32_t last_rtp_timestamp VN_GUARDED_BY(lock) = 0;
    // measurements
    uint32_t frames VN_GUARDED_BY(lock) = 0;
    uint32_t frames_since_restart VN_GUARDED_BY(lock) = 0;
    uint32_t mbps VN_GUARDED_BY(lock) = 0;
    uint32_t frame_interval VN_GUARDED_BY(lock) = 0;
    uint32_t source VN_GUARDED_BY(lock) = 0;
    bool source_known VN_GUARDED_BY(lock) = false;
    uint32_t bit_rate VN_GUARDED_BY(lock) = 0;
    uint32_t frame_size VN_GUARDED_BY(lock) = 0;
    uint32_t largest_packet VN_GUARDED_BY(lock) = 0;
    bool restarted VN_GUARDED_BY(lock) = false;
    uint64_t restart_time VN_GUARDED_BY(lock) = 0;
    uint64_t window_start VN_GUARDED_BY(lock) = 0;
    uint64_t bits VN_GUARDED_BY(lock) = 0;
    uint64_t macroblocks VN_GUARDED_BY(lock) = 0;
    uint32_t period_largest VN_GUARDED_BY(lock) = 0;
    uint32_t window_largest VN_GUARDED_BY(lock) = 0;
    uint32_t window_packets VN_GUARDED_BY(lock) = 0;
    uint32_t window_lost VN_GUARDED_BY(lock) = 0;
    uint32_t total_packets VN_GUARDED_BY(lock) = 0;
    uint32_t total_lost VN_GUARDED_BY(lock) = 0;
    // One bit for each closed loss window, the newest in the lowest bit; 1 means more than one
    // percent was lost.
    uint32_t loss_history VN_GUARDED_BY(lock) = 0;
    bool loss_flag VN_GUARDED_BY(lock) = false;
    bool stale_key_frame VN_GUARDED_BY(lock) = false;
    uint32_t frame_flags VN_GUARDED_BY(lock) = 0;
    uint32_t measurements VN_GUARDED_BY(lock) = 0;
    uint32_t codec_info[2] VN_GUARDED_BY(lock) = {0, 0};
    uint64_t last_refresh VN_GUARDED_BY(lock) = 0;
    uint64_t refresh_before VN_GUARDED_BY(lock) = 0;
    std::vector<std::unique_ptr<video_passthrough_sub>> subs VN_GUARDED_BY(lock);
    // Motion hints of the entry's frames, kept while an encoder is joined
    // (the parser costs about a decode; an encoder joins at a key frame).
    h264_parser* parser VN_GUARDED_BY(lock) = nullptr;

    // Runs from releaseEntry after the last reference has gone, or from video_passthrough_new_id
    // for an entry that never got a slot.
    ~Entry() {
        VnStdLock guard(lock);
        h264_parser_destroy(parser);
        for (rtp_packet* p : held) rtp_packet_release(p);
        for (auto& s : subs)
            for (videosurface* q : s->queue) videosurface_destroy(q);
    }
};

struct Slot {
    uint64_t id = 0;
    Entry* entry = nullptr;
};

VnStdMutex g_table_lock;
Slot g_slots[VIDEO_PASSTHROUGH_SLOTS] VN_GUARDED_BY(g_table_lock);
std::atomic<uint64_t> g_next_id{VIDEO_PASSTHROUGH_FIRST_ID};

// Looks an id up and adds a reference, which the caller must give back with releaseEntry. Null for
// 0, for an id whose slot is empty or now belongs to another id, and when the count is near its
// limit.
Entry* acquire(uint64_t id) {
    if (id == 0) return nullptr;
    VnStdLock guard(g_table_lock);
    // The mask picks a slot as a remainder would, which holds only while the slot count is a power
    // of two.
    Slot& s = g_slots[id & (VIDEO_PASSTHROUGH_SLOTS - 1)];
    if (s.id != id || !s.entry || s.entry->references >= VP_MAX_REF - 1) return nullptr;
    ++s.entry->references;
    return s.entry;
}

// Drops one reference. The last one empties the slot under the table lock, so that no later
// acquire can find the entry.
void releaseEntry(Entry* e) {
    if (!e) return;
    {
        VnStdLock guard(g_table_lock);
        if (--e->references > 0) return;
        Slot& s = g_slots[e->id & (VIDEO_PASSTHROUGH_SLOTS - 1)];
        if (s.entry == e) s = Slot{};
    }
    // Deleted outside the table lock, since the destructor takes the entry lock and the lock order
    // is entry first, table second.
    delete e;
}

// Keeps an entry alive for one call; entry is null when the lookup failed. Declare it before the
// guard on the entry lock: destruction runs backwards, so the lock is let go before the reference
// that may delete the entry.
struct Held {
    explicit Held(uint64_t id) : entry(acquire(id)) {}
    ~Held() { releaseEntry(entry); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Entry* entry;
};

// Formats into 256 bytes, cutting longer text, and calls the trace callback with the entry lock
// held.
void traceLine(Entry* e, const char* format, ...) VN_REQUIRES(e->lock) {
    if (!e->trace.callback) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes as an argument of "%s", so a percent sign within it is not read as a
    // format again.
    e->trace.callback(e->trace.user, e->trace.handle, "%s", text);
}

// Adds a packet's payload to the bit and size counts, then checks its sequence number against the
// one expected. Padding or odd lengths that would make the payload negative count as 0.
void countPacket(Entry* e, const rtp_packet* p, bool track) VN_REQUIRES(e->lock) {
    const uint32_t payload = static_cast<uint32_t>(std::max(0, p->length - p->header_length));
    e->bits += 8ull * payload;
    e->window_largest = std::max(e->window_largest, payload);
    e->period_largest = std::max(e->period_largest, payload);
    // These packets count towards the bit rate and sizes but leave the sequence state untouched.
    if (p->flags & kStreamIndexFlag) return;
    const bool same_frame = p->timestamp == e->last_rtp_timestamp;
    // Only a gap between packets of one timestamp counts as loss; a jump that comes with a new
    // timestamp does not.
    if (e->seen_packet && track && same_frame && p->sequence_number != e->expected_seq) {
        // The 16-bit difference survives wrap-around: with 65535 expected and 1 received, the gap
        // is 2. The cap of 8 limits what one large jump, or a late packet that looks like one, can
        // add.
        const uint32_t gap =
            std::min<uint32_t>(static_cast<uint16_t>(p->sequence_number - e->expected_seq), 8);
        e->window_lost += gap;
        e->window_packets += gap;
        e->total_lost += gap;
        e->total_packets += gap;
        e->loss_in_frame = true;
        e->frame_boundary = true;
    } else {
        ++e->window_packets;
        ++e->total_packets;
        if (!same_frame) e->frame_boundary = true;
    }
    e->seen_packet = true;
    e->expected_seq = static_cast<uint16_t>(p->sequence_number + 1);
    e->last_rtp_timestamp = p->timestamp;
}

// Closes a loss window after half the measuring limit and derives loss_flag from the last five
// windows. Times are in 90 kHz ticks.
void lossWindow(Entry* e, uint64_t now, uint32_t limit) VN_REQUIRES(e->lock) {
    const int64_t elapsed = static_cast<int64_t>(now - e->window_start);
    auto clear = [e, now]() VN_REQUIRES(e->lock) {
        e->window_start = now;
        e->window_largest = 0;
        e->window_packets = 0;
        e->window_lost = 0;
    };
    // More than four seconds, or a clock that went backwards, makes the window meaningless, so it
    // is dropped without a history bit. The very first call usually ends here, as window_start is
    // 0.
    if (elapsed > 360000 || elapsed < 0) {
        clear();
    } else if (elapsed > limit / 2 && e->window_largest > 10) {
        // Two lost of 150 gives 200 > 150 and a 1 bit; one lost of 100 gives 100 > 100 and a 0
        // bit.
        e->loss_history = e->loss_history << 1 |
                          (static_cast<uint64_t>(e->window_lost) * 100 > e->window_packets ? 1 : 0);
        // Two bad windows among the last five are needed, so a single burst does not stop
        // passthrough.
        e->loss_flag = __builtin_popcount(e->loss_history & 0x1F) > 1;
        clear();
    }
}

void restartMeasurement(Entry* e, uint64_t now) VN_REQUIRES(e->lock) {
    e->restarted = true;
    e->restart_time = now;
    e->bits = 0;
    e->macroblocks = 0;
    e->frames_since_restart = 0;
    e->period_largest = 0;
}

// Turns the counts since the last restart into rates once more than limit ticks have passed, then
// starts a new period. Rises are taken at once and falls come in slowly, so that one quiet period
// does not make the stream look cheaper than it is.
void measure(Entry* e, uint64_t now, uint32_t limit) VN_REQUIRES(e->lock) {
    const int64_t elapsed = static_cast<int64_t>(now - e->restart_time);
    if (elapsed > 360000 || elapsed < 0) {
        restartMeasurement(e, now);
        return;
    }
    // A period without a payload above 10 bytes gives no result. It runs on until data comes or
    // the four-second check restarts it.
    if (elapsed <= limit || e->period_largest <= 10) return;
    const uint64_t E = static_cast<uint64_t>(elapsed);
    e->mbps = static_cast<uint32_t>(e->macroblocks * 90000 / E);
    const uint32_t measured = static_cast<uint32_t>(e->bits * 90000 / E);
    // From the third measurement on, a fall moves the value by a sixteenth: 1600000 with 800000
    // measured becomes 1550000.
    if (e->measurements < 2 || measured > e->bit_rate)
        e->bit_rate = measured;
    else
        e->bit_rate = static_cast<uint32_t>((15ull * e->bit_rate + 4 + measured) / 16);
    // The average interval plus 200 ticks of slack: 93000 ticks with 31 frames give 3200. Too few
    // frames keep the old value.
    if (e->frames_since_restart > 4)
        e->frame_interval = static_cast<uint32_t>(E / e->frames_since_restart + 200);
    // The largest packet size falls by at most 10 bytes a period: 1400 followed by a period of
    // 1200 becomes 1390.
    if (e->measurements >= 2 && e->period_largest < e->largest_packet)
        e->largest_packet = std::max(e->period_largest, e->largest_packet - 10);
    else
        e->largest_packet = e->period_largest;
    restartMeasurement(e, now);
    ++e->measurements;
}

// Queues a reference to the frame for each encoder that keeps up. An encoder not seen for a
// second, or with a full queue, loses its whole queue and this frame too, and is marked for
// resync.
void offer(Entry* e, videosurface* frame, uint64_t now_us) VN_REQUIRES(e->lock) {
    for (auto& s : e->subs) {
        if (now_us - s->last_seen_us > 1000000 ||
            s->queue.size() >= VIDEO_PASSTHROUGH_MAX_SURFACES) {
            for (videosurface* q : s->queue) videosurface_destroy(q);
            s->queue.clear();
            s->resync = true;
            continue;
        }
        // Each queue holds its own reference, so the caller still owns the one it passed in.
        s->queue.push_back(videosurface_reference(frame));
        if (frame->mflags & VIDEO_PASSTHROUGH_FRAME_REFRESH) s->refresh_wanted = false;
    }
    if (frame->mflags & VIDEO_PASSTHROUGH_FRAME_REFRESH) e->stale_key_frame = false;
}

// Wraps the held packets in an RTP surface carrying the decoded picture's metadata and offers it.
// If no surface can be made, the packets stay held and go into the next one.
void assemble(Entry* e, videosurface* decoded) VN_REQUIRES(e->lock) {
    if (e->held.empty()) return;
    videosurface* frame =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, decoded->width, decoded->height, 0);
    if (!frame) return;
    videosurface_copy_metadata(decoded, frame);
    videosurface_layout_release(&frame->layout);
    auto* holder = static_cast<rtp_surface*>(frame->memory);
    // Must be read before held is cleared below; the marker bit on the last packet shows that the
    // end of the frame arrived.
    const bool marked = (e->held.back()->flags & RTP_PACKET_MARKER) != 0;
    holder->num_packets = static_cast<uint32_t>(e->held.size());
    std::copy(e->held.begin(), e->held.end(), holder->packets);
    // Cleared without releasing, because the packet references now belong to the surface.
    e->held.clear();
    if (e->subs.empty()) {
        // With nobody joined the parser goes, and a later join starts with a fresh one.
        h264_parser_destroy(e->parser);
        e->parser = nullptr;
    } else {
        if (!e->parser) e->parser = h264_parser_create();
        h264_parser_parse_surface(e->parser, frame, nullptr);
    }
    frame->mflags &= ~VIDEO_PASSTHROUGH_FRAME_COMPLETE;
    if (marked && !e->loss_in_frame) frame->mflags |= VIDEO_PASSTHROUGH_FRAME_COMPLETE;
    e->loss_in_frame = false;
    offer(e, frame, media_time_us());
    videosurface_destroy(frame);
}

// Compares what the encoder may send with what the stream measures and returns the reasons against
// joining as bits. A limit equal to the measured value is enough. Without codec_info the TX_LOSS
// bit is set, so can_join stays false.
uint32_t decide(Entry* e, video_passthrough_sub* s) VN_REQUIRES(e->lock) {
    const video_passthrough_request& r = s->request;
    uint32_t reasons = 0;
    if (r.bit_rate < e->bit_rate) reasons |= VIDEO_PASSTHROUGH_BITRATE;
    if (r.macroblocks_per_second < e->mbps) reasons |= VIDEO_PASSTHROUGH_MBPS;
    if (r.frame_size < e->frame_size) reasons |= VIDEO_PASSTHROUGH_FRAME_SIZE;
    if (r.min_frame_interval > e->frame_interval) reasons |= VIDEO_PASSTHROUGH_FRAME_RATE;
    if (r.largest_packet < e->largest_packet) reasons |= VIDEO_PASSTHROUGH_PACKET_SIZE;
    if (e->frame_flags & ~s->allowed_flags) reasons |= VIDEO_PASSTHROUGH_RX_FRAME_FLAGS;
    if (e->loss_flag) reasons |= VIDEO_PASSTHROUGH_RX_LOSS;
    if (e->codec_info[0] && (!r.codec_info || (r.codec_info[0] & 0xFF) != 1))
        reasons |= VIDEO_PASSTHROUGH_CABAC;
    if (!r.codec_info || (r.codec_info[1] & 3) != 3) reasons |= VIDEO_PASSTHROUGH_TX_LOSS;
    s->can_join = reasons == 0;
    // A strict request may still be exact when the only objections are CABAC and frame flags;
    // can_join is false in that case.
    s->exact =
        r.strict && (reasons & ~(VIDEO_PASSTHROUGH_CABAC | VIDEO_PASSTHROUGH_RX_FRAME_FLAGS)) == 0;
    s->request.codec_info = nullptr;  // the caller's words are not kept past the call
    return reasons;
}

// Finds or makes the encoder's sub-entry; on the way, drops other encoders'
// stale ones (inactive) or marks them for resync (active, holding frames).
video_passthrough_sub* findSub(Entry* e, const void* key, bool create, uint64_t now_us)
    VN_REQUIRES(e->lock) {
    video_passthrough_sub* found = nullptr;
    for (auto it = e->subs.begin(); it != e->subs.end();) {
        video_passthrough_sub* s = it->get();
        if (s->key == key) {
            found = s;
        } else if (now_us - s->last_seen_us > 500000) {
            if (s->active.load() == 0) {
                for (videosurface* q : s->queue) videosurface_destroy(q);
                // erase returns the next element, so the loop must skip its own step.
                it = e->subs.erase(it);
                continue;
            }
            if (!s->queue.empty()) s->resync = true;
        }
        ++it;
    }
    if (found || !create) return found;
    auto sub = std::make_unique<video_passthrough_sub>();
    sub->entry = e;
    sub->key = key;
    sub->last_seen_us = now_us;
    e->subs.push_back(std::move(sub));
    return e->subs.back().get();
}

// Removes the place only when it is inactive; an active one stays, since its encoder still holds
// the pointer.
void removeSub(Entry* e, video_passthrough_sub* sub) VN_REQUIRES(e->lock) {
    for (auto it = e->subs.begin(); it != e->subs.end(); ++it) {
        if (it->get() != sub || sub->active.load() != 0) continue;
        for (videosurface* q : sub->queue) videosurface_destroy(q);
        e->subs.erase(it);
        return;
    }
}

void dropQueue(video_passthrough_sub* s) {
    for (videosurface* q : s->queue) videosurface_destroy(q);
    s->queue.clear();
}

}  // namespace

// Makes an entry and returns its id, or 0 when memory is short or the id's slot is still in use. A
// failed call has used up its id, so the next call tries the following slot.
uint64_t video_passthrough_new_id(const char* name) {
    uint64_t id = g_next_id.load();
    // On failure the exchange reloads id. The step from the highest value goes to 1, because 0
    // means no stream.
    while (!g_next_id.compare_exchange_weak(id, id + 1 == 0 ? 1 : id + 1)) {
    }
    auto* e = new (std::nothrow) Entry;
    if (!e) return 0;
    e->id = id;
    snprintf(e->name, sizeof e->name, "%s", name ? name : "");
    {
        VnStdLock guard(g_table_lock);
        Slot& s = g_slots[id & (VIDEO_PASSTHROUGH_SLOTS - 1)];
        if (!s.entry) {
            s = Slot{id, e};
            return id;
        }
    }
    delete e;
    return 0;
}

// Gives back the creator's reference, so call it once for each id. While an encoder is active the
// entry lives on and its id can still be found.
void video_passthrough_release(uint64_t id) {
    if (id == 0) return;
    Entry* e = nullptr;
    {
        VnStdLock guard(g_table_lock);
        Slot& s = g_slots[id & (VIDEO_PASSTHROUGH_SLOTS - 1)];
        if (s.id != id || !s.entry) return;
        e = s.entry;
    }
    releaseEntry(e);
}

// Counts a packet and holds a reference to it for the next assemble. False means nothing was kept:
// the id is unknown, the packet is null or no encoder has a place here.
bool video_passthrough_add_packet(uint64_t id, rtp_packet* packet, bool track_continuity) {
    Held h(id);
    Entry* e = h.entry;
    if (!e || !packet) return false;
    VnStdLock guard(e->lock);
    if (e->subs.empty()) return false;
    countPacket(e, packet, track_continuity);
    // Too many packets without a decoded picture: all held so far are dropped, which keeps the
    // list within the count that assemble may copy into a surface.
    if (e->held.size() >= kMaxHeld) {
        for (rtp_packet* p : e->held) rtp_packet_release(p);
        e->held.clear();
    }
    e->held.push_back(rtp_packet_reference(packet));
    return true;
}

// Called for each decoded picture, after its packets were added: updates the measurements, then
// assembles and offers the frame. The picture's timestamp is the clock for all measuring periods.
void video_passthrough_update_stats(uint64_t id, videosurface* decoded,
                                    const uint32_t codec_info[2], uint32_t frame_flags) {
    Held h(id);
    Entry* e = h.entry;
    if (!e || !decoded) return;
    VnStdLock guard(e->lock);
    const uint64_t now = decoded->timestamp;
    // Size in macroblocks, rounded up: 1920x1080 gives 120 * 68 = 8160.
    e->frame_size =
        static_cast<uint32_t>(((decoded->width + 15) / 16) * ((decoded->height + 15) / 16));
    e->macroblocks += e->frame_size;
    if (codec_info) std::copy(codec_info, codec_info + 2, e->codec_info);
    ++e->frames;
    ++e->frames_since_restart;
    // A new source makes the old measurements worthless, so the block below starts again from
    // default values.
    if (e->source_known && decoded->source_id != e->source) e->restarted = false;
    e->source = decoded->source_id;
    e->source_known = true;
    if (frame_flags != e->frame_flags)
        traceLine(e, "%s PT new ff 0x%x->0x%x", e->name, e->frame_flags, frame_flags);
    if (!e->restarted) {
        e->bit_rate = 4000000;
        e->largest_packet = 1400;
        e->mbps = e->frame_size * 30 / 16;
        e->measurements = 0;
        e->frame_flags = 0;
        // Also clears the counts just added for this picture, so it marks time zero and the frames
        // counted later equal the intervals between them.
        restartMeasurement(e, now);
    }
    e->frame_flags = frame_flags;
    const uint32_t limit = e->measurements >= 4 ? 180000 : 90000;
    lossWindow(e, now, limit);
    measure(e, now, limit);
    // A rate given by the decoder replaces the measured one, and later smoothing starts from it.
    if (decoded->bit_rate) e->bit_rate = decoded->bit_rate;
    assemble(e, decoded);
}

// Finds or makes the encoder's place, marks it active and judges the request. The place is
// returned even when joining is refused, so ask video_passthrough_can_join. With create false it
// removes an inactive place and returns null; deactivate first.
video_passthrough_sub* video_passthrough_check_join(uint64_t id, const void* encoder_key,
                                                    bool create,
                                                    const video_passthrough_request* request,
                                                    uint32_t* reasons, const char* name) {
    Held h(id);
    Entry* e = h.entry;
    if (reasons) *reasons = 0;
    if (!e || !request) return nullptr;
    VnStdLock guard(e->lock);
    const uint64_t now_us = media_time_us();
    video_passthrough_sub* s = findSub(e, encoder_key, create, now_us);
    if (!create) {
        if (s) removeSub(e, s);
        return nullptr;
    }
    int inactive = 0;
    // Only the change from inactive to active adds a reference. Repeated checks by a joined
    // encoder refresh the request and the last-seen time without adding another.
    if (!s->active.compare_exchange_strong(inactive, 1)) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) media_error_printf("video passthrough: join while joined\n");
    } else {
        VnStdLock table(g_table_lock);
        ++e->references;  // held until video_passthrough_deactivate
    }
    s->last_seen_us = now_us;
    s->request = *request;
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    const uint32_t r = decide(e, s);
    if (reasons) *reasons = r;
    return s;
}

bool video_passthrough_can_join(const video_passthrough_sub* sub) {
    return sub && sub->can_join;
}
bool video_passthrough_is_exact(const video_passthrough_sub* sub) {
    return sub && sub->exact;
}

// Hands over up to count frames that are due by the encoder's clock and returns how many. The
// caller takes over the queue's reference to each surface; times, if given, receives their times
// on the encoder's clock.
int video_passthrough_get_surfaces(video_passthrough_sub* sub, uint64_t stream_time,
                                   uint64_t encoder_time, videosurface** surfaces, int count,
                                   uint64_t* times) {
    if (!sub || !surfaces || count <= 0) return 0;
    Entry* e = sub->entry;
    VnStdLock guard(e->lock);
    if (sub->resync) {
        dropQueue(sub);
        sub->handed = 0;
        sub->resync = false;
    }
    int n = 0;
    uint64_t last_sample = 0;
    for (; n < count; ++n) {
        // Polling keeps the place alive even with nothing queued; without it offer would drop the
        // queue after a second.
        sub->last_seen_us = media_time_us();
        if (sub->queue.empty()) break;
        videosurface* f = sub->queue.front();
        if (f->fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP) {
            sub->queue.pop_front();
            videosurface_destroy(f);
            break;
        }
        // With stream time 1000 and encoder time 5000 the offset is 4000, so a frame stamped 1500
        // is due at 5500.
        if (sub->handed == 0) sub->offset = static_cast<int64_t>(encoder_time - stream_time);
        const int64_t frame_time = static_cast<int64_t>(f->timestamp) + sub->offset;
        const int64_t d = static_cast<int64_t>(encoder_time) - frame_time;
        // The first frame may go up to 600 ticks early; further ones in the same call must be at
        // least 600 late, so a call catches up only when behind.
        if (d < (n == 0 ? -600 : 600)) {
            // A frame more than a second ahead means the clocks no longer match, so the next call
            // starts over.
            if (d < -90000) sub->resync = true;
            break;
        }
        sub->queue.pop_front();
        surfaces[n] = f;
        if (times) times[n] = static_cast<uint64_t>(frame_time);
        last_sample = f->timestamp;
        ++sub->handed;
    }
    if (n > 0) {
        // Slow drift correction of 300 ticks a call: when the last frame handed out is over 1000
        // ticks behind the stream clock, later frames become due earlier, and the other way round.
        const int64_t late = static_cast<int64_t>(stream_time - last_sample);
        if (late > 1000) sub->offset -= 300;
        if (late < -1000) sub->offset += 300;
    }
    return n;
}

// Ends a join and gives back its reference; a second call does nothing. The entry, and the sub
// with it, may be deleted here, so do not use the pointer to fetch surfaces afterwards.
void video_passthrough_deactivate(video_passthrough_sub* sub) {
    if (!sub) return;
    int active = 1;
    if (!sub->active.compare_exchange_strong(active, 0)) return;
    releaseEntry(sub->entry);
}

// The wish stands until a refresh frame is queued for this encoder or video_passthrough_get_info
// reports it.
void video_passthrough_want_refresh(video_passthrough_sub* sub) {
    if (!sub) return;
    VnStdLock guard(sub->entry->lock);
    sub->refresh_wanted = true;
}

// Marks the whole entry, not just this encoder; the next refresh frame that is offered clears it.
void video_passthrough_mark_stale_key_frame(video_passthrough_sub* sub) {
    if (!sub) return;
    VnStdLock guard(sub->entry->lock);
    sub->entry->stale_key_frame = true;
}

// Counts the joined encoders and decides whether to ask the sender for a refresh. This changes
// state: a due request is reported once and then cleared. An unknown id leaves out untouched.
void video_passthrough_get_info(uint64_t id, video_passthrough_info* out) {
    Held h(id);
    Entry* e = h.entry;
    if (!e || !out) return;
    VnStdLock guard(e->lock);
    video_passthrough_info info{};
    bool wanted = false;
    bool all_join = true;
    for (auto& s : e->subs) {
        ++info.joined;
        if (s->exact) ++info.exact;
        wanted = wanted || s->refresh_wanted;
        all_join = all_join && s->can_join;
    }
    // A request is due once its cause's interval has passed since the last
    // one; a request after a quiet spell (its predecessor more than 270000
    // ticks before it) may be repeated once after 9000 ticks, so requests
    // come singly or in pairs. Every new frame marks a frame boundary: a
    // steady stream is refreshed by a pair every 450000 ticks, and a wish
    // answered by a key frame is not asked again.
    const uint64_t now = media_time_90khz();
    const uint64_t since = now - e->last_refresh;
    bool due = false;
    if (wanted || e->resync_requested || e->frame_boundary) {
        const uint64_t limit = wanted                ? 90000
                               : e->resync_requested ? (all_join ? 91000 : 180000)
                                                     : 450000;
        // With requests at 500000 and 1000000 the distance is 500000, so one at 1010000 is
        // allowed; after it the distance is 10000 and no further repeat follows.
        const bool repeat = e->last_refresh - e->refresh_before > 270000;
        due = since > limit || (since > 9000 && repeat);
    }
    if (due) {
        e->refresh_before = e->last_refresh;
        e->last_refresh = now;
        e->resync_requested = false;
        e->frame_boundary = false;
        for (auto& s : e->subs) s->refresh_wanted = false;
        info.refresh_wanted = 1;
    }
    *out = info;
}

// Drops held packets and queued frames but keeps the encoders' places, their clock offsets and the
// measurements.
void video_passthrough_reset(uint64_t id) {
    Held h(id);
    Entry* e = h.entry;
    if (!e) return;
    VnStdLock guard(e->lock);
    for (rtp_packet* p : e->held) rtp_packet_release(p);
    e->held.clear();
    for (auto& s : e->subs) dropQueue(s.get());
}

void video_passthrough_set_info(uint64_t id, const media_event_trace* trace) {
    Held h(id);
    Entry* e = h.entry;
    if (!e) return;
    VnStdLock guard(e->lock);
    // The record is copied, but what its user pointer refers to must outlive its use here; null
    // switches tracing off.
    e->trace = trace ? *trace : media_event_trace{};
}

// Copies the measurements under one lock, so the values belong together. On false, out is
// unchanged.
bool video_passthrough_get_measures(uint64_t id, video_passthrough_measures* out) {
    Held h(id);
    Entry* e = h.entry;
    if (!e || !out) return false;
    VnStdLock guard(e->lock);
    *out = video_passthrough_measures{
        e->bit_rate,       e->mbps,           e->frame_size, e->frame_interval,
        e->largest_packet, e->total_packets,  e->total_lost, static_cast<uint32_t>(e->held.size()),
        e->loss_flag,      e->stale_key_frame};
    return true;
}
