// The diagnostics kinds of the framework and the levels of MediaDiagnostics.
#include "client_core/media/status_reports/status_record.h"

namespace ClientCore {
namespace Media {

// Turns the kind number of a reported media condition into the index of the diagnostics word that
// the MediaDiagnostics parser raises to the reported level, with related kinds folded into one
// word and unlisted kinds answered by -1.
int mediaDiagnosticsLevelOfKind(uint32_t kind) {
    switch (kind) {
        case 30:
            return kDiagCameraMuted;
        case 31:
            return kDiagCameraLowFramerate;
        case 32:
            return kDiagNoCameraDevice;
        // These three kinds share one word, so the parser keeps the highest level among them: 34
        // at level 1 and 35 at level 3 leave 3.
        case 34:
        case 35:
        case 36:
            return kDiagCameraFailed;
        case 33:
            return kDiagCameraRunFailed;
        case 70:
            return kDiagVideoLoss;
        case 4:
            return kDiagAudioDeviceFailed;
        case 11:
            return kDiagMicrophoneTooLoud;
        case 12:
            return kDiagMicrophoneMuted;
        case 13:
            return kDiagMicrophoneLowVolume;
        case 16:
        case 17:
            return kDiagMicrophoneFailed;
        case 2:
        case 10:
            return kDiagAudioLoss;
        case 20:
            return kDiagNoSpeakerDevice;
        case 21:
            return kDiagSpeakerMuted;
        case 22:
            return kDiagSpeakerLowVolume;
        case 23:
        case 24:
            return kDiagSpeakerFailed;
        case 3:
            return kDiagAudioStopped;
        case 40:
            return kDiagLowCpu;
        case 50:
            return kDiagPacketLoss;
        case 51:
            return kDiagKind51;
        case 52:
            return kDiagDecryptionFailure;
        case 53:
        case 54:
            return kDiagNetworkJitter;
        // Not an index: a caller must test for a negative result before looking up a word.
        default:
            return -1;
    }
}

}  // namespace Media
}  // namespace ClientCore
