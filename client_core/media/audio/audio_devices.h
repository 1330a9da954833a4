// The audio devices the shared audio I/O object reports, the default device
// that stands for the system's default in both directions, and the handlers
// through which the shell hears of device and level changes.
//
// Owner: the audio side (audio_side.h). A device's id is valid from the
// enumeration entry that first names it to the first completed enumeration
// that does not; the object may outlive its id while a walk or a selection
// still holds it. Name and GUID never change; the capabilities change only
// on the status-report dispatcher's thread, under the audio side's device
// mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "client_core/media/media.h"

namespace ClientCore {
namespace Media {

constexpr uint32_t kNoDeviceId = 0xFFFFFFFFu;

class AudioDevice final : public MediaDeviceInterface {
public:
    // name and guid as reported (copied, at most 127 bytes each).
    AudioDevice(const char* name, const char* guid);
    void getName(char* buffer, size_t size) override;
    bool getGuid(char* buffer, size_t size) override;
    bool isDefault() override { return false; }
    uint32_t deviceId() override { return m_id.load(); }

    const char* name() const { return m_name; }
    const char* guid() const { return m_guid; }
    bool hasGuid() const { return m_guid[0] != '\0'; }
    void setDeviceId(uint32_t id) { m_id.store(id); }

    // The audio side's enumeration state (its device mutex held).
    bool playback = false;
    bool capture = false;
    bool playbackBefore = false;
    bool captureBefore = false;
    bool seen = false;

private:
    char m_name[128];
    char m_guid[128];
    std::atomic<uint32_t> m_id{kNoDeviceId};
};

// "default", no GUID; never deleted.
class DefaultAudioDevice final : public MediaDeviceInterface {
public:
    void getName(char* buffer, size_t size) override;
    bool getGuid(char* buffer, size_t size) override;
    bool isDefault() override { return true; }
    uint32_t deviceId() override { return m_id.load(); }
    void setDeviceId(uint32_t id) { m_id.store(id); }

private:
    std::atomic<uint32_t> m_id{kNoDeviceId};
};

// Device changes for the shell's settings (on the thread that caused the
// change; the handler hands the work to its own thread). Device ids as
// acquireMediaDevice takes them.
class AudioDeviceEventHandler {
public:
    virtual ~AudioDeviceEventHandler() = default;
    virtual void sourceAdded(uint32_t id) = 0;
    virtual void sourceRemoved(uint32_t id) = 0;
    virtual void sourceChosen(uint32_t id) = 0;
    virtual void sinkAdded(uint32_t id) = 0;
    virtual void sinkRemoved(uint32_t id) = 0;
    virtual void sinkChosen(uint32_t id) = 0;
};

// The microphone level display.
class AudioLevelHandler {
public:
    virtual ~AudioLevelHandler() = default;
    virtual void muted(bool muted) = 0;
    virtual void level(float level) = 0;
};

}  // namespace Media
}  // namespace ClientCore
