// One RTP payload type of a media description and its format parameters.
//
// Owner: a MediaCodec belongs to the MediaDescription whose list it is in
// (MediaDescription::addCodec hands it over); a free-standing codec belongs to
// whoever called create/clone and is released with destroy.
// Threads: no locks; a codec is used by one thread at a time. The per-kind
// strategies (MediaCodecInternal) are stateless singletons, safe from any thread.
//
// Parsers never stop on bad input: a refused parameter prints one line on
// standard output and answers false; the caller decides what to do.
#pragma once

#include <cstddef>
#include <cstdint>

// Index into the codec kind table (kinds 0..29).
enum MediaCodecKind : uint32_t {
    CODEC_UNKNOWN = 0,
    CODEC_PCMU = 1,
    CODEC_PCMA = 2,
    CODEC_G722 = 3,
    CODEC_G723 = 4,
    CODEC_G7231 = 5,
    CODEC_G728 = 6,
    CODEC_G729 = 7,
    CODEC_G7221 = 8,
    CODEC_MP4A_LATM = 9,
    CODEC_MPEG4_GENERIC = 10,
    CODEC_SPEEX = 11,
    CODEC_ISAC = 12,
    CODEC_OPUS = 13,
    CODEC_TELEPHONE_EVENT = 14,
    CODEC_CN = 15,
    CODEC_H261 = 16,
    CODEC_H263 = 17,
    CODEC_H263_1998 = 18,
    CODEC_H263_2000 = 19,
    CODEC_H264 = 20,
    CODEC_X_H264UC = 21,
    CODEC_X_ULPFECUC = 22,
    CODEC_H265 = 23,
    CODEC_VP8 = 24,
    CODEC_VP9 = 25,
    CODEC_X_RTVC1 = 26,
    CODEC_X_IO = 27,
    CODEC_GOOGLE_DATA = 28,
    CODEC_X_BW = 29,
    CODEC_KIND_COUNT = 30,
};

// Media a codec kind belongs to (the is-audio / is-video column).
enum MediaCodecMedia : uint32_t {
    CODEC_MEDIA_NONE = 0,
    CODEC_MEDIA_AUDIO = 1,
    CODEC_MEDIA_VIDEO = 2
};

// One row of the fixed codec kind table.
struct MediaCodecKindInfo {
    MediaCodecKind kind;
    const char* encodingName;  // Jingle payload-type name, SDP rtpmap name
    MediaCodecMedia media;
    int staticPayloadType;   // -1: none
    int defaultClockRate;    // -1: unchanged
    int defaultChannels;     // -1: unchanged
    const char* engineName;  // null: none (parameter-dependent names: see getInternalName)
};

// Row of the table for a kind; null for a kind outside 0..29.
const MediaCodecKindInfo* media_codec_kind_info(uint32_t kind);
bool media_codec_kind_is_audio(uint32_t kind);
bool media_codec_kind_is_video(uint32_t kind);

// RTCP feedback flag set (per codec).
enum RtcpFeedbackFlags : uint32_t {
    RTCP_FB_NACK_PLI = 0x01,
    RTCP_FB_CCM_FIR = 0x02,
    RTCP_FB_CCM_TMMBR = 0x04,
    RTCP_FB_NACK = 0x08,
    RTCP_FB_XMSG_DSH = 0x10,
    RTCP_FB_XMSG_SRC = 0x20,
    RTCP_FB_XMSG_XPLI = 0x40,
    RTCP_FB_GOOG_REMB = 0x80,
};

// H.264 profile code table (first two characters of profile-level-id).
constexpr uint32_t H264_PROFILE_COUNT = 8;
extern const char* const
    kH264ProfileCodes[H264_PROFILE_COUNT];  // "2C","42","4D","58","64","6E","7A","F4"
constexpr uint32_t H264_PROFILE_HIGH = 4;

// One row of the H.264 level table (ITU-T H.264 Table A-1; max-br in bit/s).
struct H264Level {
    uint32_t levelIdc;
    uint32_t maxMbps;
    uint32_t maxFs;
    uint32_t maxDpb;
    uint32_t maxBr;
    uint32_t maxCpb;
};
constexpr uint32_t H264_LEVEL_COUNT = 16;
extern const H264Level kH264Levels[H264_LEVEL_COUNT];
const H264Level* h264_level_for_idc(uint32_t levelIdc);  // null when no row

struct XCapsEntry {
    uint32_t id;
    uint32_t width;
    uint32_t height;
    float frameRate;
};
constexpr uint32_t MEDIA_CODEC_MAX_XCAPS = 10;

// Per-kind parameter records (all unsigned 32-bit unless said).
struct CodecParamsG729 {
    uint8_t annexb;
};
struct CodecParamsG7221 {
    uint32_t bitrate;
};
enum : uint32_t { AAC_MODE_NONE = 0, AAC_MODE_HBR = 4 };
struct CodecParamsAac {
    uint32_t profileLevelId;
    uint32_t bitrate;
    uint8_t config[12];
    uint32_t configLength;
    uint32_t ptime;
    uint8_t cpresent;
    uint32_t object;
    uint32_t streamtype;
    uint32_t mode;
    uint32_t sizeLength;
    uint32_t indexLength;
    uint32_t indexDeltaLength;
    uint32_t constantDuration;
};
struct CodecParamsSpeex {
    uint32_t vbr;  // 0 off, 1 on, 2 vad
    uint8_t cng;
};
struct CodecParamsIsac {
    uint32_t ibitrate;
    uint32_t maxbitrate;
};
struct CodecParamsOpus {
    uint8_t parametersReceived;
    uint32_t maxplaybackrate;
    uint32_t spropMaxcapturerate;
    uint32_t maxptime;
    uint32_t ptime;
    uint32_t minptime;
    uint32_t maxaveragebitrate;
    uint8_t stereo;
    uint8_t spropStereo;
    uint8_t cbr;
    uint8_t useinbandfec;
    uint8_t usedtx;
};
struct CodecParamsDtmf {
    uint16_t events;  // bit n = event n
    uint8_t eventsGiven;
};
struct CodecParamsH261 {
    uint8_t qcifMpi;
    uint8_t cifMpi;
    uint32_t maxBitRate;  // bit/s
};
struct H263CustomFormat {
    uint32_t width;
    uint32_t height;
    uint32_t mpi;
};
constexpr uint32_t H263_MAX_CUSTOM = 10;
struct CodecParamsH263 {
    uint8_t sqcifMpi;
    uint8_t qcifMpi;
    uint8_t cifMpi;
    uint8_t cif4Mpi;
    uint8_t cif16Mpi;
    uint32_t maxBitRate;  // bit/s
    H263CustomFormat custom[H263_MAX_CUSTOM];
    uint32_t customCount;
};
// Shared by H264, X-H264UC and H265.
struct CodecParamsH264 {
    uint32_t profile;  // index into kH264ProfileCodes
    uint8_t constraint;
    uint32_t maxMbps;
    uint32_t maxFs;
    uint32_t maxCpb;
    uint32_t maxDpb;
    uint32_t maxBr;  // bit/s
    uint32_t maxSmbps;
    uint32_t packetizationMode;
    uint32_t maxFps;
};
struct CodecParamsBw {
    uint8_t mtu;
};

union MediaCodecParameters {
    CodecParamsG729 g729;
    CodecParamsG7221 g7221;
    CodecParamsAac aac;
    CodecParamsSpeex speex;
    CodecParamsIsac isac;
    CodecParamsOpus opus;
    CodecParamsDtmf dtmf;
    CodecParamsH261 h261;
    CodecParamsH263 h263;
    CodecParamsH264 h264;
    CodecParamsBw bw;
};

class MediaCodecInternal;

struct MediaCodec {
    // Receives the parameters a strategy writes (Jingle and SDP codec writers).
    class ParameterWriter {
    public:
        virtual ~ParameterWriter() = default;
        virtual void writeValue(const char* text, size_t length) = 0;
        virtual void writeNumber(const char* name, size_t nameLength, uint32_t value) = 0;
        virtual void writeText(const char* name, size_t nameLength, const char* text,
                               size_t textLength) = 0;
    };

    uint8_t payloadType;
    uint32_t clockRate;
    uint32_t channels;  // written only when above 1
    uint32_t feedbackFlags;
    uint32_t xCapsCount;
    XCapsEntry xCaps[MEDIA_CODEC_MAX_XCAPS];
    MediaCodecParameters params;
    MediaCodec* next;   // owned by the media description's list
    uint32_t kind;      // MediaCodecKind
    uint32_t m_canary;  // 0xBEEF alive, 0xDEAD destroyed

    // Null when memory runs out.
    static MediaCodec* create(uint8_t payloadType);
    static void destroy(MediaCodec* codec);  // null allowed
    static MediaCodec* clone(const MediaCodec* codec);

    static void setPayloadType(MediaCodec* codec, uint8_t payloadType);
    static void setType(MediaCodec* codec, uint32_t kind);
    // Case-insensitive; an unknown name gives kind 0 and still answers true.
    static bool setTypeByName(MediaCodec* codec, const char* name, size_t length);
    static const char* getName(const MediaCodec* codec);
    static bool getInternalName(const MediaCodec* codec, char* buffer, size_t size);

    static bool parseFmtpParameter(MediaCodec* codec, const char* name, size_t nameLength,
                                   const char* value, size_t valueLength);
    static void writeFmtp(const MediaCodec* codec, ParameterWriter* writer);
    static MediaCodecInternal* strategyForKind(uint32_t kind);
};

// Per-kind FMTP strategy (stateless singleton per class).
class MediaCodecInternal {
public:
    virtual ~MediaCodecInternal() = default;
    virtual void setDefaults(MediaCodec* codec) const = 0;
    virtual bool parseFmtpParameter(MediaCodec* codec, const char* name, size_t nameLength,
                                    const char* value, size_t valueLength) const = 0;
    virtual void writeFmtp(MediaCodec::ParameterWriter* writer, const MediaCodec* codec) const = 0;
    virtual bool equalParameters(const MediaCodec* codec, const MediaCodec* other) const;
    virtual void negotiate(MediaCodec* local, const MediaCodec* remote) const;
};
