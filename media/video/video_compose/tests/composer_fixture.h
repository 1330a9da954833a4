// The composer test fixture: a consumer on the output that records what it
// gets, panes fed with plain pictures, and a media clock the test moves.
// Each test file includes it into its own unnamed namespace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/video/video_connection.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/composer.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Stand-in producers joined to pane inputs with the framework's connect, as
// the framework object joins real ones: a pane counts as connected while
// one is. One producer record per input record, kept for the program's life.
namespace ComposeLinks {
// Records are found by the address of the input and stay in the map for good. An input created
// later at the same address therefore gets the earlier record back, with whatever link it still
// holds.
inline mf_video_output_connection* producerFor(mf_video_input_connection* in) {
    static std::map<mf_video_input_connection*, std::unique_ptr<mf_video_output_connection>>
        producers;
    std::unique_ptr<mf_video_output_connection>& p = producers[in];
    if (!p) {
        p = std::make_unique<mf_video_output_connection>();
        mf_video_output_connection_init(p.get());
    }
    return p.get();
}
// Acts only when the state really changes, so asking twice for the same state is harmless. A null
// input is ignored, which lets callers pass on the result of a lookup for a pane that may not
// exist.
inline void setConnected(mf_video_input_connection* in, bool on) {
    if (!in) return;
    if (on && !in->connected_to) {
        mf_video_output_connection* producer = producerFor(in);
        // The record may still be joined from an earlier input at this address, and it has to be
        // free before it can be joined again.
        if (producer->connected_to) video_connection_disconnect(producer);
        video_connection_connect(producer, in);
    } else if (!on && in->connected_to) {
        video_connection_disconnect(in->connected_to);
    }
}
}  // namespace ComposeLinks

// The media clock in ticks of 1/90000 second, starting at one second. Nothing resets it between
// tests, so they should only add to it: 3000 ticks are a thirtieth of a second. The fixture's
// deliver reads it without a lock, so a test that delivers on another thread must leave it alone
// meanwhile.
uint64_t g_ticks = 90000;
uint64_t testCounter() {
    return g_ticks;
}

// The receiving end of the composer's output. Pictures arrive through deliver, which notes their
// properties for the test to check; demands go the other way through backchannel, which hands out
// whatever the test has put in record.
struct Consumer {
    Consumer() {
        mf_video_input_connection_init(&input);
        input.user = this;
        input.frame_entry = [](void* user, void* s) {
            deliver(user, static_cast<videosurface*>(s));
        };
        input.requirements = [](void* user, void* destination) {
            backchannel(user, static_cast<video_backchannel*>(destination));
        };
    }
    // The input holds this object's address in user, so a copy's input would still report to the
    // original.
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    ~Consumer() {
        if (last) videosurface_destroy(last);
    }
    videosurface* last = nullptr;  // a reference to the last surface
    int delivered = 0;
    uint64_t last_timestamp = 0;
    int last_w = 0;
    int last_h = 0;
    uint32_t last_par[2] = {1, 1};
    bool had_layout = false;
    uint64_t passthrough_id = 0;
    uint32_t passthrough_reason = 0;
    video_backchannel record{};
    mf_video_input_connection input{};

    // Keeps one reference, to the newest surface, and gives up the one before. The noted values
    // are plain copies, except that of the layout only its presence is kept.
    static void deliver(void* context, videosurface* s) {
        auto* self = static_cast<Consumer*>(context);
        ++self->delivered;
        if (self->last) videosurface_destroy(self->last);
        self->last = videosurface_reference(s);
        self->last_timestamp = s->timestamp;
        self->last_w = s->width;
        self->last_h = s->height;
        self->last_par[0] = s->par[0];
        self->last_par[1] = s->par[1];
        self->had_layout = s->layout != nullptr;
        self->passthrough_id =
            videosurface_get_passthrough_id(s, nullptr, nullptr, &self->passthrough_reason);
    }
    // Overwrites the whole destination, so a field the test never set is reported as zero.
    static void backchannel(void* context, video_backchannel* destination) {
        *destination = static_cast<Consumer*>(context)->record;
    }
};

// Each test gets a fresh composer in m_c and a fresh consumer, while the clock and the surface
// callbacks are set once for the whole suite. A test usually connects the output, makes a pane,
// then alternates deliver, a step of g_ticks and a run.
class Composer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        videosurface_ensure_init();
        media_time_set_counter(testCounter, 90000);
        videosurface_attachment_ops ops{};
        // Layouts attached to surfaces are reference counted through these two callbacks.
        ops.layout_reference = [](layout_info* l) { (void)layout_info_reference(l); };
        ops.layout_release = [](layout_info* l) { layout_info_release(l); };
        videosurface_set_attachment_ops(&ops);
    }
    static void TearDownTestSuite() { media_time_set_counter(nullptr, 0); }

    void SetUp() override {
        m_c = video_compose_create(get_default_block_allocator(), 2, "comp");
        ASSERT_NE(m_c, nullptr);
    }
    // Takes the links apart before the composer that owns their records is destroyed. Only panes 0
    // to 3 are covered, so a fixture that connects more has to disconnect the others before it
    // calls this.
    void TearDown() override {
        for (int i = 0; i < 4; ++i)
            if (mf_video_input_connection* in = video_compose_get_input(m_c, i))
                ComposeLinks::setConnected(in, false);
        mf_video_output_connection* out = video_compose_get_output(m_c);
        // The consumer can outlive this composer and be joined to the next one, so its input must
        // not stay linked to an output that is about to go.
        if (out->connected_to) video_connection_disconnect(out);
        video_compose_destroy(m_c);
    }

    void connectOutput() {
        mf_video_output_connection* out = video_compose_get_output(m_c);
        if (!out->connected_to) video_connection_connect(out, &m_consumer.input);
    }
    // A grid of one column and one row with the pane at its origin, so the pane fills the output.
    // The pane is made first because its input does not exist before, and setConnected would
    // silently do nothing.
    void fullFramePane(int index) {
        video_compose_create_pane(m_c, index);
        video_compose_set_pane_geometry(m_c, index, 1, 1, 0, 0, 1, 1);
        ComposeLinks::setConnected(video_compose_get_input(m_c, index), true);
    }
    // Plays the producer: builds a black picture and hands it to the pane's input on the calling
    // thread. The pane must already exist. The timestamp is the test's own, while the origin time
    // is the clock at the call, so the two can move apart. The fixture drops its own reference at
    // the end.
    void deliver(int index, int w, int h, uint64_t timestamp, int source_w = 0, int source_h = 0,
                 uint64_t passthrough_id = 0) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
        if (passthrough_id) videosurface_set_passthrough_id(s, passthrough_id, timestamp, 1, 0);
        videosurface_fill(s, VIDEOUTILS_BLACK_YUV);
        s->timestamp = timestamp;
        s->origin_time = g_ticks;
        s->source_width = static_cast<uint16_t>(source_w);
        s->source_height = static_cast<uint16_t>(source_h);
        mf_video_input_connection* in = video_compose_get_input(m_c, index);
        in->frame_entry(in->user, s);
        videosurface_destroy(s);
    }

    video_compose* m_c = nullptr;
    Consumer m_consumer;
};

}  // namespace
