// The halves a call's sessions are made of: RxAudio then TxAudio for an audio
// session, TxVideo (with the transmit option) then RxVideo (with the receive
// option) for a video session, each registered with the status-report
// dispatcher as soon as it is made.
//
// installCallMediaSessions() gives the default media factory these sessions
// (installMediaSessions with callHalvesMakers()); the program calls it at
// start-up, before the first call. Any thread; once.
#pragma once

#include "client_core/media/av_sessions/av_sessions.h"

namespace ClientCore {
namespace Media {

MediaSessionMakers callHalvesMakers();
void installCallMediaSessions();

}  // namespace Media
}  // namespace ClientCore
