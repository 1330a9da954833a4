// Jingle form of a session description: reader (one state per element level).
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "common/session_description/jingle_description.h"
#include "common/session_description/src/sd_util.h"

namespace Xmpp {
namespace Jingle {
namespace {

const char kRtpNs[] = "urn:xmpp:jingle:apps:rtp:1";
const char kRawUdpNs[] = "urn:xmpp:jingle:transports:raw-udp:1";
const char kIceUdpNs[] = "urn:xmpp:jingle:transports:ice-udp:1";

enum State : uint32_t {
    S_OUTSIDE = 0,
    S_SESSION_BANDWIDTH = 1,
    S_BUNDLE = 2,
    S_CONTENT = 3,
    S_DESCRIPTION = 4,
    S_DESC_FEEDBACK = 5,
    S_MEDIA_BANDWIDTH = 6,
    S_SSRC = 7,
    S_CNAME = 8,
    S_MSID = 9,
    S_LABEL = 10,
    S_ENCRYPTION = 11,
    S_CRYPTO = 12,
    S_HEADER_EXTENSIONS = 13,
    S_EXTENSION = 14,
    S_DIRECTION = 15,
    S_PAYLOAD_TYPE = 16,
    S_PT_FEEDBACK = 17,
    S_PARAMETER = 18,
    S_RAW_TRANSPORT = 19,
    S_ICE_TRANSPORT = 20,
    S_RAW_CANDIDATE = 21,
    S_ICE_CANDIDATE = 22,
    S_ICE_FINGERPRINT = 23,
    S_RAW_FINGERPRINT = 24,
    S_SKIPPED_CONTENT = 25,       // a content beyond SESSION_MAX_MEDIA, read no further
    S_SKIPPED_PAYLOAD_TYPE = 26,  // a payload type beyond MEDIA_MAX_CODECS, likewise
};

void logText(const char* format, const char* text, size_t length) {
    std::printf(format, int(length), int(length), text);
    std::fflush(stdout);
}
void logLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool is(const char* name, int length, const char* expected) {
    return SdUtil::equal(name, size_t(length), expected);
}
bool isAttr(const Xml::XmlAttribute& a, const char* expected) {
    return SdUtil::equal(a.name, size_t(a.nameLength), expected);
}
bool valueIs(const Xml::XmlAttribute& a, const char* expected) {
    return SdUtil::equal(a.value, size_t(a.valueLength), expected);
}

uint32_t feedbackFromAttributes(const Xml::XmlAttribute* attributes, int count) {
    uint32_t flags = 0;
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (isAttr(a, "type")) {
            if (valueIs(a, "nack"))
                flags |= RTCP_FB_NACK;
            else if (valueIs(a, "goog-remb"))
                flags |= RTCP_FB_GOOG_REMB;
        } else if (isAttr(a, "subtype")) {
            if (valueIs(a, "pli"))
                flags |= RTCP_FB_NACK_PLI;
            else if (valueIs(a, "fir"))
                flags |= RTCP_FB_CCM_FIR;
            else if (valueIs(a, "tmmbr"))
                flags |= RTCP_FB_CCM_TMMBR;
        }
    }
    return flags;
}

bool parseSetup(uint32_t* out, const Xml::XmlAttribute& a) {
    for (uint32_t role = SETUP_ACTIVE; role <= SETUP_HOLDCONN; ++role) {
        if (valueIs(a, dtls_setup_role_name(role))) {
            *out = role;
            return true;
        }
    }
    return false;
}

}  // namespace

SessionDescriptionReader::SessionDescriptionReader() {
    std::memset(&m_candidate, 0, sizeof(m_candidate));
    m_paramName[0] = 0;
    m_paramValue[0] = 0;
    m_text[0] = 0;
}

SessionDescriptionReader::~SessionDescriptionReader() {
    SessionDescription::destroy(m_session);
}

SessionDescription* SessionDescriptionReader::takeSessionDescription() {
    SessionDescription* taken = m_session;
    m_session = nullptr;
    m_media = nullptr;
    m_codec = nullptr;
    return taken;
}

void SessionDescriptionReader::parseAborted() {
    m_state = S_OUTSIDE;
    m_depth = 0;
}

void SessionDescriptionReader::ensureSession() {
    if (!m_session) m_session = SessionDescription::create();
}

void SessionDescriptionReader::unexpectedAttribute(const Xml::XmlAttribute& a) {
    std::printf("Unexpected attribute at state %u %.*s\n", m_state, a.nameLength, a.name);
    std::fflush(stdout);
}

void SessionDescriptionReader::appendText(const char* text, int length) {
    if (length <= 0) return;
    size_t room = sizeof(m_text) - 1 - m_textLength;
    size_t n = size_t(length) < room ? size_t(length) : room;
    if (n < size_t(length)) m_textOverflow = true;
    std::memcpy(m_text + m_textLength, text, n);
    m_textLength += n;
    m_text[m_textLength] = 0;
}

void SessionDescriptionReader::characters(const char* text, int length) {
    switch (m_state) {
        case S_SESSION_BANDWIDTH:
        case S_MEDIA_BANDWIDTH:
        case S_CNAME:
        case S_MSID:
        case S_LABEL:
        case S_ICE_FINGERPRINT:
        case S_RAW_FINGERPRINT:
            if (m_state == S_ICE_FINGERPRINT || m_state == S_RAW_FINGERPRINT) {
                bool before = m_textOverflow;
                appendText(text, length);
                if (m_textOverflow && !before && m_media) {
                    logLine("failed to parse jingle fingerprint - scratch buffer exceeded\n");
                    m_media->block.rtp.fingerprintHash = FINGERPRINT_NONE;
                }
            } else {
                appendText(text, length);
            }
            break;
        default:
            break;
    }
}

void SessionDescriptionReader::readContentStart(const Xml::XmlAttribute* attributes, int count) {
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (isAttr(a, "creator")) {
            if (valueIs(a, "initiator"))
                m_media->creator = CREATOR_INITIATOR;
            else if (valueIs(a, "responder"))
                m_media->creator = CREATOR_RESPONDER;
        } else if (isAttr(a, "name")) {
            SdUtil::copyText(m_media->label, sizeof(m_media->label), a.value,
                             size_t(a.valueLength));
        } else if (isAttr(a, "mid")) {
            SdUtil::copyText(m_media->mid, sizeof(m_media->mid), a.value, size_t(a.valueLength));
        } else if (!isAttr(a, "senders")) {
            unexpectedAttribute(a);
        }
    }
}

void SessionDescriptionReader::readCandidateAttributes(const Xml::XmlAttribute* attributes,
                                                       int count) {
    IceCandidate& c = m_candidate;
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        const char* v = a.value;
        size_t vl = size_t(a.valueLength);
        if (isAttr(a, "component")) {
            if (!SdUtil::parseU32(&m_candidateComponent, v, vl))
                logText("Bad component %*.*s\n", v, vl);
        } else if (isAttr(a, "generation")) {
            if (SdUtil::parseU32(&c.generation, v, vl))
                c.generationPresent = 1;
            else
                logText("Bad generation %*.*s\n", v, vl);
        } else if (isAttr(a, "id") || isAttr(a, "network")) {
        } else if (isAttr(a, "ip")) {
            if (!ip_address_parse(&c.address, v, vl)) {
                ip_address_set_invalid(&c.address);
                logText("Bad address %*.*s\n", v, vl);
            }
        } else if (isAttr(a, "port")) {
            if (!SdUtil::parseU16(&c.port, v, vl)) logText("Bad port %*.*s\n", v, vl);
        } else if (isAttr(a, "type")) {
            if (valueIs(a, "host"))
                c.type = CANDIDATE_HOST;
            else if (valueIs(a, "srflx"))
                c.type = CANDIDATE_SRFLX;
            else if (valueIs(a, "prflx"))
                c.type = CANDIDATE_PRFLX;
            else if (valueIs(a, "relay"))
                c.type = CANDIDATE_RELAY;
            else
                logText("Bad type %*.*s\n", v, vl);
        } else if (isAttr(a, "foundation")) {
            SdUtil::copyText(c.foundation, sizeof(c.foundation), v, vl);
        } else if (isAttr(a, "priority")) {
            SdUtil::parseU32(&c.priority, v, vl);
        } else if (isAttr(a, "rel-addr")) {
            if (!ip_address_parse(&c.relatedAddress, v, vl)) {
                ip_address_set_invalid(&c.relatedAddress);
                logText("Bad address %*.*s\n", v, vl);
            }
        } else if (isAttr(a, "rel-port")) {
            if (!SdUtil::parseU16(&c.relatedPort, v, vl)) logText("Bad port %*.*s\n", v, vl);
        } else if (isAttr(a, "max-bandwidth")) {
            if (!SdUtil::parseU32(&c.maxBandwidth, v, vl))
                logText("Bad max bandwidth %*.*s\n", v, vl);
        } else if (isAttr(a, "protocol")) {
            c.transport = CANDIDATE_UDP;
            if (!valueIs(a, "udp")) logText("Bad protocol %*.*s\n", v, vl);
        } else {
            unexpectedAttribute(a);
        }
    }
}

void SessionDescriptionReader::readCryptoAttributes(const Xml::XmlAttribute* attributes,
                                                    int count) {
    CryptoAttribute& c = m_media->block.rtp.crypto[m_media->block.rtp.cryptoCount];
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        const char* v = a.value;
        size_t vl = size_t(a.valueLength);
        if (isAttr(a, "tag")) {
            SdUtil::parseU32(&c.tag, v, vl);
        } else if (isAttr(a, "crypto-suite")) {
            c.suite = CRYPTO_SUITE_NONE;
            for (uint32_t s = 1; s <= 3; ++s) {
                if (valueIs(a, crypto_suite_name(s))) c.suite = s;
            }
            m_cryptoSuiteKnown = c.suite != CRYPTO_SUITE_NONE;
            if (!m_cryptoSuiteKnown) logText("Unknown crypto suite %*.*s\n", v, vl);
        } else if (isAttr(a, "key-params")) {
            if (vl < 47 || !SdUtil::startsWith(v, vl, "inline:")) continue;
            const char* key = v + 7;
            size_t rest = vl - 7;
            const char* bar = static_cast<const char*>(std::memchr(key, '|', rest));
            size_t keyLength = bar ? size_t(bar - key) : rest;
            uint8_t decoded[CRYPTO_KEY_SALT_SIZE + 3];
            size_t got = 0;
            bool ok = vn_base64_decode(decoded, sizeof(decoded), &got, key, keyLength);
            if (!ok || got != CRYPTO_KEY_SALT_SIZE) {
                // A partial key would give a wrong SRTP context: refuse the attribute.
                std::printf("Bad key||salt length %u\n", unsigned(ok ? got : 0));
                std::fflush(stdout);
                continue;
            }
            std::memcpy(c.keySalt, decoded, CRYPTO_KEY_SALT_SIZE);
            m_cryptoKeyRead = true;
            if (!bar) continue;
            const char* part = bar + 1;
            size_t partRest = vl - size_t(part - v);
            const char* bar2 = static_cast<const char*>(std::memchr(part, '|', partRest));
            size_t partLength = bar2 ? size_t(bar2 - part) : partRest;
            if (std::memchr(part, ':', partLength) && !bar2) continue;  // master key identifier
            if (partLength > 2 && part[0] == '2' && part[1] == '^') {
                uint8_t lifetime;
                if (SdUtil::parseU8(&lifetime, part + 2, partLength - 2)) c.lifetime = lifetime;
            }
        } else if (isAttr(a, "session-params")) {
            size_t pos = 0;
            while (pos <= vl) {
                size_t end = pos;
                while (end < vl && v[end] != ' ') ++end;
                const char* word = v + pos;
                size_t wl = end - pos;
                logText("Reading parameter '%*.*s'\n", word, wl);
                if (SdUtil::equal(word, wl, "UNENCRYPTED_SRTP"))
                    c.unencryptedSrtp = 1;
                else if (SdUtil::equal(word, wl, "UNENCRYPTED_SRTCP"))
                    c.unencryptedSrtcp = 1;
                else if (SdUtil::equal(word, wl, "UNAUTHENTICATED_SRTP"))
                    c.unauthenticatedSrtp = 1;
                pos = end + 1;
            }
        } else {
            unexpectedAttribute(a);
        }
    }
}

void SessionDescriptionReader::readFingerprintAttributes(const Xml::XmlAttribute* attributes,
                                                         int count) {
    RtpBlock& rtp = m_media->block.rtp;
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (isAttr(a, "hash") && valueIs(a, "sha-256")) {
            rtp.fingerprintHash = FINGERPRINT_SHA256;
        } else if (isAttr(a, "setup")) {
            parseSetup(&rtp.setupRole, a);
        } else {
            unexpectedAttribute(a);
        }
    }
}

void SessionDescriptionReader::readExtensionStart(const Xml::XmlAttribute* attributes, int count) {
    RtpBlock& rtp = m_media->block.rtp;
    m_extensionAccepted = false;
    if (rtp.headerExtensionCount >= MEDIA_MAX_HEADER_EXTENSIONS) {
        logLine("Too many header extensions received\n");
        return;
    }
    HeaderExtension e;
    std::memset(&e, 0, sizeof(e));
    bool idOk = false;
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (isAttr(a, "value")) {
            idOk = SdUtil::parseU32(&e.id, a.value, size_t(a.valueLength));
        } else if (isAttr(a, "type")) {
            for (uint32_t t = HDREXT_AUDIO_LEVEL; t <= HDREXT_ABS_SEND_TIME; ++t) {
                if (valueIs(a, header_extension_uri(t))) e.type = t;
            }
        }
    }
    if (!idOk || e.type == HDREXT_UNSET) return;
    rtp.headerExtensions[rtp.headerExtensionCount++] = e;
    m_extensionAccepted = true;
}

void SessionDescriptionReader::startElement(const char* ns, int nsLength, const char* name,
                                            int nameLength, const Xml::XmlAttribute* attributes,
                                            int attributeCount) {
    ++m_depth;
    m_textLength = 0;
    m_text[0] = 0;
    m_textOverflow = false;
    bool attributesRead = false;  // handled here, not by the generic state check
    switch (m_state) {
        case S_OUTSIDE:
            if (is(name, nameLength, "bundle")) {
                ensureSession();
                m_state = S_BUNDLE;
            } else if (is(name, nameLength, "bandwidth")) {
                ensureSession();
                m_state = S_SESSION_BANDWIDTH;
            } else if (is(name, nameLength, "content")) {
                ensureSession();
                if (!m_session) break;
                if (m_session->mediaCount >= SESSION_MAX_MEDIA) {
                    // Refused whole: nothing inside it is read, and one line
                    // tells of all of them.
                    if (m_contentsRefused++ == 0) logLine("Too many contents received\n");
                    m_state = S_SKIPPED_CONTENT;
                    attributesRead = true;
                    break;
                }
                m_media = MediaDescription::create();
                if (!m_media) break;
                MediaDescription::setMediaKind(m_media, MEDIA_KIND_RTP);
                if (!SessionDescription::addMedia(m_session, m_media)) {
                    MediaDescription::destroy(m_media);
                    m_media = nullptr;
                    break;
                }
                m_pendingFeedback = 0;
                m_state = S_CONTENT;
                readContentStart(attributes, attributeCount);
                attributesRead = true;
            }
            break;
        case S_CONTENT:
            if (is(name, nameLength, "description") && is(ns, nsLength, kRtpNs)) {
                m_state = S_DESCRIPTION;
            } else if (is(name, nameLength, "transport")) {
                if (is(ns, nsLength, kRawUdpNs))
                    m_state = S_RAW_TRANSPORT;
                else if (is(ns, nsLength, kIceUdpNs))
                    m_state = S_ICE_TRANSPORT;
                else
                    logText("Unexpected namespace for transport element %*.*s\n", ns,
                            size_t(nsLength));
            }
            break;
        case S_DESCRIPTION: {
            RtpBlock& rtp = m_media->block.rtp;
            if (is(name, nameLength, "ssrc")) {
                if (rtp.ssrcCount >= MEDIA_MAX_SSRC) {
                    logLine("Too many SSRCs received\n");
                } else {
                    std::memset(&rtp.ssrc[rtp.ssrcCount], 0, sizeof(SsrcEntry));
                    m_state = S_SSRC;
                }
            } else if (is(name, nameLength, "rtcp-fb")) {
                m_state = S_DESC_FEEDBACK;
            } else if (is(name, nameLength, "rtcp-mux")) {
                rtp.rtcpMux = 1;
            } else if (is(name, nameLength, "bandwidth")) {
                m_state = S_MEDIA_BANDWIDTH;
            } else if (is(name, nameLength, "rtcp-rsize")) {
                rtp.rtcpReducedSize = 1;
            } else if (is(name, nameLength, "encryption")) {
                m_state = S_ENCRYPTION;
            } else if (is(name, nameLength, "payload-type")) {
                m_codec = MediaCodec::create(255);
                if (m_codec && !MediaDescription::addCodec(m_media, m_codec)) {
                    MediaCodec::destroy(m_codec);
                    m_codec = nullptr;
                    if (m_codecsRefused++ == 0) logLine("Too many payload types received\n");
                    m_state = S_SKIPPED_PAYLOAD_TYPE;
                    attributesRead = true;
                } else if (m_codec) {
                    m_state = S_PAYLOAD_TYPE;
                }
            } else if (is(name, nameLength, "headerExtensions")) {
                m_state = S_HEADER_EXTENSIONS;
            }
            break;
        }
        case S_SSRC:
            if (is(name, nameLength, "cname"))
                m_state = S_CNAME;
            else if (is(name, nameLength, "msid"))
                m_state = S_MSID;
            else if (is(name, nameLength, "label"))
                m_state = S_LABEL;
            break;
        case S_ENCRYPTION:
            if (is(name, nameLength, "crypto")) {
                RtpBlock& rtp = m_media->block.rtp;
                if (rtp.cryptoCount >= MEDIA_MAX_CRYPTO) {
                    logLine("Too many crypto lines received\n");
                } else {
                    CryptoAttribute::init(&rtp.crypto[rtp.cryptoCount]);
                    m_cryptoSuiteKnown = false;
                    m_cryptoKeyRead = false;
                    m_state = S_CRYPTO;
                }
            }
            break;
        case S_HEADER_EXTENSIONS:
            if (is(name, nameLength, "extension")) {
                readExtensionStart(attributes, attributeCount);
                attributesRead = true;
                if (m_extensionAccepted) m_state = S_EXTENSION;
            }
            break;
        case S_EXTENSION:
            if (is(name, nameLength, "direction")) {
                RtpBlock& rtp = m_media->block.rtp;
                rtp.headerExtensions[rtp.headerExtensionCount - 1].directionPresent = 1;
                m_state = S_DIRECTION;
            }
            break;
        case S_PAYLOAD_TYPE:
            if (is(name, nameLength, "parameter")) {
                m_paramName[0] = 0;
                m_paramValue[0] = 0;
                m_state = S_PARAMETER;
            } else if (is(name, nameLength, "rtcp-fb")) {
                m_state = S_PT_FEEDBACK;
            }
            break;
        case S_RAW_TRANSPORT:
        case S_ICE_TRANSPORT: {
            bool ice = m_state == S_ICE_TRANSPORT;
            if (is(name, nameLength, "candidate")) {
                std::memset(&m_candidate, 0, sizeof(m_candidate));
                ip_address_set_invalid(&m_candidate.address);
                ip_address_set_invalid(&m_candidate.relatedAddress);
                m_candidateComponent = 0;
                m_state = ice ? S_ICE_CANDIDATE : S_RAW_CANDIDATE;
            } else if (is(name, nameLength, "fingerprint")) {
                m_state = ice ? S_ICE_FINGERPRINT : S_RAW_FINGERPRINT;
            }
            break;
        }
        default:
            break;
    }
    if (attributesRead) return;

    // XML attribute order carries no meaning and servers re-serialise it, but
    // a payload type's "id" resets the codec's kind: apply "id", then "name",
    // then the rest, whatever order they arrived in.
    int order[Xml::kMaxXmlAttributes];
    const int count =
        attributeCount < Xml::kMaxXmlAttributes ? attributeCount : Xml::kMaxXmlAttributes;
    int ordered = 0;
    for (int rank = 0; rank < 3; ++rank) {
        for (int i = 0; i < count; ++i) {
            const bool id = isAttr(attributes[i], "id");
            const bool nameAttr = isAttr(attributes[i], "name");
            const int r = m_state != S_PAYLOAD_TYPE ? 0 : id ? 0 : nameAttr ? 1 : 2;
            if (r == rank) order[ordered++] = i;
        }
    }

    for (int k = 0; k < ordered; ++k) {
        const Xml::XmlAttribute& a = attributes[order[k]];
        switch (m_state) {
            case S_OUTSIDE:
            case S_BUNDLE:
            case S_EXTENSION:
            case S_SKIPPED_CONTENT:
            case S_SKIPPED_PAYLOAD_TYPE:
                break;
            case S_SESSION_BANDWIDTH:
            case S_MEDIA_BANDWIDTH:
                if (!isAttr(a, "type")) unexpectedAttribute(a);
                break;
            case S_DESCRIPTION:
                if (isAttr(a, "media")) {
                    if (valueIs(a, "audio"))
                        m_media->mediaType = MEDIA_TYPE_AUDIO;
                    else if (valueIs(a, "video"))
                        m_media->mediaType = MEDIA_TYPE_VIDEO;
                    else if (valueIs(a, "application"))
                        m_media->mediaType = MEDIA_TYPE_APPLICATION;
                    else
                        logText("Bad media attribute value %*.*s\n", a.value,
                                size_t(a.valueLength));
                } else if (isAttr(a, "feedback")) {
                    m_media->block.rtp.feedback = 1;
                } else {
                    unexpectedAttribute(a);
                }
                break;
            case S_DESC_FEEDBACK:
            case S_PT_FEEDBACK:
                if (!isAttr(a, "type") && !isAttr(a, "subtype")) unexpectedAttribute(a);
                break;
            case S_SSRC:
                if (isAttr(a, "id")) {
                    RtpBlock& rtp = m_media->block.rtp;
                    SdUtil::parseU32(&rtp.ssrc[rtp.ssrcCount].ssrc, a.value, size_t(a.valueLength));
                } else {
                    unexpectedAttribute(a);
                }
                break;
            case S_ENCRYPTION:
                if (isAttr(a, "required"))
                    m_media->block.rtp.secure = 1;
                else
                    unexpectedAttribute(a);
                break;
            case S_CRYPTO:
                readCryptoAttributes(&a, 1);
                break;
            case S_DIRECTION: {
                RtpBlock& rtp = m_media->block.rtp;
                HeaderExtension& e = rtp.headerExtensions[rtp.headerExtensionCount - 1];
                if (isAttr(a, "send"))
                    e.send = 1;
                else if (isAttr(a, "receive"))
                    e.receive = 1;
                else
                    unexpectedAttribute(a);
                break;
            }
            case S_PAYLOAD_TYPE: {
                const char* v = a.value;
                size_t vl = size_t(a.valueLength);
                if (isAttr(a, "id")) {
                    uint8_t pt;
                    if (SdUtil::parseU8(&pt, v, vl))
                        MediaCodec::setPayloadType(m_codec, pt);
                    else
                        logText("Bad payload type %*.*s\n", v, vl);
                } else if (isAttr(a, "name")) {
                    MediaCodec::setTypeByName(m_codec, v, vl);
                } else if (isAttr(a, "clockrate")) {
                    if (!SdUtil::parseU32(&m_codec->clockRate, v, vl))
                        logText("Bad clockrate %*.*s\n", v, vl);
                } else if (isAttr(a, "channels")) {
                    if (!SdUtil::parseU32(&m_codec->channels, v, vl))
                        logText("Bad channels %*.*s\n", v, vl);
                } else {
                    unexpectedAttribute(a);
                }
                break;
            }
            case S_PARAMETER:
                if (isAttr(a, "name"))
                    SdUtil::copyText(m_paramName, sizeof(m_paramName), a.value,
                                     size_t(a.valueLength));
                else if (isAttr(a, "value"))
                    SdUtil::copyText(m_paramValue, sizeof(m_paramValue), a.value,
                                     size_t(a.valueLength));
                else
                    unexpectedAttribute(a);
                break;
            case S_ICE_TRANSPORT:
                if (isAttr(a, "pwd"))
                    SdUtil::copyText(m_media->icePwd, sizeof(m_media->icePwd), a.value,
                                     size_t(a.valueLength));
                else if (isAttr(a, "ufrag"))
                    SdUtil::copyText(m_media->iceUfrag, sizeof(m_media->iceUfrag), a.value,
                                     size_t(a.valueLength));
                else
                    unexpectedAttribute(a);
                break;
            case S_RAW_CANDIDATE:
            case S_ICE_CANDIDATE:
                readCandidateAttributes(&a, 1);
                break;
            case S_ICE_FINGERPRINT:
            case S_RAW_FINGERPRINT:
                readFingerprintAttributes(&a, 1);
                break;
            default:
                unexpectedAttribute(a);
                break;
        }
    }
    // Session-level feedback of the description; per codec below.
    if (m_state == S_DESC_FEEDBACK && is(name, nameLength, "rtcp-fb")) {
        m_pendingFeedback |= feedbackFromAttributes(attributes, attributeCount);
    } else if (m_state == S_PT_FEEDBACK && is(name, nameLength, "rtcp-fb") && m_codec) {
        m_codec->feedbackFlags |= feedbackFromAttributes(attributes, attributeCount);
    }
}

void SessionDescriptionReader::finishCandidate(bool ice) {
    RtpBlock& rtp = m_media->block.rtp;
    if (!ice) {
        if (m_candidateComponent == 1) {
            m_media->address = m_candidate.address;
            m_media->port = m_candidate.port;
        } else if (m_candidateComponent == 2) {
            rtp.rtcpPort = m_candidate.port;
        } else {
            std::printf("Bad component %u\n", m_candidateComponent);
            std::fflush(stdout);
        }
        return;
    }
    if (m_candidateComponent != 1 && m_candidateComponent != 2) {
        std::printf("Bad component %u\n", m_candidateComponent);
        std::fflush(stdout);
        return;
    }
    if (!MediaDescription::addCandidate(m_media, m_candidateComponent, &m_candidate)) {
        logLine(m_candidateComponent == 1 ? "Too many RTP candidates received\n"
                                          : "Too many RTCP candidates received\n");
        return;
    }
    if (m_candidate.type != CANDIDATE_HOST) return;
    if (m_candidateComponent == 1 && m_media->port == 0) {
        m_media->address = m_candidate.address;
        m_media->port = m_candidate.port;
    } else if (m_candidateComponent == 2 && rtp.rtcpPort == 0) {
        rtp.rtcpPort = m_candidate.port;
    }
}

void SessionDescriptionReader::finishFingerprint() {
    RtpBlock& rtp = m_media->block.rtp;
    if (rtp.fingerprintHash != FINGERPRINT_SHA256 || m_textOverflow) return;
    uint8_t digest[FINGERPRINT_DIGEST_SIZE];
    if (!SdUtil::parseFingerprint(digest, FINGERPRINT_DIGEST_SIZE, m_text, m_textLength)) {
        logLine("failed to parse jingle fingerprint\n");
        rtp.fingerprintHash = FINGERPRINT_NONE;
        return;
    }
    std::memcpy(rtp.fingerprint, digest, FINGERPRINT_DIGEST_SIZE);
}

void SessionDescriptionReader::endElement(const char*, int, const char* name, int nameLength) {
    const int depth = m_depth;
    switch (m_state) {
        case S_SESSION_BANDWIDTH:
            if (depth == 2 && is(name, nameLength, "bandwidth")) {
                SdUtil::parseU32(&m_session->bandwidth, m_text, m_textLength);
                m_state = S_OUTSIDE;
            }
            break;
        case S_BUNDLE:
            if (depth == 2 && is(name, nameLength, "bundle")) {
                m_session->bundle = 1;
                m_state = S_OUTSIDE;
            }
            break;
        case S_SKIPPED_CONTENT:
            if (depth == 2 && is(name, nameLength, "content")) m_state = S_OUTSIDE;
            break;
        case S_SKIPPED_PAYLOAD_TYPE:
            if (depth == 4 && is(name, nameLength, "payload-type")) m_state = S_DESCRIPTION;
            break;
        case S_CONTENT:
            if (depth == 2 && is(name, nameLength, "content")) {
                if (!ip_address_is_valid(&m_session->originAddress)) {
                    m_session->originAddress = m_media->address;
                }
                m_state = S_OUTSIDE;
            }
            break;
        case S_DESCRIPTION:
            if (depth == 3 && is(name, nameLength, "description")) {
                MediaFeedbackSetter setter(m_pendingFeedback);
                MediaDescription::removeCodecs(m_media, &setter);
                m_state = S_CONTENT;
            }
            break;
        case S_DESC_FEEDBACK:
            if (depth == 4 && is(name, nameLength, "rtcp-fb")) m_state = S_DESCRIPTION;
            break;
        case S_MEDIA_BANDWIDTH:
            if (depth == 4 && is(name, nameLength, "bandwidth")) {
                SdUtil::parseU32(&m_media->block.rtp.bandwidth, m_text, m_textLength);
                m_state = S_DESCRIPTION;
            }
            break;
        case S_SSRC:
            if (depth == 4 && is(name, nameLength, "ssrc")) {
                m_media->block.rtp.ssrcCount++;
                m_state = S_DESCRIPTION;
            }
            break;
        case S_CNAME:
        case S_MSID:
        case S_LABEL: {
            SsrcEntry& s = m_media->block.rtp.ssrc[m_media->block.rtp.ssrcCount];
            if (depth != 5) break;
            if (m_state == S_CNAME && is(name, nameLength, "cname")) {
                SdUtil::appendText(s.cname, sizeof(s.cname), m_text, m_textLength);
            } else if (m_state == S_MSID && is(name, nameLength, "msid")) {
                SdUtil::appendText(s.msid, sizeof(s.msid), m_text, m_textLength);
            } else if (m_state == S_LABEL && is(name, nameLength, "label")) {
                SdUtil::appendText(s.label, sizeof(s.label), m_text, m_textLength);
            } else {
                break;
            }
            m_state = S_SSRC;
            break;
        }
        case S_ENCRYPTION:
            if (depth == 4 && is(name, nameLength, "encryption")) m_state = S_DESCRIPTION;
            break;
        case S_CRYPTO:
            if (depth == 5 && is(name, nameLength, "crypto")) {
                if (m_cryptoSuiteKnown && m_cryptoKeyRead) m_media->block.rtp.cryptoCount++;
                m_state = S_ENCRYPTION;
            }
            break;
        case S_HEADER_EXTENSIONS:
            if (depth == 4 && is(name, nameLength, "headerExtensions")) m_state = S_DESCRIPTION;
            break;
        case S_EXTENSION:
            if (depth == 5 && is(name, nameLength, "extension")) m_state = S_HEADER_EXTENSIONS;
            break;
        case S_DIRECTION:
            if (depth == 6 && is(name, nameLength, "direction")) m_state = S_EXTENSION;
            break;
        case S_PAYLOAD_TYPE:
            if (depth == 4 && is(name, nameLength, "payload-type")) m_state = S_DESCRIPTION;
            break;
        case S_PT_FEEDBACK:
            if (depth == 5 && is(name, nameLength, "rtcp-fb")) m_state = S_PAYLOAD_TYPE;
            break;
        case S_PARAMETER:
            if (depth == 5 && is(name, nameLength, "parameter")) {
                MediaCodec::parseFmtpParameter(m_codec, m_paramName, std::strlen(m_paramName),
                                               m_paramValue, std::strlen(m_paramValue));
                m_state = S_PAYLOAD_TYPE;
            }
            break;
        case S_RAW_TRANSPORT:
        case S_ICE_TRANSPORT:
            // Only the transport element of the namespace we entered ends it.
            if (depth == 3 && is(name, nameLength, "transport")) m_state = S_CONTENT;
            break;
        case S_RAW_CANDIDATE:
        case S_ICE_CANDIDATE:
            if (depth == 4 && is(name, nameLength, "candidate")) {
                bool ice = m_state == S_ICE_CANDIDATE;
                finishCandidate(ice);
                m_state = ice ? S_ICE_TRANSPORT : S_RAW_TRANSPORT;
            }
            break;
        case S_ICE_FINGERPRINT:
        case S_RAW_FINGERPRINT:
            if (depth == 4 && is(name, nameLength, "fingerprint")) {
                finishFingerprint();
                m_state = m_state == S_ICE_FINGERPRINT ? S_ICE_TRANSPORT : S_RAW_TRANSPORT;
            }
            break;
        default:
            break;
    }
    --m_depth;
    m_textLength = 0;
    m_text[0] = 0;
    m_textOverflow = false;
}

}  // namespace Jingle
}  // namespace Xmpp
