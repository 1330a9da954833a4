// The media framework's status callback with arbitrary report names and
// texts, then a dispatch round to routed sessions and sources.
//   Input: reports in chunks separated by NUL bytes. A chunk's first byte
//   picks the message type (bits 0-2: 4, 5 or another) and the object handle
//   (bits 3-5: 0 the global object, 1 the microphone, 2 the camera, 3-5
//   decoders and encoders with routes, 6-7 none); the rest is the text.
//   A chunk whose first byte has bit 6 set runs a dispatch round first.
// Receivers check every text field ends within its array and every count
// within its table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "tools/fuzz_support/checks.h"

namespace {

using namespace ClientCore::Media;
using FuzzSupport::terminated;

void check(const StatusRecord& record) {
    terminated(record.decoder.vnMediaControlFeatures);
    terminated(record.encoder.vnMediaControlFeatures);
    if (record.cameras.count > kMaxCameraDevices) std::abort();
    for (uint32_t i = 0; i < record.cameras.count; ++i) {
        const CameraDeviceEntry& entry = record.cameras.devices[i];
        terminated(entry.name);
        terminated(entry.friendlyName);
        if (entry.resolutionCount > kMaxCameraResolutions) std::abort();
    }
    if (record.audioDevices.count > kMaxAudioDevices) std::abort();
    for (uint32_t i = 0; i < record.audioDevices.count; ++i) {
        terminated(record.audioDevices.devices[i].name);
        terminated(record.audioDevices.devices[i].guid);
    }
}

struct Receiver : StatusReportSession, StatusReportSource {
    void decoderReport(uint64_t, const StatusRecord& record) override { check(record); }
    void encoderReport(uint64_t, const StatusRecord& record) override { check(record); }
    void sourceReport(uint64_t, const StatusRecord& record) override { check(record); }
};

StatusReportDispatcherOptions options() {
    StatusReportDispatcherOptions o;
    o.nowMs = [] { return uint64_t{1000}; };
    o.lockMedia = [] {};
    o.unlockMedia = [] {};
    o.globalReport = [](const StatusRecord& record) { check(record); };
    o.storeDebugText = [](const char* text) { terminated(text); };
    o.storeDiagnosticsText = [](const char* text) { terminated(text); };
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver receiver;
    StatusReportDispatcher dispatcher(options());
    dispatcher.setMicrophoneSource(1, &receiver);
    dispatcher.setCameraSource(2, &receiver);
    dispatcher.addDecoderRoute(3, StatusRouteKind::Audio, &receiver);
    dispatcher.addEncoderRoute(4, StatusRouteKind::Video, &receiver);
    dispatcher.addDecoderRoute(5, StatusRouteKind::Video, &receiver);
    dispatcher.addEncoderRoute(5, StatusRouteKind::Audio, &receiver);
    static const uint32_t kTypes[8] = {4, 5, 5, 5, 4, 0, 3, 6};
    std::string text;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != 0) ++end;
        if (end > start) {
            uint8_t selector = data[start];
            if (selector & 0x40) dispatcher.dispatchPending();
            text.assign(reinterpret_cast<const char*>(data + start + 1), end - start - 1);
            dispatcher.statusCallback((selector >> 3) & 7, kTypes[selector & 7], text.c_str());
        }
        start = end + 1;
    }
    dispatcher.dispatchPending();
    return 0;
}
