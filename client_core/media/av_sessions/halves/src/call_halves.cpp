#include "client_core/media/av_sessions/halves/call_halves.h"

#include <memory>

#include "client_core/media/audio/rx_audio.h"
#include "client_core/media/audio/tx_audio.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"

namespace ClientCore {
namespace Media {

namespace {

AudioHalves makeAudio(RtpSessionImplementation& rtp, AudioSession&, AudioEventHandler* handler) {
    AudioHalves halves;
    auto rx = std::make_unique<RxAudio>(rtp);
    rx->registerWithDispatcher();
    halves.rxInterface = rx.get();
    halves.rx = std::move(rx);
    auto tx = std::make_unique<TxAudio>(rtp, handler);
    tx->registerWithDispatcher();
    halves.txInterface = tx.get();
    halves.tx = std::move(tx);
    return halves;
}

// Each half routes its own reports (its destructor removes the routes under
// the dispatcher's lock before it goes), so no report reaches a session whose
// halves are being deleted.
VideoHalves makeVideo(RtpSessionImplementation& rtp, VideoSession&, VideoEventHandler* handler,
                      uint8_t transmitOption, uint8_t receiveOption) {
    VideoHalves halves;
    auto tx = std::make_unique<TxVideo>(rtp, handler, transmitOption);
    tx->registerWithDispatcher(nullptr);
    halves.txInterface = tx.get();
    halves.tx = std::move(tx);
    auto rx = std::make_unique<RxVideo>(rtp, receiveOption);
    rx->registerWithDispatcher(nullptr);
    halves.rxInterface = rx.get();
    halves.rx = std::move(rx);
    return halves;
}

}  // namespace

MediaSessionMakers callHalvesMakers() {
    MediaSessionMakers makers;
    makers.audio = makeAudio;
    makers.video = makeVideo;
    return makers;
}

void installCallMediaSessions() {
    installMediaSessions(callHalvesMakers());
}

}  // namespace Media
}  // namespace ClientCore
