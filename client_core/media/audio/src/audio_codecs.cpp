/*
 * Keeps the process-wide table of audio codec rows, builds the offered codec list of a media
 * description from such rows, and picks the codec to send from what the far side described. The
 * table is shared state behind one mutex and is copied in and out whole. Offering and choosing
 * work on rows the caller passes, normally such a copy, so neither takes the lock. Codecs match by
 * kind and clock rate, because payload type numbers may differ between the two sides.
 */
#include "client_core/media/audio/audio_codecs.h"

#include <algorithm>
#include <cstring>

#include "media/records/audio_util/audio_util.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr uint8_t kFirstDynamicPayloadType = 96;

// The one flag sets both directions. The row starts zeroed and the copy stops one byte short, so
// the name is always terminated.
AudioCodecRow row(const char* name, uint32_t kind, uint32_t clockRate, uint8_t payloadType,
                  bool on) {
    AudioCodecRow r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.kind = kind;
    r.clockRate = clockRate;
    r.payloadType = payloadType;
    r.allowedForSend = on;
    r.offeredForReceive = on;
    return r;
}

struct CodecTable {
    VnStdMutex mutex;
    std::vector<AudioCodecRow> rows VN_GUARDED_BY(mutex) = defaultAudioCodecs();
};

// Made on first use, so callers running during static initialisation still find the default rows.
CodecTable& table() {
    static CodecTable instance;
    return instance;
}

MediaCodec* newCodec(uint8_t payloadType, uint32_t kind, uint32_t clockRate) {
    MediaCodec* codec = MediaCodec::create(payloadType);
    if (!codec) return nullptr;
    MediaCodec::setType(codec, kind);
    codec->clockRate = clockRate;
    return codec;
}

// Takes over the codec: the description owns it on success, and it is destroyed when the
// description refuses it. Null is accepted, so newCodec's result can be passed straight in.
bool addCodec(MediaDescription* description, MediaCodec* codec) {
    if (!codec) return false;
    if (MediaDescription::addCodec(description, codec)) return true;
    MediaCodec::destroy(codec);
    return false;
}

// The bit rate a codec is rated and configured with (0: the codec's own).
uint32_t codecBitRate(const MediaCodec* codec) {
    switch (codec->kind) {
        case CODEC_G722:
            return 64000;
        case CODEC_G7221:
            return codec->params.g7221.bitrate;
        case CODEC_MP4A_LATM:
            return codec->params.aac.bitrate;
        default:
            return 0;
    }
}

// Speex shows why the clock rate counts: with the default rows it may be sent at 8000 and 16000
// but not at 32000.
bool allowedForSend(const std::vector<AudioCodecRow>& rows, const MediaCodec* codec) {
    return std::any_of(rows.begin(), rows.end(), [codec](const AudioCodecRow& r) {
        return r.allowedForSend && r.kind == codec->kind && r.clockRate == codec->clockRate;
    });
}

}  // namespace

std::vector<AudioCodecRow> defaultAudioCodecs() {
    // Rows with this mark get their payload type only when an offer is built.
    const uint8_t d = kDynamicPayloadType;
    return {row("G.711u", CODEC_PCMU, 8000, 0, false),
            row("G.711a", CODEC_PCMA, 8000, 8, false),
            row("G.722", CODEC_G722, 8000, 9, false),
            row("G.722.1", CODEC_G7221, 16000, d, false),
            row("G.728", CODEC_G728, 8000, 15, false),
            row("G.729", CODEC_G729, 8000, 18, false),
            row("G.723.1", CODEC_G7231, 8000, d, false),
            row("Speex NB", CODEC_SPEEX, 8000, d, true),
            row("Speex WB", CODEC_SPEEX, 16000, d, true),
            row("Speex UWB", CODEC_SPEEX, 32000, d, false),
            row("ISAC WB", CODEC_ISAC, 16000, d, false),
            row("ISAC SWB", CODEC_ISAC, 32000, d, false),
            row("AAC LD", CODEC_MP4A_LATM, 90000, d, false),
            row("Opus", CODEC_OPUS, 48000, d, true),
            row("DTMF", CODEC_TELEPHONE_EVENT, 8000, d, false)};
}

std::vector<AudioCodecRow> audioCodecs() {
    CodecTable& t = table();
    VnStdLock hold(t.mutex);
    return t.rows;
}

void setAudioCodecs(const AudioCodecRow* rows, uint32_t count) {
    std::vector<AudioCodecRow> copy;
    // Null rows or a count of 0 leave an empty table, after which nothing is offered and no codec
    // qualifies for sending.
    if (rows) copy.assign(rows, rows + std::min(count, kMaxAudioCodecRows));
    for (AudioCodecRow& r : copy) r.name[sizeof r.name - 1] = '\0';
    CodecTable& t = table();
    VnStdLock hold(t.mutex);
    // The old rows end up in the local copy, which is freed after the lock is released.
    t.rows.swap(copy);
}

void enumerateAudioCodecs(AudioCodecEnumerator* enumerator) {
    if (!enumerator) return;
    // Walks a copy with the mutex released, so the enumerator may itself read or replace the
    // table.
    for (const AudioCodecRow& r : audioCodecs()) enumerator->codec(r);
}

bool addOfferedAudioCodecs(MediaDescription* description, const std::vector<AudioCodecRow>& rows,
                           bool bandwidthProbe) {
    // With the default rows, Speex NB gets 96, Speex WB 97 and Opus 98; telephone-event then takes
    // 99 and the bandwidth probe 100.
    uint32_t dynamic = kFirstDynamicPayloadType;
    bool offered = false;
    for (const AudioCodecRow& r : rows) {
        if (!r.offeredForReceive) continue;
        uint8_t payloadType = r.payloadType;
        if (payloadType == kDynamicPayloadType) {
            // Skips only this row, since later rows with a fixed payload type can still be
            // offered.
            if (dynamic > 127) continue;  // a replaced table with too many dynamic rows
            payloadType = static_cast<uint8_t>(dynamic++);
        }
        MediaCodec* codec = newCodec(payloadType, r.kind, r.clockRate);
        if (!codec) continue;
        if (r.kind == CODEC_G7221) {
            codec->params.g7221.bitrate = 24000;
        } else if (r.kind == CODEC_MP4A_LATM) {
            codec->params.aac.bitrate = 64000;
            codec->params.aac.object = 23;
            codec->params.aac.profileLevelId = 24;
        }
        // The call stands on the left so that it runs for every row; the other way round, the
        // first success would stop further codecs from being added.
        offered = addCodec(description, codec) || offered;
    }
    // Telephone-event and the probe are not offered without a real codec beside them.
    if (!offered) return false;
    // 32 dynamic rows use up 96 to 127; these extras are then left out and the offer still counts
    // as good.
    if (dynamic <= 127) {
        addCodec(description,
                 newCodec(static_cast<uint8_t>(dynamic++), CODEC_TELEPHONE_EVENT, 8000));
    }
    if (bandwidthProbe && dynamic <= 127) {
        MediaCodec* probe = newCodec(static_cast<uint8_t>(dynamic), CODEC_X_BW, 90000);
        if (probe) probe->params.bw.mtu = 1;
        addCodec(description, probe);
    }
    return true;
}

// The result serves as a score: the send choice prefers the higher value.
float engineAudioCodecRating(const char* engineName, int bitRate, int lossQuarter) {
    return audio_codec_required_bandwidth(engineName, bitRate, lossQuarter);
}

// A result without change means the caller keeps what it sends now. The codec pointers in the
// result point into remote, so they must be used before that description is destroyed. A
// currentKind of 0 means nothing is being sent yet.
AudioSendCodecChoice chooseAudioSendCodec(const MediaDescription* remote,
                                          const std::vector<AudioCodecRow>& rows,
                                          uint32_t currentKind, uint32_t currentClockRate,
                                          uint32_t lossPerMille, AudioCodecRating rating) {
    AudioSendCodecChoice choice;
    if (!remote) return choice;
    // Whole division: 50 per mille becomes 12, and anything below 4 becomes 0.
    const int lossQuarter = static_cast<int>(lossPerMille / 4);
    const auto rate = [&](const MediaCodec* codec, float* out) {
        char name[17];
        // A codec without an internal name cannot be rated and so is never chosen.
        if (!MediaCodec::getInternalName(codec, name, sizeof name)) return false;
        *out = rating(name, static_cast<int>(codecBitRate(codec)), lossQuarter);
        return true;
    };
    // 1. The best allowed codec: the first of the highest rating.
    const MediaCodec* best = nullptr;
    float bestRating = 0.0f;
    for (const MediaCodec* c = MediaDescription::getCodecs(remote); c; c = c->next) {
        float r = 0.0f;
        if (!allowedForSend(rows, c) || !rate(c, &r)) continue;
        // The strict comparison keeps the far side's order on a tie, and the test for no best yet
        // lets a first codec rated 0 win.
        if (!best || r > bestRating) {
            best = c;
            bestRating = r;
        }
    }
    // 2. The current codec stays unless the best is rated more than 1.5 above it.
    if (currentKind) {
        // Null when the far side no longer lists the current codec; the best one then replaces it
        // whatever its rating.
        const MediaCodec* current =
            MediaDescription::findCodec(remote, currentKind, currentClockRate);
        float currentRating = 0.0f;
        // The margin keeps small rating shifts, as when loss varies, from switching codecs back
        // and forth: with the current one at 3.0, a best of 4.4 changes nothing and 4.6 does.
        if (current && rate(current, &currentRating) &&
            !audio_codec_bandwidth_exceeds(currentRating, bestRating)) {
            return choice;
        }
    }
    // 3. Nothing to choose, or the current one again.
    if (!best || (best->kind == currentKind && best->clockRate == currentClockRate)) return choice;
    // 4. The best becomes the current one, with telephone-event when offered.
    choice.change = true;
    choice.codec = best;
    choice.telephoneEvent = MediaDescription::findCodec(remote, CODEC_TELEPHONE_EVENT, 8000);
    // 5. Its engine name and, for G7221 and MP4A-LATM, its bit rate.
    if (!MediaCodec::getInternalName(best, choice.engineName, sizeof choice.engineName)) {
        choice.engineName[0] = '\0';
    }
    // G722 is rated at 64000 but reported with bit rate 0, since only these two kinds have theirs
    // passed on.
    choice.sendsBitRate = best->kind == CODEC_G7221 || best->kind == CODEC_MP4A_LATM;
    choice.bitRate = choice.sendsBitRate ? codecBitRate(best) : 0;
    return choice;
}

}  // namespace Media
}  // namespace ClientCore
