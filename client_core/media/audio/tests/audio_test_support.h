// Recording stand-ins for what the audio side reaches: the framework objects
// (every control text, create, connect and print as one line), the device
// table and a dispatcher that the test runs by hand; and an RTP link whose
// readiness the test sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/audio/audio_devices.h"
#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/audio_rtp_link.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/session_api/media_factory_interface.h"
#include "platform/annotations/annotated_mutex.h"

namespace AudioTest {

using namespace ClientCore::Media;

class RecordingEnvironment final : public AudioEnvironment {
public:
    RecordingEnvironment();
    ~RecordingEnvironment() override;

    int control(uint64_t object, const char* text, const void* data, uint32_t length) override;
    uint64_t createObject(const char* type) override;
    void destroyObject(uint64_t handle) override;
    int connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                       uint8_t consumerIndex) override;
    int disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                          uint8_t consumerIndex) override;
    void print(const char* text) override;
    int32_t registerDevice(MediaDeviceInterface* device) override;
    void unregisterDevice(uint32_t id) override;
    StatusReportDispatcher& dispatcher() override { return *m_dispatcher; }

    // Every line so far: "control <handle> <text>[ data <bytes>]", "create <type> <handle>",
    // "destroy <handle>", "connect <p>:<pi> <c>:<ci>", "disconnect ...", "print <text>".
    std::vector<std::string> lines();
    std::vector<std::string> takeLines();
    // The control texts sent to one object, in order.
    std::vector<std::string> controls(uint64_t object);
    size_t count(const std::string& line);
    MediaDeviceInterface* device(uint32_t id);
    uint32_t deviceCount();
    uint64_t lastCreated(const char* type);
    // Creates answer 0 from now on (the framework did not start).
    void failCreates() { m_failCreates = true; }
    // Called with each control text after it is recorded, on the sender's
    // thread (an object that answers at once).
    void answerControls(std::function<void(uint64_t, const std::string&)> answer);

private:
    void add(const std::string& line);

    std::unique_ptr<StatusReportDispatcher> m_dispatcher;
    std::atomic<bool> m_failCreates{false};
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
    std::function<void(uint64_t, const std::string&)> m_answer VN_GUARDED_BY(m_mutex);
    std::vector<std::pair<std::string, uint64_t>> m_created VN_GUARDED_BY(m_mutex);
    uint64_t m_nextHandle VN_GUARDED_BY(m_mutex) = 100;
    MediaDeviceInterface* m_devices[MAX_DEVICES] VN_GUARDED_BY(m_mutex) = {};
};

// An RTP link that records its routes and tables; ready and probe set by the test.
class FakeLink final : public AudioRtpLink {
public:
    struct State {
        VnStdMutex mutex;
        bool ready VN_GUARDED_BY(mutex) = false;
        bool probe VN_GUARDED_BY(mutex) = false;
        uint32_t ssrc VN_GUARDED_BY(mutex) = 0x1234abcd;
        std::vector<std::string> events VN_GUARDED_BY(mutex);
        void setReady(bool on);
        void setProbe(bool on);
        void add(const std::string& event);
        std::vector<std::string> all();
    };
    explicit FakeLink(std::shared_ptr<State> state);
    ~FakeLink() override;

    RxMediaHost& rxHost() override;
    TxMediaHost& txHost() override;
    bool enterRx(RxMedia& media) override;
    void leaveRx() override;
    bool enterTx(TxMedia& media) override;
    void leaveTx() override;
    uint32_t txSsrc() override;
    bool readyToSend() override;
    bool estimatesBandwidth() override;
    void addDataRoute(uint64_t handle) override;
    void removeDataRoutes(uint64_t handle) override;

private:
    class RxHost;
    class TxHost;
    std::shared_ptr<State> m_state;
    std::unique_ptr<RxHost> m_rx;
    std::unique_ptr<TxHost> m_tx;
};

// Records what an AudioEventHandler, AudioDeviceEventHandler or
// AudioLevelHandler is told, one line per call ("muted 1", "volume 40",
// "echo 1", "sourceAdded 3", "level 0.5", "levelMuted 1").
class Recorder {
public:
    void add(const std::string& line);
    std::vector<std::string> take();
    std::vector<std::string> all();

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

class RecordingListener final : public AudioEventHandler {
public:
    explicit RecordingListener(Recorder& recorder, std::string prefix = "")
        : m_recorder(recorder), m_prefix(std::move(prefix)) {}
    void microphoneMuted(bool muted) override;
    void microphoneVolume(uint8_t volume) override;
    void audioEcho(bool echo) override;

private:
    Recorder& m_recorder;
    std::string m_prefix;
};

class RecordingDeviceHandler final : public AudioDeviceEventHandler {
public:
    explicit RecordingDeviceHandler(Recorder& recorder) : m_recorder(recorder) {}
    void sourceAdded(uint32_t id) override;
    void sourceRemoved(uint32_t id) override;
    void sourceChosen(uint32_t id) override;
    void sinkAdded(uint32_t id) override;
    void sinkRemoved(uint32_t id) override;
    void sinkChosen(uint32_t id) override;

private:
    Recorder& m_recorder;
};

class RecordingLevelHandler final : public AudioLevelHandler {
public:
    explicit RecordingLevelHandler(Recorder& recorder) : m_recorder(recorder) {}
    void muted(bool muted) override;
    void level(float level) override;

private:
    Recorder& m_recorder;
};

std::string withData(const std::string& text, const std::string& data);

}  // namespace AudioTest
