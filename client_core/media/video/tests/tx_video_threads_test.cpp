// The transmit half is called from several threads at once: the session
// layer (sending), the RTCP path (report blocks), the receive path (remote
// input) and the status-report dispatcher (reports). Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_core/media/video/tests/video_halves_support.h"
#include "client_core/media/video/tx_video.h"
#include "common/session_description/media_codec.h"

namespace VideoHalvesTest {
namespace {

// Runs four threads against one TxVideo for 300 rounds each, with fakes for the framework, sources
// and transport. One thread toggles sending, one feeds RTCP report blocks and refresh requests,
// one plays compose and encoder reports, and one injects pointer events while reading statistics.
// No order is imposed between them, so the checks wait until all four have joined and cover only
// what holds for every interleaving: the final state, the bit rate bound, the refresh count and
// the mapped pointer position.
TEST(TxVideoThreads, SendingReportsAndRemoteInputRunTogether) {
    FakeRtpSession session;
    RecordingFramework framework;
    FakeTxHost host;
    FakeTxTransport transport;
    transport.session = &session;
    transport.share = {1500000, 3000000, 1300, 2400000};
    FakeSources sources;
    FakeSource screen{framework, 600};
    sources.screen = &screen;
    RecordingInjection injection;
    const TxVideoWorld world{&framework, &sources, &injection};
    TxVideo tx(host, transport, world, nullptr, 1);
    transport.transmitters.push_back(&tx);
    MediaDescription* remote = remoteDescription({{CODEC_H264, 100, 1}}, 2000000);
    tx.setRemoteMediaDescription(remote);

    constexpr int kRounds = 300;
    std::atomic<int> injected{0};
    std::thread sender([&] {
        for (int i = 0; i < kRounds; ++i) tx.setSending(i % 2 == 0);
        // The loop's last round has i = 299, which is odd and turns sending off. This call makes
        // the end state sending, whatever the other threads did.
        tx.setSending(true);
    });
    std::thread rtcp([&] {
        rtcp_report_block block{};
        for (int i = 0; i < kRounds; ++i) {
            block.extendedHighestSequence = static_cast<uint32_t>(i * 10);
            block.fractionLost = static_cast<uint8_t>(i % 30);
            tx.reportBlockReceived(block);
            tx.refreshRequested();
        }
    });
    std::thread dispatcher([&] {
        StatusRecord record{};
        for (int i = 0; i < kRounds; ++i) {
            // The pane shows a 1920 x 1080 source at 1280 x 720, a scale of 1.5, so the receiver's
            // pointer at (640, 360) must be injected at (960, 540).
            record.composePane = {1, 1280, 720, 0, 0, 1280, 720, 1920, 1080};
            tx.encoderReport(tx.composeHandle(), record);
            record.encoder.reportTimeMs = static_cast<uint64_t>(i + 1);
            record.encoder.reportPeriodMs = 1000;
            record.encoder.octetsSent = 100000;
            tx.encoderReport(tx.encoderHandle(), record);
        }
    });
    std::thread receiver([&] {
        RemoteControl::RemoteInputEvent event;
        RemoteControl::RemoteInputPointer* p = RemoteControl::input_event_init_kind0(&event);
        p->x = 640;
        p->y = 360;
        for (int i = 0; i < kRounds; ++i) {
            tx.remoteInputEvent(event);
            MediaStatistics statistics;
            (void)tx.getStatistics(&statistics);
        }
        injected = static_cast<int>(injection.events.size());
    });
    sender.join();
    rtcp.join();
    dispatcher.join();
    receiver.join();

    const TxVideoSettings s = tx.settings();
    EXPECT_TRUE(s.sending);
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.configuredKind, static_cast<uint32_t>(CODEC_H264));
    EXPECT_LE(s.currentBitRate, s.bitRateCap);
    // Each of the 300 calls must be counted: a lost update between threads would leave the total
    // short.
    EXPECT_EQ(tx.refreshRequests(), static_cast<uint32_t>(kRounds));
    for (const RemoteControl::RemoteInputEvent& e : injection.events) {
        EXPECT_EQ(e.pointer.x, 960);
        EXPECT_EQ(e.pointer.y, 540);
    }
    // Only an upper bound holds, because how many events get through depends on how the threads
    // interleave.
    EXPECT_LE(injected.load(), kRounds);
    MediaDescription::destroy(remote);
}

}  // namespace
}  // namespace VideoHalvesTest
