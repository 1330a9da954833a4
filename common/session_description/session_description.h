// Session and media descriptions: the in-memory model of one SDP offer or
// answer, shared by the Jingle reader/writer and the SDP writer/parser.
// A session holds at most 64 media sections (SESSION_MAX_MEDIA) and a media
// at most 64 codecs; codec parameters live in media_codec.h, the Jingle
// description reader and writer (XML-safe text only) in
// jingle_description.h, the SDP writer and parser in sdp.h.
//
// Owner: a SessionDescription owns its MediaDescriptions, a MediaDescription
// owns its MediaCodecs; add* hands ownership to the list; destroy and clone are
// the only ways to release or duplicate. Whoever holds the session description
// destroys it.
// Threads: no locks. A description is built and read by one thread at a time
// and handed between threads only by transferring ownership.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/session_description/media_codec.h"
#include "platform/ip_address/ip_address.h"

enum MediaType : uint32_t {
    MEDIA_TYPE_NONE = 0,
    MEDIA_TYPE_AUDIO = 1,
    MEDIA_TYPE_VIDEO = 2,
    MEDIA_TYPE_SLIDES = 3,
    MEDIA_TYPE_TEXT = 4,
    MEDIA_TYPE_APPLICATION = 5,
    MEDIA_TYPE_MESSAGE = 6,
    MEDIA_TYPE_APPLICATION_SHARING = 7,
    MEDIA_TYPE_X_MS_MESSAGE = 8,
};
const char* media_type_token(uint32_t type);  // null for 0 and unknown values

enum MediaProtocolKind : uint32_t {
    MEDIA_KIND_OTHER = 0,
    MEDIA_KIND_RTP = 1,
    MEDIA_KIND_BFCP = 2,
    MEDIA_KIND_MESSAGE_SESSION = 3,
    MEDIA_KIND_APPLICATION_SHARING = 4,
    MEDIA_KIND_DATA_CHANNEL = 5,
};

enum DtlsSetupRole : uint32_t {
    SETUP_UNSET = 0,
    SETUP_ACTIVE = 1,
    SETUP_PASSIVE = 2,
    SETUP_ACTPASS = 3,
    SETUP_HOLDCONN = 4,
};
const char* dtls_setup_role_name(uint32_t role);  // null for unset/unknown

enum FingerprintHash : uint32_t { FINGERPRINT_NONE = 0, FINGERPRINT_SHA256 = 1 };
constexpr size_t FINGERPRINT_DIGEST_SIZE = 32;

enum EncryptionPolicy : uint32_t {
    ENCRYPTION_UNSET = 0,
    ENCRYPTION_OPTIONAL = 1,
    ENCRYPTION_REQUIRED = 2,
    ENCRYPTION_REJECTED = 3,
};
enum MediaCreator : uint32_t { CREATOR_UNSET = 0, CREATOR_INITIATOR = 1, CREATOR_RESPONDER = 2 };
enum MediaConnection : uint32_t {
    CONNECTION_UNSET = 0,
    CONNECTION_NEW = 1,
    CONNECTION_EXISTING = 2
};

enum ContentFlags : uint32_t {
    CONTENT_SLIDES = 0x01,
    CONTENT_SPEAKER = 0x02,
    CONTENT_SL = 0x04,
    CONTENT_MAIN = 0x08,
    CONTENT_ALT = 0x10,
};

enum CandidateType : uint32_t {
    CANDIDATE_HOST = 0,
    CANDIDATE_SRFLX = 1,
    CANDIDATE_PRFLX = 2,
    CANDIDATE_RELAY = 3,
};
enum CandidateTransport : uint32_t {
    CANDIDATE_UDP = 0,
    CANDIDATE_TCP = 1,
    CANDIDATE_TCP_PASS = 2,
    CANDIDATE_TCP_ACT = 3,
};

struct IceCandidate {
    char foundation[33];
    uint32_t priority;
    uint32_t type;       // CandidateType
    uint32_t transport;  // CandidateTransport
    IpAddress address;
    uint16_t port;
    IpAddress relatedAddress;
    uint16_t relatedPort;  // 0 = no related address
    uint32_t generation;
    uint8_t generationPresent;
    uint32_t maxBandwidth;  // 0 = absent
};
constexpr uint32_t MEDIA_MAX_CANDIDATES = 16;
// What a received description may make us hold: a peer's offer has no use for
// more, and each section and codec costs memory and time in every later walk.
constexpr uint32_t SESSION_MAX_MEDIA = 64;
constexpr uint32_t MEDIA_MAX_CODECS = 64;

struct RemoteCandidate {
    IpAddress address;
    uint16_t port;  // 0 = absent
};

enum CryptoSuite : uint32_t {
    CRYPTO_SUITE_NONE = 0,
    CRYPTO_AES_CM_128_HMAC_SHA1_80 = 1,
    CRYPTO_AES_CM_128_HMAC_SHA1_32 = 2,
    CRYPTO_F8_128_HMAC_SHA1_80 = 3,
};
const char* crypto_suite_name(uint32_t suite);  // wire name; null for 0/unknown
constexpr size_t CRYPTO_KEY_SALT_SIZE = 30;

// One SDES SRTP key (RFC 4568). Key material is never written into any
// diagnostic text.
struct CryptoAttribute {
    uint32_t tag;
    uint32_t suite;  // CryptoSuite
    uint8_t keySalt[CRYPTO_KEY_SALT_SIZE];
    uint8_t lifetime;  // power of two; default 48
    uint8_t mkiLength;
    uint32_t mkiValue;
    uint8_t unencryptedSrtp;
    uint8_t unencryptedSrtcp;
    uint8_t unauthenticatedSrtp;

    static void init(CryptoAttribute* attribute);
    static bool equals(const CryptoAttribute* a, const CryptoAttribute* b);
    // Diagnostic text (suite name only; never any key byte). Returns the count stored.
    static size_t format(char* buffer, size_t size, uint32_t suite, const uint8_t* key,
                         bool withSuite);
    static size_t format(char* buffer, size_t size, const CryptoAttribute* attribute,
                         bool withSuite);
};
constexpr uint32_t MEDIA_MAX_CRYPTO = 4;

enum CryptoScaleDirection : uint32_t {
    CRYPTOSCALE_NONE = 0,
    CRYPTOSCALE_CLIENT = 1,
    CRYPTOSCALE_SERVER = 2
};

struct SsrcEntry {
    uint32_t ssrc;
    char cname[33];
    char msid[65];
    char msidTrack[65];
    char label[65];
};
constexpr uint32_t MEDIA_MAX_SSRC = 4;

enum HeaderExtensionType : uint32_t {
    HDREXT_UNSET = 0,
    HDREXT_AUDIO_LEVEL = 1,
    HDREXT_MULTIPLEX_ID = 2,
    HDREXT_ABS_SEND_TIME = 3,
};
const char* header_extension_uri(uint32_t type);  // null for unset/unknown

struct HeaderExtension {
    uint32_t id;
    uint8_t directionPresent;
    uint8_t send;
    uint8_t receive;
    uint32_t type;  // HeaderExtensionType
};
constexpr uint32_t MEDIA_MAX_HEADER_EXTENSIONS = 4;

struct RtpBlock {
    uint8_t secure;
    uint8_t feedback;
    uint8_t rtcpReducedSize;
    uint8_t send;
    uint8_t receive;
    uint32_t bandwidth;  // bit/s
    uint16_t rtcpPort;
    uint8_t rtcpMux;
    uint32_t contentFlags;
    CryptoAttribute crypto[MEDIA_MAX_CRYPTO];
    uint8_t cryptoCount;
    uint32_t cryptoScaleDirection;
    CryptoAttribute cryptoScale;
    SsrcEntry ssrc[MEDIA_MAX_SSRC];
    uint8_t ssrcCount;
    uint32_t encryptionPolicy;
    HeaderExtension headerExtensions[MEDIA_MAX_HEADER_EXTENSIONS];
    uint8_t headerExtensionCount;
    uint8_t fingerprint[FINGERPRINT_DIGEST_SIZE];
    uint32_t fingerprintHash;
    uint32_t setupRole;
    uint32_t ssrcRangeFirst;
    uint32_t ssrcRangeLast;
    uint8_t sourceStreamIdPresent;
    uint32_t sourceStreamId;
    char sourceId[32];
    uint32_t musicOnHoldMode;  // 0 none, 1 umoh, 2 mmoh
};

enum BfcpFloorControl : uint32_t {
    FLOORCTRL_C_ONLY = 0x01,
    FLOORCTRL_S_ONLY = 0x02,
    FLOORCTRL_C_S = 0x04
};
struct BfcpBlock {
    uint8_t tls;
    uint8_t tcp;
    uint32_t setupRole;
    uint32_t connection;
    uint32_t floorControl;
    uint32_t conferenceId;
    uint16_t userId;
    uint16_t floorId;
    uint16_t mediaStream;
};

enum AcceptTypes : uint32_t {
    ACCEPT_TEXT_PLAIN = 0x01,
    ACCEPT_MULTIPART_ALTERNATIVE = 0x02,
    ACCEPT_IMAGE_GIF = 0x04,
    ACCEPT_TEXT_RTF = 0x08,
    ACCEPT_TEXT_HTML = 0x10,
};
struct MessageSessionBlock {
    uint32_t acceptTypes;
};

struct ApplicationSharingBlock {
    char sessionId[16];
    uint32_t setupRole;
    uint32_t connection;
    uint32_t role;       // 0 unset, 1 sharer, 2 viewer
    uint32_t mediaType;  // 0 unset, 1 rdp
    uint8_t secure;
    CryptoAttribute crypto[MEDIA_MAX_CRYPTO];
    uint8_t cryptoCount;
    uint32_t cryptoScaleDirection;
    CryptoAttribute cryptoScale;
    uint32_t encryptionPolicy;
};

struct SctpMapEntry {
    uint32_t port;
    char protocol[32];
    uint32_t streams;
};
constexpr uint32_t MEDIA_MAX_SCTPMAP = 4;
struct SctpBlock {
    uint32_t setupRole;
    uint8_t fingerprint[FINGERPRINT_DIGEST_SIZE];
    uint32_t fingerprintHash;
    SctpMapEntry map[MEDIA_MAX_SCTPMAP];
    uint8_t mapCount;
};

struct OtherBlock {
    char text[64];
    uint32_t length;
};

union MediaProtocolBlock {
    RtpBlock rtp;
    BfcpBlock bfcp;
    MessageSessionBlock message;
    ApplicationSharingBlock appSharing;
    SctpBlock sctp;
    OtherBlock other;
};

struct MediaDescription;

class MediaDescriptionVisitor {
public:
    virtual ~MediaDescriptionVisitor() = default;
    virtual void visit(const MediaDescription* media) = 0;
};
class ModifyingMediaDescriptionVisitor {
public:
    virtual ~ModifyingMediaDescriptionVisitor() = default;
    virtual void visit(MediaDescription* media) = 0;
};
class MediaCodecVisitor {
public:
    virtual ~MediaCodecVisitor() = default;
    virtual void visit(const MediaCodec* codec) = 0;
};
class ModifyingMediaCodecVisitor {
public:
    virtual ~ModifyingMediaCodecVisitor() = default;
    // True: the codec is to be removed.
    virtual bool visit(MediaCodec* codec) = 0;
};

struct MediaDescription {
    uint32_t mediaType;     // MediaType
    uint32_t protocolKind;  // MediaProtocolKind; set only through setMediaKind
    IpAddress address;
    uint16_t port;  // 0 = rejected / disabled line
    char label[32];
    char mid[32];
    uint32_t creator;
    char iceUfrag[256];
    char icePwd[256];
    RemoteCandidate remoteCandidates[2];
    IceCandidate rtpCandidates[MEDIA_MAX_CANDIDATES];
    uint32_t rtpCandidateCount;
    IceCandidate rtcpCandidates[MEDIA_MAX_CANDIDATES];
    uint32_t rtcpCandidateCount;
    MediaProtocolBlock block;
    MediaDescription* next;  // owned by the session description
    MediaCodec* codecs;      // owned list
    MediaCodec* codecTail;   // last of codecs (appends in constant time)
    uint32_t codecCount;
    uint32_t m_canary;

    static MediaDescription* create();
    static void destroy(MediaDescription* media);  // null allowed
    static void setMediaKind(MediaDescription* media, uint32_t kind);
    static MediaDescription* clone(const MediaDescription* media, bool firstCodecOnly);
    // Appends; false (ownership stays with the caller) once the media holds
    // MEDIA_MAX_CODECS codecs.
    static bool addCodec(MediaDescription* media, MediaCodec* codec);
    static uint32_t visitCodecs(const MediaDescription* media, MediaCodecVisitor* visitor);
    static uint32_t removeCodecs(MediaDescription* media, ModifyingMediaCodecVisitor* visitor);
    static MediaCodec* findCodec(const MediaDescription* media, uint32_t kind, uint32_t clockRate);
    static MediaCodec* findCodecByPayloadType(const MediaDescription* media, uint8_t payloadType);
    static MediaCodec* findMatchingCodec(const MediaDescription* media, const MediaCodec* codec);
    static const HeaderExtension* findHeaderExtension(const MediaDescription* media, uint32_t type);
    static MediaCodec* getCodecs(const MediaDescription* media) { return media->codecs; }
    static uint32_t getMediaKind(const MediaDescription* media) { return media->protocolKind; }

    // Appends a candidate of component 1 (RTP) or 2 (RTCP); false (tables
    // unchanged) when the table already holds 16 or the component is another.
    static bool addCandidate(MediaDescription* media, uint32_t component,
                             const IceCandidate* candidate);
};

enum DeviceCapabilities : uint32_t {
    DEVCAPS_AUDIO_SEND = 1u << 1,
    DEVCAPS_AUDIO_RECV = 1u << 2,
    DEVCAPS_VIDEO_SEND = 1u << 3,
    DEVCAPS_VIDEO_RECV = 1u << 4,
};

struct SessionDescription {
    char originUserName[128];
    uint64_t originSessionId;
    uint64_t originSessionVersion;
    IpAddress originAddress;
    char sessionName[128];
    uint64_t startTime;
    uint64_t stopTime;
    uint32_t bandwidth;  // bit/s
    uint8_t iceLite;
    uint8_t googleIce;
    uint8_t bundle;
    uint32_t deviceCapabilities;
    MediaDescription* media;      // owned list, in offer order
    MediaDescription* mediaTail;  // last of media (appends in constant time)
    uint32_t mediaCount;
    uint32_t m_canary;

    static SessionDescription* create();
    static void destroy(SessionDescription* description);  // null allowed
    static SessionDescription* clone(const SessionDescription* description);
    // Appends; false (ownership stays with the caller) once the description
    // holds SESSION_MAX_MEDIA sections.
    static bool addMedia(SessionDescription* description, MediaDescription* media);
    static uint32_t visitMedia(const SessionDescription* description,
                               MediaDescriptionVisitor* visitor);
    static uint32_t modifyMedia(SessionDescription* description,
                                ModifyingMediaDescriptionVisitor* visitor);
    static bool isIceEnabled(const SessionDescription* description);
};
