/*
 * Creates, copies, edits and frees the in-memory form of a session: a session node owns a linked
 * list of media nodes, and each media node owns its list of codecs. Appending updates a tail
 * pointer and a counter together and fails once a cap is reached, in which case the caller still
 * owns the node. Cloning copies the flat bytes first and then rebuilds the lists node by node. A
 * canary set at creation is asserted when a session or media node is cloned or destroyed. The
 * lookups at the top turn numeric codes into names.
 */
#include "common/session_description/session_description.h"

#include <cassert>
#include <cstring>
#include <new>

#include "common/session_description/src/sd_util.h"
#include "common/text_utils/text_writer.h"

// The value is the table index, so the order of the entries must match the type constants. Callers
// must expect nullptr: 3 gives "slides", while 0 and anything from 9 up give nullptr.
const char* media_type_token(uint32_t type) {
    static const char* const kTokens[] = {
        nullptr,       "audio",       "video",   "slides",
        "text",        "application", "message", "applicationsharing",
        "x-ms-message"};
    return type < sizeof(kTokens) / sizeof(kTokens[0]) ? kTokens[type] : nullptr;
}

const char* dtls_setup_role_name(uint32_t role) {
    static const char* const kNames[] = {nullptr, "active", "passive", "actpass", "holdconn"};
    // The bound is a literal here, so it has to grow with the table; a name added without it would
    // still come back as nullptr.
    return role < 5 ? kNames[role] : nullptr;
}

const char* crypto_suite_name(uint32_t suite) {
    static const char* const kNames[] = {nullptr, "AES_CM_128_HMAC_SHA1_80",
                                         "AES_CM_128_HMAC_SHA1_32", "F8_128_HMAC_SHA1_80"};
    return suite < 4 ? kNames[suite] : nullptr;
}

const char* header_extension_uri(uint32_t type) {
    static const char* const kUris[] = {
        nullptr, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", "X-multiplexId",
        "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"};
    return type < 4 ? kUris[type] : nullptr;
}

// ---- CryptoAttribute ----

void CryptoAttribute::init(CryptoAttribute* attribute) {
    std::memset(attribute, 0, sizeof(*attribute));
    // The lifetime is kept as an exponent of two: the reader tests expect 20 for "|2^20" and this
    // default of 48 when the key parameters name none.
    attribute->lifetime = 48;
}

// Compares field by field instead of the whole struct, so padding bytes cannot make equal
// attributes differ. A new field has to be added here by hand.
bool CryptoAttribute::equals(const CryptoAttribute* a, const CryptoAttribute* b) {
    return a->tag == b->tag && a->suite == b->suite && a->lifetime == b->lifetime &&
           a->unencryptedSrtp == b->unencryptedSrtp && a->unencryptedSrtcp == b->unencryptedSrtcp &&
           a->unauthenticatedSrtp == b->unauthenticatedSrtp && a->mkiLength == b->mkiLength &&
           a->mkiValue == b->mkiValue &&
           std::memcmp(a->keySalt, b->keySalt, CRYPTO_KEY_SALT_SIZE) == 0;
}

// Writes at most the suite name; with withSuite false no text is added at all.
size_t CryptoAttribute::format(char* buffer, size_t size, uint32_t suite, const uint8_t* key,
                               bool withSuite) {
    (void)key;  // never part of a diagnostic text
    if (size == 0) return 0;
    TextBuffer<char> text(buffer, uint32_t(size));
    if (withSuite) {
        // These spellings are not those of crypto_suite_name: what is SRTP_AES_128_CM_SHA1_80 here
        // is AES_CM_128_HMAC_SHA1_80 there, so the two cannot stand in for each other.
        switch (suite) {
            case CRYPTO_AES_CM_128_HMAC_SHA1_80:
                text.writeString("SRTP_AES_128_CM_SHA1_80");
                break;
            case CRYPTO_AES_CM_128_HMAC_SHA1_32:
                text.writeString("SRTP_AES_128_CM_SHA1_32");
                break;
            case CRYPTO_F8_128_HMAC_SHA1_80:
                text.writeString("SRTP_F8_128_HMAC_SHA1_80");
                break;
            default:
                text.printf("unknown suite %u", suite);
                break;
        }
    }
    return text.usedLength();
}

size_t CryptoAttribute::format(char* buffer, size_t size, const CryptoAttribute* attribute,
                               bool withSuite) {
    return format(buffer, size, attribute->suite, attribute->keySalt, withSuite);
}

// ---- MediaDescription ----

MediaDescription* MediaDescription::create() {
    auto* media = new (std::nothrow) MediaDescription;
    if (!media) return nullptr;
    // Clearing raw bytes is only valid while the struct stays plain data; a member with a
    // constructor or a virtual method would break this and the memcpy in clone.
    std::memset(media, 0, sizeof(*media));
    // Has to follow the memset, which would wipe the invalid marks again.
    ip_address_set_invalid(&media->address);
    ip_address_set_invalid(&media->remoteCandidates[0].address);
    ip_address_set_invalid(&media->remoteCandidates[1].address);
    media->m_canary = SdUtil::kCanaryAlive;
    return media;
}

// Frees the node and its codecs but does not unlink it from a session, so the caller must have
// read next beforehand and must not leave a list pointing here.
void MediaDescription::destroy(MediaDescription* media) {
    if (!media) return;
    assert(media->m_canary == 0xBEEF);
    MediaCodec* codec = media->codecs;
    while (codec) {
        MediaCodec* next = codec->next;
        MediaCodec::destroy(codec);
        codec = next;
    }
    media->codecs = nullptr;
    media->codecTail = nullptr;
    media->codecCount = 0;
    // The ICE password and the SRTP keys must not linger in freed memory.
    explicit_bzero(media->icePwd, sizeof(media->icePwd));
    // The block is wiped whole, whatever protocolKind says is in it.
    explicit_bzero(&media->block, sizeof(media->block));
    media->m_canary = SdUtil::kCanaryDead;
    delete media;
}

// Call this before filling in protocol fields: it clears the whole block, so ports, keys or SSRCs
// set earlier would be lost. RTP media start out as both sending and receiving.
void MediaDescription::setMediaKind(MediaDescription* media, uint32_t kind) {
    media->protocolKind = kind;
    std::memset(&media->block, 0, sizeof(media->block));
    if (kind == MEDIA_KIND_RTP) {
        media->block.rtp.send = 1;
        media->block.rtp.receive = 1;
    } else if (kind == MEDIA_KIND_APPLICATION_SHARING) {
        std::strcpy(media->mid, "1");
    }
}

// Returns a detached deep copy, or nullptr if any allocation fails. With firstCodecOnly the copy
// gets at most one codec.
MediaDescription* MediaDescription::clone(const MediaDescription* media, bool firstCodecOnly) {
    assert(media->m_canary == 0xBEEF);
    MediaDescription* copy = create();
    if (!copy) return nullptr;
    MediaProtocolBlock block;
    std::memset(&block, 0, sizeof(block));
    // Only the member that belongs to the current kind is carried over; for an unknown kind the
    // copy ends up with a zeroed block.
    switch (media->protocolKind) {
        case MEDIA_KIND_RTP:
            block.rtp = media->block.rtp;
            break;
        case MEDIA_KIND_BFCP:
            block.bfcp = media->block.bfcp;
            break;
        case MEDIA_KIND_MESSAGE_SESSION:
            block.message = media->block.message;
            break;
        case MEDIA_KIND_APPLICATION_SHARING:
            block.appSharing = media->block.appSharing;
            break;
        case MEDIA_KIND_DATA_CHANNEL:
            block.sctp = media->block.sctp;
            break;
        case MEDIA_KIND_OTHER:
            block.other = media->block.other;
            break;
        default:
            break;
    }
    // This also copies the source's list pointers. They must be reset before anything can call
    // destroy(copy), which would otherwise free the codecs of the original.
    std::memcpy(copy, media, sizeof(*copy));
    copy->block = block;
    copy->next = nullptr;
    copy->codecs = nullptr;
    copy->codecTail = nullptr;
    copy->codecCount = 0;
    copy->m_canary = SdUtil::kCanaryAlive;
    for (const MediaCodec* codec = media->codecs; codec; codec = codec->next) {
        MediaCodec* codecCopy = MediaCodec::clone(codec);
        // A refused codec was not linked into the copy, so destroying the copy alone would leak
        // it; both are released.
        if (!codecCopy || !addCodec(copy, codecCopy)) {
            MediaCodec::destroy(codecCopy);
            destroy(copy);
            return nullptr;
        }
        if (firstCodecOnly) break;
    }
    return copy;
}

// Takes ownership only when it returns true. The codec must not be in a list already: appending
// the current tail a second time would link it to itself, and the walks below would not end.
bool MediaDescription::addCodec(MediaDescription* media, MediaCodec* codec) {
    if (media->codecCount >= MEDIA_MAX_CODECS) return false;
    codec->next = nullptr;
    if (media->codecTail)
        media->codecTail->next = codec;
    else
        media->codecs = codec;
    media->codecTail = codec;
    ++media->codecCount;
    return true;
}

// A null visitor just counts. The count comes from walking the list, not from codecCount, so the
// tests use it to check one against the other.
uint32_t MediaDescription::visitCodecs(const MediaDescription* media, MediaCodecVisitor* visitor) {
    uint32_t count = 0;
    for (const MediaCodec* codec = media->codecs; codec; codec = codec->next) {
        if (visitor) visitor->visit(codec);
        ++count;
    }
    return count;
}

// Removes the codecs for which the visitor returns true; the visitor must not be null. The result
// is the number visited, not removed: with three codecs and the middle one dropped it returns 3
// and leaves codecCount at 2.
uint32_t MediaDescription::removeCodecs(MediaDescription* media,
                                        ModifyingMediaCodecVisitor* visitor) {
    uint32_t count = 0;
    // Points at the pointer that leads to the current codec, so removing the head needs no special
    // case.
    MediaCodec** link = &media->codecs;
    MediaCodec* last = nullptr;
    while (*link) {
        MediaCodec* codec = *link;
        ++count;
        if (visitor->visit(codec)) {
            *link = codec->next;
            MediaCodec::destroy(codec);
            --media->codecCount;
        } else {
            last = codec;
            link = &codec->next;
        }
    }
    // The last codec kept becomes the tail. If none is left this is null, and the next addCodec
    // starts again at the head.
    media->codecTail = last;
    return count;
}

// Gives the first match and ignores format parameters; findMatchingCodec compares those too. The
// result still belongs to the media.
MediaCodec* MediaDescription::findCodec(const MediaDescription* media, uint32_t kind,
                                        uint32_t clockRate) {
    for (MediaCodec* codec = media->codecs; codec; codec = codec->next) {
        if (codec->kind == kind && codec->clockRate == clockRate) return codec;
    }
    return nullptr;
}

MediaCodec* MediaDescription::findCodecByPayloadType(const MediaDescription* media,
                                                     uint8_t payloadType) {
    for (MediaCodec* codec = media->codecs; codec; codec = codec->next) {
        if (codec->payloadType == payloadType) return codec;
    }
    return nullptr;
}

MediaCodec* MediaDescription::findMatchingCodec(const MediaDescription* media,
                                                const MediaCodec* wanted) {
    for (MediaCodec* codec = media->codecs; codec; codec = codec->next) {
        if (codec->kind != wanted->kind || codec->clockRate != wanted->clockRate) continue;
        MediaCodecInternal* strategy = MediaCodec::strategyForKind(codec->kind);
        // A kind without a strategy has no parameters to compare, so kind and clock rate decide
        // alone.
        if (!strategy || strategy->equalParameters(codec, wanted)) return codec;
    }
    return nullptr;
}

const HeaderExtension* MediaDescription::findHeaderExtension(const MediaDescription* media,
                                                             uint32_t type) {
    // For another kind the block does not hold RTP data, so it must not be read as such.
    if (media->protocolKind != MEDIA_KIND_RTP) return nullptr;
    const RtpBlock& rtp = media->block.rtp;
    // The second bound keeps the walk inside the array even if the stored count is too large.
    for (uint32_t i = 0; i < rtp.headerExtensionCount && i < MEDIA_MAX_HEADER_EXTENSIONS; ++i) {
        if (rtp.headerExtensions[i].type == type) return &rtp.headerExtensions[i];
    }
    return nullptr;
}

// Component 1 is RTP and 2 is RTCP; any other number, 0 included, is refused. The candidate is
// copied, so the caller keeps its own.
bool MediaDescription::addCandidate(MediaDescription* media, uint32_t component,
                                    const IceCandidate* candidate) {
    IceCandidate* table;
    uint32_t* count;
    if (component == 1) {
        table = media->rtpCandidates;
        count = &media->rtpCandidateCount;
    } else if (component == 2) {
        table = media->rtcpCandidates;
        count = &media->rtcpCandidateCount;
    } else {
        return false;
    }
    if (*count >= MEDIA_MAX_CANDIDATES) return false;
    table[(*count)++] = *candidate;
    return true;
}

// ---- SessionDescription ----

SessionDescription* SessionDescription::create() {
    auto* description = new (std::nothrow) SessionDescription;
    if (!description) return nullptr;
    std::memset(description, 0, sizeof(*description));
    ip_address_set_invalid(&description->originAddress);
    description->m_canary = SdUtil::kCanaryAlive;
    return description;
}

void SessionDescription::destroy(SessionDescription* description) {
    if (!description) return;
    assert(description->m_canary == 0xBEEF);
    MediaDescription* media = description->media;
    while (media) {
        // Read first, because destroying the media frees the node that holds the link.
        MediaDescription* next = media->next;
        MediaDescription::destroy(media);
        media = next;
    }
    description->media = nullptr;
    description->mediaTail = nullptr;
    description->mediaCount = 0;
    description->m_canary = SdUtil::kCanaryDead;
    delete description;
}

SessionDescription* SessionDescription::clone(const SessionDescription* description) {
    assert(description->m_canary == 0xBEEF);
    SessionDescription* copy = create();
    if (!copy) return nullptr;
    std::memcpy(copy, description, sizeof(*copy));
    // As in the media clone, the borrowed list pointers go before the first possible
    // destroy(copy).
    copy->media = nullptr;
    copy->mediaTail = nullptr;
    copy->mediaCount = 0;
    copy->m_canary = SdUtil::kCanaryAlive;
    for (const MediaDescription* media = description->media; media; media = media->next) {
        MediaDescription* mediaCopy = MediaDescription::clone(media, false);
        if (!mediaCopy || !addMedia(copy, mediaCopy)) {
            MediaDescription::destroy(mediaCopy);
            destroy(copy);
            return nullptr;
        }
    }
    return copy;
}

// Same contract as addCodec: on true the session owns the media, on false the caller still does.
// Any list the media was part of is cut at this node.
bool SessionDescription::addMedia(SessionDescription* description, MediaDescription* media) {
    if (description->mediaCount >= SESSION_MAX_MEDIA) return false;
    media->next = nullptr;
    if (description->mediaTail)
        description->mediaTail->next = media;
    else
        description->media = media;
    description->mediaTail = media;
    ++description->mediaCount;
    return true;
}

uint32_t SessionDescription::visitMedia(const SessionDescription* description,
                                        MediaDescriptionVisitor* visitor) {
    uint32_t count = 0;
    for (const MediaDescription* media = description->media; media; media = media->next) {
        if (visitor) visitor->visit(media);
        ++count;
    }
    return count;
}

// Lets the visitor change media in place. The link is read after the visit, so the visitor must
// not free or relink the node it is given.
uint32_t SessionDescription::modifyMedia(SessionDescription* description,
                                         ModifyingMediaDescriptionVisitor* visitor) {
    uint32_t count = 0;
    for (MediaDescription* media = description->media; media; media = media->next) {
        if (visitor) visitor->visit(media);
        ++count;
    }
    return count;
}

// One media without RTP candidates makes the whole session non-ICE. RTCP candidates are not looked
// at, and a session without media counts as enabled.
bool SessionDescription::isIceEnabled(const SessionDescription* description) {
    for (const MediaDescription* media = description->media; media; media = media->next) {
        if (media->rtpCandidateCount == 0) return false;
    }
    return true;
}
