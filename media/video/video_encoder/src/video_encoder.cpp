/*
 * Passes pictures from an upstream producer to one exchangeable codec module and gathers what the
 * codec reports back. A surface enters through the input connection or video_encoder_add_surface,
 * waits in a short queue that drops its oldest entry when full, and is taken by
 * video_encoder_process, which converts it if needed, stamps the send time and calls the codec.
 * The codec answers through frameReport, which updates the latency figures and the state that the
 * upstream query reads. video_encoder_configure must have created a codec before anything is
 * coded. One lock covers the queue and the recording, another the query's copy of the state.
 */
#include "media/video/video_encoder/video_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videofile/videofile.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Read once in each video_encoder_configure, so a change reaches a codec only when it is next
// created; the codec's descriptor must allow skipping as well.
std::atomic<bool> g_frame_skipping{true};

// Surface metadata bit: the retiming FIFO stamped a time offset (lipsync_error).
constexpr uint32_t kSurfaceTimeOffset = 0x800;

struct ReasonLabel {
    uint32_t bit;
    const char* label;
};

// The order the statistics print them in.
const ReasonLabel kReasonLabels[] = {
    {0x1, "Disabled,"},    {0x8000, "NoLarge"},   {0x10000, "NotShareD,"}, {0x20000, "Not1Pane,"},
    {0x2, "Caps,"},        {0x4, "Ifr,"},         {0x8, "Pbuild,"},        {0x10, "Tlayer,"},
    {0x20, "H264UC,"},     {0x40, "NoID,"},       {0x80, "Bitrate,"},      {0x2000000, "BBuf,"},
    {0x100, "MBPS,"},      {0x200, "FS,"},        {0x4000000, "FRATE,"},   {0x400, "PSize,"},
    {0x800, "Cabac,"},     {0x1000, "NEx,"},      {0x4000, "TCode,"},      {0x40000, "Decor,"},
    {0x2000, "Thint,"},    {0x80000, "CQsrc,"},   {0x100000, "CQpp,"},     {0x200000, "CQsalpha,"},
    {0x400000, "TXloss,"}, {0x800000, "RXloss,"}, {0x1000000, "RXFF,"},
};

// exchange returns the previous value, so of two threads arriving together only one prints. The
// callers' flags are function-local statics, which gives one line per call site for the whole
// process, not one per stage.
void logOnce(std::atomic<bool>& flag, const char* text) {
    if (!flag.exchange(true)) media_error_printf("%s", text);
}

}  // namespace

struct video_encoder {
    media_block_allocator* allocator = nullptr;
    const video_encoder_module* module = nullptr;
    void* codec = nullptr;
    mf_video_input_connection input{};

    VnStdMutex queue_mutex;
    // Oldest first in slots 0 to queued - 1, each holding a reference of its own.
    // video_encoder_add_surface lets it grow to three, so the array length must be at least 3.
    videosurface* queue[VIDEO_ENCODER_QUEUE_LENGTH] VN_GUARDED_BY(queue_mutex) = {};
    int queued VN_GUARDED_BY(queue_mutex) = 0;
    uint32_t frames_in VN_GUARDED_BY(queue_mutex) = 0;
    uint32_t frames_dropped VN_GUARDED_BY(queue_mutex) = 0;
    // Stays ENCODER_MARKER from construction until destroy changes it; adding a surface and
    // destroying both assert it.
    uint32_t marker VN_GUARDED_BY(queue_mutex) = ENCODER_MARKER;

    // Owned. Holds the surface between leaving the queue and becoming the codec's input.
    videosurface* current = nullptr;
    uint64_t origin_time = 0;
    uint32_t accepted_formats = 0;
    uint8_t passthrough_mode = 0;
    // 0 while passthrough is active, otherwise the reason bits of the codec's last report, printed
    // through kReasonLabels.
    uint32_t passthrough_reason = 0;
    uint32_t latency_max = 0;
    uint64_t latency_sum = 0;
    uint32_t latency_count = 0;
    uint32_t local_features = 0;
    uint32_t remote_features = 0;
    rtp_packet_builder* pb = nullptr;  // the owner's
    video_snapshot_request snapshot{};
    bool snapshot_pending = false;
    videofile* recording VN_GUARDED_BY(queue_mutex) = nullptr;

    // What the upstream object's requirement query reads, on its own worker
    // while this stage configures and codes on another: a copy of the codec
    // pointer and of the passthrough state, and the fields only the query
    // reads, kept up to date under the lock by their writers. The codec's reports never come
    // holding a lock that its take_pending_request takes (lock order: query_mutex, then the
    // codec's).
    VnStdMutex query_mutex;  // "videoEncoderQueryMutex"
    struct QueryView {
        const video_encoder_module* module = nullptr;
        void* codec = nullptr;
        video_encoder_status status{};
        uint8_t width_granularity = 0;
        uint8_t height_granularity = 0;
        uint8_t good_lipsync = 0;
        uint8_t passthrough_mode = 0;
    };
    QueryView query VN_GUARDED_BY(query_mutex);
    int drop_percentage = 0;
    media_event_trace trace{};
    int extension_id = 0;
    video_encoder_ntp_clock ntp_clock = nullptr;
    void* ntp_clock_user = nullptr;
    uint32_t feedback_dropped = 0;  // far-end messages not passed on
    char name[64] = {};
};

namespace {

// Text beyond 255 characters is cut. It reaches the callback as the argument of "%s", so a percent
// sign in the stage's name is not read as a format. When a drop is traced the callback runs with
// queue_mutex held, so it must not add surfaces to this stage.
void traceLine(const video_encoder* enc, const char* format, ...) {
    if (!enc->trace.callback) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    enc->trace.callback(enc->trace.user, enc->trace.handle, "%s", text);
}

// Given to the codec at creation as its report entry, with the stage as argument. The traces
// compare the report with the stored values, so they have to come before the assignments.
void frameReport(void* stage, const video_encoder_frame_report* r) {
    auto* enc = static_cast<video_encoder*>(stage);
    if (!enc || !r) return;
    // Ticks of the 90 kHz clock since the surface's origin time, which video_encoder_process
    // stores before it calls encode: 9000 ticks are 100 ms.
    const uint32_t latency = static_cast<uint32_t>(media_time_90khz() - enc->origin_time);
    enc->latency_max = std::max(enc->latency_max, latency);
    enc->latency_sum += latency;
    ++enc->latency_count;
    if (r->local_features != enc->local_features)
        traceLine(enc, "%s VENC FF local 0x%x->0x%x", enc->name, enc->local_features,
                  r->local_features);
    if (r->remote_features != enc->remote_features)
        traceLine(enc, "%s FF remote 0x%x->0x%x", enc->name, enc->remote_features,
                  r->remote_features);
    if (r->passthrough_active != enc->passthrough_mode)
        traceLine(enc, "%s passthrough 0x%x", enc->name, r->passthrough_active);
    enc->local_features = r->local_features;
    enc->remote_features = r->remote_features;
    enc->passthrough_mode = r->passthrough_active;
    {
        VnStdLock guard(enc->query_mutex);
        // A report without a status leaves the previous one standing for the query.
        if (r->status) enc->query.status = *r->status;
        enc->query.passthrough_mode = enc->passthrough_mode;
    }
    enc->passthrough_reason = r->passthrough_active ? 0 : r->passthrough_reason;
    if (r->zero != 0) {
        static std::atomic<bool> logged{false};
        logOnce(logged, "video encoder: codec report with a non-zero first word\n");
    }
}

void connectionFrame(void* consumer, void* surface) {
    video_encoder_add_surface(static_cast<video_encoder*>(consumer),
                              static_cast<videosurface*>(surface));
}

// Adapter for the connection's untyped pointers: the answer is written straight into the upstream
// object's requirement record.
void connectionQuery(void* consumer, void* requirements) {
    video_encoder_query(static_cast<video_encoder*>(consumer),
                        mf_video_answer_requirements(requirements));
}

// Hands a newly created codec the trace that was set earlier; otherwise a change of codec would
// lose it. The pointer leads to the stage's own copy, which lives as long as the stage.
void forwardTrace(video_encoder* enc) {
    if (!enc->codec || !enc->module->hint) return;
    video_encoder_hint_record h{};
    h.flags = VIDEO_ENCODER_HINT_TRACE;
    h.trace = &enc->trace;
    enc->module->hint(enc->codec, &h);
}

// Ends a waiting request with one callback: with a surface, or with null when the request is
// replaced or the stage destroyed. The flag is cleared before the call, so that a new request made
// inside the callback stays pending.
void firePendingSnapshot(video_encoder* enc, videosurface* surface) {
    if (!enc->snapshot_pending) return;
    enc->snapshot_pending = false;
    if (enc->snapshot.callback)
        enc->snapshot.callback(enc->snapshot.user, surface, enc->snapshot.values);
}

}  // namespace

// Chooses the format the codec is given: the surface's own if accepted, else YUV420, else the
// lowest accepted bit, and NONE when nothing is left. The GPU form of NV12 is masked out first and
// so is not chosen even if accepted. For example, with YUV420 not accepted and formats 3 and 5
// left in the mask, a surface of format 7 gets 3.
uint32_t video_encoder_input_format(uint32_t accepted, uint32_t fmt) {
    const uint32_t mask = accepted & ~(1u << VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU);
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    if (fmt < 32 && (mask & (1u << fmt))) return fmt;
    if (mask & (1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420)) return VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    for (uint32_t i = 0; i < 32; ++i)
        if (mask & (1u << i)) return i;
    return VIDEOSURFACE_PIXEL_FORMAT_NONE;
}

namespace {

void stampSendTime(video_encoder* enc) {
    // Extension id 0 means that no send time is stamped.
    if (enc->extension_id == 0 || !enc->pb) return;
    const uint64_t ntp =
        enc->ntp_clock ? enc->ntp_clock(enc->ntp_clock_user) : media_ntp_time_now();
    // Turns 32.32 fixed-point seconds into 24 bits, 6 of whole seconds and 18 of fraction, which
    // wrap every 64 s. 1.5 s is 0x180000000; shifted right by 14 it is 0x60000, sent high byte
    // first as 06 00 00.
    const uint32_t t = static_cast<uint32_t>(ntp >> 14) & 0xFFFFFF;
    const uint8_t bytes[3] = {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8),
                              static_cast<uint8_t>(t)};
    rtp_packet_builder_set_header_extension(enc->pb, enc->extension_id, bytes, 3);
}

}  // namespace

const char* video_encoder_error_text(int code) {
    switch (code) {
        case VIDEO_ENCODER_OK:
            return "ok";
        case VIDEO_ENCODER_E_INVALID:
            return "missing stage or record";
        case VIDEO_ENCODER_E_UNKNOWN_CODEC:
            return "no codec of that name";
        case VIDEO_ENCODER_E_CODEC_CREATE:
            return "codec could not be created";
        case VIDEO_ENCODER_E_BAD_EXTENSION:
            return "extension id above 14";
        default:
            return "unknown video encoder error";
    }
}

// The packet builder stays the caller's and may be null, as the stage tests it before its own
// calls. A name longer than 63 characters is cut.
video_encoder* video_encoder_create(media_block_allocator* allocator, rtp_packet_builder* pb,
                                    const char* name) {
    if (!allocator) return nullptr;
    void* block = media_block_alloc(allocator, sizeof(video_encoder));
    if (!block) return nullptr;
    // The block is raw memory: placement new runs the member initialisers and constructs the
    // mutexes, and destroy calls the destructor by hand to match.
    auto* enc = new (block) video_encoder;
    enc->allocator = allocator;
    enc->pb = pb;
    snprintf(enc->name, sizeof enc->name, "%s", name ? name : "");
    mf_video_input_connection_init(&enc->input);
    enc->input.user = enc;
    enc->input.frame_entry = connectionFrame;
    enc->input.requirements = connectionQuery;
    return enc;
}

// The input must be disconnected before this call, which an assert below checks. A snapshot still
// waiting is answered with null, so its requester is not left without a callback.
void video_encoder_destroy(video_encoder* enc) {
    if (!enc) return;
    firePendingSnapshot(enc, nullptr);
    // The surfaces are moved out under the lock and released after it, which keeps the locked part
    // short.
    videosurface* queued[VIDEO_ENCODER_QUEUE_LENGTH] = {};
    int count = 0;
    {
        VnStdLock guard(enc->queue_mutex);
        vn_media_assert(enc->marker == ENCODER_MARKER, "enc->marker==ENCODER_MARKER");
        count = enc->queued;
        std::copy(enc->queue, enc->queue + count, queued);
        enc->queued = 0;
        enc->marker = ENCODER_MARKER_DEAD;
    }
    for (int i = 0; i < count; ++i) videosurface_destroy(queued[i]);
    videosurface_safe_destroy(&enc->current, false);
    (void)video_encoder_record_to_file(enc, nullptr);  // closing answers 0
    {
        VnStdLock guard(enc->query_mutex);
        // A query calls into the codec while holding this lock. Once the pointer is cleared no
        // query can be inside the codec or enter it, so it can be destroyed.
        enc->query.codec = nullptr;
    }
    if (enc->codec) enc->module->destroy(enc->codec);
    vn_media_assert(enc->input.connected_to == nullptr, "i->connected_to==0");
    mf_video_input_connection_release(&enc->input);
    // Copied out because the destructor ends the life of enc before its block is given back.
    media_block_allocator* allocator = enc->allocator;
    enc->~video_encoder();
    media_block_free(allocator, enc);
}

// Replaces the codec as a whole. Bad arguments and unknown codec names return before anything has
// changed. A failed create comes after the old codec is gone and leaves the stage without one;
// video_encoder_process then leaves surfaces in the queue until a later configure succeeds.
int video_encoder_configure(video_encoder* enc, uint8_t payload_type,
                            const video_encoder_configure_record* record) {
    if (!enc || !record || !record->codec_name) return VIDEO_ENCODER_E_INVALID;
    const video_encoder_module* module = video_encoder_find_module(record->codec_name);
    video_encoder_descriptor descriptor{};
    if (!module || !module->create || !module->encode ||
        !video_encoder_descriptor_of(record->codec_name, &descriptor)) {
        printf("video encoder could not find codec %s\n", record->codec_name);
        return VIDEO_ENCODER_E_UNKNOWN_CODEC;
    }
    // Taken only with a codec to go with them: a refused name leaves the
    // previous codec working with its own formats.
    enc->accepted_formats = record->accepted_formats;
    {
        VnStdLock guard(enc->query_mutex);
        // Must come before the destroy below, as video_encoder_query may be calling the old codec
        // from another thread.
        enc->query.codec = nullptr;
        enc->query.width_granularity = record->width_granularity;
        enc->query.height_granularity = record->height_granularity;
    }
    // The old codec has to be destroyed by the module that made it, so enc->module changes only
    // after this.
    if (enc->codec) enc->module->destroy(enc->codec);
    enc->codec = nullptr;
    enc->module = module;
    video_encoder_codec_create c{};
    c.report = frameReport;
    c.report_arg = enc;
    c.use_cabac = record->use_cabac;
    c.use_discardable_frames = record->use_discardable_frames;
    c.frame_skipping = descriptor.frame_skipping_allowed && g_frame_skipping.load();
    c.restricted_media = record->restricted_media;
    c.refresh_byte = record->refresh_byte;
    c.packetization_mode = record->packetization_mode;
    c.packet_builder = enc->pb;
    c.codec_name = record->codec_name;
    c.stage_name = enc->name;
    enc->codec = module->create(&c);
    if (!enc->codec) return VIDEO_ENCODER_E_CODEC_CREATE;
    {
        VnStdLock guard(enc->query_mutex);
        // Module and codec are published in one locked step, so a query cannot call the old
        // module's function with the new codec.
        enc->query.module = module;
        enc->query.codec = enc->codec;
    }
    // A rate of 0 is not passed on, which leaves the codec at the rate it starts with.
    if (record->bit_rate != 0 && module->control) {
        const video_encoder_control_record rate{0, record->bit_rate};
        module->control(enc->codec, &rate);
    }
    forwardTrace(enc);
    if (enc->pb) rtp_packet_builder_set_payload_type(enc->pb, payload_type);
    return VIDEO_ENCODER_OK;
}

// Nothing is kept for later: a control record sent while there is no codec has no effect on the
// one created next.
void video_encoder_send_control(video_encoder* enc, const video_encoder_control_record* record) {
    if (!enc || !record || !enc->codec || !enc->module->control) return;
    enc->module->control(enc->codec, record);
}

int video_encoder_send_hint(video_encoder* enc, const video_encoder_hint_record* record) {
    if (!enc || !record || !enc->codec || !enc->module->hint) return 0;
    return enc->module->hint(enc->codec, record);
}

// Answers the full length when nothing is passed on, and the codec's own result otherwise. Input
// shorter than 8 bytes is ignored without being counted as dropped.
int video_encoder_receive_feedback(video_encoder* enc, const uint8_t* data, size_t length) {
    if (!enc || !data || length < 8) return static_cast<int>(length);
    // Only whole messages of a listed length (and a right check value where
    // the type has one) reach the codec; the others are counted and dropped.
    std::vector<uint8_t> kept;
    bool all_usable = true;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, data, length);
    vn_media_control_message m;
    for (;;) {
        const vn_media_control_status status = vn_media_control_next(&reader, &m);
        if (status == VN_MEDIA_CONTROL_END) break;
        if (status != VN_MEDIA_CONTROL_MESSAGE) {
            // A short, truncated or foreign tail: nothing after it can be read.
            ++enc->feedback_dropped;
            all_usable = false;
            break;
        }
        if (vn_media_control_usable(&m)) {
            kept.insert(kept.end(), m.bytes, m.bytes + m.total);
        } else {
            ++enc->feedback_dropped;
            all_usable = false;
        }
    }
    if (kept.empty() || !enc->codec || !enc->module->feedback) return static_cast<int>(length);
    // The caller's buffer is passed on as it is when every message was usable, the compacted copy
    // otherwise. With messages A, B and C of which B is unusable, the codec gets A and C in one
    // piece and the counter rises by one.
    if (all_usable) return enc->module->feedback(enc->codec, data, length);
    return enc->module->feedback(enc->codec, kept.data(), kept.size());
}

uint32_t video_encoder_get_feedback_dropped(const video_encoder* enc) {
    return enc ? enc->feedback_dropped : 0;
}

int video_encoder_write_codec_data(video_encoder* enc, const uint8_t* data, size_t length) {
    if (!enc || !data || !enc->codec || !enc->module->data) return 0;
    return enc->module->data(enc->codec, data, length);
}

int video_encoder_set_trace(video_encoder* enc, const media_event_trace* trace) {
    if (!enc) return 0;
    {
        // The producer traces drops under the queue lock.
        VnStdLock guard(enc->queue_mutex);
        // A null trace stores an empty record, whose null callback makes traceLine return at once.
        enc->trace = trace ? *trace : media_event_trace{};
    }
    if (!enc->codec || !enc->module->hint) return 0;
    video_encoder_hint_record h{};
    h.flags = VIDEO_ENCODER_HINT_TRACE;
    h.trace = &enc->trace;
    return enc->module->hint(enc->codec, &h);
}

// Only one request can wait. A new one, or null, first ends the waiting one with a null surface;
// otherwise the next surface that video_encoder_process takes answers it, in its format before
// conversion.
void video_encoder_request_snapshot(video_encoder* enc, const video_snapshot_request* request) {
    if (!enc) return;
    firePendingSnapshot(enc, nullptr);
    if (!request) return;
    enc->snapshot = *request;
    enc->snapshot_pending = true;
}

// A null or empty path stops the recording. A path that cannot be opened stops it too, because the
// null result replaces the running file. The answer is 1 only if a new file was opened.
int video_encoder_record_to_file(video_encoder* enc, const char* path) {
    if (!enc) return 0;
    videofile* opened = path && *path ? videofile_open(path, VIDEOFILE_WRITE) : nullptr;
    videofile* old = nullptr;
    {
        // The producer writes frames under this lock, so after the swap nobody is still writing to
        // the old file and it can be closed outside the lock.
        VnStdLock guard(enc->queue_mutex);
        old = enc->recording;
        enc->recording = opened;
    }
    videofile_close(old);
    return opened ? 1 : 0;
}

void video_encoder_set_option(video_encoder* enc, uint8_t good_lipsync) {
    if (!enc) return;
    VnStdLock guard(enc->query_mutex);
    enc->query.good_lipsync = good_lipsync;
}

// Ids 1 to 14 are the usable ones of the one-byte RTP header extension form; 0 switches the
// stamping off.
int video_encoder_set_extension_id(video_encoder* enc, int id) {
    if (!enc) return VIDEO_ENCODER_E_INVALID;
    if (id < 0 || id > 14) return VIDEO_ENCODER_E_BAD_EXTENSION;
    // Takes the old id out of the builder, so that its last stamp is not left there when the id
    // changes or goes to 0.
    if (enc->extension_id != 0 && enc->pb)
        rtp_packet_builder_set_header_extension(enc->pb, enc->extension_id, nullptr, 0);
    enc->extension_id = id;
    return VIDEO_ENCODER_OK;
}

mf_video_input_connection* video_encoder_get_input(video_encoder* enc) {
    return enc ? &enc->input : nullptr;
}

// A null clock returns the stamping to media_ntp_time_now.
void video_encoder_set_ntp_clock(video_encoder* enc, video_encoder_ntp_clock clock, void* user) {
    if (!enc) return;
    enc->ntp_clock = clock;
    enc->ntp_clock_user = user;
}

// Queues a reference of its own, so the caller keeps the one it has, and answers how many surfaces
// are then waiting. A null surface adds nothing and just asks for that number.
int video_encoder_add_surface(video_encoder* enc, videosurface* surface) {
    if (!enc) return 0;
    vn_debugout_write("enc add surf", 0, 0, 0, 0);
    videosurface* dropped = nullptr;
    int count = 0;
    {
        VnStdLock guard(enc->queue_mutex);
        vn_media_assert(enc->marker == ENCODER_MARKER, "enc->marker==ENCODER_MARKER");
        if (!surface) return enc->queued;
        if (enc->recording && videofile_write_frame(enc->recording, surface) != 0) {
            static std::atomic<bool> logged{false};
            logOnce(logged, "video encoder: the input recording lost a frame\n");
        }
        ++enc->frames_in;
        // The limit alternates with the arrival count, 3 on odd arrivals and 2 on even ones. If
        // nothing is taken out, arrivals 1 to 3 fill the queue to three; arrival 4 finds three
        // against a limit of 2, drops the oldest and again leaves three. From a queue of two, an
        // even arrival replaces one and an odd one adds.
        const int limit = 2 + static_cast<int>(enc->frames_in % 2);
        if (enc->queued >= limit) {
            ++enc->frames_dropped;
            traceLine(enc, "[%s] dropped frame [%d]", enc->name, enc->queued);
            // The oldest goes, so that the codec gets the more recent pictures. Its reference is
            // released after the lock.
            dropped = enc->queue[0];
            std::copy(enc->queue + 1, enc->queue + enc->queued, enc->queue);
            --enc->queued;
        }
        enc->queue[enc->queued++] = videosurface_reference(surface);
        count = enc->queued;
    }
    videosurface_safe_destroy(&dropped, false);
    return count;
}

void video_encoder_query(video_encoder* enc, video_backchannel* out) {
    if (!enc || !out) return;
    *out = video_backchannel{};
    VnStdLock guard(enc->query_mutex);
    if (enc->query.codec && enc->query.module->take_pending_request)
        out->media_control_present =
            enc->query.module->take_pending_request(enc->query.codec, out->media_control,
                                                    sizeof out->media_control)
                ? 1
                : 0;
    out->encoder_status_valid = 1;
    out->good_lipsync = enc->query.good_lipsync;
    out->width_granularity = enc->query.width_granularity;
    out->height_granularity = enc->query.height_granularity;
    std::copy(enc->query.status.option_bytes, enc->query.status.option_bytes + 4,
              out->encoder_options);
    out->encoder_option_value = enc->query.status.option_value;
    // A zero in the last option byte is replaced by 1 with value 1. Before the codec's first
    // status report all these fields are zero, so the upstream object then reads 1 and 1.
    if (out->encoder_options[3] == 0) {
        out->encoder_options[3] = 1;
        out->encoder_option_value = 1;
    }
    out->zero_delay_rate_bypass = enc->query.passthrough_mode;
}

// Takes at most one surface per call and answers true on every path. The codec test comes before
// the queue is touched, so surfaces that arrive before configuration are not used up.
bool video_encoder_process(video_encoder* enc, int throttle_level) {
    if (!enc) return true;
    vn_debugout_write("vid enc process", 0, 0, 0, 0);
    if (!enc->codec) return true;
    if (!enc->current) {
        VnStdLock guard(enc->queue_mutex);
        if (enc->queued == 0) return true;
        enc->current = enc->queue[0];
        std::copy(enc->queue + 1, enc->queue + enc->queued, enc->queue);
        // With three queued, slots 1 and 2 have moved to 0 and 1; slot 2 is cleared and queued
        // becomes 2. The reference has passed to current, so none is released here.
        enc->queue[--enc->queued] = nullptr;
    }
    videosurface* s = enc->current;
    if ((s->mflags & kSurfaceTimeOffset) && enc->pb)
        rtp_packet_builder_set_time_offset(enc->pb, static_cast<uint64_t>(s->lipsync_error));
    firePendingSnapshot(enc, s);
    vn_debugout_write("encode surface!", static_cast<uint32_t>(s->width),
                      static_cast<uint32_t>(s->height), 0, 0);
    enc->origin_time = s->origin_time;
    const uint32_t fmt = video_encoder_input_format(enc->accepted_formats, s->fmt);
    videosurface* input = nullptr;
    if (fmt == s->fmt) {
        // Both branches leave input holding a reference of its own. The stage can therefore let go
        // of the source before coding, and the single destroy at the end serves both cases.
        input = videosurface_reference(s);
    } else if (fmt != VIDEOSURFACE_PIXEL_FORMAT_NONE) {
        input = videosurface_convert(s, fmt);
    }
    videosurface_safe_destroy(&enc->current, false);
    // Reached when no format is accepted or the conversion failed. The source is already released,
    // so the next call goes on with the next surface; frames_dropped does not count this one.
    if (!input) {
        static std::atomic<bool> logged{false};
        logOnce(logged, "video encoder: a surface could not be converted for the codec\n");
        return true;
    }
    // A scaled or composed picture may still be written by its jobs: the
    // codec reads every plane.
    videosurface_wait_rows(input, 7);
    // Stamped before the frame is coded, so that its own packets carry it.
    stampSendTime(enc);
    const video_encoder_encode_record record{input, throttle_level};
    enc->module->encode(enc->codec, &record);
    videosurface_destroy(input);
    return true;
}

// Answers in 90 kHz ticks and starts a new period, even for results the caller passed as null.
// Latencies of 3000 and 4500 give an average of 3750 and a maximum of 4500; a period without
// reports gives 0 for both.
void video_encoder_take_frame_stats(video_encoder* enc, uint32_t* average, uint32_t* maximum) {
    if (!enc) return;
    if (average)
        *average =
            enc->latency_count ? static_cast<uint32_t>(enc->latency_sum / enc->latency_count) : 0;
    if (maximum) *maximum = enc->latency_max;
    enc->latency_sum = 0;
    enc->latency_count = 0;
    enc->latency_max = 0;
}

// Answers the two feature words of the codec's last report, both 0 before the first.
void video_encoder_get_sizes(video_encoder* enc, uint32_t* local, uint32_t* remote) {
    if (!enc) return;
    if (local) *local = enc->local_features;
    if (remote) *remote = enc->remote_features;
}

// The figure is worked out in video_encoder_write_stats, so it is only as fresh as the last call
// of that.
int video_encoder_get_drop_percentage(video_encoder* enc) {
    return enc ? enc->drop_percentage : 0;
}

int video_encoder_write_stats(video_encoder* enc, char* buffer, size_t length, bool clear) {
    if (!enc || !buffer || length == 0) return 0;
    uint32_t in = 0;
    uint32_t dropped = 0;
    {
        // Reading and clearing happen under one lock, so a surface added at the same time is
        // counted either in this report or in the next.
        VnStdLock guard(enc->queue_mutex);
        in = enc->frames_in;
        dropped = enc->frames_dropped;
        if (clear) {
            enc->frames_in = 0;
            enc->frames_dropped = 0;
        }
    }
    int n = media_snprintf(buffer, length, "EncoderFramesIn %u\n", in);
    n += media_snprintf(buffer + n, length - n, "EncoderFramesDropped %u\n", dropped);
    n += media_snprintf(buffer + n, length - n, "EncoderMode %s\n",
                        enc->passthrough_mode ? "Passthrough" : "Normal");
    if (enc->passthrough_reason != 0) {
        n += media_snprintf(buffer + n, length - n, "PassthroughFailureReason [0x%x],",
                            enc->passthrough_reason);
        // Labels come out in the table's order, not in bit order: reason 0x8002 gives NoLarge
        // before Caps.
        for (const ReasonLabel& r : kReasonLabels)
            if (enc->passthrough_reason & r.bit)
                n += media_snprintf(buffer + n, length - n, "%s", r.label);
        if (static_cast<size_t>(n) < length) buffer[n - 1] = '\n';
    }
    // Uses the counts copied before clearing: 30 in and 3 dropped give 10. With five or fewer the
    // earlier figure stays, as a single drop would swing it too far.
    if (in > 5) enc->drop_percentage = static_cast<int>(dropped * 100 / in);
    return n;
}

void video_encoder_set_frame_skipping_default(bool on) {
    g_frame_skipping.store(on);
    printf("%s video encoder frame skipping\n", on ? "enabling" : "disabling");
}
