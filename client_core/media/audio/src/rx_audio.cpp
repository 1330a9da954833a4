/*
 * Runs the receiving half of an audio stream: it owns an engine decoder, routes the stream's data
 * to it and connects it to a playback input while receiving. Construction creates the decoder and
 * enters the link; setReceiveKey or receiveUnkeyed then attaches the playback input before the
 * base starts receiving. stopReceiving undoes that, and the destructor takes everything down with
 * the decoder last.
 */
#include "client_core/media/audio/rx_audio.h"

#include "client_core/media/audio/audio_codecs.h"
#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/audio_side.h"
#include "client_core/media/audio/src/audio_statistics.h"

namespace ClientCore {
namespace Media {

RxAudio::RxAudio(RtpSessionImplementation& rtp)
    : RxAudio(makeRtpAudioLink(rtp), startedAudioSide(), processAudioEnvironment()) {}

// The link holder has to be a base built ahead of RxMedia, whose initializer already uses m_link.
// If no decoder could be created the handle is zero: the routes are skipped, but the half still
// enters the link.
RxAudio::RxAudio(std::unique_ptr<AudioRtpLink> link, AudioSide& side, AudioEnvironment& environment)
    : AudioDetail::RxAudioLinkHolder(std::move(link)),
      RxMedia(m_link->rxHost(), environment),
      m_side(side),
      m_environment(environment) {
    const uint64_t decoder = environment.createObject("audio_decoder");
    setDecoder(decoder);
    if (decoder) {
        environment.controlf(decoder, "diagnostics\nenabled yes");
        m_link->addDataRoute(decoder);
    }
    m_link->enterRx(*this);
}

// The decoder is destroyed last because the playback input, the data routes and the dispatcher
// route all refer to its handle.
RxAudio::~RxAudio() {
    const uint64_t decoder = decoderHandle();
    m_side.playbackInputs().detach(decoder);
    RxMedia::stopReceiving();
    if (decoder) m_link->removeDataRoutes(decoder);
    if (m_routed) m_environment.dispatcher().removeDecoderRoute(decoder);
    m_link->leaveRx();
    if (decoder) m_environment.destroyObject(decoder);
}

// Takes effect once. With a null session the reports come to this object itself.
void RxAudio::registerWithDispatcher(StatusReportSession* session) {
    const uint64_t decoder = decoderHandle();
    if (!decoder || m_routed) return;
    m_environment.dispatcher().addDecoderRoute(decoder, StatusRouteKind::Audio,
                                               session ? session : this);
    m_routed = true;
}

MediaDescription* RxAudio::createLocalMediaDescription(bool withCrypto) {
    MediaDescription* description = RxMedia::createLocalMediaDescription(withCrypto);
    if (!description) return nullptr;
    description->mediaType = MEDIA_TYPE_AUDIO;
    // With no codec to offer, the description is destroyed here and the caller gets null;
    // otherwise the caller receives it.
    if (!addOfferedAudioCodecs(description, audioCodecs(), m_link->estimatesBandwidth())) {
        MediaDescription::destroy(description);
        return nullptr;
    }
    return description;
}

void RxAudio::senderReportReceived(const rtcp_sender_info& info) {
    const uint64_t decoder = decoderHandle();
    if (!decoder) return;
    // The fixed eight digits matter because the two halves of the NTP time are written as one
    // number: seconds 1 and fraction 80000000 hex give 0000000180000000.
    m_environment.controlf(decoder,
                           "rtcp_lipsync\nntp_time %08x%08x\nrtp_time %08x\n"
                           "uid 0000000000000000\nlipsync_enabled yes\n",
                           info.ntpSeconds, info.ntpFraction, info.rtpTimestamp);
}

// Calling this again for a new key is harmless, since attach keeps an existing entry. Its result
// is ignored, so receiving goes on even when no input is free.
void RxAudio::setReceiveKey(uint32_t key) {
    m_side.playbackInputs().attach(decoderHandle(), this);
    RxMedia::setReceiveKey(key);
}

void RxAudio::receiveUnkeyed() {
    m_side.playbackInputs().attach(decoderHandle(), this);
    RxMedia::receiveUnkeyed();
}

// Zero stands for a stream without a multiplex key.
void RxAudio::setMultiplexId(uint32_t id) {
    if (id) {
        setReceiveKey(id);
    } else {
        receiveUnkeyed();
    }
}

void RxAudio::stopReceiving() {
    m_side.playbackInputs().detach(decoderHandle());
    RxMedia::stopReceiving();
}

bool RxAudio::getStatistics(MediaStatistics* out) {
    if (!out) return false;
    copyMediaStatistics(statistics(), out);
    return true;
}

// PlaybackInputs::writeDiagnostics calls this with its own mutex held, so it must not attach or
// detach.
uint32_t RxAudio::playbackSsrc() {
    return statistics().ssrc;
}

void RxAudio::decoderReport(uint64_t handle, const StatusRecord& record) {
    RxMedia::decoderReport(handle, record);
}

void RxAudio::encoderReport(uint64_t handle, const StatusRecord& record) {
    (void)handle;
    (void)record;
}

}  // namespace Media
}  // namespace ClientCore
