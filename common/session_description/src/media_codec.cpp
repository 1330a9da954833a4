/*
 * Reads, writes, compares and negotiates the format parameters (fmtp) of media codecs, and ties
 * each codec kind to its name, payload type and defaults. A table indexed by kind holds the fixed
 * facts, and stateless strategy objects, one per codec family, hold the parameter rules. Setting a
 * codec's type, by payload type or by name, takes clock rate and channels from the table and lets
 * the strategy reset the parameters, so the type must be set before parameters are parsed. Parsing
 * and writing then go through the strategy for the codec's kind; a kind without one takes no
 * parameters.
 */
#include "common/session_description/media_codec.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/data_structures/vn_codecs.h"
#include "common/data_structures/vn_number_parse.h"
#include "common/session_description/src/sd_util.h"

namespace {

// Rows must stand in the order of the CODEC_ values: lookups use kKinds[kind] directly, while
// searches return row.kind. The numbers are static payload type, default clock rate and default
// channels; a payload type of -1 means the kind has no static number and is found by name. A null
// at the end means there is no engine name. G722 keeps a clock rate of 8000 although it samples at
// 16000 Hz, as RFC 3551 fixes it.
const MediaCodecKindInfo kKinds[CODEC_KIND_COUNT] = {
    {CODEC_UNKNOWN, "unknown", CODEC_MEDIA_NONE, -1, -1, -1, nullptr},
    {CODEC_PCMU, "PCMU", CODEC_MEDIA_AUDIO, 0, 8000, 1, "g711u"},
    {CODEC_PCMA, "PCMA", CODEC_MEDIA_AUDIO, 8, 8000, 1, "g711a"},
    {CODEC_G722, "G722", CODEC_MEDIA_AUDIO, 9, 8000, 1, "g722"},
    {CODEC_G723, "G723", CODEC_MEDIA_AUDIO, 4, 8000, 1, nullptr},
    {CODEC_G7231, "G7231", CODEC_MEDIA_AUDIO, -1, 8000, 1, "g7231"},
    {CODEC_G728, "G728", CODEC_MEDIA_AUDIO, 15, 8000, 1, "g728"},
    {CODEC_G729, "G729", CODEC_MEDIA_AUDIO, 18, 8000, 1, "g729a"},
    {CODEC_G7221, "G7221", CODEC_MEDIA_AUDIO, -1, 16000, 1, "g7221"},
    {CODEC_MP4A_LATM, "MP4A-LATM", CODEC_MEDIA_AUDIO, -1, 90000, 1, "aac_lc"},
    {CODEC_MPEG4_GENERIC, "mpeg4-generic", CODEC_MEDIA_AUDIO, -1, 48000, 1, "aac_tip"},
    {CODEC_SPEEX, "speex", CODEC_MEDIA_AUDIO, -1, 8000, 1, "speex_nb"},
    {CODEC_ISAC, "isac", CODEC_MEDIA_AUDIO, -1, 16000, 1, "isac_wb"},
    {CODEC_OPUS, "opus", CODEC_MEDIA_AUDIO, -1, 48000, 1, "opus"},
    {CODEC_TELEPHONE_EVENT, "telephone-event", CODEC_MEDIA_AUDIO, -1, 8000, 0, "rfc2833"},
    {CODEC_CN, "CN", CODEC_MEDIA_AUDIO, -1, 8000, 0, "cn"},
    {CODEC_H261, "H261", CODEC_MEDIA_VIDEO, 31, 90000, 0, "h261"},
    {CODEC_H263, "H263", CODEC_MEDIA_VIDEO, 34, 90000, 0, "h263"},
    {CODEC_H263_1998, "H263-1998", CODEC_MEDIA_VIDEO, -1, 90000, 0, "h263"},
    {CODEC_H263_2000, "H263-2000", CODEC_MEDIA_VIDEO, -1, 90000, 0, "h263"},
    {CODEC_H264, "H264", CODEC_MEDIA_VIDEO, -1, 90000, 0, "h264"},
    {CODEC_X_H264UC, "X-H264UC", CODEC_MEDIA_VIDEO, -1, 90000, 0, "h264uc"},
    {CODEC_X_ULPFECUC, "x-ulpfecuc", CODEC_MEDIA_VIDEO, -1, 90000, 2, nullptr},
    {CODEC_H265, "H265", CODEC_MEDIA_VIDEO, -1, 90000, 0, "h265"},
    {CODEC_VP8, "VP8", CODEC_MEDIA_VIDEO, -1, 90000, 0, "webm"},
    {CODEC_VP9, "VP9", CODEC_MEDIA_VIDEO, -1, 90000, 0, "vp9"},
    {CODEC_X_RTVC1, "x-rtvc1", CODEC_MEDIA_VIDEO, -1, 90000, 0, "rtv"},
    {CODEC_X_IO, "X-IO", CODEC_MEDIA_VIDEO, -1, 90000, 0, nullptr},
    {CODEC_GOOGLE_DATA, "google-data", CODEC_MEDIA_VIDEO, -1, 90000, 0, nullptr},
    {CODEC_X_BW, "X-BW", CODEC_MEDIA_NONE, -1, 90000, 0, nullptr},
};

// Names are compared through equalNoCase and values through equal; keep the two apart when adding
// a parameter.
bool nameIs(const char* name, size_t length, const char* expected) {
    return SdUtil::equalNoCase(name, length, expected);
}
bool valueIs(const char* value, size_t length, const char* expected) {
    return SdUtil::equal(value, length, expected);
}
// Expands to two arguments, the text and its length: NAME_LEN("vbr") passes "vbr", 3. It works on
// string literals alone, since sizeof on a pointer would give the pointer's size.
#define NAME_LEN(s) s, sizeof(s) - 1

// Lenient number: stores when the value parses, accepts either way. A scaled
// value that does not fit 32 bits counts as not parsed (it would wrap).
void lenientU32(uint32_t* out, const char* value, size_t length, uint32_t scale = 1) {
    // With scale 1000 the largest accepted value is 4294967, stored as 4294967000; 4294968 would
    // wrap, so *out keeps what it had.
    uint32_t v;
    if (SdUtil::parseU32(&v, value, length) && v <= UINT32_MAX / scale) *out = v * scale;
}
void lenientU8(uint8_t* out, const char* value, size_t length) {
    uint8_t v;
    if (SdUtil::parseU8(&v, value, length)) *out = v;
}

// Zero is the "not given" state that many of the writeFmtp methods below test for. Defaults other
// than zero must be set after this call.
void resetParams(MediaCodec* codec) {
    std::memset(&codec->params, 0, sizeof(codec->params));
}

// ---- strategies ----

class MediaCodecG729 : public MediaCodecInternal {
public:
    // Annex B starts switched on because a missing annexb parameter means "yes" for G.729.
    void setDefaults(MediaCodec* c) const override {
        resetParams(c);
        c->params.g729.annexb = 1;
    }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        if (nameIs(n, nl, "annexb")) {
            // Any value but yes or no fails and leaves the stored setting as it was.
            if (valueIs(v, vl, "yes"))
                c->params.g729.annexb = 1;
            else if (valueIs(v, vl, "no"))
                c->params.g729.annexb = 0;
            else
                return false;
            return true;
        }
        SdUtil::logText("Unknown g.729 FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const char* v = c->params.g729.annexb ? "yes" : "no";
        w->writeText(NAME_LEN("annexb"), v, std::strlen(v));
    }
    // Annex B stays on just when both sides allow it: local 1 with remote 0 becomes 0, and local 0
    // stays 0 whatever the remote has.
    void negotiate(MediaCodec* local, const MediaCodec* remote) const override {
        if (!remote->params.g729.annexb) local->params.g729.annexb = 0;
    }
};

// Carries a single parameter, the bitrate, which also tells two G.722.1 entries apart. Parsing is
// strict: the result of parseU32 is returned, so a bad number is reported instead of being passed
// over as lenientU32 does.
class MediaCodecG7221 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        if (nameIs(n, nl, "bitrate")) return SdUtil::parseU32(&c->params.g7221.bitrate, v, vl);
        SdUtil::logText("Unknown g.722.1 FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        w->writeNumber(NAME_LEN("bitrate"), c->params.g7221.bitrate);
    }
    bool equalParameters(const MediaCodec* a, const MediaCodec* b) const override {
        return a->params.g7221.bitrate == b->params.g7221.bitrate;
    }
};

// Serves both MP4A-LATM and mpeg4-generic with one parameter block. Names common to both are
// handled first, then the codec's kind decides which further names are known and written, so the
// kind must be right before parsing starts.
class MediaCodecAac : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override {
        resetParams(c);
        // 30, and cpresent 1 for MP4A-LATM, are what the LATM payload format assumes when the
        // parameters are absent.
        c->params.aac.profileLevelId = 30;
        c->params.aac.cpresent = c->kind == CODEC_MP4A_LATM ? 1 : 0;
    }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsAac& p = c->params.aac;
        if (nameIs(n, nl, "profile-level-id")) return SdUtil::parseU32(&p.profileLevelId, v, vl);
        if (nameIs(n, nl, "bitrate")) return SdUtil::parseU32(&p.bitrate, v, vl);
        if (nameIs(n, nl, "ptime")) return SdUtil::parseU32(&p.ptime, v, vl);
        if (nameIs(n, nl, "config")) {
            // Decoded into a local array first, so a failed decode leaves the earlier config and
            // its length untouched.
            uint8_t config[sizeof(p.config)];
            size_t count = 0;
            if (!vn_hex_decode(config, sizeof(config), &count, v, vl)) return false;
            std::memcpy(p.config, config, count);
            p.configLength = uint32_t(count);
            return true;
        }
        if (c->kind == CODEC_MP4A_LATM) {
            if (nameIs(n, nl, "object")) return SdUtil::parseU32(&p.object, v, vl);
            if (nameIs(n, nl, "cpresent")) {
                if (valueIs(v, vl, "0"))
                    p.cpresent = 0;
                else if (valueIs(v, vl, "1"))
                    p.cpresent = 1;
                else
                    return false;
                return true;
            }
            SdUtil::logText("Unknown AAC FMTP parameter '%*.*s'\n", n, nl);
            return false;
        }
        if (nameIs(n, nl, "streamtype")) return SdUtil::parseU32(&p.streamtype, v, vl);
        if (nameIs(n, nl, "sizeLength")) return SdUtil::parseU32(&p.sizeLength, v, vl);
        if (nameIs(n, nl, "indexLength")) return SdUtil::parseU32(&p.indexLength, v, vl);
        if (nameIs(n, nl, "indexDeltaLength")) return SdUtil::parseU32(&p.indexDeltaLength, v, vl);
        if (nameIs(n, nl, "constantDuration")) return SdUtil::parseU32(&p.constantDuration, v, vl);
        if (nameIs(n, nl, "mode")) {
            // AAC-hbr is the one mode accepted; another value is reported as a failure.
            if (!valueIs(v, vl, "AAC-hbr")) return false;
            p.mode = AAC_MODE_HBR;
            return true;
        }
        return true;  // other mpeg4-generic parameters carry nothing we use
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsAac& p = c->params.aac;
        w->writeNumber(NAME_LEN("profile-level-id"), p.profileLevelId);
        if (p.bitrate) w->writeNumber(NAME_LEN("bitrate"), p.bitrate);
        if (p.configLength) {
            char hex[2 * sizeof(p.config) + 1];
            // The cap keeps the read inside p.config and also matches the size of hex, which has
            // two digits per byte plus the terminator.
            uint32_t length = p.configLength > sizeof(p.config) ? sizeof(p.config) : p.configLength;
            size_t n = vn_hex_encode(hex, sizeof(hex), p.config, length);
            w->writeText(NAME_LEN("config"), hex, n);
        }
        if (p.ptime) w->writeNumber(NAME_LEN("ptime"), p.ptime);
        if (c->kind == CODEC_MP4A_LATM) {
            w->writeNumber(NAME_LEN("object"), p.object);
            // Written just when it is 0. A missing cpresent reads back as the default 1, so the
            // setting survives a round trip.
            if (!p.cpresent) w->writeNumber(NAME_LEN("cpresent"), 0);
            return;
        }
        // For mpeg4-generic a 0 in these fields means the parameter was not given, and it is left
        // out.
        if (p.streamtype) w->writeNumber(NAME_LEN("streamtype"), p.streamtype);
        if (p.mode == AAC_MODE_HBR) w->writeText(NAME_LEN("mode"), NAME_LEN("AAC-hbr"));
        if (p.sizeLength) w->writeNumber(NAME_LEN("sizeLength"), p.sizeLength);
        if (p.indexLength) w->writeNumber(NAME_LEN("indexLength"), p.indexLength);
        if (p.indexDeltaLength) w->writeNumber(NAME_LEN("indexDeltaLength"), p.indexDeltaLength);
        if (p.constantDuration) w->writeNumber(NAME_LEN("constantDuration"), p.constantDuration);
    }
    bool equalParameters(const MediaCodec* a, const MediaCodec* b) const override {
        // For LATM the object type decides whether two entries match; rates and config do not
        // count. The kind is taken from a, so both codecs should be of the same kind.
        if (a->kind == CODEC_MP4A_LATM) return a->params.aac.object == b->params.aac.object;
        return true;
    }
};

class MediaCodecSpeex : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsSpeex& p = c->params.speex;
        // vbr has three states: 0 is off, 1 is on and 2 is vad. An unknown value fails and keeps
        // the old state.
        if (nameIs(n, nl, "vbr")) {
            if (valueIs(v, vl, "on"))
                p.vbr = 1;
            else if (valueIs(v, vl, "off"))
                p.vbr = 0;
            else if (valueIs(v, vl, "vad"))
                p.vbr = 2;
            else
                return false;
            return true;
        }
        // A value other than on or off is accepted here and leaves cng unchanged, unlike vbr
        // above.
        if (nameIs(n, nl, "cng")) {
            if (valueIs(v, vl, "on"))
                p.cng = 1;
            else if (valueIs(v, vl, "off"))
                p.cng = 0;
            return true;
        }
        // Accepted but not stored, so writeFmtp does not give it back.
        if (nameIs(n, nl, "mode")) return true;
        SdUtil::logText("Unknown Speex FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsSpeex& p = c->params.speex;
        // Off is the state after setDefaults, so it is expressed by leaving the parameter out.
        if (p.vbr == 1)
            w->writeText(NAME_LEN("vbr"), NAME_LEN("on"));
        else if (p.vbr == 2)
            w->writeText(NAME_LEN("vbr"), NAME_LEN("vad"));
        if (p.cng) w->writeText(NAME_LEN("cng"), NAME_LEN("on"));
    }
};

class MediaCodecIsac : public MediaCodecInternal {
public:
    // Both rates start at 0, which writeFmtp takes as "not received" and leaves out.
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        // Received rates are stored so that what is read is written back.
        if (nameIs(n, nl, "maxbitrate")) {
            lenientU32(&c->params.isac.maxbitrate, v, vl);
            return true;
        }
        if (nameIs(n, nl, "ibitrate")) {
            lenientU32(&c->params.isac.ibitrate, v, vl);
            return true;
        }
        SdUtil::logText("Unknown ISAC FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        if (c->params.isac.maxbitrate)
            w->writeNumber(NAME_LEN("maxbitrate"), c->params.isac.maxbitrate);
        if (c->params.isac.ibitrate) w->writeNumber(NAME_LEN("ibitrate"), c->params.isac.ibitrate);
    }
};

class MediaCodecOpus : public MediaCodecInternal {
public:
    // Apart from the last one, these are the values RFC 7587 assumes for absent parameters, with
    // the times in milliseconds. The average bitrate starts at the largest 32-bit number, so it
    // sets no practical limit until one is received.
    void setDefaults(MediaCodec* c) const override {
        resetParams(c);
        CodecParamsOpus& p = c->params.opus;
        p.maxplaybackrate = 48000;
        p.spropMaxcapturerate = 48000;
        p.maxptime = 120;
        p.ptime = 20;
        p.minptime = 3;
        p.maxaveragebitrate = 0xFFFFFFFFu;
    }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsOpus& p = c->params.opus;
        // Set before the name is looked up, so even an unknown parameter marks the codec as having
        // received some.
        p.parametersReceived = 1;
        // Pairs each name with its field. The table is built on each call because the pointers
        // lead into this codec's own parameters. A value that does not parse keeps the default and
        // is still accepted.
        struct {
            const char* name;
            uint32_t* field;
        } const numbers[] = {{"maxplaybackrate", &p.maxplaybackrate},
                             {"sprop-maxcapturerate", &p.spropMaxcapturerate},
                             {"maxptime", &p.maxptime},
                             {"ptime", &p.ptime},
                             {"minptime", &p.minptime},
                             {"maxaveragebitrate", &p.maxaveragebitrate}};
        for (const auto& entry : numbers) {
            if (nameIs(n, nl, entry.name)) {
                lenientU32(entry.field, v, vl);
                return true;
            }
        }
        // Flags are stricter in meaning than the numbers above: "1" switches one on, and any other
        // text switches it off.
        struct {
            const char* name;
            uint8_t* field;
        } const flags[] = {{"stereo", &p.stereo},
                           {"sprop-stereo", &p.spropStereo},
                           {"cbr", &p.cbr},
                           {"useinbandfec", &p.useinbandfec},
                           {"usedtx", &p.usedtx}};
        for (const auto& entry : flags) {
            if (nameIs(n, nl, entry.name)) {
                *entry.field = valueIs(v, vl, "1") ? 1 : 0;
                return true;
            }
        }
        SdUtil::logText("Unknown Opus FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    // Our offers carry no Opus parameters.
    void writeFmtp(MediaCodec::ParameterWriter*, const MediaCodec*) const override {}
};

// events is a bit mask in which bit n stands for event n, from 0 to 15. The default 0xFFFF
// therefore offers events 0-15.
class MediaCodecDtmf : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override {
        resetParams(c);
        c->params.dtmf.events = 0xFFFF;
        c->params.dtmf.eventsGiven = 1;
    }
    // The name is ignored because the list comes as a bare value. Items are split at commas and
    // may be single events or ranges: "0-11,13" gives 0x0FFF | 0x2000 = 0x2FFF. The mask is
    // collected in a local variable, so a bad item fails the call and leaves the codec's events as
    // they were.
    bool parseFmtpParameter(MediaCodec* c, const char*, size_t, const char* v,
                            size_t vl) const override {
        uint16_t events = 0;
        size_t pos = 0;
        while (true) {
            size_t end = pos;
            while (end < vl && v[end] != ',') ++end;
            const char* item = v + pos;
            size_t itemLength = end - pos;
            const char* dash = static_cast<const char*>(std::memchr(item, '-', itemLength));
            if (dash) {
                uint8_t first, last;
                if (!SdUtil::parseU8(&first, item, size_t(dash - item)) ||
                    !SdUtil::parseU8(&last, dash + 1, itemLength - size_t(dash - item) - 1)) {
                    return false;
                }
                // The counter is 32 bits wide and stops at 15, so a range such as 0-255 can
                // neither wrap it nor shift past the mask. A reversed range such as 5-3 sets
                // nothing.
                for (uint32_t e = first; e <= last && e <= 15; ++e) events |= uint16_t(1u << e);
            } else {
                uint8_t event;
                // Event 16 is accepted but has no bit in the 16-bit mask, so it is not written
                // back; 17 and above fail the whole list.
                if (!SdUtil::parseU8(&event, item, itemLength) || event > 16) return false;
                if (event <= 15) events |= uint16_t(1u << event);
            }
            if (end >= vl) break;
            pos = end + 1;
        }
        c->params.dtmf.events = events;
        c->params.dtmf.eventsGiven = 1;
        return true;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsDtmf& p = c->params.dtmf;
        // With no event set there is no list to write, so the parameter is left out.
        if (!p.eventsGiven || !p.events) return;
        char text[96];
        size_t used = 0;
        // Turns the mask back into runs, the reverse of the parser: 0x2FFF gives "0-11,13".
        // Sixteen bits hold at most eight separate runs, and a run takes at most a comma and five
        // characters, so 48 characters are enough and text cannot fill up.
        for (uint32_t e = 0; e < 16;) {
            if (!(p.events & (1u << e))) {
                ++e;
                continue;
            }
            uint32_t last = e;
            while (last + 1 < 16 && (p.events & (1u << (last + 1)))) ++last;
            int n = last == e ? std::snprintf(text + used, sizeof(text) - used, "%s%u",
                                              used ? "," : "", e)
                              : std::snprintf(text + used, sizeof(text) - used, "%s%u-%u",
                                              used ? "," : "", e, last);
            used += size_t(n);
            // Continues behind the run, so an event is not written twice.
            e = last + 1;
        }
        w->writeValue(text, used);
    }
};

class MediaCodecH261 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsH261& p = c->params.h261;
        // The comma operator stores the value if it parses and then returns true regardless, so a
        // known name with a bad value is accepted and keeps the old setting.
        if (nameIs(n, nl, "qcif")) return lenientU8(&p.qcifMpi, v, vl), true;
        if (nameIs(n, nl, "cif")) return lenientU8(&p.cifMpi, v, vl), true;
        if (nameIs(n, nl, "d")) return true;
        // maxbr counts in units of 100, while the field holds the full rate: 640 is stored as
        // 64000 and written back as 640.
        if (nameIs(n, nl, "maxbr")) return lenientU32(&p.maxBitRate, v, vl, 100), true;
        SdUtil::logText("Unknown H.261 FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsH261& p = c->params.h261;
        if (p.qcifMpi) w->writeNumber(NAME_LEN("qcif"), p.qcifMpi);
        if (p.cifMpi) w->writeNumber(NAME_LEN("cif"), p.cifMpi);
        // A rate below 100 divides to 0 and is left out, like a rate that was not given.
        if (p.maxBitRate / 100) w->writeNumber(NAME_LEN("maxbr"), p.maxBitRate / 100);
    }
};

// Serves H263, H263-1998 and H263-2000 with the same parameter block. A picture size field of 0
// means that size was not given, and writeFmtp skips it.
class MediaCodecH263 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsH263& p = c->params.h263;
        // An empty parameter is accepted quietly instead of being logged as unknown.
        if (nl == 0 && vl == 0) return true;
        if (nameIs(n, nl, "sqcif")) return lenientU8(&p.sqcifMpi, v, vl), true;
        if (nameIs(n, nl, "qcif")) return lenientU8(&p.qcifMpi, v, vl), true;
        if (nameIs(n, nl, "cif")) return lenientU8(&p.cifMpi, v, vl), true;
        if (nameIs(n, nl, "cif4")) return lenientU8(&p.cif4Mpi, v, vl), true;
        if (nameIs(n, nl, "cif16")) return lenientU8(&p.cif16Mpi, v, vl), true;
        if (nameIs(n, nl, "maxbr")) return lenientU32(&p.maxBitRate, v, vl, 100), true;
        if (nameIs(n, nl, "custom")) {
            // Splits width,height,mpi at the first two commas: "640,480,2" gives width 640, height
            // 480 and mpi 2. The three numbers are read into a local format first, so a bad one
            // leaves the stored list unchanged.
            const char* c1 = static_cast<const char*>(std::memchr(v, ',', vl));
            if (!c1) return false;
            const char* rest = c1 + 1;
            size_t restLength = vl - size_t(rest - v);
            const char* c2 = static_cast<const char*>(std::memchr(rest, ',', restLength));
            if (!c2) return false;
            H263CustomFormat f;
            if (!SdUtil::parseU32(&f.width, v, size_t(c1 - v)) ||
                !SdUtil::parseU32(&f.height, rest, size_t(c2 - rest)) ||
                !SdUtil::parseU32(&f.mpi, c2 + 1, vl - size_t(c2 + 1 - v))) {
                return false;
            }
            // Once the array is full, further formats are logged and dropped but still count as
            // accepted, so a long list does not turn into a parse failure.
            if (p.customCount >= H263_MAX_CUSTOM) {
                SdUtil::logLine("Run out of custom resolution space for H.263\n");
                return true;
            }
            p.custom[p.customCount++] = f;
            return true;
        }
        SdUtil::logText("Unknown H.263 FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsH263& p = c->params.h263;
        if (p.sqcifMpi) w->writeNumber(NAME_LEN("sqcif"), p.sqcifMpi);
        if (p.qcifMpi) w->writeNumber(NAME_LEN("qcif"), p.qcifMpi);
        if (p.cifMpi) w->writeNumber(NAME_LEN("cif"), p.cifMpi);
        if (p.cif4Mpi) w->writeNumber(NAME_LEN("cif4"), p.cif4Mpi);
        if (p.cif16Mpi) w->writeNumber(NAME_LEN("cif16"), p.cif16Mpi);
        for (uint32_t i = 0; i < p.customCount && i < H263_MAX_CUSTOM; ++i) {
            char text[32];
            // snprintf returns the length it wanted to write. Three ten-digit numbers and two
            // commas need 32 characters, one more than fits beside the terminator, so the length
            // passed on is capped at 31 to stay inside text.
            int n = std::snprintf(text, sizeof(text), "%u,%u,%u", p.custom[i].width,
                                  p.custom[i].height, p.custom[i].mpi);
            w->writeText(NAME_LEN("custom"), text,
                         size_t(n) < sizeof(text) ? size_t(n) : sizeof(text) - 1);
        }
        if (p.maxBitRate / 100) w->writeNumber(NAME_LEN("maxBr"), p.maxBitRate / 100);
    }
};

// profile-level-id for H.264 (any profile code of the table) or H.265 ("00").
bool parseProfileLevelId(CodecParamsH264* p, const char* v, size_t vl, bool h265) {
    // The value is six hex digits: two for the profile, two for the constraint flags and two for
    // the level. "42e01f" gives the table index of "42", constraint 0xE0 and level 0x1F = 31.
    if (vl != 6) return false;
    // H264_PROFILE_COUNT serves as "no match", since valid indexes lie below it.
    uint32_t profile = H264_PROFILE_COUNT;
    if (h265) {
        if (v[0] == '0' && v[1] == '0') profile = 0;
    } else {
        for (uint32_t i = 0; i < H264_PROFILE_COUNT; ++i) {
            if (std::memcmp(v, kH264ProfileCodes[i], 2) == 0) profile = i;
        }
    }
    if (profile == H264_PROFILE_COUNT) return false;
    uint8_t constraint, levelIdc;
    // The high digits of both bytes are read first; lo then takes each low digit in turn and is
    // merged in by the shifts below.
    if (!vn_hex_digit_value(&constraint, v[2]) || !vn_hex_digit_value(&levelIdc, v[4]))
        return false;
    uint8_t lo;
    if (!vn_hex_digit_value(&lo, v[3])) return false;
    constraint = uint8_t(constraint << 4 | lo);
    if (!vn_hex_digit_value(&lo, v[5])) return false;
    levelIdc = uint8_t(levelIdc << 4 | lo);
    const H264Level* level = h264_level_for_idc(levelIdc);
    if (!level) return false;
    // Nothing can fail from here on, so p is changed completely or not at all. The level number
    // itself is not stored: its limits are, and MediaCodecH264::writeFmtp finds the level again
    // from them.
    p->profile = profile;
    p->constraint = constraint;
    p->maxMbps = level->maxMbps;
    p->maxFs = level->maxFs;
    p->maxDpb = level->maxDpb;
    p->maxBr = level->maxBr;
    p->maxCpb = level->maxCpb;
    return true;
}

bool parsePacketizationMode(uint32_t* out, const char* v, size_t vl) {
    // Exactly one digit from 0 to 2 passes; on failure *out keeps its value.
    if (vl != 1 || v[0] < '0' || v[0] > '2') return false;
    *out = uint32_t(v[0] - '0');
    return true;
}

// Shared reading of the H.264 family's numeric limits; true when the name was one of them.
bool parseH264Limit(CodecParamsH264* p, const char* n, size_t nl, const char* v, size_t vl) {
    // As in the H.261 parser, a known name returns true even when its number does not parse.
    // max-br comes in thousands while maxBr is kept in full, as in kH264Levels: 14000 is stored as
    // 14000000.
    if (nameIs(n, nl, "max-mbps")) return lenientU32(&p->maxMbps, v, vl), true;
    if (nameIs(n, nl, "max-fs")) return lenientU32(&p->maxFs, v, vl), true;
    if (nameIs(n, nl, "max-cpb")) return lenientU32(&p->maxCpb, v, vl), true;
    if (nameIs(n, nl, "max-dpb")) return lenientU32(&p->maxDpb, v, vl), true;
    if (nameIs(n, nl, "max-smbps")) return lenientU32(&p->maxSmbps, v, vl), true;
    if (nameIs(n, nl, "max-fps")) return lenientU32(&p->maxFps, v, vl), true;
    if (nameIs(n, nl, "max-br")) return lenientU32(&p->maxBr, v, vl, 1000), true;
    return false;
}

// Known names whose values are not stored. Matching them here makes the parser accept them and
// keeps them out of the log of unknown parameters. The second list counts for H.264 alone, so
// H.265 still reports those names as unknown.
bool isIgnoredH264Name(const char* n, size_t nl, bool h265) {
    static const char* const kCommon[] = {
        "redundant-pic-cap",        "sprop-parameter-sets", "parameter-add",
        "sprop-interleaving-depth", "sprop-deint-buf-req",  "dein-buf-cap",
        "sprop-init-buf-time",      "sprop-max-don-diff",   "max-rcmd-nalu-size"};
    static const char* const kH264Only[] = {"sif", "cif", "qcif", "bitrate"};
    for (const char* name : kCommon) {
        if (nameIs(n, nl, name)) return true;
    }
    if (!h265) {
        for (const char* name : kH264Only) {
            if (nameIs(n, nl, name)) return true;
        }
    }
    return false;
}

class MediaCodecH264 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsH264& p = c->params.h264;
        if (nameIs(n, nl, "profile-level-id")) return parseProfileLevelId(&p, v, vl, false);
        if (parseH264Limit(&p, n, nl, v, vl)) return true;
        if (nameIs(n, nl, "packetization-mode"))
            return parsePacketizationMode(&p.packetizationMode, v, vl);
        if (isIgnoredH264Name(n, nl, false)) return true;
        SdUtil::logText("Unknown H.264 parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const CodecParamsH264& p = c->params.h264;
        // Finds the highest level whose five limits are all met. The rows of kH264Levels do not
        // decrease in any limit, so the search can stop at the first row that fails. Level 30
        // limits with maxFs raised to 3600 still choose level 30, because level 31 also asks for
        // 108000 in maxMbps.
        const H264Level* chosen = &kH264Levels[0];
        for (uint32_t i = 1; i < H264_LEVEL_COUNT; ++i) {
            const H264Level& row = kH264Levels[i];
            if (p.maxMbps >= row.maxMbps && p.maxFs >= row.maxFs && p.maxDpb >= row.maxDpb &&
                p.maxBr >= row.maxBr && p.maxCpb >= row.maxCpb) {
                chosen = &row;
            } else {
                break;
            }
        }
        char text[16];
        const char* code = p.profile < H264_PROFILE_COUNT ? kH264ProfileCodes[p.profile] : "XX";
        int n = std::snprintf(text, sizeof(text), "%s%02x%02x", code, unsigned(p.constraint),
                              unsigned(chosen->levelIdc));
        w->writeText(NAME_LEN("profile-level-id"), text, size_t(n));
        // What exceeds the chosen level is written as a separate limit; in the example above that
        // is max-fs=3600. A limit equal to the level's is already implied by profile-level-id.
        // maxBr is divided by 1000 to undo the scaling done when it was read.
        if (p.maxMbps > chosen->maxMbps) w->writeNumber(NAME_LEN("max-mbps"), p.maxMbps);
        if (p.maxFs > chosen->maxFs) w->writeNumber(NAME_LEN("max-fs"), p.maxFs);
        if (p.maxCpb > chosen->maxCpb) w->writeNumber(NAME_LEN("max-cpb"), p.maxCpb);
        if (p.maxDpb > chosen->maxDpb) w->writeNumber(NAME_LEN("max-dpb"), p.maxDpb);
        if (p.maxBr > chosen->maxBr) w->writeNumber(NAME_LEN("max-br"), p.maxBr / 1000);
        // The level table has no value for these two, so 0 means "not given" and anything else is
        // written.
        if (p.maxSmbps) w->writeNumber(NAME_LEN("max-smbps"), p.maxSmbps);
        if (p.maxFps) w->writeNumber(NAME_LEN("max-fps"), p.maxFps);
        if (p.packetizationMode)
            w->writeNumber(NAME_LEN("packetization-mode"), p.packetizationMode);
    }
    // Level and limits are left out on purpose of matching: two entries that differ in max-fs
    // alone are still equal, while another profile or packetization mode makes them different.
    bool equalParameters(const MediaCodec* a, const MediaCodec* b) const override {
        return a->params.h264.profile == b->params.h264.profile &&
               a->params.h264.packetizationMode == b->params.h264.packetizationMode;
    }
};

// Uses params.h264 but works with packetizationMode alone, which starts at 1. Other parameter
// names are accepted without being stored or logged, and writeFmtp sends fixed values that do not
// depend on the codec.
class MediaCodecH264UC : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override {
        resetParams(c);
        c->params.h264.packetizationMode = 1;
    }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        if (nameIs(n, nl, "packetization-mode")) {
            return parsePacketizationMode(&c->params.h264.packetizationMode, v, vl);
        }
        return true;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec*) const override {
        w->writeNumber(NAME_LEN("packetization-mode"), 1);
        w->writeText(NAME_LEN("mst-mode"), NAME_LEN("NI-TC"));
    }
    bool equalParameters(const MediaCodec* a, const MediaCodec* b) const override {
        return a->params.h264.packetizationMode == b->params.h264.packetizationMode;
    }
};

// Keeps its parameters in params.h264 and shares the H.264 helpers; the true passed to them
// selects the "00" profile code and the shorter list of ignored names. Entries match on the
// packetization mode alone.
class MediaCodecH265 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        CodecParamsH264& p = c->params.h264;
        if (nameIs(n, nl, "profile-level-id")) return parseProfileLevelId(&p, v, vl, true);
        if (parseH264Limit(&p, n, nl, v, vl)) return true;
        if (nameIs(n, nl, "packetization-mode"))
            return parsePacketizationMode(&p.packetizationMode, v, vl);
        if (isIgnoredH264Name(n, nl, true)) return true;
        SdUtil::logText("Unknown H.265 parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec*) const override {
        // A fixed text that does not depend on the codec's parameters. The value holds further
        // name=value pairs after the 0, so the ParameterWriter receives all of it in a single
        // call.
        w->writeText(NAME_LEN("profile-space"),
                     NAME_LEN("0;profile-id=1;level-id=93;max-fps=3000;"));
    }
    bool equalParameters(const MediaCodec* a, const MediaCodec* b) const override {
        return a->params.h264.packetizationMode == b->params.h264.packetizationMode;
    }
};

class MediaCodecBw : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec* c) const override { resetParams(c); }
    bool parseFmtpParameter(MediaCodec* c, const char* n, size_t nl, const char* v,
                            size_t vl) const override {
        if (nameIs(n, nl, "mtu")) {
            // Any value other than "enabled" switches the setting off; the parameter is accepted
            // either way.
            c->params.bw.mtu = valueIs(v, vl, "enabled") ? 1 : 0;
            return true;
        }
        SdUtil::logText("Unknown Bandwidth estimation FMTP parameter '%*.*s'\n", n, nl);
        return false;
    }
    void writeFmtp(MediaCodec::ParameterWriter* w, const MediaCodec* c) const override {
        const char* v = c->params.bw.mtu ? "enabled" : "disabled";
        w->writeText(NAME_LEN("mtu"), v, std::strlen(v));
    }
    void negotiate(MediaCodec* local, const MediaCodec* remote) const override {
        // The setting survives just when both sides have it, and the result is normalised to 0 or
        // 1.
        local->params.bw.mtu = (local->params.bw.mtu && remote->params.bw.mtu) ? 1 : 0;
    }
};

}  // namespace

// The position in this table is the profile number kept in CodecParamsH264, so the H264_PROFILE_
// constants must follow this order. After a reset the profile is 0, the first code here.
const char* const kH264ProfileCodes[H264_PROFILE_COUNT] = {"2C", "42", "4D", "58",
                                                           "64", "6E", "7A", "F4"};

// Rows must stay in ascending order with no limit falling from one row to the next, because
// MediaCodecH264::writeFmtp stops at the first row that is not met. Neighbours may share values:
// levels 40 and 41 have the same frame limits and differ in the last two columns, bitrate and
// buffer size.
const H264Level kH264Levels[H264_LEVEL_COUNT] = {
    {10, 1485, 99, 396, 64000, 175},
    {11, 3000, 396, 900, 192000, 500},
    {12, 6000, 396, 2376, 384000, 1000},
    {13, 11880, 396, 2376, 768000, 2000},
    {20, 11880, 396, 2376, 2000000, 2000},
    {21, 19800, 792, 4752, 4000000, 4000},
    {22, 20250, 1620, 8100, 4000000, 4000},
    {30, 40500, 1620, 8100, 10000000, 10000},
    {31, 108000, 3600, 18000, 14000000, 14000},
    {32, 216000, 5120, 20480, 20000000, 20000},
    {40, 245760, 8192, 32768, 20000000, 25000},
    {41, 245760, 8192, 32768, 50000000, 62500},
    {42, 522240, 8704, 34816, 50000000, 62500},
    {50, 589824, 22080, 110400, 135000000, 135000},
    {51, 983040, 36864, 184320, 240000000, 240000},
    {52, 2073600, 36864, 184320, 240000000, 240000},
};

// Looks for an exact level number, with no rounding to a neighbour. Null for a level outside the
// table makes parseProfileLevelId refuse the value.
const H264Level* h264_level_for_idc(uint32_t levelIdc) {
    for (const H264Level& level : kH264Levels) {
        if (level.levelIdc == levelIdc) return &level;
    }
    return nullptr;
}

const MediaCodecKindInfo* media_codec_kind_info(uint32_t kind) {
    return kind < CODEC_KIND_COUNT ? &kKinds[kind] : nullptr;
}
// telephone-event and CN count as audio too. CODEC_UNKNOWN and CODEC_X_BW are neither audio nor
// video, so a false here does not imply that the kind is video.
bool media_codec_kind_is_audio(uint32_t kind) {
    return kind < CODEC_KIND_COUNT && kKinds[kind].media == CODEC_MEDIA_AUDIO;
}
bool media_codec_kind_is_video(uint32_t kind) {
    return kind < CODEC_KIND_COUNT && kKinds[kind].media == CODEC_MEDIA_VIDEO;
}

// Base rule for strategies that do not override it, such as Speex and Opus: no parameter keeps two
// codecs from matching.
bool MediaCodecInternal::equalParameters(const MediaCodec*, const MediaCodec*) const {
    return true;
}
// By default the local parameters stay as they are; G.729 and X-BW override this.
void MediaCodecInternal::negotiate(MediaCodec*, const MediaCodec*) const {}

// The strategy objects are shared by all codecs of their kind and hold no state; what they read or
// change lives in the MediaCodec passed to them. They are static, so callers must not delete them.
// Null means the kind has no fmtp parameters here, as with PCMU or VP8, and callers have to check
// for it.
MediaCodecInternal* MediaCodec::strategyForKind(uint32_t kind) {
    static MediaCodecG729 g729;
    static MediaCodecG7221 g7221;
    static MediaCodecAac aac;
    static MediaCodecSpeex speex;
    static MediaCodecIsac isac;
    static MediaCodecOpus opus;
    static MediaCodecDtmf dtmf;
    static MediaCodecH261 h261;
    static MediaCodecH263 h263;
    static MediaCodecH264 h264;
    static MediaCodecH264UC h264uc;
    static MediaCodecH265 h265;
    static MediaCodecBw bw;
    switch (kind) {
        case CODEC_G729:
            return &g729;
        case CODEC_G7221:
            return &g7221;
        case CODEC_MP4A_LATM:
        case CODEC_MPEG4_GENERIC:
            return &aac;
        case CODEC_SPEEX:
            return &speex;
        case CODEC_ISAC:
            return &isac;
        case CODEC_OPUS:
            return &opus;
        case CODEC_TELEPHONE_EVENT:
            return &dtmf;
        case CODEC_H261:
            return &h261;
        case CODEC_H263:
        case CODEC_H263_1998:
        case CODEC_H263_2000:
            return &h263;
        case CODEC_H264:
            return &h264;
        case CODEC_X_H264UC:
            return &h264uc;
        case CODEC_H265:
            return &h265;
        case CODEC_X_BW:
            return &bw;
        default:
            return nullptr;
    }
}

// Returns null when memory runs out, instead of throwing. The caller owns the result and gives it
// back through destroy.
MediaCodec* MediaCodec::create(uint8_t payloadType) {
    auto* codec = new (std::nothrow) MediaCodec;
    if (!codec) return nullptr;
    // Clears the whole object, so the canary and the payload type must be set afterwards. It also
    // means that MediaCodec has to stay a plain type that may be filled with zero bytes.
    std::memset(codec, 0, sizeof(*codec));
    codec->m_canary = SdUtil::kCanaryAlive;
    setPayloadType(codec, payloadType);
    return codec;
}

void MediaCodec::destroy(MediaCodec* codec) {
    if (!codec) return;
    // Catches a pointer that is not a live codec, in builds where assert is active. kCanaryAlive,
    // which create and clone store, has to equal this number.
    assert(codec->m_canary == 0XBEEF);
    codec->m_canary = SdUtil::kCanaryDead;
    delete codec;
}

// Copies the bytes of the whole object, parameters included, into a new one that the caller owns.
// Null means out of memory; the source itself must not be null.
MediaCodec* MediaCodec::clone(const MediaCodec* codec) {
    assert(codec->m_canary == 0xBEEF);
    auto* copy = new (std::nothrow) MediaCodec;
    if (!copy) return nullptr;
    std::memcpy(copy, codec, sizeof(*copy));
    // The copied link would point into the source's list, so the copy starts out unlinked.
    copy->next = nullptr;
    copy->m_canary = SdUtil::kCanaryAlive;
    return copy;
}

void MediaCodec::setPayloadType(MediaCodec* codec, uint8_t payloadType) {
    codec->payloadType = payloadType;
    for (const MediaCodecKindInfo& row : kKinds) {
        // The sign is tested first because -1 cast to uint8_t is 255 and would match that payload
        // type. As an example, 18 selects G729 with its defaults.
        if (row.staticPayloadType >= 0 && uint8_t(row.staticPayloadType) == payloadType) {
            setType(codec, row.kind);
            return;
        }
    }
    // A number without a static meaning, such as 96, leaves the kind open until setTypeByName is
    // called. Clock rate and channels are not touched here.
    codec->kind = CODEC_UNKNOWN;
}

// Overwrites clock rate and channels and has the strategy reset the parameters, so values received
// from a peer must be applied after this call or they are lost.
void MediaCodec::setType(MediaCodec* codec, uint32_t kind) {
    codec->kind = kind;
    // Row 0 holds -1 for both numbers, which would turn into 4294967295 as unsigned, so
    // CODEC_UNKNOWN is kept out.
    if (kind >= 1 && kind < CODEC_KIND_COUNT) {
        codec->clockRate = uint32_t(kKinds[kind].defaultClockRate);
        codec->channels = uint32_t(kKinds[kind].defaultChannels);
    }
    if (MediaCodecInternal* strategy = strategyForKind(kind)) strategy->setDefaults(codec);
}

// Returns true for unknown names as well, so a caller has to look at codec->kind to learn whether
// the name was found.
bool MediaCodec::setTypeByName(MediaCodec* codec, const char* name, size_t length) {
    for (const MediaCodecKindInfo& row : kKinds) {
        if (SdUtil::equalNoCase(name, length, row.encodingName)) {
            setType(codec, row.kind);
            return true;
        }
    }
    codec->kind = CODEC_UNKNOWN;
    return true;
}

const char* MediaCodec::getName(const MediaCodec* codec) {
    return codec->kind < CODEC_KIND_COUNT ? kKinds[codec->kind].encodingName : "unknown";
}

// Gives the engine's name for the codec, which for some kinds depends on the clock rate or
// parameters as well. It needs a buffer of at least 8 characters and returns false, without
// writing, when the combination has no engine name.
bool MediaCodec::getInternalName(const MediaCodec* codec, char* buffer, size_t size) {
    if (size < 8 || codec->kind >= CODEC_KIND_COUNT) return false;
    const char* name = kKinds[codec->kind].engineName;
    switch (codec->kind) {
        case CODEC_G7221:
            // The table's name fits the default rate alone, so the kinds with several rates choose
            // again here. Speex at 16000 gives "speex_wb", while a rate that is not listed gives
            // null and makes the call fail.
            name = codec->clockRate == 16000   ? "g7221"
                   : codec->clockRate == 32000 ? "g7221c"
                                               : nullptr;
            break;
        case CODEC_MP4A_LATM:
            // The object type picks the AAC variant. setDefaults leaves it at 0, so a LATM codec
            // has no engine name until an "object" parameter has been read.
            switch (codec->params.aac.object) {
                case 2:
                    name = "aac_lc";
                    break;
                case 23:
                    name = "aac_ld";
                    break;
                case 39:
                    name = "aac_eld";
                    break;
                default:
                    name = nullptr;
                    break;
            }
            break;
        case CODEC_SPEEX:
            name = codec->clockRate == 8000    ? "speex_nb"
                   : codec->clockRate == 16000 ? "speex_wb"
                   : codec->clockRate == 32000 ? "speex_uwb"
                                               : nullptr;
            break;
        case CODEC_ISAC:
            name = codec->clockRate == 16000   ? "isac_wb"
                   : codec->clockRate == 32000 ? "isac_swb"
                                               : nullptr;
            break;
        case CODEC_H264:
            name = codec->params.h264.profile == H264_PROFILE_HIGH ? "h264hp" : "h264";
            break;
        default:
            break;
    }
    if (!name) return false;
    SdUtil::copyText(buffer, size, name, std::strlen(name));
    return true;
}

// False covers both a kind without a strategy and a parameter the strategy refused; the result
// does not tell the two apart.
bool MediaCodec::parseFmtpParameter(MediaCodec* codec, const char* name, size_t nameLength,
                                    const char* value, size_t valueLength) {
    MediaCodecInternal* strategy = strategyForKind(codec->kind);
    if (!strategy) return false;
    return strategy->parseFmtpParameter(codec, name, nameLength, value, valueLength);
}

// A kind without a strategy makes no call on the writer, which is how JingleCodecWriter can end
// such a codec as an empty element.
void MediaCodec::writeFmtp(const MediaCodec* codec, ParameterWriter* writer) {
    if (MediaCodecInternal* strategy = strategyForKind(codec->kind))
        strategy->writeFmtp(writer, codec);
}

#undef NAME_LEN
