// The audio codec table of the media layer (15 rows by default, replaceable
// as a whole) and the send-codec choice the transmit audio makes from the far
// side's media description.
//
// Threads: the table is read by the receive and transmit audio on the
// session worker and the RTP session's threads and replaced by the shell;
// one mutex guards it and readers take a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/session_description/session_description.h"

namespace ClientCore {
namespace Media {

constexpr uint8_t kDynamicPayloadType = 255;
constexpr uint32_t kMaxAudioCodecRows = 32;

struct AudioCodecRow {
    char name[32];        // display name
    uint32_t kind;        // MediaCodecKind (the RTP encoding)
    uint32_t clockRate;   // Hz
    uint8_t payloadType;  // kDynamicPayloadType: the next dynamic number
    bool allowedForSend;  // the transmit audio may choose it
    bool offeredForReceive;
};

class AudioCodecEnumerator {
public:
    virtual ~AudioCodecEnumerator() = default;
    virtual void codec(const AudioCodecRow& row) = 0;
};

// The shipped table: Speex NB, Speex WB and Opus offered and allowed.
std::vector<AudioCodecRow> defaultAudioCodecs();
// A copy of the process-wide table.
std::vector<AudioCodecRow> audioCodecs();
// Replaces the table by a copy of the rows (at most kMaxAudioCodecRows are
// kept; null or 0 rows empties it).
void setAudioCodecs(const AudioCodecRow* rows, uint32_t count);
// Calls the enumerator with each row in order (on a copy: it may replace the
// table meanwhile).
void enumerateAudioCodecs(AudioCodecEnumerator* enumerator);

// The codecs of an audio offer: one per offered row in table order (a
// dynamic row takes 96, 97, ... in order of use), then telephone-event at
// 8000 Hz with the next number and, when bandwidthProbe, X-BW with the one
// after (parameter on). False (nothing added) when no row is offered.
bool addOfferedAudioCodecs(MediaDescription* description, const std::vector<AudioCodecRow>& rows,
                           bool bandwidthProbe);

// The rating the audio engine gives an engine name at a bit rate with a
// third value (a quarter of the loss in per mille).
typedef float (*AudioCodecRating)(const char* engineName, int bitRate, int lossQuarter);
float engineAudioCodecRating(const char* engineName, int bitRate, int lossQuarter);

// The send codec chosen from a remote description.
struct AudioSendCodecChoice {
    bool change = false;                // configure the encoder anew
    const MediaCodec* codec = nullptr;  // the remote codec chosen (when change)
    char engineName[17] = {};           // empty: the codec has none (nothing to send)
    uint32_t bitRate = 0;               // G7221 and MP4A-LATM: the codec's bitrate
    bool sendsBitRate = false;
    const MediaCodec* telephoneEvent = nullptr;  // at 8000 Hz, or none
};

// The first remote codec of the highest rating among those a table row of
// the same kind and clock rate allows and that have an engine name; it
// replaces the current one (kind and clock rate; 0 for none) only when the
// current one is not in the description or the best is rated more than 1.5
// above it. change is false when nothing is to be configured.
AudioSendCodecChoice chooseAudioSendCodec(const MediaDescription* remote,
                                          const std::vector<AudioCodecRow>& rows,
                                          uint32_t currentKind, uint32_t currentClockRate,
                                          uint32_t lossPerMille,
                                          AudioCodecRating rating = engineAudioCodecRating);

}  // namespace Media
}  // namespace ClientCore
