/*
 * Runs the receiving side of a video stream. Packets enter a receiver through
 * video_decoder_packet_rx; video_decoder_run takes them out in batches, switches the codec module
 * when the payload type changes and gives it each packet. The codec answers through codecReport,
 * which tracks sync and statistics and delivers surfaces to the outputs, and through codecMessage
 * for control messages from the far encoder. The mutex guards the receiver, SSRC, feature bits and
 * pending map, and is not held while a codec is called. A payload type must be registered before
 * its packets can be decoded, and outputs disconnected before the stage is destroyed.
 */
#include "media/video/video_decoder/video_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_uc_layer.h"
#include "media/video/video_decoder/src/video_decoder_internal.h"

namespace {

// Bounds of the wait between refresh requests. A loss of sync sets it to the minimum and every
// eighth request doubles it: 250, 500, 1000, 2000, 4000 and then 5000 ms.
constexpr uint64_t kMinRefreshUs = 250000;
constexpr uint64_t kMaxRefreshUs = 5000000;
// Limits how many packets are taken under one hold of the lock.
constexpr int kPacketsPerTake = 8;
// Tested after a whole batch, not after each packet, so a run can deliver more than this.
constexpr int kSurfacesPerRun = 3;
// A packet the receiver numbered from another stream (multistream).
constexpr uint16_t kStreamIndexFlag = RTP_PACKET_STREAM_INDEX;

// 255 marks a free slot, so searching for 255 finds room for a new type.
int findPayloadType(const video_decoder* dec, uint8_t pt) {
    for (int i = 0; i < VIDEO_DECODER_PAYLOAD_TYPES; ++i)
        if (dec->pt_table[i] == pt) return i;
    return -1;
}

// Reports success only when the callback returns 0. A length of 0, as from a message that was not
// built, is not sent.
void sendMessage(video_decoder* dec, const uint8_t* message, size_t length, bool* sent) {
    *sent = false;
    if (!dec->callbacks.send || length == 0) return;
    *sent = dec->callbacks.send(dec->callbacks.send_arg, message, length) == 0;
}

// The receiver calls this from rtp_rx_periodic, inside video_decoder_periodic,
// which holds the stage lock: the map is only noted here and sent by
// video_decoder_periodic once the lock is released.
void receiveMap(void* user, uint16_t head, uint32_t ssrc, uint32_t received,
                uint32_t missing) VN_NO_THREAD_SAFETY_ANALYSIS {
    // Only one map is held; another one arriving before it is collected replaces it.
    auto* dec = static_cast<video_decoder*>(user);
    dec->pending_map = {true, head, ssrc, received, missing};
}

void sendMap(video_decoder* dec, const video_decoder_pending_map& map) {
    // Checked before the counter is touched, so the counter advances only for requests that are
    // really built.
    if (!map.pending || !video_decoder_feature_used(dec, VIDEO_DECODER_CAP_RETR) ||
        !dec->callbacks.send)
        return;
    vn_media_control_retransmission_request r{};
    r.counter = dec->retransmission_counter++;
    r.first_sequence = map.head;
    r.ssrc = map.ssrc;
    r.received_mask = map.received;
    r.missing_mask = map.missing;
    uint8_t message[64];
    const size_t n = vn_media_control_build_retransmission_request(message, sizeof message, &r);
    bool sent = false;
    sendMessage(dec, message, n, &sent);
}

// A codec's message from the far encoder is used only whole, of the kind it
// is given as, at its listed length; others are counted and dropped.
bool usableMessage(const uint8_t* data, size_t length, int kind, vn_media_control_message* m) {
    if (!data) return false;
    vn_media_control_reader reader{};
    vn_media_control_reader_init(&reader, data, length);
    // The total must equal the length given, so a message with bytes after it is refused as well
    // as a truncated one.
    return vn_media_control_next(&reader, m) == VN_MEDIA_CONTROL_MESSAGE && m->type == kind &&
           m->total == length && vn_media_control_usable(m);
}

// Called by the codec during decode, on the thread that runs the stage. The kind passed beside the
// data must match the one in the message itself.
void codecMessage(void* stage, int kind, const uint8_t* data, size_t length) {
    auto* dec = static_cast<video_decoder*>(stage);
    if (!dec) return;
    vn_media_control_message m{};
    vn_media_control_retransmission_status status{};
    if (!usableMessage(data, length, kind, &m)) {
        ++dec->media_control_dropped;
    } else if (kind == VN_MEDIA_CONTROL_APP_DATA) {
        // A message without a payload, or one with no receiver set, is ignored here without
        // counting as dropped.
        if (dec->data_fn && m.payload_length)
            dec->data_fn(dec->data_arg, m.payload, m.payload_length);
    } else if (kind == VN_MEDIA_CONTROL_RETRANSMISSION_STATUS &&
               vn_media_control_read_retransmission_status(&m, &status)) {
        // Stored only; the next video_decoder_run passes both to the receiver.
        dec->retransmission_allowed = status.offered != 0;
        dec->retransmission_parameter = status.value;
    } else {
        ++dec->media_control_dropped;  // a kind the stage has no use for
    }
}

// The receiver's classifier for scalable H.264 ("h264uc"): an IDR of the
// base layer that carries the stream layout fills all four bytes, which makes
// its sender the current one of a multistream.
void ucClassifier(void*, rtp_packet* packet, uint8_t result[4]) {
    h264_uc_packet_info info{};
    h264_uc_packet_inspect(packet, &info);
    result[0] = info.valid;
    result[1] = info.idr;
    result[2] = info.base_layer;
    result[3] = info.layout_seen;
}

// May be called again while in sync: only the change is counted and traced, but the count of
// refresh requests starts afresh each time.
void gainSync(video_decoder* dec) {
    vn_debugout_write("decoder gained sync", 0, 0, 0, 0);
    if (!dec->in_sync) {
        video_decoder_trace(dec, "%s gained sync", dec->name);
        ++dec->count.gained_sync;
    }
    dec->refresh_requests_since_increase = 0;
    dec->in_sync = true;
}

void loseSync(video_decoder* dec, uint32_t code) {
    vn_debugout_write("decoder error", code, 0, 0, 0);
    video_decoder_trace(dec, "%s dec err 0x%x [%s]", dec->name, code,
                        video_decoder_es_error_text(code));
    // Every error is traced, but only the first one after a period in sync counts as a loss. Were
    // the interval reset by later errors too, the growing wait between refresh requests would keep
    // falling back to 250 ms.
    if (!dec->in_sync) return;
    ++dec->count.lost_sync;
    dec->in_sync = false;
    dec->refresh_interval_us = kMinRefreshUs;
    video_decoder_trace(dec, "%s lost sync", dec->name);
}

// Counts the frame kinds a decoded surface's flags name.
void countSurfaceKinds(video_decoder* dec, uint32_t flags) {
    struct Kind {
        uint32_t bit;
        uint16_t video_decoder_counters::*counter;
    };
    static const Kind kinds[] = {
        {0x8, &video_decoder_counters::intra},
        {0x10, &video_decoder_counters::ltr},
        {0x20, &video_decoder_counters::repair},
        {0x4000, &video_decoder_counters::fec_recovered},
        {0x100, &video_decoder_counters::super_p},
        {0x10000, &video_decoder_counters::cached},
        {0x8000, &video_decoder_counters::b_frames},
        {0x20000, &video_decoder_counters::discardable},
    };
    // The bits are independent, so one surface can count under several kinds: flags 0x18 raise
    // both intra and ltr.
    for (const Kind& k : kinds)
        if (flags & k.bit) ++(dec->count.*k.counter);
}

void noteSurface(video_decoder* dec, const video_decoder_codec_report* r) {
    videosurface* s = r->surface;
    // Kept as the reference point from which decodePacket judges whether this run is catching up.
    if (dec->delivered_this_run++ == 0) dec->first_sample_this_run = s->timestamp;
    // Ticks of the 90 kHz clock since the surface's origin time, so 9000 is 100 ms.
    const uint32_t latency = static_cast<uint32_t>(media_time_90khz() - s->origin_time);
    dec->latency_max = std::max(dec->latency_max, latency);
    dec->latency_sum += latency;
    ++dec->latency_count;
    ++dec->count.frames;
    // A surface with the timestamp of the one before it adds to frames but not to unique. The flag
    // lets the first surface count whatever its timestamp is.
    if (!dec->frames_seen || s->timestamp != dec->last_sample_time) ++dec->count.unique;
    dec->frames_seen = true;
    dec->last_sample_time = s->timestamp;
    dec->width = static_cast<uint16_t>(s->width);
    dec->height = static_cast<uint16_t>(s->height);
    // A surface that names no source size is taken to have been coded at its original size.
    dec->original_width = s->source_width ? s->source_width : dec->width;
    dec->original_height = s->source_height ? s->source_height : dec->height;
    dec->original_bit_rate = s->bit_rate;
    dec->count.passthrough = r->passthrough_consumers;
    dec->count.passthrough_exact = r->passthrough_exact_consumers;
    dec->par[0] = s->par[0];
    dec->par[1] = s->par[1];
    dec->par_guess = (s->mflags & 0x40) != 0;
    // Must come after the statistics above, which compare the timestamps the stream itself
    // carried; from here on the surface shows the local clock.
    if (dec->fixup.active) {
        s->timestamp = media_time_90khz();
        s->source_id = dec->fixup.source;
    }
    if (r->iframe) ++dec->count.iframes;
    countSurfaceKinds(dec, videosurface_flags(s));
    dec->count.fec_packets = static_cast<uint16_t>(dec->count.fec_packets + r->fec_packets);
    // Kept for refreshCheck, which hands it to the refresh callback.
    if (r->refresh_id_present) {
        dec->refresh_id = r->refresh_id;
        dec->refresh_id_present = true;
    }
    if (dec->snapshot_pending) {
        // Cleared before the callback, so a new snapshot requested from within it stays pending
        // for the next surface.
        dec->snapshot_pending = false;
        if (dec->snapshot.callback)
            dec->snapshot.callback(dec->snapshot.user, s, dec->snapshot.values);
    }
    vn_debugout_write("decoder surf", static_cast<uint32_t>(s->width),
                      static_cast<uint32_t>(s->height), 0, 0);
    // Comes last, so outputs receive the surface with its final timestamp and source.
    video_decoder_deliver(dec, s);
}

void codecReport(void* stage, const video_decoder_codec_report* r) {
    auto* dec = static_cast<video_decoder*>(stage);
    if (!dec || !r) return;
    if (r->surface) noteSurface(dec, r);
    // A surface is accepted with any kind of report, but the features and sync changes below are
    // read only for kinds 0 and 1.
    if (r->kind != 0 && r->kind != 1) return;
    {
        VnStdLock guard(dec->mutex);
        // A change in either side's features restarts the hello exchange: a count of 0 makes the
        // next received packet trigger a hello at once.
        if (r->local_features != dec->local_features || r->remote_features != dec->remote_features)
            dec->hellos_sent = 0;
        dec->local_features = r->local_features;
        dec->remote_features = r->remote_features;
        dec->acknowledged_features = r->acknowledged_features;
    }
    // Gain is handled before error, so a report with both leaves the stage out of sync.
    if (r->gained_sync) gainSync(dec);
    if (r->error_code) loseSync(dec, r->error_code);
}

// Gives a newly created codec the settings made before it existed or sent to its predecessor. The
// present flags keep settings nobody made from being passed on as zeros.
void sendKeptSettings(video_decoder* dec) {
    if (!dec->codec || !dec->module->control) return;
    video_decoder_control_record c{};
    c.error_behaviour_present = dec->error_behaviour_present;
    c.error_behaviour = dec->error_behaviour;
    c.overlay_present = dec->overlay_present;
    c.overlay = dec->overlay;
    c.throttle_present = dec->throttle_present;
    c.throttle_level = static_cast<uint16_t>(dec->throttle_level);
    c.trace_present = dec->trace.callback != nullptr;
    c.trace = &dec->trace;
    dec->module->control(dec->codec, &c);
}

// False when the entry's codec has no module here (the packet is dropped).
bool changeCodec(video_decoder* dec, int entry) {
    vn_debugout_write("video decoder change codec", static_cast<uint32_t>(entry), 0, 0, 0);
    // The old codec has to be destroyed through its own module, before dec->module is replaced.
    if (dec->codec) dec->module->destroy(dec->codec);
    dec->codec = nullptr;
    // Stays 255 unless creation succeeds, so after a failure the next packet of this type tries
    // again.
    dec->current_pt = 255;
    const video_decoder_codec_record& rec = dec->codec_records[entry];
    const video_decoder_module* module = video_decoder_find_module(rec.codec_name);
    if (!module || !module->create) {
        // Shared by all stages of the process: the attempt repeats with each packet of such a
        // type, and the message would otherwise repeat with it.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            media_error_printf("video decoder: no module for codec %.16s\n", rec.codec_name);
        return false;
    }
    video_decoder_codec_create c{};
    // The codec keeps callbacks that lead back to this stage, so it must be destroyed while the
    // stage is still whole.
    c.report = codecReport;
    c.report_arg = dec;
    c.one = 1;
    c.refresh_byte = rec.refresh_byte;
    c.send = dec->callbacks.send;
    c.send_arg = dec->callbacks.send_arg;
    c.message = codecMessage;
    c.message_arg = dec;
    c.codec_name = rec.codec_name;
    c.stage_name = dec->name;
    dec->module = module;
    dec->codec = module->create(&c);
    if (!dec->codec) return false;
    dec->current_pt = dec->pt_table[entry];
    ++dec->count.codec_changes;
    // A clock adjustment belongs to the codec that was replaced, so the new one starts without it.
    dec->fixup = video_decoder_clock_fixup{90000, false, 0};
    sendKeptSettings(dec);
    return true;
}

// Asks the far end for a fresh start while out of sync. It is driven by arriving packets, so no
// request goes out while nothing is received. The refresh callback must be set even when the
// request leaves as a control message.
void refreshCheck(video_decoder* dec) {
    if (dec->in_sync || !dec->callbacks.refresh) return;
    const uint64_t now = media_time_us();
    // The first request of the stage's life goes out at once; later ones wait until more than the
    // current interval has passed.
    if (dec->refreshed_ever && now - dec->last_refresh_us <= dec->refresh_interval_us) return;
    vn_debugout_write("decoder FUR", 0, 0, 0, 0);
    ++dec->count.refresh;
    // With the feature in use by both sides, the loss is reported in a control message through the
    // send callback; otherwise the refresh callback gets the payload type, SSRC and last refresh
    // id.
    if (video_decoder_feature_used(dec, VIDEO_DECODER_CAP_RPS)) {
        vn_media_control_repair r{};
        r.flags = VN_RPB_FLAG_OUT_OF_SYNC;
        uint8_t message[32];
        bool sent = false;
        sendMessage(dec, message, vn_media_control_build_repair(message, sizeof message, &r),
                    &sent);
        video_decoder_trace(dec, "%s send VN out of sync", dec->name);
    } else {
        uint32_t ssrc = 0;
        {
            // Copied out so that the callback does not run under the lock.
            VnStdLock guard(dec->mutex);
            ssrc = dec->ssrc;
        }
        dec->callbacks.refresh(dec->callbacks.refresh_arg, dec->current_pt, ssrc, dec->refresh_id,
                               dec->refresh_id_present);
        video_decoder_trace(dec, "%s request fur", dec->name);
    }
    dec->refreshed_ever = true;
    dec->last_refresh_us = now;
    // Eight unanswered requests double the wait, which eases the load on a far end that cannot
    // respond. Regaining sync clears this count, and losing it again restores the short wait.
    if (++dec->refresh_requests_since_increase >= 8) {
        dec->refresh_requests_since_increase = 0;
        dec->refresh_interval_us = std::min(dec->refresh_interval_us * 2, kMaxRefreshUs);
    }
}

// Behaviour 2 without a connected output: asks the far end for a small
// stream. False when the packet is not to be decoded.
bool decodeWithoutOutputs(video_decoder* dec) {
    // Asks for 320 by 180 at 64000 in place of the size an output would want.
    video_decoder_set_usage(dec, true, 320, 180, true, 64000, true, 0);
    dec->pane_usage.flags = 1;
    dec->pane_usage.count = 0;
    if (!video_decoder_send_usage(dec)) {
        ++dec->count.dropped_no_output;
        return false;
    }
    video_decoder_send_pane_usage(dec);
    return true;
}

void decodePacket(video_decoder* dec, rtp_packet* p, bool backlog) {
    vn_media_assert(dec->marker == DEC_MARKER, "dec->marker==DEC_MARKER");
    // Packets flagged as coming from another stream leave the stored SSRC alone, so it does not
    // flip back and forth between the streams of a multistream.
    if (!(p->flags & kStreamIndexFlag)) {
        VnStdLock guard(dec->mutex);
        if (p->ssrc != dec->ssrc) {
            video_decoder_trace(dec, "%s received new SSRC 0x%x", dec->name, p->ssrc);
            dec->ssrc = p->ssrc;
        }
    }
    // A change of payload type replaces the codec in the middle of the stream. A packet whose type
    // is not in the table, or whose codec cannot be created, ends here and does not count towards
    // the octets.
    if (p->payload_type != dec->current_pt) {
        const int entry = findPayloadType(dec, p->payload_type);
        if (entry < 0 || !changeCodec(dec, entry)) return;
    }
    dec->count.octets += static_cast<uint32_t>(p->length);
    // Behaviour 0 still selects the codec and counts octets, but decodes nothing.
    if (dec->behaviour == 0) return;
    if (dec->behaviour == 2 && dec->connected_outputs == 0 && !decodeWithoutOutputs(dec)) return;
    refreshCheck(dec);
    if (dec->module->control) {
        // Tells the codec before each packet whether the stage is behind. That holds when the
        // receiver reports overflow, or when this run has delivered two surfaces and the packet is
        // more than 4500 ticks (50 ms) later than the first. With a first sample at 90000, a
        // packet at 96000 is 6000 ahead and counts; one at 93000 does not. The signed cast makes
        // an older packet negative, so it does not count either.
        video_decoder_control_record c{};
        c.decode = 1;
        c.catching_up =
            backlog || (dec->delivered_this_run >= 2 &&
                        static_cast<int64_t>(p->x_timestamp - dec->first_sample_this_run) > 4500);
        dec->module->control(dec->codec, &c);
    }
    vn_debugout_write("video dec codec call in", p->sequence_number, 0, 0, 0);
    // Refers to the packet without taking a reference; video_decoder_run releases it after this
    // returns.
    const video_decoder_decode_record record{p};
    dec->module->decode(dec->codec, &record);
    vn_debugout_write("video dec codec call in ok", 0, 0, 0, 0);
}

// Refreshes the number of connected outputs and drops at most one unused output per call. Outputs
// of a pane stay even while unconnected. Any other connection obtained from
// video_decoder_get_output has to be connected before the next recount, or its pointer may no
// longer be valid.
void recountOutputs(video_decoder* dec) {
    dec->connected_outputs = 0;
    int spare = -1;
    for (size_t i = 0; i < dec->outputs.size(); ++i) {
        const video_decoder_output& o = *dec->outputs[i];
        if (o.connection.connected_to) {
            ++dec->connected_outputs;
        } else if (!o.pane) {
            spare = static_cast<int>(i);
        }
    }
    // Erased after the loop, because erasing inside it would shift the indexes still to be
    // visited.
    if (spare >= 0) {
        mf_video_output_connection_release(&dec->outputs[static_cast<size_t>(spare)]->connection);
        dec->outputs.erase(dec->outputs.begin() + spare);
    }
}

}  // namespace

video_decoder* video_decoder_create(media_block_allocator* allocator, void* framework_context,
                                    const video_decoder_callbacks* callbacks, const char* name) {
    vn_debugout_write("video decoder create", 0, 0, 0, 0);
    if (!allocator) return nullptr;
    void* block = media_block_alloc(allocator, sizeof(video_decoder));
    if (!block) return nullptr;
    // Constructed inside the allocator's block, so video_decoder_destroy has to call the
    // destructor itself and give the block back.
    auto* dec = new (block) video_decoder;
    dec->allocator = allocator;
    dec->framework_context = framework_context;
    if (callbacks) dec->callbacks = *callbacks;
    snprintf(dec->name, sizeof dec->name, "%s", name ? name : "");
    // Marks every slot of the table free.
    memset(dec->pt_table, 255, sizeof dec->pt_table);
    {
        VnStdLock guard(dec->mutex);
        dec->rx = rtp_rx_create(nullptr);
        rtp_rx_set_receive_map_callback(dec->rx, receiveMap, dec);
    }
    vn_debugout_write("video decoder ok", 0, 0, 0, 0);
    return dec;
}

// Needs all outputs disconnected beforehand. The receiver goes before the codec, and the codec
// before the stage's own members, because its callbacks point into the stage.
void video_decoder_destroy(video_decoder* dec) {
    if (!dec) return;
    vn_media_assert(dec->marker == DEC_MARKER, "dec->marker==DEC_MARKER");
    dec->marker = DEC_MARKER_DEAD;
    // A snapshot still waiting is answered with a null surface, so its requester learns that none
    // will come.
    if (dec->snapshot_pending && dec->snapshot.callback)
        dec->snapshot.callback(dec->snapshot.user, nullptr, dec->snapshot.values);
    for (auto& o : dec->outputs) {
        vn_media_assert(o->connection.connected_to == nullptr, "o->connected_to==0");
        mf_video_output_connection_release(&o->connection);
    }
    dec->outputs.clear();
    videosurface_safe_destroy(&dec->last_surface, false);
    {
        VnStdLock guard(dec->mutex);
        rtp_rx_destroy(dec->rx);
        dec->rx = nullptr;
    }
    if (dec->codec) dec->module->destroy(dec->codec);
    // Copied out first, since the member cannot be read once the destructor has run.
    media_block_allocator* allocator = dec->allocator;
    dec->~video_decoder();
    media_block_free(allocator, dec);
}

// Adds or replaces a payload type, or removes it when record is null. Removing a type that was
// never added still returns ok.
int video_decoder_set_payload_type(video_decoder* dec, uint8_t payload_type,
                                   uint8_t fec_payload_type,
                                   const video_decoder_codec_record* record) {
    if (!dec) return VIDEO_DECODER_E_INVALID;
    int entry = findPayloadType(dec, payload_type);
    // Forgetting the current type makes its next packet go through changeCodec, so a replaced
    // record takes effect even though the number is unchanged.
    if (payload_type == dec->current_pt) dec->current_pt = 255;
    if (!record) {
        {
            VnStdLock guard(dec->mutex);
            rtp_rx_remove_payload_type(dec->rx, payload_type);
            rtp_rx_set_payload_type_handler(dec->rx, payload_type, nullptr, nullptr);
        }
        if (entry >= 0) dec->pt_table[entry] = 255;
        return VIDEO_DECODER_OK;
    }
    // A known type reuses its slot; a new one takes the first free slot or fails when there is
    // none.
    if (entry < 0) entry = findPayloadType(dec, 255);
    if (entry < 0) return VIDEO_DECODER_E_TABLE_FULL;
    {
        VnStdLock guard(dec->mutex);
        rtp_rx_add_payload_type(dec->rx, payload_type, fec_payload_type, 90000, true, 0);
        const bool uc = strncmp(record->codec_name, "h264uc", sizeof record->codec_name) == 0;
        rtp_rx_set_payload_type_handler(dec->rx, payload_type, uc ? ucClassifier : nullptr, dec);
    }
    dec->pt_table[entry] = payload_type;
    dec->codec_records[entry] = *record;
    // The caller's name may fill the whole field, so the last byte is forced to end the string.
    dec->codec_records[entry].codec_name[sizeof record->codec_name - 1] = '\0';
    return VIDEO_DECODER_OK;
}

// Creates the codec ahead of its first packet. Type 0 stands for the first table entry; an unknown
// or already current type changes nothing.
void video_decoder_select_payload_type(video_decoder* dec, uint8_t payload_type) {
    if (!dec) return;
    const int entry = payload_type == 0 ? 0 : findPayloadType(dec, payload_type);
    if (entry < 0 || dec->pt_table[entry] == 255 || dec->pt_table[entry] == dec->current_pt) return;
    changeCodec(dec, entry);
}

int video_decoder_send_hint(video_decoder* dec, const video_decoder_control_record* record) {
    if (!dec || !record) return 0;
    // Kept even when no codec exists yet, so that sendKeptSettings can pass it on later.
    if (record->overlay_present) {
        dec->overlay_present = true;
        dec->overlay = record->overlay;
    }
    if (!dec->codec || !dec->module->control) return 0;
    return dec->module->control(dec->codec, record);
}

void video_decoder_set_error_behaviour(video_decoder* dec, uint32_t value) {
    if (!dec) return;
    // Stored first and then sent to a running codec, so the value reaches both the present codec
    // and any that replaces it.
    dec->error_behaviour = value;
    dec->error_behaviour_present = true;
    video_decoder_control_record c{};
    c.error_behaviour_present = 1;
    c.error_behaviour = value;
    if (dec->codec && dec->module->control) dec->module->control(dec->codec, &c);
}

void video_decoder_set_throttle_level(video_decoder* dec, int level) {
    if (!dec) return;
    dec->throttle_level = level;
    dec->throttle_present = true;
    video_decoder_control_record c{};
    c.throttle_present = 1;
    c.throttle_level = static_cast<uint16_t>(level);
    if (dec->codec && dec->module->control) dec->module->control(dec->codec, &c);
}

void video_decoder_set_event_trace(video_decoder* dec, const media_event_trace* trace) {
    if (!dec) return;
    // A null trace becomes an empty record, which is still sent so that a running codec stops
    // using the old callback. The codec is given the stage's copy, not the caller's.
    dec->trace = trace ? *trace : media_event_trace{};
    video_decoder_control_record c{};
    c.trace_present = 1;
    c.trace = &dec->trace;
    if (dec->codec && dec->module->control) dec->module->control(dec->codec, &c);
}

int video_decoder_set_lipsync_link(video_decoder* dec, const uint8_t* data, size_t length) {
    if (!dec || !data) return VIDEO_DECODER_E_INVALID;
    if (length != 32) return VIDEO_DECODER_E_BAD_LENGTH;
    uint32_t valid = 0;
    // Layout of the 32 bytes: NTP time at 0, sample time at 8 and the valid word at 16; the last
    // 12 are not read. Copying byte-wise allows data of any alignment.
    memcpy(&dec->link_ntp, data, 8);
    memcpy(&dec->link_sample_time, data + 8, 8);
    memcpy(&valid, data + 16, 4);
    dec->link_valid = valid != 0;
    return VIDEO_DECODER_OK;
}

void video_decoder_request_snapshot(video_decoder* dec, const video_snapshot_request* request) {
    if (!dec) return;
    // Only one request can wait. The earlier one is answered with a null surface before it is
    // replaced; a null request merely cancels it.
    if (dec->snapshot_pending && dec->snapshot.callback)
        dec->snapshot.callback(dec->snapshot.user, nullptr, dec->snapshot.values);
    dec->snapshot_pending = request != nullptr;
    if (request) dec->snapshot = *request;
}

void video_decoder_set_option(video_decoder* dec, int behaviour) {
    // Values outside 0 to 2 leave the behaviour as it was. 0 decodes nothing, 1 decodes with or
    // without outputs, and 2 asks for a small stream while none is connected.
    if (dec && behaviour >= 0 && behaviour <= 2) dec->behaviour = behaviour;
}

void video_decoder_set_diagnostics(video_decoder* dec, bool on, uint64_t handle) {
    if (!dec) return;
    // This setter and the receiver settings below take the lock because packet intake, the run and
    // the periodic call use the same receiver.
    VnStdLock guard(dec->mutex);
    rtp_rx_set_diagnostics(dec->rx, on, handle);
}

void video_decoder_set_output_callbacks(video_decoder* dec, void* arg, video_decoder_data_fn fn) {
    if (!dec) return;
    dec->data_fn = fn;
    dec->data_arg = arg;
}

void video_decoder_set_nack_callback(video_decoder* dec, void* arg,
                                     void (*fn)(void*, uint16_t, uint32_t)) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_set_nack_callback(dec->rx, fn, arg);
}

int video_decoder_enable_srtp(video_decoder* dec, uint32_t ssrc, bool wildcard, int profile,
                              const uint8_t* key, int key_length) {
    if (!dec) return VIDEO_DECODER_E_INVALID;
    VnStdLock guard(dec->mutex);
    return rtp_rx_enable_srtp(dec->rx, ssrc, wildcard, profile, key, key_length);
}

bool video_decoder_set_srtp_roc(video_decoder* dec, uint32_t ssrc, uint32_t roc) {
    if (!dec) return false;
    VnStdLock guard(dec->mutex);
    return rtp_rx_set_srtp_roc(dec->rx, ssrc, roc);
}

void video_decoder_disable_srtp(video_decoder* dec) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_disable_srtp(dec->rx);
}

void video_decoder_enable_retransmission(video_decoder* dec, bool on, bool in_rtp) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_enable_fec(dec->rx, on, in_rtp);
}

void video_decoder_set_marker_callback(video_decoder* dec, void* arg,
                                       void (*fn)(void*, uint16_t, uint32_t)) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_set_marker_callback(dec->rx, fn, arg);
}

void video_decoder_set_multistream(video_decoder* dec, bool on, uint32_t first_ssrc,
                                   uint32_t span) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_set_multistream(dec->rx, on, first_ssrc, span);
}

void video_decoder_enable_bitrate_estimator(video_decoder* dec, bool on, int send_time_id) {
    if (!dec) return;
    VnStdLock guard(dec->mutex);
    rtp_rx_enable_bitrate_estimator(dec->rx, on, send_time_id);
}

// Puts one packet into the receiver and, when due, sends a hello with this side's features.
// Nothing is decoded here; that waits for video_decoder_run.
int video_decoder_packet_rx(video_decoder* dec, rtp_packet* packet) {
    if (!dec || !packet) return RTP_RX_NOT_RTP;
    vn_debugout_write("decoder packet rx", static_cast<uint32_t>(packet->length), 0, 0, 0);
    // Only reported, once per process; the packet is processed like any other.
    if (packet->length > 1600) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            printf("video_decoder: unexpected long RTP packet (%d bytes)\n", packet->length);
    }
    uint8_t hello[64];
    size_t hello_length = 0;
    int result = 0;
    {
        VnStdLock guard(dec->mutex);
        if (dec->local_features & VIDEO_DECODER_CAP_HLLO) {
            const uint64_t now = media_time_us();
            const bool acknowledged = dec->acknowledged_features == dec->local_features;
            // The first hello goes out at once. Until the far end has acknowledged exactly our
            // features they repeat after more than 100 ms, then after more than 1 s as a reminder.
            // At 150 ms since the last, an unacknowledged side sends again and an acknowledged one
            // waits.
            const uint64_t threshold = dec->hellos_sent == 0 ? 0 : acknowledged ? 1000000 : 100000;
            if (dec->hellos_sent == 0 || now - dec->last_hello_us > threshold) {
                if (!acknowledged)
                    video_decoder_trace(dec, "%s send hello L %x LR %x R %x thr %d", dec->name,
                                        dec->local_features, dec->acknowledged_features,
                                        dec->remote_features, static_cast<int>(threshold));
                const uint64_t t = media_time_90khz();
                const vn_media_control_hello h{static_cast<uint32_t>(t),
                                               static_cast<uint32_t>(t >> 32), dec->local_features,
                                               dec->remote_features};
                hello_length = vn_media_control_build_hello(hello, sizeof hello, 1, &h);
                ++dec->hellos_sent;
                dec->last_hello_us = now;
            }
        }
        result = rtp_rx_put_packet(dec->rx, packet);
    }
    // Sent after the lock is released, so the callback does not run while the stage is locked.
    if (hello_length && dec->callbacks.send)
        dec->callbacks.send(dec->callbacks.send_arg, hello, hello_length);
    return result;
}

// One pass of decoding. It goes on until the receiver has nothing more to give or enough surfaces
// are delivered; what is left stays in the receiver for the next run.
void video_decoder_run(video_decoder* dec) {
    if (!dec) return;
    vn_debugout_write("video decoder run", 0, 0, 0, 0);
    dec->delivered_this_run = 0;
    ++dec->runs;
    {
        // Retransmissions are asked for once both sides use them and the far
        // end offered them; its parameter is the id of the marker element.
        const bool ask =
            dec->retransmission_allowed && video_decoder_feature_used(dec, VIDEO_DECODER_CAP_RETR);
        VnStdLock guard(dec->mutex);
        if (dec->rx) rtp_rx_set_extension_id(dec->rx, ask, dec->retransmission_parameter);
    }
    // Without connected outputs the count is renewed on every run, otherwise on every 32nd.
    if (dec->connected_outputs == 0 || dec->runs % 32 == 0) recountOutputs(dec);
    rtp_packet* packets[kPacketsPerTake];
    for (;;) {
        int n = 0;
        bool backlog = false;
        {
            // The lock covers only the taking. Decoding runs without it, so intake is not held up
            // by a slow picture and codecReport can take the lock itself.
            VnStdLock guard(dec->mutex);
            n = rtp_rx_get_packets(dec->rx, packets, kPacketsPerTake);
            backlog = rtp_rx_get_overflow_state(dec->rx) != 0;
        }
        for (int i = 0; i < n; ++i) {
            decodePacket(dec, packets[i], backlog);
            rtp_packet_release(packets[i]);
        }
        // With 2 surfaces after one batch the loop goes on; if the next batch brings 2 more, it
        // stops at 4.
        if (n == 0 || dec->delivered_this_run >= kSurfacesPerRun) break;
    }
    dec->delivered_last_run = dec->delivered_this_run > 0;
    vn_debugout_write("video decoder ok", 0, 0, 0, 0);
}

uint32_t video_decoder_periodic(video_decoder* dec) {
    if (!dec) return 180000;
    uint32_t delay = 180000;
    video_decoder_pending_map map{};
    {
        VnStdLock guard(dec->mutex);
        if (dec->rx) delay = rtp_rx_periodic(dec->rx);
        // Copied and cleared in one hold of the lock, so each map is sent at most once and sending
        // happens outside it.
        map = dec->pending_map;
        dec->pending_map.pending = false;
    }
    sendMap(dec, map);
    return delay;
}

bool video_decoder_has_output(video_decoder* dec) {
    return dec && dec->delivered_last_run;
}

bool video_decoder_needs_attention(video_decoder* dec) {
    return dec && (dec->has_output || dec->count.refresh > 3);
}

// Finds the output with this id or creates it. The connection lives in a separately allocated
// object, so its address stays the same when the list grows.
mf_video_output_connection* video_decoder_get_output(video_decoder* dec, uint16_t id) {
    if (!dec) return nullptr;
    for (auto& o : dec->outputs)
        if (o->id == id) return &o->connection;
    auto o = std::unique_ptr<video_decoder_output>(new (std::nothrow) video_decoder_output);
    if (!o) return nullptr;
    o->id = id;
    o->owner = dec;
    mf_video_output_connection_init(&o->connection);
    o->connection.change = video_decoder_output_changed;
    o->connection.change_user = o.get();
    dec->outputs.push_back(std::move(o));
    return &dec->outputs.back()->connection;
}

void video_decoder_set_output_pane(video_decoder* dec, uint16_t id, bool pane,
                                   uint32_t producer_index) {
    // The lookup is made for its side effect: it creates a missing output, so the loop below finds
    // one to mark.
    if (!dec || !video_decoder_get_output(dec, id)) return;
    for (auto& o : dec->outputs) {
        if (o->id != id) continue;
        o->pane = pane;
        o->producer_index = producer_index;
    }
}

// Reads and restarts the latency window, whether or not both results are wanted. A sum of 27000
// over 3 surfaces gives 9000 ticks, or 100 ms; an empty window gives 0.
void video_decoder_take_frame_stats(video_decoder* dec, uint32_t* average, uint32_t* maximum) {
    if (!dec) return;
    if (average)
        *average =
            dec->latency_count ? static_cast<uint32_t>(dec->latency_sum / dec->latency_count) : 0;
    if (maximum) *maximum = dec->latency_max;
    dec->latency_sum = 0;
    dec->latency_count = 0;
    dec->latency_max = 0;
}

const char* video_decoder_error_text(int code) {
    switch (code) {
        case VIDEO_DECODER_OK:
            return "ok";
        case VIDEO_DECODER_E_INVALID:
            return "missing stage or record";
        case VIDEO_DECODER_E_TABLE_FULL:
            return "payload type table full";
        case VIDEO_DECODER_E_BAD_LENGTH:
            return "record of the wrong length";
        default:
            return "unknown video decoder error";
    }
}

uint32_t video_decoder_get_media_control_dropped(const video_decoder* dec) {
    return dec ? dec->media_control_dropped : 0;
}
