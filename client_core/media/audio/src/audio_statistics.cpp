/*
 * Copies one RTP statistics record field by field into the session interface's structure, for both
 * the receive and the transmit half.
 */
#include "client_core/media/audio/src/audio_statistics.h"

#include <cstdio>

namespace ClientCore {
namespace Media {

void copyMediaStatistics(const RtpMediaStatistics& in, MediaStatistics* out) {
    MediaStatistics s;
    // Integer flags become booleans: any non-zero value counts as true.
    s.enabled = in.active != 0;
    s.hasMultiplexId = in.keyed != 0;
    s.multiplexId = in.key;
    s.ssrc = in.ssrc;
    s.sequence = in.highestSequence;
    s.rollOverCounter = in.rolloverCounter;
    s.payloadType = in.payloadType;
    // A null codec name becomes an empty string, and snprintf cuts a long one to fit the array,
    // always ending it with a zero byte.
    std::snprintf(s.codecName, sizeof s.codecName, "%s", in.codecName ? in.codecName : "");
    s.clockRate = in.clockRate;
    s.encryption = in.srtpState;
    s.bitRate = in.bitrate;
    s.encoderBitRate = in.targetBitrate;
    s.packets = in.packets;
    s.fecPackets = in.fecReceived;
    s.lost = in.packetsLost;
    s.recovered = in.fecRecovered;
    s.currentLoss = in.lossPerMille;
    s.currentRecovered = in.recoveredPerMille;
    s.gapDensity = in.gapDensity;
    s.gapDuration = in.gapDuration;
    s.roundTripTime = in.roundTripMs;
    *out = s;
}

}  // namespace Media
}  // namespace ClientCore
