// Media diagnostics conditions ("microphone muted", "packet loss" ...) that
// audio, video and network modules raise and clear for an owner (a 64-bit
// handle), each with a level, a value and an expiry; printed for the
// "MediaDiagnostics" report. One process-wide table made on first use, one
// lock; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define MEDIA_DIAGNOSTICS_ENTRIES 8

enum media_diagnostic_kind {
    MEDIA_DIAG_NONE = 0,
    MEDIA_DIAG_AUDIO_ECHO = 1,
    MEDIA_DIAG_AUDIO_LOSS = 2,
    MEDIA_DIAG_AUDIO_STOPPED = 3,
    MEDIA_DIAG_AUDIO_DEVICE_FAILED = 4,
    MEDIA_DIAG_NO_MICROPHONE = 10,
    MEDIA_DIAG_MICROPHONE_TOO_LOUD = 11,
    MEDIA_DIAG_MICROPHONE_MUTED = 12,
    MEDIA_DIAG_MICROPHONE_LOW_VOLUME = 13,
    MEDIA_DIAG_MICROPHONE_NOISY = 14,
    MEDIA_DIAG_MICROPHONE_VOLUME_CHANGED = 15,
    MEDIA_DIAG_MICROPHONE_INIT_FAILED = 16,
    MEDIA_DIAG_MICROPHONE_STOPPED = 17,
    MEDIA_DIAG_NO_SPEAKER = 20,
    MEDIA_DIAG_SPEAKER_MUTED = 21,
    MEDIA_DIAG_SPEAKER_LOW_VOLUME = 22,
    MEDIA_DIAG_SPEAKER_INIT_FAILED = 23,
    MEDIA_DIAG_SPEAKER_STOPPED = 24,
    MEDIA_DIAG_CAMERA_MUTED = 30,
    MEDIA_DIAG_CAMERA_LOW_FRAMERATE = 31,
    MEDIA_DIAG_NO_CAMERA = 32,
    MEDIA_DIAG_CAMERA_RUN_FAILED = 33,
    MEDIA_DIAG_CAMERA_STOP_FAILED = 34,
    MEDIA_DIAG_CAMERA_SET_FORMAT_FAILED = 35,
    MEDIA_DIAG_CAMERA_CREATE_FAILED = 36,
    MEDIA_DIAG_LOW_CPU = 40,
    MEDIA_DIAG_PACKET_LOSS = 50,
    MEDIA_DIAG_DECRYPTION_FAILURE = 52,
    MEDIA_DIAG_NETWORK_JITTER = 53,
    MEDIA_DIAG_PACKET_REORDERING = 54,
    MEDIA_DIAG_SHARED_WINDOW_OBSCURED = 60,
    MEDIA_DIAG_SCREEN_GRAB_FAILURE = 61,
    MEDIA_DIAG_VIDEO_LOSS = 70,
};

const char* media_diagnostics_kind_name(uint32_t kind);  // "unknown" for others

// Raises (level != 0) or clears (level 0) a condition of an owner; it
// expires duration_ms after now.
void media_diagnostics_set(uint64_t owner, uint32_t kind, uint32_t level, uint32_t value,
                           uint32_t duration_ms);
// One line per condition "%L64u %u %u %u %u %s\n" (owner, ms since set, kind,
// level, value, name or empty). An expired condition is printed once more and
// then dropped; owners silent for over 10 s are dropped. "no messages\n" when
// conditions were ever set but none printed; empty when none ever were.
// Answers the characters written (truncated to size).
int media_diagnostics_print(char* buffer, size_t size, bool with_names);
