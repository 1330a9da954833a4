/*
 * Stores a device's name and guid in fixed buffers and copies them out cut to the caller's size.
 * The default device has no stored identity: it answers "default" and no guid, so callers have to
 * select it by name.
 */
#include "client_core/media/audio/audio_devices.h"

#include <cstdio>
#include <cstring>

namespace ClientCore {
namespace Media {

namespace {

// Null text becomes an empty string; a null or zero-sized buffer is left alone.
void copyText(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

AudioDevice::AudioDevice(const char* name, const char* guid) {
    copyText(m_name, sizeof m_name, name);
    copyText(m_guid, sizeof m_guid, guid);
}

void AudioDevice::getName(char* buffer, size_t size) {
    copyText(buffer, size, m_name);
}

bool AudioDevice::getGuid(char* buffer, size_t size) {
    copyText(buffer, size, m_guid);
    return hasGuid();
}

void DefaultAudioDevice::getName(char* buffer, size_t size) {
    copyText(buffer, size, "default");
}

bool DefaultAudioDevice::getGuid(char* buffer, size_t size) {
    copyText(buffer, size, "");
    return false;
}

}  // namespace Media
}  // namespace ClientCore
