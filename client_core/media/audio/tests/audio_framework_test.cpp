// The audio side and the halves with the real framework objects: audio_io on
// the device layer's in-memory platform (a microphone hearing 1 kHz and
// speakers), audio_encoder and audio_decoder. The encoder's packets are
// handed back to the decoder, so what the microphone hears is played. Every
// control text the audio side and the halves send must be accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/audio/rx_audio.h"
#include "client_core/media/audio/tests/audio_test_support.h"
#include "client_core/media/audio/tx_audio.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "media/media_common/hotswap_notify.h"
#include "media/media_framework/audio_objects/mf_audio_io.h"
#include "media/media_framework/registry/mf_registry.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace AudioTest;
namespace Mf = MfTestClient;

// Both open() and wait() report failure, so no device arrival or removal is signalled through this
// source, and the endpoints stay the two that memoryAudio() adds.
class NoHotswap final : public HotswapSource {
public:
    bool open(bool) override { return false; }
    int wait(hotswap_event*) override { return -1; }
    void wake() override {}
};

VnAudio::MemoryEndpointSpec endpoint(VnAudio::Direction direction, const char* id,
                                     const char* name) {
    VnAudio::MemoryEndpointSpec spec;
    spec.direction = direction;
    spec.id = id;
    spec.name = name;
    return spec;
}

// Built on the first call and then shared: prepare() hands it to the framework and the test later
// reads the played samples from it, so both must get the same object.
VnAudio::MemoryEndpointPlatform& memoryAudio() {
    static VnAudio::MemoryEndpointPlatform* const made = [] {
        auto* p = new VnAudio::MemoryEndpointPlatform;  // lives for the process
        p->addEndpoint(endpoint(VnAudio::Direction::Capture, "mic0", "Microphone"));  // 1 kHz
        p->addEndpoint(endpoint(VnAudio::Direction::Render, "spk0", "Speakers"));
        // Both roles point at the same endpoint, so a default lookup gives the same device
        // whichever of the two roles it asks for.
        for (VnAudio::Role role : {VnAudio::Role::Console, VnAudio::Role::Communications}) {
            p->setDefault(VnAudio::Direction::Capture, role, "mic0");
            p->setDefault(VnAudio::Direction::Render, role, "spk0");
        }
        return p;
    }();
    return *made;
}

// The set-up step given to Mf::configure below. It puts the in-memory platform and the silent
// hot-plug source behind audio_io, so an audio_io object made before this has run would not get
// them.
void prepare() {
    installAudioCodecModules();
    mf_objects_init();
    media_framework_io_init();
    mf_audio_io_platform setting;
    VnAudio::MemoryEndpointPlatform* platform = &memoryAudio();
    // The pointer is captured by value because the local variable is gone by the time the
    // framework calls this. Every device made here sits on the one shared platform, which is why
    // playedSamples() sees what the framework plays.
    setting.device = [platform]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, *platform);
    };
    setting.hotswap = [] { return std::unique_ptr<HotswapSource>(new NoHotswap); };
    setting.endpoints = platform;
    mf_audio_io_set_platform(setting);
}

// Nothing reads the value. The variable exists so that configure() runs during static
// initialisation, ahead of the tests.
[[maybe_unused]] const bool g_configured = Mf::configure("client audio", prepare);

// The framework through the test client; reports go to a dispatcher thread.
class FrameworkEnvironment final : public AudioEnvironment {
public:
    // The dispatcher is started before the hook is set, so the first text already finds it
    // running. The hook holds this, and the destructor must take it away again.
    FrameworkEnvironment() : m_dispatcher(dispatcherOptions()) {
        m_dispatcher.start();
        Mf::setTextHook([this](const Mf::Text& t) {
            if (t.type == MF_STATUS_ERROR) {
                // The lock covers the list alone and is released before statusCallback below, so
                // the dispatcher is not entered with m_mutex held.
                VnStdLock hold(m_mutex);
                m_errors.push_back(std::to_string(t.object) + ": " + t.text);
            }
            m_dispatcher.statusCallback(t.object, t.type, t.text.c_str());
        });
    }
    // Clears the hook while the members still exist; a text arriving afterwards would otherwise
    // reach a destroyed dispatcher.
    ~FrameworkEnvironment() override { Mf::setTextHook(nullptr); }

    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        return Mf::send(object, text, data, length);
    }
    // The caller's side picks the handle and the framework creates the object under it. A failed
    // create gives 0, which the test takes as "no object".
    uint64_t createObject(const char* type) override {
        const uint64_t handle = Mf::newHandle();
        return Mf::create(handle, type) == MF_OK ? handle : 0;
    }
    void destroyObject(uint64_t handle) override { Mf::destroy(handle); }
    int connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                       uint8_t consumerIndex) override {
        // The argument order changes here: this interface pairs each handle with its index, while
        // the test client wants both handles first and then both indices.
        return Mf::connect(producer, consumer, producerIndex, consumerIndex);
    }
    int disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                          uint8_t consumerIndex) override {
        return Mf::disconnect(producer, consumer, producerIndex, consumerIndex);
    }
    void print(const char*) override {}
    int32_t registerDevice(MediaDeviceInterface* device) override {
        VnStdLock hold(m_mutex);
        m_devices.push_back(device);
        // The id is the index in m_devices. Unregistering leaves a null in place instead of
        // erasing, so the ids of the other devices stay valid and no id is given out twice.
        return static_cast<int32_t>(m_devices.size() - 1);
    }
    void unregisterDevice(uint32_t id) override {
        VnStdLock hold(m_mutex);
        if (id < m_devices.size()) m_devices[id] = nullptr;
    }
    StatusReportDispatcher& dispatcher() override { return m_dispatcher; }
    // The framework's error texts about these objects.
    std::vector<std::string> errorsAbout(const std::vector<uint64_t>& objects) {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        for (const std::string& e : m_errors) {
            for (uint64_t o : objects) {
                // The colon is part of the comparison, so handle 10 does not match an error of
                // handle 101: "10:" is compared with "101". Handle 0 can be asked for like any
                // other number.
                if (e.compare(0, std::to_string(o).size() + 1, std::to_string(o) + ":") == 0) {
                    out.push_back(e);
                }
            }
        }
        return out;
    }

private:
    // Static because the constructor calls it while m_dispatcher is still being built. The lock
    // and report hooks are empty, and the clock is the steady one, so time cannot jump backwards.
    static StatusReportDispatcherOptions dispatcherOptions() {
        StatusReportDispatcherOptions options;
        options.nowMs = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
        options.lockMedia = [] {};
        options.unlockMedia = [] {};
        options.globalReport = [](const StatusRecord&) {};
        options.storeDebugText = [](const char*) {};
        options.storeDiagnosticsText = [](const char*) {};
        return options;
    }

    StatusReportDispatcher m_dispatcher;
    VnStdMutex m_mutex;
    std::vector<std::string> m_errors VN_GUARDED_BY(m_mutex);
    std::vector<MediaDeviceInterface*> m_devices VN_GUARDED_BY(m_mutex);
};

struct DescriptionDeleter {
    void operator()(MediaDescription* d) const { MediaDescription::destroy(d); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// The energy at 1 kHz against the rest of the played samples (dB).
double toneOverRestDb(const std::vector<int16_t>& samples, size_t channels) {
    std::vector<double> mono;
    // Keeps the first channel of each frame and drops an incomplete last frame: with 2 channels
    // and 5 samples, indices 0 and 2 are used and index 4 is left out.
    for (size_t i = 0; i + channels <= samples.size(); i += channels) mono.push_back(samples[i]);
    // Keeps the last 48000 values, one second at the 48 kHz assumed below, so that silence from
    // the start-up drops out as playback goes on. Under 4800 values is too little to judge and
    // gives -100.
    if (mono.size() > 48000) mono.erase(mono.begin(), mono.end() - 48000);
    if (mono.size() < 4800) return -100.0;
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;
    double s1 = 0.0, s2 = 0.0, total = 0.0;
    for (double x : mono) {
        // Goertzel's recurrence: a single-frequency Fourier sum that needs just the last two
        // states, s1 and s2.
        const double s0 = x + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += x * x;
    }
    // Scaled to the same unit as total. A sine of amplitude A over N samples has a squared Fourier
    // sum of A*A*N*N/4; times 2/N that is A*A*N/2, which is also its sum of squares.
    const double tone = (s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) * 2.0 / mono.size();
    const double rest = total - tone;
    if (tone <= 0.0) return -100.0;
    // Rounding can bring the rest to zero or below for a pure tone, so it is held at 1 or more
    // before the division. A tone with 100 times the energy of the rest gives 20 dB.
    return 10.0 * std::log10(tone / (rest > 1.0 ? rest : 1.0));
}

TEST(AudioWithTheFramework, TheMicrophonesToneIsEncodedDecodedAndPlayed) {
    FrameworkEnvironment env;
    std::unique_ptr<AudioSide> side(new AudioSide(env));
    side->start();
    const uint64_t io = side->audioIo();
    ASSERT_NE(0u, io);
    // The object lists its devices; the default is chosen for both directions.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            // The count is 1 even with no device listed, as the process test shows, so 2 means
            // that the platform's one endpoint in that direction has arrived.
            return side->enumerateCaptureDevices(nullptr) >= 2 &&
                   side->enumeratePlaybackDevices(nullptr) >= 2;
        },
        std::chrono::seconds(20)));

    // A loop from the speakers straight into the microphone is an echo to
    // the canceller: the effects stay off.
    side->sendAudioEffects();
    auto state = std::make_shared<FakeLink::State>();
    state->setReady(true);
    std::unique_ptr<RxAudio> rx(
        new RxAudio(std::unique_ptr<AudioRtpLink>(new FakeLink(state)), *side, env));
    std::unique_ptr<TxAudio> tx(
        new TxAudio(std::unique_ptr<AudioRtpLink>(new FakeLink(state)), nullptr, *side, env));
    rx->registerWithDispatcher();
    tx->registerWithDispatcher();
    const uint64_t encoder = tx->encoderHandle();
    const uint64_t decoder = rx->decoderHandle();
    // Set before the transmit half is switched on so that the first packets are looped too. The
    // handles are captured by value, and other objects' data and kinds not starting with "RTP" are
    // ignored.
    Mf::setDataHook([encoder, decoder](const Mf::Data& d) {
        if (d.object == encoder && d.kind.compare(0, 3, "RTP") == 0) {
            mf_send_data(Mf::framework(), decoder, d.bytes.data(),
                         static_cast<uint32_t>(d.bytes.size()), true);
        }
    });

    // Our offer is what the far side answers with.
    Description offer(rx->createLocalMediaDescription(false));
    ASSERT_NE(nullptr, offer);
    // One description serves as the receiver's local and the sender's remote side, so both use the
    // same payload type numbers.
    rx->setLocalMediaDescription(offer.get());
    tx->setRemoteMediaDescription(offer.get());
    rx->setMultiplexId(0);
    tx->setActive(true);
    ASSERT_TRUE(tx->started());
    EXPECT_TRUE(tx->sendDtmf("1"));

    // Packets reach the decoder and the tone reaches the speakers.
    MediaStatistics received;
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return rx->getStatistics(&received) && received.packets > 50; },
                             std::chrono::seconds(20)))
        << received.packets;
    EXPECT_STREQ("opus", received.codecName);
    double db = -100.0;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            // The samples are interleaved stereo. Each poll measures the latest second afresh, so
            // a poor early result does not spoil a later one.
            db = toneOverRestDb(memoryAudio().playedSamples("spk0"), 2);
            return db >= 20.0;
        },
        std::chrono::seconds(20)))
        << db;

    // The sender stops first, then the loop is cut, so no packet is sent to the decoder once it is
    // destroyed.
    tx->setActive(false);
    Mf::setDataHook(nullptr);
    EXPECT_THAT(env.errorsAbout({io, encoder, decoder, 0}), ::testing::IsEmpty());
    // The halves hold references to the side and the environment, so they go before both.
    tx.reset();
    rx.reset();
    side.reset();
}

}  // namespace
