// The statistics record of one receive or transmit media object, kept by the
// bases in rx_media.h and tx_media.h. A field one direction does not use
// stays 0 there. Plain data; copied out under the owner's lock.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace Media {

struct RtpMediaStatistics {
    uint8_t active;
    uint8_t keyed;  // receive: selected by its multiplex key; transmit: stream key set
    uint32_t key;
    uint32_t ssrc;
    uint16_t highestSequence;  // receive
    uint16_t rolloverCounter;  // receive
    uint8_t payloadType;
    const char* codecName;  // the encoding name, or null
    uint32_t clockRate;
    uint32_t packets;            // received / sent, total
    uint32_t packetsLost;        // receive: dropped, total; transmit: cumulative lost
    uint32_t lossPerMille;       // latest report
    uint32_t fecReceived;        // receive
    uint32_t fecRecovered;       // receive
    uint32_t recoveredPerMille;  // receive
    uint32_t roundTripMs;        // transmit
    uint32_t maxBitrate;         // transmit (subclass)
    uint32_t targetBitrate;      // transmit (subclass)
    uint32_t bitrate;
    uint32_t jitterMs, rtpClock, gapDuration, gapDensity;  // receive
    uint32_t srtpState;  // 0 not keyed, 1 keyed, 2 keyed with decryption failures
    uint32_t width, height;
    uint32_t firRequests, intraFrames, gainedSync, repairFrames, discardableFrames, lostSync,
        ltrFrames, framesDecoded, uniqueFrames;
    uint16_t frameRate;        // frames per 10 s
    uint16_t uniqueFrameRate;  // receive
    uint16_t passthroughConsumers, passthroughExactConsumers;
    uint32_t originalBitrate;
    uint32_t pacingDelay, pacingTunedRate;  // transmit
    uint16_t consumers, consumerWidth, consumerHeight, consumerPeriod;
    char mediaControlFeatures[128];
};

// Sends one control text (and attached bytes) to a framework object; the
// default goes through the media framework. Any thread.
class MediaControlChannel {
public:
    virtual ~MediaControlChannel() = default;
    virtual int control(uint64_t object, const char* text, const void* data, uint32_t length) = 0;
};
MediaControlChannel& frameworkControlChannel();

}  // namespace Media
}  // namespace ClientCore
