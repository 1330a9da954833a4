/*
 * Gives the audio code one interface to the media framework, the device table, the status report
 * dispatcher and standard output. Formatted commands are built in controlf and handed whole to
 * control, which picks the framework call by whether binary data comes with the text. Device text
 * is cleaned separately, before a caller puts it into a command.
 */
#include "client_core/media/audio/audio_environment.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "media/media_framework/mf_helper.h"

namespace ClientCore {
namespace Media {

namespace {

class ProcessAudioEnvironment final : public AudioEnvironment {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        // The text is passed as an argument of "%s", so a percent sign in a device name is not
        // read as a format.
        if (data && length) return mf_helper_controlf_data(object, data, length, "%s", text);
        return mf_helper_controlf(object, "%s", text);
    }
    uint64_t createObject(const char* type) override { return mf_helper_create(type, false); }
    void destroyObject(uint64_t handle) override {
        if (handle) mf_helper_destroy(handle);
    }
    int connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                       uint8_t consumerIndex) override {
        return mf_helper_connect_indexed(producer, producerIndex, consumer, consumerIndex);
    }
    int disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                          uint8_t consumerIndex) override {
        return mf_helper_disconnect_indexed(producer, producerIndex, consumer, consumerIndex);
    }
    void print(const char* text) override {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    int32_t registerDevice(MediaDeviceInterface* device) override {
        return registerMediaDevice(device);
    }
    void unregisterDevice(uint32_t id) override { unregisterMediaDevice(id); }
    StatusReportDispatcher& dispatcher() override { return statusReportDispatcher(); }
};

}  // namespace

// Text that does not fit is refused with -1 rather than sent cut: 511 characters still go out, 512
// do not.
int AudioEnvironment::controlf(uint64_t object, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0 || length >= static_cast<int>(sizeof text)) return -1;
    return control(object, text, nullptr, 0);
}

AudioEnvironment& processAudioEnvironment() {
    static ProcessAudioEnvironment environment;
    return environment;
}

// Control characters become spaces because commands are split into lines, and a newline inside a
// name would break the command.
void sanitiseDeviceText(const char* text, char out[128]) {
    size_t length = 0;
    if (text) {
        while (length < 127 && text[length]) ++length;
        // Cut before a UTF-8 sequence that would not fit whole.
        if (length == 127 && text[127]) {
            // For a three-byte character at bytes 126 to 128, byte 127 is a continuation byte, so
            // start steps back to 126 and the whole character is dropped. If byte 127 begins a
            // character, the cut stays at 127.
            size_t start = length;
            while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
            length = start;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    out[length] = '\0';
}

}  // namespace Media
}  // namespace ClientCore
