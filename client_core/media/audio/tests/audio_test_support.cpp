/*
 * Turns what the audio code does to its surroundings into plain lines of text that a test can
 * compare. RecordingEnvironment hands out object handles, keeps a table of devices and logs
 * controls, connections and prints, while FakeLink logs entries and routes into a State that the
 * test can share. The listener and handler classes write into a Recorder, so one list shows the
 * order of notices across several of them. The logs are guarded by mutexes, so other threads may
 * add to them; the take calls empty a log and the others copy it.
 */
#include "client_core/media/audio/tests/audio_test_support.h"

#include <cinttypes>
#include <cstdio>

#include "common/vn_random/vn_random.h"

namespace AudioTest {

namespace {

// The receive halves draw their SDES keys at construction.
const bool g_randomReady = (vn_random_initialise(), true);

// The wide parameter also serves flags and uint8_t values: true gives "1", and a volume of 40
// gives "40" instead of a character.
std::string number(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

// The clock stands still at 1000, so results do not depend on time. The media lock hooks do
// nothing, so a test may dispatch from inside a control call without waiting for a lock.
StatusReportDispatcherOptions quietOptions() {
    StatusReportDispatcherOptions options;
    options.nowMs = [] { return uint64_t{1000}; };
    options.lockMedia = [] {};
    options.unlockMedia = [] {};
    options.globalReport = [](const StatusRecord&) {};
    options.storeDebugText = [](const char*) {};
    options.storeDiagnosticsText = [](const char*) {};
    return options;
}

}  // namespace

// control() builds its lines with this too, so a test can use it to write the line it expects:
// "control 7 x" with "abc" gives "control 7 x data abc".
std::string withData(const std::string& text, const std::string& data) {
    return text + " data " + data;
}

RecordingEnvironment::RecordingEnvironment()
    : m_dispatcher(new StatusReportDispatcher(quietOptions())) {}

RecordingEnvironment::~RecordingEnvironment() = default;

// Takes m_mutex itself, so callers such as createObject() end their own lock scope before they
// call it.
void RecordingEnvironment::add(const std::string& line) {
    VnStdLock hold(m_mutex);
    m_lines.push_back(line);
}

int RecordingEnvironment::control(uint64_t object, const char* text, const void* data,
                                  uint32_t length) {
    std::string line = "control " + number(object) + " " + text;
    if (data && length) {
        line = withData(line, std::string(static_cast<const char*>(data), length));
    }
    // Logged before it is answered, so texts sent in reply stand after the one that caused them.
    add(line);
    // The answer is copied under the lock and called without it, because it may make the code
    // under test send more controls, which come back into this method.
    std::function<void(uint64_t, const std::string&)> answer;
    {
        VnStdLock hold(m_mutex);
        answer = m_answer;
    }
    if (answer) answer(object, text);
    return 0;
}

// A null function turns answering off. A call that has already copied the old one still runs it.
void RecordingEnvironment::answerControls(
    std::function<void(uint64_t, const std::string&)> answer) {
    VnStdLock hold(m_mutex);
    m_answer = std::move(answer);
}

// A failed create is logged and returns 0 without using up a handle.
uint64_t RecordingEnvironment::createObject(const char* type) {
    if (m_failCreates) {
        add(std::string("create ") + type + " failed");
        return 0;
    }
    uint64_t handle = 0;
    {
        VnStdLock hold(m_mutex);
        // Handles go up by one and are not reused, so a handle names one object for the life of
        // the environment.
        handle = m_nextHandle++;
        m_created.emplace_back(type, handle);
    }
    add(std::string("create ") + type + " " + number(handle));
    return handle;
}

// Just logs. The entry in m_created stays, so lastCreated() still finds an object after it was
// destroyed.
void RecordingEnvironment::destroyObject(uint64_t handle) {
    add("destroy " + number(handle));
}

// The index follows the handle after a colon: output 1 of 100 into input 0 of 600 is "connect
// 100:1 600:0".
int RecordingEnvironment::connectIndexed(uint64_t producer, uint8_t producerIndex,
                                         uint64_t consumer, uint8_t consumerIndex) {
    add("connect " + number(producer) + ":" + number(producerIndex) + " " + number(consumer) + ":" +
        number(consumerIndex));
    return 0;
}

int RecordingEnvironment::disconnectIndexed(uint64_t producer, uint8_t producerIndex,
                                            uint64_t consumer, uint8_t consumerIndex) {
    add("disconnect " + number(producer) + ":" + number(producerIndex) + " " + number(consumer) +
        ":" + number(consumerIndex));
    return 0;
}

void RecordingEnvironment::print(const char* text) {
    add(std::string("print ") + text);
}

// Gives out the lowest free slot as the id. The first device registered gets 0, and an id freed by
// unregisterDevice() is used again. A full table gives -1.
int32_t RecordingEnvironment::registerDevice(MediaDeviceInterface* device) {
    VnStdLock hold(m_mutex);
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
        if (m_devices[i]) continue;
        m_devices[i] = device;
        return static_cast<int32_t>(i);
    }
    return -1;
}

// The table holds plain pointers and does not own them. An id outside it is ignored.
void RecordingEnvironment::unregisterDevice(uint32_t id) {
    VnStdLock hold(m_mutex);
    if (id < MAX_DEVICES) m_devices[id] = nullptr;
}

std::vector<std::string> RecordingEnvironment::lines() {
    VnStdLock hold(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingEnvironment::takeLines() {
    VnStdLock hold(m_mutex);
    std::vector<std::string> out;
    // The swap hands over the lines and leaves an empty log in one step under the lock, so no line
    // is lost or seen twice.
    out.swap(m_lines);
    return out;
}

// Works on a copy and leaves the log as it was. The blank at the end of the prefix keeps object 10
// from matching 100.
std::vector<std::string> RecordingEnvironment::controls(uint64_t object) {
    const std::string prefix = "control " + number(object) + " ";
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

// Counts whole lines that are equal, not lines that contain the text.
size_t RecordingEnvironment::count(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines()) n += l == line ? 1 : 0;
    return n;
}

MediaDeviceInterface* RecordingEnvironment::device(uint32_t id) {
    VnStdLock hold(m_mutex);
    return id < MAX_DEVICES ? m_devices[id] : nullptr;
}

uint32_t RecordingEnvironment::deviceCount() {
    VnStdLock hold(m_mutex);
    uint32_t n = 0;
    for (MediaDeviceInterface* d : m_devices) n += d ? 1 : 0;
    return n;
}

// Goes through the objects in the order they were made, so the last match wins. 0 means none of
// that type was made.
uint64_t RecordingEnvironment::lastCreated(const char* type) {
    VnStdLock hold(m_mutex);
    uint64_t handle = 0;
    for (const auto& entry : m_created) {
        if (entry.first == type) handle = entry.second;
    }
    return handle;
}

// ---- the fake link ----

void FakeLink::State::setReady(bool on) {
    VnStdLock hold(mutex);
    ready = on;
}

void FakeLink::State::setProbe(bool on) {
    VnStdLock hold(mutex);
    probe = on;
}

void FakeLink::State::add(const std::string& event) {
    VnStdLock hold(mutex);
    events.push_back(event);
}

// A copy; the events stay, so later calls return the earlier ones again.
std::vector<std::string> FakeLink::State::all() {
    VnStdLock hold(mutex);
    return events;
}

// Of the calls media code makes to this host, just setReceiveEntry() leaves an event. The crypto
// questions are answered with false, and the shared State keeps the events readable after the link
// is gone.
class FakeLink::RxHost final : public RxMediaHost {
public:
    explicit RxHost(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool selectReceiveCrypto(CryptoAttribute*) override { return false; }
    bool remoteInputCrypto(CryptoAttribute*) override { return false; }
    void sendPli(uint32_t) override {}
    void sendFir(uint32_t) override {}
    void updateReceiveStatistics(const RtpReceiveUpdate&) override {}
    void sendReportsNow() override {}
    void sendApplicationFeedback(uint32_t, const uint8_t*, size_t) override {}
    bool sendRemoteInputPacket(const uint8_t*, size_t) override { return false; }
    void setReceiveEntry(bool active, bool keyed, uint32_t key) override {
        m_state->add("rx entry " + number(active) + " " + number(keyed) + " " + number(key));
    }
    uint32_t millisecondClock() override { return 0; }

private:
    std::shared_ptr<State> m_state;
};

class FakeLink::TxHost final : public TxMediaHost {
public:
    bool selectTransmitCrypto(CryptoAttribute*) override { return false; }
    bool remoteInputCrypto(CryptoAttribute*) override { return false; }
    void updateSendStatistics(const RtpSendUpdate&) override {}
    uint64_t nowMs() override { return 0; }
    void sendReportsNow() override {}
    void setRemoteInputEntry(uint32_t) override {}
};

// m_rx is given m_state and not the parameter, which has been moved from by then. m_state must
// therefore be initialised first.
FakeLink::FakeLink(std::shared_ptr<State> state)
    : m_state(std::move(state)), m_rx(new RxHost(m_state)), m_tx(new TxHost) {}

FakeLink::~FakeLink() = default;

RxMediaHost& FakeLink::rxHost() {
    return *m_rx;
}

TxMediaHost& FakeLink::txHost() {
    return *m_tx;
}

bool FakeLink::enterRx(RxMedia&) {
    m_state->add("enter rx");
    return true;
}

void FakeLink::leaveRx() {
    m_state->add("leave rx");
}

// Tells the media its SSRC before returning, as part of entering. txSsrc() takes the State's mutex
// itself, so no lock is held across the call into media.
bool FakeLink::enterTx(TxMedia& media) {
    m_state->add("enter tx");
    media.ssrcChanged(txSsrc());
    return true;
}

void FakeLink::leaveTx() {
    m_state->add("leave tx");
}

uint32_t FakeLink::txSsrc() {
    VnStdLock hold(m_state->mutex);
    return m_state->ssrc;
}

bool FakeLink::readyToSend() {
    VnStdLock hold(m_state->mutex);
    return m_state->ready;
}

// Answers with the flag set by setProbe(), so a test can change it while the link is in use.
bool FakeLink::estimatesBandwidth() {
    VnStdLock hold(m_state->mutex);
    return m_state->probe;
}

// Nothing is routed; the event with the handle is the whole effect.
void FakeLink::addDataRoute(uint64_t handle) {
    m_state->add("route " + number(handle));
}

void FakeLink::removeDataRoutes(uint64_t handle) {
    m_state->add("unroute " + number(handle));
}

// ---- recorders ----

void Recorder::add(const std::string& line) {
    VnStdLock hold(m_mutex);
    m_lines.push_back(line);
}

// Empties the list, unlike all(), so the next take starts after this point.
std::vector<std::string> Recorder::take() {
    VnStdLock hold(m_mutex);
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
}

std::vector<std::string> Recorder::all() {
    VnStdLock hold(m_mutex);
    return m_lines;
}

// The prefix tells listeners on the same Recorder apart: "first " gives "first muted 1".
void RecordingListener::microphoneMuted(bool muted) {
    m_recorder.add(m_prefix + "muted " + number(muted));
}

void RecordingListener::microphoneVolume(uint8_t volume) {
    m_recorder.add(m_prefix + "volume " + number(volume));
}

void RecordingListener::audioEcho(bool echo) {
    m_recorder.add(m_prefix + "echo " + number(echo));
}

void RecordingDeviceHandler::sourceAdded(uint32_t id) {
    m_recorder.add("sourceAdded " + number(id));
}

void RecordingDeviceHandler::sourceRemoved(uint32_t id) {
    m_recorder.add("sourceRemoved " + number(id));
}

void RecordingDeviceHandler::sourceChosen(uint32_t id) {
    m_recorder.add("sourceChosen " + number(id));
}

void RecordingDeviceHandler::sinkAdded(uint32_t id) {
    m_recorder.add("sinkAdded " + number(id));
}

void RecordingDeviceHandler::sinkRemoved(uint32_t id) {
    m_recorder.add("sinkRemoved " + number(id));
}

void RecordingDeviceHandler::sinkChosen(uint32_t id) {
    m_recorder.add("sinkChosen " + number(id));
}

// Named differently from the listeners' "muted", so both can stand in one list without a prefix.
void RecordingLevelHandler::muted(bool muted) {
    m_recorder.add("levelMuted " + number(muted));
}

void RecordingLevelHandler::level(float level) {
    char text[32];
    // Two decimals keep the text stable: 0.25 gives "level 0.25" and 0.5 gives "level 0.50".
    std::snprintf(text, sizeof text, "level %.2f", static_cast<double>(level));
    m_recorder.add(text);
}

}  // namespace AudioTest
