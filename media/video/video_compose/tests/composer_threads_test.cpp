// The composer's pane inputs take pictures on their producers' threads while
// the worker connects and disconnects the composer's output: a picture is
// queued only while the output is connected, and the producers' check of
// that does not race with the worker rewriting the output record (the
// ThreadSanitizer build checks the latter).
#include <atomic>
#include <thread>

#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/tests/composer_fixture.h"

namespace {

class ComposerThreads : public Composer {};

TEST_F(ComposerThreads, APaneTakesPicturesOnItsProducersThreadWhileTheOutputIsJoinedAndLeft) {
    fullFramePane(0);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    // The producer: a camera's streaming thread, delivering as fast as it can.
    std::thread producer([&] {
        for (uint64_t t = 3000; !stop.load(); t += 3000) {
            deliver(0, 64, 48, t);
            delivered.fetch_add(1);
        }
    });
    // The worker joins and leaves the output meanwhile, as a call's
    // encoder comes and goes.
    mf_video_output_connection* out = video_compose_get_output(m_c);
    // (Until the producer has delivered a while: its thread may start late.)
    for (int round = 0; round < 200 || delivered.load() < 50; ++round) {
        video_connection_connect(out, &m_consumer.input);
        std::this_thread::yield();
        video_connection_disconnect(out);
    }
    stop = true;
    producer.join();
    EXPECT_GT(delivered.load(), 0);
    // Joined again: the pane's next picture is queued and composed on demand.
    connectOutput();
    compose_usage_hint hint{};
    video_compose_get_usage_hint(m_c, &hint);
    hint.client_encoder = 1;
    video_compose_set_usage_hint(m_c, &hint);
    uint32_t delay = 0;
    EXPECT_FALSE(video_compose_run(m_c, 0, true, &delay, g_ticks)) << "the switching run";
    const int before = m_consumer.delivered;
    deliver(0, 320, 240, 9000000);
    EXPECT_TRUE(video_compose_run(m_c, 0, false, &delay, 0));
    EXPECT_EQ(m_consumer.delivered, before + 1);
}

}  // namespace
