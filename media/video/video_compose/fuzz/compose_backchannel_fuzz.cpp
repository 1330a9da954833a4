// The composer's intake of its consumer's back-channel record, as a far
// end steers it: any size hint, throttle floor, pane-usage table and
// media-control message (sealed with a right check value when the first
// byte asks, so that content zoom runs with any view), through a few runs
// of a composer with a content pane and a thumbnail. Nothing may abort, and
// every delivered picture stays within 4096 x 4096.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/video/video_connection.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videoutils/videoutils.h"

namespace {

uint64_t g_ticks = 90000;
uint64_t fuzzCounter() {
    return g_ticks;
}

struct Consumer {
    Consumer() {
        mf_video_input_connection_init(&input);
        input.user = this;
        input.frame_entry = [](void*, void* surface) {
            const auto* s = static_cast<videosurface*>(surface);
            if (s->width > 4096 || s->height > 4096 || s->width <= 0 || s->height <= 0) abort();
        };
        input.requirements = [](void* user, void* destination) {
            *static_cast<video_backchannel*>(destination) = static_cast<Consumer*>(user)->record;
        };
    }
    video_backchannel record{};
    mf_video_input_connection input{};
};

// Stand-in producers joined to the pane inputs, as the framework joins them.
mf_video_output_connection g_producers[2];

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The media-control message made acceptable: header, length, check; with
// aim, also naming the content pane as it is shown.
void seal(uint8_t* m, bool aim) {
    const uint8_t type = (m[8] & 1) ? 1 : 2;
    const int total = type == 1 ? 16 : 48;
    m[0] = 18;
    m[1] = 6;
    m[2] = 0;
    m[3] = static_cast<uint8_t>(total - 8);
    m[8] = type;
    m[9] = static_cast<uint8_t>(total);
    if (aim && type == 2) {
        put32(m + 12, 77);
        put32(m + 16, 320);
        put32(m + 20, 180);
        put32(m + 24, 160);
        put32(m + 28, 90);
    }
    const uint16_t check = compose_media_control_check(m, static_cast<size_t>(total));
    m[10] = static_cast<uint8_t>(check);
    m[11] = static_cast<uint8_t>(check >> 8);
}

// Input layout: a flags byte, the 48-byte media-control message, then size
// hint valid, width, height (16-bit little-endian), throttle floor (16-bit),
// byte A, word B (16-bit), zero-delay request, rate bypass, then the
// pane-usage table's flags and count and its entries of 9 bytes (uid 32,
// width 16, height 16, flags 8).
struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    uint8_t u8() { return at < end ? *at++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
};

void read_record(Reader* r, video_backchannel* b) {
    for (uint8_t& byte : b->media_control) byte = r->u8();
    b->media_control_present = 1;
    b->size_given = r->u8();
    b->width = r->u16();
    b->height = r->u16();
    b->throttle_floor = r->u16();
    b->passthrough_a = r->u8();
    b->passthrough_b = r->u16();
    b->zero_delay_request = r->u8();
    b->zero_delay_rate_bypass = r->u8();
    b->pane_usage.flags = r->u8();
    b->pane_usage.count = r->u8();
    for (layout_pane_usage_entry& e : b->pane_usage.entries) {
        e.uid = r->u32();
        e.width = r->u16();
        e.height = r->u16();
        e.flags = r->u8();
    }
}

void feed(video_compose* c, int index, uint64_t timestamp, int source_w, int source_h) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 18, 0);
    videosurface_fill(s, VIDEOUTILS_BLACK_YUV);
    s->timestamp = timestamp;
    s->source_width = static_cast<uint16_t>(source_w);
    s->source_height = static_cast<uint16_t>(source_h);
    mf_video_input_connection* in = video_compose_get_input(c, index);
    in->frame_entry(in->user, s);
    videosurface_destroy(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool ready = [] {
        videosurface_ensure_init();
        media_time_set_counter(fuzzCounter, 90000);
        return true;
    }();
    (void)ready;
    const uint8_t flags = data[0];
    Consumer consumer;
    Reader reader{data + 1, data + size};
    read_record(&reader, &consumer.record);
    if (flags & 1) seal(consumer.record.media_control, flags & 2);
    video_compose* c = video_compose_create(get_default_block_allocator(), 2, "fuzz");
    video_compose_set_selection_flags(c, (flags & 4) ? 1 : 0);
    video_compose_set_display_size(c, 160, 90);
    resolution_choice small{};  // small pictures keep the runs quick
    small.width = 128;
    small.height = 72;
    small.standard = 1;
    small.par_x = small.par_y = 1;
    small.picture_period = 3003;
    video_compose_resolution_chooser_add_choice(video_compose_get_resolution_chooser(c), &small);
    compose_usage_hint hint{};
    video_compose_get_usage_hint(c, &hint);
    hint.auto_crop = (flags & 8) ? 1 : 0;
    hint.freeform_layout = (flags & 16) ? 1 : 0;
    video_compose_set_usage_hint(c, &hint);
    mf_video_output_connection* out = video_compose_get_output(c);
    video_connection_connect(out, &consumer.input);
    video_compose_create_pane(c, 0);
    video_compose_set_pane_geometry(c, 0, 4, 4, 0, 0, 4, 3);
    video_compose_set_pane_mode_flags(c, 0, true, true);
    video_compose_set_pane_uid(c, 0, true, 77);
    video_compose_create_pane(c, 1);
    video_compose_set_pane_geometry(c, 1, 4, 4, 0, 3, 1, 1);
    video_compose_set_pane_mode_flags(c, 1, false, false);
    video_compose_set_pane_uid(c, 1, true, 78);
    for (int i = 0; i < 2; ++i) {
        mf_video_output_connection_init(&g_producers[i]);
        video_connection_connect(&g_producers[i], video_compose_get_input(c, i));
    }
    for (int run = 0; run < 4; ++run) {
        const uint64_t timestamp = 3000u * static_cast<uint64_t>(run + 1);
        feed(c, 0, timestamp, 320, 180);
        feed(c, 1, timestamp, 64, 36);
        g_ticks += 3000;
        (void)video_compose_run(c, 0, true, nullptr, g_ticks);
    }
    for (int i = 0; i < 2; ++i) video_connection_disconnect(&g_producers[i]);
    video_connection_disconnect(out);
    video_compose_destroy(c);
    return 0;
}
