// What the audio side of the media layer reaches outside itself: the media
// framework's objects (made without waiting, connected by input index,
// programmed with control texts), the status-report routes, the media device
// table and the plain lines it prints on standard output. The process-wide
// environment goes to the framework helper, the process-wide status-report
// dispatcher and the layer's device table; tests give a recording one.
//
// Threads: any; implementations are safe to call from several threads.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_media/media_statistics.h"

namespace ClientCore {
namespace Media {

class StatusReportDispatcher;

class AudioEnvironment : public MediaControlChannel {
public:
    // A new framework object of the type, not waited for; 0 when none.
    virtual uint64_t createObject(const char* type) = 0;
    virtual void destroyObject(uint64_t handle) = 0;
    // Output producerIndex of producer to input consumerIndex of consumer.
    virtual int connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                               uint8_t consumerIndex) = 0;
    virtual int disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                  uint8_t consumerIndex) = 0;
    // One plain text on standard output (it carries its own line feed).
    virtual void print(const char* text) = 0;
    // The media device table: the id, or -1 when the table is full.
    virtual int32_t registerDevice(MediaDeviceInterface* device) = 0;
    virtual void unregisterDevice(uint32_t id) = 0;
    virtual StatusReportDispatcher& dispatcher() = 0;

    // Formats into 512 bytes and sends the text to the object (without data).
    int controlf(uint64_t object, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// The framework helper, the process-wide dispatcher and device table.
AudioEnvironment& processAudioEnvironment();

// Device names and GUIDs as they enter control texts: control characters
// (below 0x20 and 0x7f) become blanks, at most 127 bytes (a UTF-8 sequence
// is not cut), always terminated. out must hold 128 bytes.
void sanitiseDeviceText(const char* text, char out[128]);

}  // namespace Media
}  // namespace ClientCore
