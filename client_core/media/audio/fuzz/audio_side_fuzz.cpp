// What a peer and the audio I/O object hand the audio side: the far side's
// audio codecs ("c <payload type> <encoding> <clock rate> [<fmtp name> <value>]"
// lines) go through the send-codec choice twice (the second time with the
// first choice current); every other line is a line of an audio I/O report
// (device enumeration, muted state and volume, level) that the dispatcher
// parses and the audio side merges; then the devices are listed, selected
// and written into control texts and the diagnostics.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/audio/audio_codecs.h"
#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/audio_side.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/text_utils/text_writer.h"

namespace {

using namespace ClientCore::Media;

class NullEnvironment final : public AudioEnvironment {
public:
    NullEnvironment() {
        StatusReportDispatcherOptions options;
        options.nowMs = [] { return uint64_t{1}; };
        options.lockMedia = [] {};
        options.unlockMedia = [] {};
        options.globalReport = [](const StatusRecord&) {};
        options.storeDebugText = [](const char*) {};
        options.storeDiagnosticsText = [](const char*) {};
        m_dispatcher.reset(new StatusReportDispatcher(options));
    }
    int control(uint64_t, const char* text, const void*, uint32_t) override {
        // A device text must never break a control text into more lines
        // than its format has.
        m_lines += std::strlen(text);
        return 0;
    }
    uint64_t createObject(const char*) override { return ++m_handle; }
    void destroyObject(uint64_t) override {}
    int connectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override { return 0; }
    int disconnectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override { return 0; }
    void print(const char*) override {}
    int32_t registerDevice(MediaDeviceInterface* device) override {
        for (uint32_t i = 0; i < MAX_DEVICES; ++i) {
            if (m_devices[i]) continue;
            m_devices[i] = device;
            return static_cast<int32_t>(i);
        }
        return -1;
    }
    void unregisterDevice(uint32_t id) override {
        if (id < MAX_DEVICES) m_devices[id] = nullptr;
    }
    StatusReportDispatcher& dispatcher() override { return *m_dispatcher; }
    MediaDeviceInterface* device(uint32_t id) { return m_devices[id]; }

private:
    std::unique_ptr<StatusReportDispatcher> m_dispatcher;
    uint64_t m_handle = 0;
    size_t m_lines = 0;
    MediaDeviceInterface* m_devices[MAX_DEVICES] = {};
};

class NullWriter final : public TextWriter {
public:
    void writeBytes(const char*, size_t) override {}
};

class Selector final : public MediaDeviceEnumerator {
public:
    void device(MediaDeviceInterface* device, bool) override { m_last = device; }
    MediaDeviceInterface* last() const { return m_last; }

private:
    MediaDeviceInterface* m_last = nullptr;
};

void addCodec(MediaDescription* remote, const std::string& line) {
    char name[64] = "";
    char fmtpName[64] = "";
    char fmtpValue[64] = "";
    unsigned payloadType = 0;
    unsigned long clockRate = 0;
    const int fields = std::sscanf(line.c_str(), "c %u %63s %lu %63s %63s", &payloadType, name,
                                   &clockRate, fmtpName, fmtpValue);
    if (fields < 3) return;
    MediaCodec* codec = MediaCodec::create(static_cast<uint8_t>(payloadType & 0x7f));
    if (!codec) return;
    MediaCodec::setTypeByName(codec, name, std::strlen(name));
    codec->clockRate = static_cast<uint32_t>(clockRate);
    if (fields == 5) {
        MediaCodec::parseFmtpParameter(codec, fmtpName, std::strlen(fmtpName), fmtpValue,
                                       std::strlen(fmtpValue));
    }
    if (!MediaDescription::addCodec(remote, codec)) MediaCodec::destroy(codec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"AudioIODeviceEnumeration\n", "AudioIOReport\n",
                                         "MicrophoneLevel\n"};
    if (size == 0) return 0;
    MediaDescription* remote = MediaDescription::create();
    if (!remote) return 0;
    MediaDescription::setMediaKind(remote, MEDIA_KIND_RTP);
    std::string report = kNames[data[0] % 3];
    std::string line;
    for (size_t i = 1; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : '\n';
        if (c != '\n') {
            line += c == '\0' ? ' ' : c;
            continue;
        }
        if (line.compare(0, 2, "c ") == 0) {
            addCodec(remote, line);
        } else {
            report += line + "\n";
        }
        line.clear();
    }
    const std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    const AudioSendCodecChoice first = chooseAudioSendCodec(remote, rows, 0, 0, data[0] * 4u);
    if (first.change) {
        chooseAudioSendCodec(remote, rows, first.codec->kind, first.codec->clockRate, 0);
    }
    MediaDescription::destroy(remote);

    NullEnvironment environment;
    AudioSide side(environment);
    side.start();
    environment.dispatcher().statusCallback(side.audioIo(), 5, report.c_str());
    // The same report once more with an enumeration end, so that devices go.
    environment.dispatcher().dispatchPending();
    environment.dispatcher().statusCallback(side.audioIo(), 5,
                                            "AudioIODeviceEnumeration\nDevice 0/0\n");
    Selector selector;
    side.enumerateCaptureDevices(&selector);
    side.setCaptureDevice(selector.last());
    side.enumeratePlaybackDevices(&selector);
    side.setPlaybackDevice(selector.last());
    side.startLevelMonitor();
    environment.dispatcher().dispatchPending();
    NullWriter writer;
    side.writeDiagnostics(&writer);
    side.stopLevelMonitor();
    return 0;
}
