// The process-wide microphone source: the shared audio I/O object as the
// source of the one audio encoder that sends at a time. Its report operation
// takes the audio I/O object's status reports (device enumerations, muted
// state and volume, level); muting and the encoder's connection go through
// the audio side, which owns the state (audio_side.h).
//
// Owner: the audio side. Threads: reports on the status-report dispatcher;
// the rest as the audio side says. The base's operations run under the audio
// side's selection mutex.
#pragma once

#include <cstdint>

#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"

namespace ClientCore {
namespace Media {

class AudioSide;

class MicrophoneSource final : public MediaSource, public StatusReportSource {
public:
    MicrophoneSource(AudioSide& side, MediaControlChannel& control, uint64_t audioIo);

    bool available() override { return true; }
    void report(const StatusRecord& record) override;
    void setMuted(bool muted) override;
    // The base calls these from attachConsumer/detachConsumer, which the
    // audio side calls holding its selection mutex.
    void consumerAttached() override;
    void consumerDetached() override;

    // StatusReportSource (the dispatcher thread).
    void sourceReport(uint64_t handle, const StatusRecord& record) override;

    uint64_t audioIo() const { return source(); }
    // The base's muted flag, kept equal to the audio side's (selection mutex held).
    void storeMuted(bool muted) { MediaSource::setMuted(muted); }

private:
    AudioSide& m_side;  // owns this source
};

}  // namespace Media
}  // namespace ClientCore
