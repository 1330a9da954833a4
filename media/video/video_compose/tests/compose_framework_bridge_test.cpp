// The composer joined through the media framework's video connection
// records: a producer's frames reach a pane, the pane's hints reach the
// producer's requirements query, composed frames and the consumer's hints
// cross the output record, and disconnecting stops the output.
#include "media/video/video_compose/compose_framework_bridge.h"

#include <gtest/gtest.h>

#include "media/records/video/video_connection.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/tests/composer_fixture.h"

namespace {

// The framework's consumer of the composed stream.
struct FrameworkConsumer {
    mf_video_input_connection record{};
    int frames = 0;
    video_backchannel hints{};
    // Static, because the record holds a plain function pointer; the user pointer leads back to
    // the object. A call without a surface is not counted as a frame.
    static void frame(void* user, void* surface) {
        auto* self = static_cast<FrameworkConsumer*>(user);
        if (surface) ++self->frames;
    }
    // Answers a hint query by overwriting the caller's whole video_backchannel, so the destination
    // must be of that type.
    static void requirements(void* user, void* destination) {
        *static_cast<video_backchannel*>(destination) =
            static_cast<FrameworkConsumer*>(user)->hints;
    }
};

// Puts the bridge between a bare producer record and a FrameworkConsumer, on top of the composer
// m_c from the base fixture. Tests make the connections themselves, and TearDown undoes whatever
// is still connected.
class ComposeFrameworkBridge : public Composer {
protected:
    // The base fixture goes first because the bridge is created on its m_c. The record's user
    // pointer must be the FrameworkConsumer itself, as both callbacks cast it back to that type.
    void SetUp() override {
        Composer::SetUp();
        m_bridge = compose_framework_bridge_create(m_c);
        ASSERT_NE(m_bridge, nullptr);
        mf_video_output_connection_init(&m_producer);
        mf_video_input_connection_init(&m_consumer_end.record);
        m_consumer_end.record.user = &m_consumer_end;
        m_consumer_end.record.frame_entry = FrameworkConsumer::frame;
        m_consumer_end.record.requirements = FrameworkConsumer::requirements;
    }
    // Takes things down in reverse: connections first, while both ends still exist, then the pane
    // input, the bridge, the records and last the composer. The connected_to checks are needed
    // because a test may already have disconnected either side.
    void TearDown() override {
        if (m_producer.connected_to) video_connection_disconnect(&m_producer);
        mf_video_output_connection* out = compose_framework_bridge_output(m_bridge);
        if (out->connected_to) video_connection_disconnect(out);
        compose_framework_bridge_drop_input(m_bridge, 0);
        compose_framework_bridge_destroy(m_bridge);
        mf_video_output_connection_release(&m_producer);
        mf_video_input_connection_release(&m_consumer_end.record);
        Composer::TearDown();
    }
    // Sends one 320x180 black frame through the entry found in the producer's record, so the
    // producer must be connected first. The surface is the caller's own and is released after the
    // call.
    void produce(uint64_t timestamp) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 180, 0);
        videosurface_fill(s, VIDEOUTILS_BLACK_YUV);
        s->timestamp = timestamp;
        s->origin_time = g_ticks;
        m_producer.frame_entry(m_producer.input_user, s);
        videosurface_destroy(s);
    }

    compose_framework_bridge* m_bridge = nullptr;
    mf_video_output_connection m_producer{};
    FrameworkConsumer m_consumer_end;
};

TEST_F(ComposeFrameworkBridge, FramesAndHintsCrossBothRecords) {
    video_compose_create_pane(m_c, 0);
    video_compose_set_pane_geometry(m_c, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(compose_framework_bridge_input(m_bridge, 5), nullptr) << "no such pane";
    mf_video_input_connection* in = compose_framework_bridge_input(m_bridge, 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(compose_framework_bridge_input(m_bridge, 0), in) << "one record per pane";
    EXPECT_EQ(in, video_compose_get_input(m_c, 0)) << "the pane's own record";
    EXPECT_EQ(compose_framework_bridge_output(m_bridge), video_compose_get_output(m_c));
    video_connection_connect(&m_producer, in);
    EXPECT_EQ(video_compose_get_input(m_c, 0)->connected_to, &m_producer);
    // The hints are in place before the output is connected, so whichever run first reads them
    // sees 640x360.
    m_consumer_end.hints.size_given = 1;
    m_consumer_end.hints.width = 640;
    m_consumer_end.hints.height = 360;
    video_connection_connect(compose_framework_bridge_output(m_bridge), &m_consumer_end.record);
    int delivered = 0;  // the consumer's hint counts from the run after it was read
    // Two deliveries are needed for the hint to take effect, and the bound of 40 ends the loop if
    // they never come. Each round stamps a frame with the current g_ticks and then moves the clock
    // on by 3000, so the composer runs 3000 ticks after the frame's origin time.
    for (int i = 0; i < 40 && delivered < 2; ++i) {
        produce(3000u * static_cast<uint64_t>(i + 1));
        g_ticks += 3000;
        delivered += video_compose_run(m_c, 0, true, nullptr, g_ticks) ? 1 : 0;
    }
    ASSERT_EQ(delivered, 2);
    EXPECT_EQ(m_consumer_end.frames, 2);
    video_backchannel pane_hints{};
    // The query travels against the frames, from producer to pane. The pane fills a 1 x 1 grid, so
    // the consumer's 640x360 arrives undivided.
    m_producer.requirements(m_producer.input_user, &pane_hints);
    EXPECT_EQ(pane_hints.size_given, 1);
    EXPECT_EQ(pane_hints.width, 640) << "the consumer's size hint, whole pane";
    EXPECT_EQ(pane_hints.height, 360);

    video_connection_disconnect(compose_framework_bridge_output(m_bridge));
    uint32_t delay = 0;
    // Run 3000 ticks later, the composer returns false without an output and asks for a wait of
    // 12000, four of the loop's steps.
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks + 3000));
    EXPECT_EQ(delay, 12000u) << "an unconnected output composes nothing";
    video_connection_disconnect(&m_producer);
    EXPECT_EQ(video_compose_get_input(m_c, 0)->connected_to, nullptr);
}

}  // namespace
