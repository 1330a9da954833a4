// The status report of the audio input/output object, written every 800 ms
// by the periodic run: the media-debug texts of slots 0 (object), 1
// (speaker), 2 (microphone), 3 (echo canceller) and 4 (noise suppressor and
// gain control), and the audio loss and audio stopped diagnostics.
// Framework thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio/webrtc_stuff/audio_io.h"
#include "media/audio/webrtc_stuff/audio_io_devices.h"

// Diagnostic levels for a loss of lost per mille of the played audio;
// *stopped_reports counts the reports in a row at 990 or more.
struct audio_io_loss_levels {
    uint32_t stopped;  // "audio stopped": 3 after more than four such reports
    uint32_t loss;     // "audio loss": 3 from 400, 2 from 200, 1 from 100
};
audio_io_loss_levels audio_io_loss_levels_for(uint32_t lost, uint32_t* stopped_reports);

// One slot's text (0..4) into buffer; answers the characters written.
// devices may be null (no device yet); periodic_count is the periodic run's
// count for slot 0.
int audio_io_report_text(audio_io* io, AudioIoDevices* devices, int slot, char* buffer, size_t size,
                         uint32_t periodic_count = 0);
// Writes the five slots and raises or clears the loss diagnostics and, with
// a device, the speaker and microphone mute and volume diagnostics; the
// echo diagnostic only while the object's diagnostics switch is on.
void audio_io_status_report(audio_io* io, AudioIoDevices* devices, uint64_t diagnostics_owner,
                            uint32_t periodic_count = 0);
