// The parsed form of the media framework's status reports: one StatusRecord
// per reporting object handle, zero when first made. Reports of different
// names fill different parts; a part is valid when its present flag is set
// (the encoder part: a non-zero report time). Plain data, no locking: the
// status-report dispatcher owns the pending records and hands each to its
// receiver by const reference on the dispatcher thread.
#pragma once

#include <cstdint>

#include "client_core/media/media.h"

namespace ClientCore {
namespace Media {

// Names and other texts taken from reports: at most this many characters and
// a terminator; control characters are stored as blanks.
constexpr uint32_t kStatusTextSize = 128;
constexpr uint32_t kMaxCameraDevices = 4;
constexpr uint32_t kMaxCameraResolutions = 32;
constexpr uint32_t kMaxAudioDevices = 48;

struct FirStatus {
    uint8_t present;
    uint32_t ssrc;
    uint8_t payloadType;
};

// Counters (marked "sum") add up over the reports of one dispatch round; the
// other fields hold the latest value.
struct DecoderStatus {
    uint8_t present;
    uint32_t ssrc;
    uint16_t highestSeq16;
    uint32_t highestSeq32;
    uint16_t srtpRolloverCounter;
    uint8_t payloadType;
    uint32_t reportPeriodMs;   // sum
    uint32_t packetsReceived;  // sum
    uint32_t packetsDropped;   // sum
    uint32_t packetsDroppedDecryptionFailed;
    uint32_t octetsReceived;       // sum
    uint32_t fecPacketsReceived;   // sum
    uint32_t packetsFecRecovered;  // sum
    uint32_t framesDecoded;        // sum
    uint32_t uniqueFrames;         // sum
    uint32_t decodedWidth;
    uint32_t decodedHeight;
    uint32_t decodedOptimisedWidth;
    uint32_t decodedOptimisedHeight;
    uint32_t requestFir;         // sum
    uint32_t gainedSync;         // sum
    uint32_t lostSync;           // sum
    uint32_t repairFrames;       // sum
    uint32_t discardableFrames;  // sum
    uint32_t intraFrames;        // sum
    uint32_t ltrFrames;          // sum
    uint32_t largestPacketReceived;
    uint32_t networkJitterMs;
    uint32_t rtpTimestampFrequency;
    uint32_t gapDuration;
    uint32_t burstDuration;
    uint32_t gapDensity;    // hundredths
    uint32_t burstDensity;  // hundredths
    uint16_t decoderPassthroughConsumers;
    uint16_t decoderPassthroughExactConsumers;
    uint32_t decodedOriginalBitrate;
    char vnMediaControlFeatures[kStatusTextSize];
};

struct EncoderStatus {
    uint64_t reportTimeMs;  // common clock; non-zero means present
    uint32_t ssrc;
    uint32_t reportPeriodMs;  // sum
    uint32_t lipSyncRtp;
    uint64_t lipSyncNtp;
    uint32_t packetsSent;  // sum
    uint32_t octetsSent;   // sum
    uint32_t framesSent;   // sum
    uint32_t txPacingDelay;
    uint32_t txPacingTunedRate;
    uint16_t encoderConsumers;
    uint16_t encoderConsumerWidth;
    uint16_t encoderConsumerHeight;
    uint16_t encoderConsumerPeriod;
    char vnMediaControlFeatures[kStatusTextSize];
};

struct ComposePaneStatus {
    uint8_t present;
    uint32_t composeSurfaceWidth;
    uint32_t composeSurfaceHeight;
    uint32_t paneSurfaceX;
    uint32_t paneSurfaceY;
    uint32_t paneSurfaceWidth;
    uint32_t paneSurfaceHeight;
    uint32_t paneSourceWidth;
    uint32_t paneSourceHeight;
};

struct CameraResolution {
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;  // tenths
};

struct CameraDeviceEntry {
    char name[kStatusTextSize];
    char friendlyName[kStatusTextSize];
    uint32_t resolutionCount;  // at most kMaxCameraResolutions
    CameraResolution resolutions[kMaxCameraResolutions];
};

struct CameraEnumerationStatus {
    uint8_t first;
    uint8_t last;
    uint32_t count;  // at most kMaxCameraDevices
    CameraDeviceEntry devices[kMaxCameraDevices];
    // Set while the lines of a device that was not kept are read, so that they
    // do not land in the newest kept entry.
    uint8_t skipping;
};

struct MediaDiagnosticsStatus {
    uint32_t present;
    MediaDiagnostics diagnostics;
};

struct AudioIoStatus {
    uint8_t present;
    bool micMuted;
    uint8_t micVolume;
};

struct AudioDeviceEntry {
    char name[kStatusTextSize];
    char guid[kStatusTextSize];
    uint32_t playback;
    uint8_t playbackSelected;
    uint32_t capture;
    uint8_t captureSelected;
};

struct AudioDeviceEnumerationStatus {
    uint8_t first;
    uint8_t last;
    uint32_t count;  // at most kMaxAudioDevices
    AudioDeviceEntry devices[kMaxAudioDevices];
    uint8_t skipping;  // as for cameras
};

struct MicrophoneLevelStatus {
    uint8_t present;
    float currLevel;
    float peakLevel;
    float floorLevel;
};

struct StatusRecord {
    FirStatus fir;
    DecoderStatus decoder;
    EncoderStatus encoder;
    ComposePaneStatus composePane;
    CameraEnumerationStatus cameras;
    MediaDiagnosticsStatus mediaDiagnostics;
    AudioIoStatus audioIo;
    AudioDeviceEnumerationStatus audioDevices;
    MicrophoneLevelStatus microphoneLevel;
};

// Index of each level in MediaDiagnostics::words and the framework's
// diagnostics kinds that fill it (levels without a kind stay 0).
enum MediaDiagnosticsLevel : uint32_t {
    kDiagCameraMuted = 0,           // 30
    kDiagCameraLowFramerate = 1,    // 31
    kDiagNoCameraDevice = 2,        // 32
    kDiagCameraFailed = 3,          // 34, 35, 36
    kDiagCameraRunFailed = 4,       // 33
    kDiagVideoLoss = 6,             // 70
    kDiagAudioDeviceFailed = 7,     // 4
    kDiagMicrophoneFlag = 8,        // no kind; the microphone source reads it
    kDiagMicrophoneTooLoud = 10,    // 11
    kDiagMicrophoneMuted = 11,      // 12
    kDiagMicrophoneLowVolume = 12,  // 13
    kDiagMicrophoneFailed = 13,     // 16, 17
    kDiagAudioLoss = 14,            // 2, 10
    kDiagNoSpeakerDevice = 15,      // 20
    kDiagSpeakerMuted = 16,         // 21
    kDiagSpeakerLowVolume = 17,     // 22
    kDiagSpeakerFailed = 18,        // 23, 24
    kDiagAudioStopped = 19,         // 3
    kDiagLowCpu = 20,               // 40
    kDiagPacketLoss = 21,           // 50
    kDiagKind51 = 23,               // 51
    kDiagDecryptionFailure = 24,    // 52
    kDiagNetworkJitter = 25,        // 53, 54
};
static_assert(kDiagNetworkJitter + 1 == kMediaDiagnosticsLevels, "26 levels");

// The level a diagnostics kind fills, or -1 for kinds without one.
int mediaDiagnosticsLevelOfKind(uint32_t kind);

}  // namespace Media
}  // namespace ClientCore
