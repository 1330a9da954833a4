// The status callback, the routes and the dispatcher thread, with the media
// layer's entry points replaced by the test's own.
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/status_reports/status_report_parsers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ClientCore {
namespace Media {
namespace {

// Stands in for the media layer: "mediaMutex", the clock and the text stores.
struct FakeMediaLayer {
    // Held between lockMedia and unlockMedia, so for the whole of a session call made under the
    // media lock.
    std::mutex mediaMutex;
    // True while mediaMutex is held. A std::mutex cannot be asked whether it is locked, so
    // sessions read this flag instead; it is atomic because they read it without taking a lock of
    // their own.
    std::atomic<bool> mediaHeld{false};
    // Guards the two texts. It is separate from mediaMutex, so a store callback needs no media
    // lock.
    std::mutex textMutex;
    std::string debugText;
    std::string diagnosticsText;
    // Has no lock: tests read it only after running dispatchPending on their own thread.
    std::vector<StatusRecord> globalRecords;

    // The lambdas capture this, so the fake must stay at its address and outlive every dispatcher
    // made from these options.
    StatusReportDispatcherOptions options() {
        StatusReportDispatcherOptions o;
        // A fixed, non-zero time lets a test recognise the clock in encoder.reportTimeMs, where
        // zero would mean that the encoder part is absent.
        o.nowMs = [] { return uint64_t{4242}; };
        o.lockMedia = [this] {
            mediaMutex.lock();
            mediaHeld = true;
        };
        o.unlockMedia = [this] {
            // Cleared before the unlock. The other way round, the next holder could set the flag
            // first and this thread would then wipe it, giving a false count of calls without the
            // lock.
            mediaHeld = false;
            mediaMutex.unlock();
        };
        o.globalReport = [this](const StatusRecord& record) { globalRecords.push_back(record); };
        o.storeDebugText = [this](const char* text) {
            std::lock_guard<std::mutex> hold(textMutex);
            debugText = text;
        };
        o.storeDiagnosticsText = [this](const char* text) {
            std::lock_guard<std::mutex> hold(textMutex);
            diagnosticsText = text;
        };
        return o;
    }
};

// One call to a session. The record is a copy, because the reference handed to the receiver
// belongs to the dispatcher and is not kept beyond the round.
struct Delivery {
    uint64_t handle;
    bool encoder;
    StatusRecord record;
};

// A session that keeps what it is handed and checks "mediaMutex" is held.
class RecordingSession : public StatusReportSession {
public:
    explicit RecordingSession(FakeMediaLayer& media) : m_media(media) {}
    void decoderReport(uint64_t handle, const StatusRecord& record) override {
        keep(handle, false, record);
    }
    void encoderReport(uint64_t handle, const StatusRecord& record) override {
        keep(handle, true, record);
    }
    // Returns a copy made under the lock, so a test can inspect it while the dispatcher thread
    // goes on delivering.
    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_deliveries;
    }
    // Waits (with a deadline) until the decoders' PacketsReceived reach total.
    bool waitForPackets(uint64_t total) {
        // The predicate asks for equality, not for "at least": a sum that has jumped past total
        // through a double delivery never matches, and the wait ends with false at the deadline.
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(20),
                                  [&] { return m_packets == total; });
    }
    // Set by the test once the route's removal has returned; each later call then counts in
    // callsAfterRemoval.
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemoval{0};
    std::atomic<int> callsWithoutMediaLock{0};

private:
    // Shared by both report kinds. The checks only count failures, so the test thread can assert
    // on them afterwards. Adding the decoder's packets for an encoder delivery is harmless as long
    // as the record holds no decoder report, since that part is then zero.
    void keep(uint64_t handle, bool encoder, const StatusRecord& record) {
        if (removed) ++callsAfterRemoval;
        if (!m_media.mediaHeld) ++callsWithoutMediaLock;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_packets += record.decoder.packetsReceived;
        // Only the first 64 records are kept, while m_packets above counts them all. A record is
        // large: the names and guids of 48 audio devices alone take 48 * 256 = 12288 bytes.
        if (m_deliveries.size() < 64) m_deliveries.push_back(Delivery{handle, encoder, record});
        m_changed.notify_all();
    }
    FakeMediaLayer& m_media;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
    uint64_t m_packets = 0;
};

// Keeps what a source is handed, without a lock: it is for tests that run the rounds on their own
// thread.
class RecordingSource : public StatusReportSource {
public:
    void sourceReport(uint64_t handle, const StatusRecord& record) override {
        handles.push_back(handle);
        records.push_back(record);
    }
    std::vector<uint64_t> handles;
    std::vector<StatusRecord> records;
};

// Each test gets a fresh dispatcher whose thread is not started, so rounds run only where the test
// calls dispatchPending, unless it calls start itself. media is declared first because the
// initialisers of the other members use it.
class StatusReportDispatcherTest : public testing::Test {
protected:
    FakeMediaLayer media;
    StatusReportDispatcher dispatcher{media.options()};
    RecordingSession audio{media};
    RecordingSession video{media};
};

// PacketsReceived is a sum and DecodedWidth a latest value, so the first round gives 10 + 5 = 15
// and 640. The second report names no width, which shows as 0 if the record was really reset.
TEST_F(StatusReportDispatcherTest, TwoReportsBeforeARoundAddUp) {
    dispatcher.addDecoderRoute(7, StatusRouteKind::Video, &video);
    dispatcher.statusCallback(7, 5, "DecoderReport\nPacketsReceived 10\nDecodedWidth 320\n");
    dispatcher.statusCallback(7, 5, "DecoderReport\nPacketsReceived 5\nDecodedWidth 640\n");
    dispatcher.dispatchPending();
    dispatcher.statusCallback(7, 5, "DecoderReport\nPacketsReceived 1\n");
    dispatcher.dispatchPending();
    std::vector<Delivery> got = video.deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].encoder);
    EXPECT_EQ(got[0].handle, 7u);
    EXPECT_EQ(got[0].record.decoder.present, 1u);
    EXPECT_EQ(got[0].record.decoder.packetsReceived, 15u);
    EXPECT_EQ(got[0].record.decoder.decodedWidth, 640u);
    // After a round the record starts from zero.
    EXPECT_EQ(got[1].record.decoder.packetsReceived, 1u);
    EXPECT_EQ(got[1].record.decoder.decodedWidth, 0u);
    EXPECT_EQ(video.callsWithoutMediaLock, 0);
}

TEST_F(StatusReportDispatcherTest, ReportNamesTypesAndPresentFlags) {
    struct Case {
        uint32_t type;
        const char* text;
        bool parsed;
    };
    // A name counts only with its message type: Fir with 4, the others here with 5.
    // DecoderReportExtra is accepted because only the length of the known name is compared.
    const Case cases[] = {
        {4, "Fir\nSsrc 1a2b\n", true},
        {5, "Fir\nSsrc 1a2b\n", false},
        {4, "DecoderReport\nPacketsReceived 1\n", false},
        {5, "DecoderReportExtra\nPacketsReceived 1\n", true},
        {5, "EncoderReport\nPacketsSent 3\n", true},
        {5, "ComposePaneLocationReport\nPaneSurfaceY 8\n", true},
        {5, "AudioIOReport\nMicVolume 9\n", true},
        {5, "MicrophoneLevel\nCurrLevel 0.5\n", true},
        {5, "SomethingElse\nPacketsReceived 1\n", false},
        {5, "", false},
    };
    for (const Case& c : cases) {
        dispatcher.statusCallback(9, c.type, c.text);
        // A report that is not recognised must leave no record behind. Handle 9 has no route, so
        // the round below just empties the pending set for the next case.
        EXPECT_EQ(dispatcher.pendingCount(), c.parsed ? 1u : 0u) << c.text;
        dispatcher.dispatchPending();
    }
    // Five reports of one object fill different parts of the same record, so the round makes a
    // single global call.
    dispatcher.statusCallback(0, 5, "EncoderReport\nPacketsSent 3\n");
    dispatcher.statusCallback(0, 4, "Fir\nPayloadType 96\n");
    dispatcher.statusCallback(0, 5, "ComposePaneLocationReport\nPaneSurfaceY 8\n");
    dispatcher.statusCallback(0, 5, "AudioIOReport\nMicVolume 9\n");
    dispatcher.statusCallback(0, 5, "MicrophoneLevel\nCurrLevel 0.5\n");
    dispatcher.dispatchPending();
    ASSERT_EQ(media.globalRecords.size(), 1u);
    const StatusRecord& record = media.globalRecords[0];
    EXPECT_EQ(record.encoder.reportTimeMs, 4242u);
    EXPECT_EQ(record.encoder.packetsSent, 3u);
    EXPECT_EQ(record.fir.present, 1u);
    EXPECT_EQ(record.fir.payloadType, 96u);
    EXPECT_EQ(record.composePane.present, 1u);
    EXPECT_EQ(record.audioIo.present, 1u);
    EXPECT_EQ(record.microphoneLevel.present, 1u);
    EXPECT_EQ(record.decoder.present, 0u);
}

TEST_F(StatusReportDispatcherTest, DebugAndDiagnosticsTextsAreStored) {
    // A debug text is stored but creates no pending record; the stored text starts after the name
    // line.
    dispatcher.statusCallback(0, 5, "MediaDebug\nSlot 0 hello\n");
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
    // In each line the third number is the kind, here 50 for packet loss, and the fourth the
    // level. The levels are 2, 5 and 9, but the line ending in 100 does not count, so 5 is
    // expected.
    dispatcher.statusCallback(0, 5, "MediaDiagnostics\n3 0 50 2 0\n3 0 50 5 0\n3 0 50 9 100\n");
    dispatcher.dispatchPending();
    EXPECT_EQ(media.debugText, "Slot 0 hello\n");
    EXPECT_EQ(media.diagnosticsText, "3 0 50 2 0\n3 0 50 5 0\n3 0 50 9 100\n");
    ASSERT_EQ(media.globalRecords.size(), 1u);
    EXPECT_EQ(media.globalRecords[0].mediaDiagnostics.present, 1u);
    EXPECT_EQ(media.globalRecords[0].mediaDiagnostics.diagnostics.words[kDiagPacketLoss], 5u);
}

// Handles 5 and 6 each have an audio and a video route. The record goes to one receiver only, here
// the audio session both times, and the video session gets nothing.
TEST_F(StatusReportDispatcherTest, FirstRouteInOrderGetsTheRecord) {
    dispatcher.addDecoderRoute(5, StatusRouteKind::Video, &video);
    dispatcher.addEncoderRoute(5, StatusRouteKind::Audio, &audio);
    dispatcher.addDecoderRoute(6, StatusRouteKind::Audio, &audio);
    dispatcher.addEncoderRoute(6, StatusRouteKind::Video, &video);
    dispatcher.statusCallback(5, 5, "EncoderReport\nFramesSent 1\n");
    dispatcher.statusCallback(6, 5, "DecoderReport\nFramesDecoded 1\n");
    dispatcher.statusCallback(8, 5, "DecoderReport\nFramesDecoded 1\n");  // no route
    dispatcher.dispatchPending();
    std::vector<Delivery> toAudio = audio.deliveries();
    ASSERT_EQ(toAudio.size(), 2u);
    EXPECT_EQ(toAudio[0].handle, 5u);
    EXPECT_TRUE(toAudio[0].encoder);
    EXPECT_EQ(toAudio[1].handle, 6u);
    EXPECT_FALSE(toAudio[1].encoder);
    EXPECT_TRUE(video.deliveries().empty());
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(StatusReportDispatcherTest, ReportAfterRouteRemovalIsDropped) {
    dispatcher.addEncoderRoute(11, StatusRouteKind::Video, &video);
    dispatcher.statusCallback(11, 5, "EncoderReport\nPacketsSent 2\n");
    // Removed between report and round: the record is already pending, yet must not reach the
    // session. The second report checks the same for one that arrives after the removal.
    dispatcher.removeEncoderRoute(11);
    dispatcher.dispatchPending();
    dispatcher.statusCallback(11, 5, "EncoderReport\nPacketsSent 2\n");
    dispatcher.dispatchPending();
    EXPECT_TRUE(video.deliveries().empty());
    // A record without a route is dropped, not passed to the global receiver.
    EXPECT_TRUE(media.globalRecords.empty());
}

TEST_F(StatusReportDispatcherTest, SourcesGetTheirReportsWithoutTheMediaLock) {
    RecordingSource microphone;
    RecordingSource camera;
    dispatcher.setMicrophoneSource(21, &microphone);
    dispatcher.setCameraSource(22, &camera);
    // The Device line opens the entry that the following Name line fills.
    dispatcher.statusCallback(21, 5, "AudioIODeviceEnumeration\nDevice 0/1\nName mic\n");
    dispatcher.statusCallback(22, 5, "CameraDeviceEnumeration\nDevice 0/1\nName cam\n");
    dispatcher.dispatchPending();
    ASSERT_EQ(microphone.records.size(), 1u);
    EXPECT_STREQ(microphone.records[0].audioDevices.devices[0].name, "mic");
    ASSERT_EQ(camera.records.size(), 1u);
    EXPECT_STREQ(camera.records[0].cameras.devices[0].name, "cam");
    dispatcher.setCameraSource(22, nullptr);
    dispatcher.statusCallback(22, 5, "CameraDeviceEnumeration\nName cam\n");
    dispatcher.dispatchPending();
    EXPECT_EQ(camera.records.size(), 1u);
}

TEST_F(StatusReportDispatcherTest, PendingObjectsAreBounded) {
    // Handles 1 to 1029 report, so the last five find 1024 records pending and are dropped. Handle
    // 1 may still report, as its record exists.
    for (uint64_t handle = 1; handle <= kMaxPendingStatusObjects + 5; ++handle) {
        dispatcher.statusCallback(handle, 5, "DecoderReport\nPacketsReceived 1\n");
    }
    EXPECT_EQ(dispatcher.pendingCount(), kMaxPendingStatusObjects);
    dispatcher.statusCallback(1, 5, "DecoderReport\nPacketsReceived 1\n");  // known: kept
    EXPECT_EQ(dispatcher.pendingCount(), kMaxPendingStatusObjects);
    dispatcher.dispatchPending();
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(StatusReportDispatcherTest, TextWithoutLineFeedsOrWithHugeValuesIsBounded) {
    dispatcher.addDecoderRoute(3, StatusRouteKind::Audio, &audio);
    std::string noFeeds = "DecoderReport " + std::string(kMaxStatusTextLength * 2, 'x');
    dispatcher.statusCallback(3, 5, noFeeds.c_str());
    // The lines after the name take 200041 characters, below the limit of 262144, so both are
    // read. The number is too large to parse and leaves the counter at 0; the text is cut to 127
    // characters.
    std::string huge = "DecoderReport\nPacketsReceived " + std::string(100000, '9') +
                       "\nVnMediaControlFeatures " + std::string(100000, 'F') + "\n";
    dispatcher.statusCallback(3, 5, huge.c_str());
    dispatcher.dispatchPending();
    std::vector<Delivery> got = audio.deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record.decoder.packetsReceived, 0u);
    EXPECT_EQ(std::string(got[0].record.decoder.vnMediaControlFeatures),
              std::string(kStatusTextSize - 1, 'F'));
}

// Framework workers report while routes come and go: every counted packet of
// a routed decoder arrives exactly once, and a removed route's session is
// never called after its removal returned.
TEST_F(StatusReportDispatcherTest, ConcurrentProducersAddUpOnTheDispatcherThread) {
    ASSERT_TRUE(dispatcher.start());
    // Routes are added before the producers start; a report dispatched without its route would be
    // lost and the total never reached.
    dispatcher.addDecoderRoute(100, StatusRouteKind::Audio, &audio);
    dispatcher.addEncoderRoute(200, StatusRouteKind::Video, &video);
    constexpr int kProducers = 4;
    constexpr int kReports = 400;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([this] {
            for (int i = 0; i < kReports; ++i) {
                dispatcher.statusCallback(100, 5, "DecoderReport\nPacketsReceived 1\n");
                dispatcher.statusCallback(200, 5, "EncoderReport\nPacketsSent 1\n");
                dispatcher.statusCallback(0, 5, "MediaDebug\nSlot 1 x\n");
            }
        });
    }
    std::thread remover([this] {
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        dispatcher.removeEncoderRoute(200);
        // Set only after the removal has returned. A round still running holds the dispatcher's
        // mutex, so the removal waits for it, and its calls are not counted as late.
        video.removed = true;
    });
    for (std::thread& t : producers) t.join();
    remover.join();
    // 4 * 400 = 1600 packets. The wait is needed because the last rounds may run after the
    // producers have been joined.
    EXPECT_TRUE(audio.waitForPackets(uint64_t{kProducers} * kReports));
    EXPECT_EQ(video.callsAfterRemoval, 0);
    EXPECT_EQ(audio.callsWithoutMediaLock, 0);
}

// A test's dispatcher stops its thread when destroyed mid-stream.
TEST(StatusReportDispatcherLifetime, DestroyedWhileReportsArrive) {
    // The fake and the session are declared before the dispatcher, which uses both until its
    // thread has stopped.
    FakeMediaLayer media;
    RecordingSession session(media);
    auto dispatcher = std::make_unique<StatusReportDispatcher>(media.options());
    ASSERT_TRUE(dispatcher->start());
    // A second start is refused while the thread runs.
    EXPECT_FALSE(dispatcher->start());
    dispatcher->addDecoderRoute(1, StatusRouteKind::Video, &session);
    for (int i = 0; i < 100; ++i) {
        dispatcher->statusCallback(1, 5, "DecoderReport\nPacketsReceived 1\n");
    }
    dispatcher.reset();
    std::vector<Delivery> got = session.deliveries();
    uint64_t total = 0;
    for (const Delivery& d : got) total += d.record.decoder.packetsReceived;
    // Only an upper limit holds: reports still pending at the stop may go undelivered, and the
    // session keeps no more than 64 records. More than 100 would mean that a packet was counted
    // twice.
    EXPECT_LE(total, 100u);
}

}  // namespace
}  // namespace Media
}  // namespace ClientCore
