// Jingle form of a session description: the reader. It is a state machine
// over the element levels of the payload; each state has its own handlers
// (see States below), so that what an element means is decided in one place.
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "common/session_description/jingle_description.h"
#include "common/session_description/src/sd_util.h"

namespace Xmpp {
namespace Jingle {
namespace {

// Turns the parser's start, text and end events into a SessionDescription, driven by one state and
// one depth that pick handlers from a table. On a start event the current state's handler chooses
// the child's state, and the attribute handler of that new state then gets the attributes one at a
// time. Text gathers in one shared buffer; the end handler stores it and returns to the parent
// state. The holder element has depth 1, so a content closes at 2, a description or transport at
// 3, a payload type or candidate at 4. SSRC and crypto slots are filled in place at index count,
// and the count rises when their element closes.
const char kRtpNs[] = "urn:xmpp:jingle:apps:rtp:1";
const char kRawUdpNs[] = "urn:xmpp:jingle:transports:raw-udp:1";
const char kIceUdpNs[] = "urn:xmpp:jingle:transports:ice-udp:1";

// The values are row numbers of kTable and also the number printed for an unexpected attribute, so
// a new state needs its row at the same place, before S_STATE_COUNT. Candidate and fingerprint
// exist twice, once per transport, because their end handlers must know which transport state to
// return to and, for candidates, how to store the result.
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
    S_STATE_COUNT
};

// Names and values come as pointer plus length, so comparisons go through the length instead of
// relying on a terminating NUL.
bool is(const char* name, int length, const char* expected) {
    return SdUtil::equal(name, size_t(length), expected);
}
bool isAttr(const Xml::XmlAttribute& a, const char* expected) {
    return SdUtil::equal(a.name, size_t(a.nameLength), expected);
}
bool valueIs(const Xml::XmlAttribute& a, const char* expected) {
    return SdUtil::equal(a.value, size_t(a.valueLength), expected);
}

// Type and subtype are read independently and their bits ORed, so their order is irrelevant. Type
// "nack" with subtype "pli" gives 0x08 | 0x01 = 0x09; type "ccm" with subtype "fir" gives 0x02, as
// "ccm" itself adds no bit. Unknown values add nothing and print nothing.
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

// Tries the roles 1 to 4 by name. It starts at SETUP_ACTIVE because SETUP_UNSET has no name to
// compare with. Without a match *out keeps its former value.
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

// The text buffers start as empty strings. The remaining members have initialisers in the class or
// are set when an element that uses them opens.
SessionDescriptionReader::SessionDescriptionReader() {
    std::memset(&m_candidate, 0, sizeof(m_candidate));
    m_paramName[0] = 0;
    m_paramValue[0] = 0;
    m_text[0] = 0;
}

// Destroying the session is enough: m_media and m_codec point into lists it owns and must not be
// released separately. After a take m_session is null, which destroy allows.
SessionDescriptionReader::~SessionDescriptionReader() {
    SessionDescription::destroy(m_session);
}

// m_media and m_codec are cleared together with m_session because they point inside the
// description given away. Take it when no content is open: the handlers inside a content use
// m_media without testing it.
SessionDescription* SessionDescriptionReader::takeSessionDescription() {
    SessionDescription* taken = m_session;
    m_session = nullptr;
    m_media = nullptr;
    m_codec = nullptr;
    return taken;
}

// The text buffer needs no reset here, since startElement empties it. The refusal counters are
// kept too, so a reader that already printed its "Too many" line does not print it again.
void SessionDescriptionReader::parseAborted() {
    m_state = S_OUTSIDE;
    m_depth = 0;
}

// Bundle, bandwidth and content may come in any order and all fill the same description, so the
// first of them creates it and the others find it. m_session is still null afterwards if creation
// failed.
void SessionDescriptionReader::ensureSession() {
    if (!m_session) m_session = SessionDescription::create();
}

// Prints the name and not the value. That matters for a crypto element beyond the table's four
// slots: its attributes are reported through here, and the value of key-params is a key.
void SessionDescriptionReader::unexpectedAttribute(const Xml::XmlAttribute& a) {
    std::printf("Unexpected attribute at state %u %.*s\n", m_state, a.nameLength, a.name);
    std::fflush(stdout);
}

// Text may arrive in several pieces, so each is added behind the last. The buffer takes 200
// characters plus the NUL: with 190 stored, a piece of 20 has room for 10, copies those and sets
// m_textOverflow. A length of zero or less returns first, because a negative one would turn huge
// as size_t.
void SessionDescriptionReader::appendText(const char* text, int length) {
    if (length <= 0) return;
    size_t room = sizeof(m_text) - 1 - m_textLength;
    size_t n = size_t(length) < room ? size_t(length) : room;
    if (n < size_t(length)) m_textOverflow = true;
    std::memcpy(m_text + m_textLength, text, n);
    m_textLength += n;
    m_text[m_textLength] = 0;
}

// ---- one handler per reader state ------------------------------------------
//
// Each state has up to three handlers: start (a child element opens; it picks
// the child's state and answers true when it read the child's attributes
// itself), attribute (each attribute of an element whose start left us in this
// state; none means every attribute is unexpected here) and end (an element
// closes at the given depth; it returns to the parent state). States whose
// element carries text collect it for their end handler.

struct SessionDescriptionReader::Element {
    const char* ns;
    int nsLength;
    const char* name;
    int nameLength;
    const Xml::XmlAttribute* attributes;
    int attributeCount;

    bool named(const char* expected) const { return is(name, nameLength, expected); }
    bool inNamespace(const char* expected) const { return is(ns, nsLength, expected); }
};

// Nested in the reader so that its static functions reach the private members through r. The
// functions keep no state of their own; what must last from one event to the next lives in the
// reader.
struct SessionDescriptionReader::States {
    using R = SessionDescriptionReader;
    using Start = bool (*)(R& r, const Element& child);
    using Attribute = void (*)(R& r, const Xml::XmlAttribute& a);
    using End = void (*)(R& r, const Element& element, int depth);
    struct Handlers {
        Start start;
        Attribute attribute;
        End end;
        bool collectsText;
    };
    // Indexed directly with m_state, so the rows must stand in the order of State. The
    // compile-time check compares the number of rows, not their order: two swapped rows would
    // compile and run the wrong handlers.
    static const Handlers kTable[];
    static void checkTable();  // holds only a compile-time check

    // Attributes that carry nothing for us in this state.
    static void ignore(R&, const Xml::XmlAttribute&) {}
    // The type of a bandwidth element is accepted but not stored. The figure itself is the
    // element's text, read when the element closes.
    static void typeOnly(R& r, const Xml::XmlAttribute& a) {
        if (!isAttr(a, "type")) r.unexpectedAttribute(a);
    }
    // Reports strangers and nothing more. The values become flags at the end of startElement,
    // where type and subtype are seen together.
    static void feedbackAttribute(R& r, const Xml::XmlAttribute& a) {
        if (!isAttr(a, "type") && !isAttr(a, "subtype")) r.unexpectedAttribute(a);
    }

    // S_OUTSIDE: the payload's top-level elements.
    static bool startOutside(R& r, const Element& child) {
        // The holder element itself also passes through here at depth 1. A "jingle" or
        // "sessionOffer" matches no branch, so the state stays S_OUTSIDE and its attributes are
        // dropped silently by the ignore handler.
        if (child.named("bundle")) {
            r.ensureSession();
            r.m_state = S_BUNDLE;
        } else if (child.named("bandwidth")) {
            r.ensureSession();
            r.m_state = S_SESSION_BANDWIDTH;
        } else if (child.named("content")) {
            return startContentElement(r, child);
        }
        return false;
    }
    // Reads a content's attributes itself and answers true, so startElement does not send them on
    // to S_CONTENT, which has no attribute handler and would report each one. The limit is tested
    // before create, so a refused content costs no MediaDescription.
    static bool startContentElement(R& r, const Element& child) {
        r.ensureSession();
        if (!r.m_session) return false;
        if (r.m_session->mediaCount >= SESSION_MAX_MEDIA) {
            // Refused whole: nothing inside it is read, and one line tells
            // of all of them.
            if (r.m_contentsRefused++ == 0) SdUtil::logLine("Too many contents received\n");
            // This state has no start handler, so whatever the refused content holds leaves the
            // state alone until the content closes. In S_OUTSIDE a bandwidth element further down
            // would be taken for the session's own.
            r.m_state = S_SKIPPED_CONTENT;
            return true;
        }
        r.m_media = MediaDescription::create();
        if (!r.m_media) return false;
        // block is a union, and the handlers below write its rtp member without looking at the
        // kind. The kind therefore has to be set before a child of the content is read.
        MediaDescription::setMediaKind(r.m_media, MEDIA_KIND_RTP);
        // A refusal leaves ownership here, so the new section must be destroyed. m_media goes back
        // to null so that it does not point at released memory.
        if (!SessionDescription::addMedia(r.m_session, r.m_media)) {
            MediaDescription::destroy(r.m_media);
            r.m_media = nullptr;
            return false;
        }
        // Description-level feedback belongs to one content. Without this reset the flags of an
        // audio content would also be set on the codecs of the video content after it.
        r.m_pendingFeedback = 0;
        r.m_state = S_CONTENT;
        r.readContentStart(child.attributes, child.attributeCount);
        return true;
    }

    static void endSessionBandwidth(R& r, const Element& e, int depth) {
        // Depth and name must both match. A stray child closes one level deeper, at depth 3, so
        // even a nested "bandwidth" does not end this state. The other end handlers follow the
        // same pattern with their own depth.
        if (depth != 2 || !e.named("bandwidth")) return;
        SdUtil::parseU32(&r.m_session->bandwidth, r.m_text, r.m_textLength);
        r.m_state = S_OUTSIDE;
    }
    static void endBundle(R& r, const Element& e, int depth) {
        if (depth != 2 || !e.named("bundle")) return;
        // The element's presence is the whole information; its attributes are ignored.
        r.m_session->bundle = 1;
        r.m_state = S_OUTSIDE;
    }

    // S_CONTENT: a description and a transport.
    static bool startContent(R& r, const Element& child) {
        if (child.named("description") && child.inNamespace(kRtpNs)) {
            r.m_state = S_DESCRIPTION;
        } else if (child.named("transport")) {
            if (child.inNamespace(kRawUdpNs))
                r.m_state = S_RAW_TRANSPORT;
            else if (child.inNamespace(kIceUdpNs))
                r.m_state = S_ICE_TRANSPORT;
            else
                SdUtil::logText("Unexpected namespace for transport element %*.*s\n", child.ns,
                                size_t(child.nsLength));
        }
        return false;
    }
    static void endContent(R& r, const Element& e, int depth) {
        if (depth != 2 || !e.named("content")) return;
        // Jingle has no origin line, so the session borrows the address of a media section. While
        // the origin is still invalid each closing content offers its own address: if the first
        // content has none and the second has one, the second supplies it. Once valid, it is not
        // replaced.
        if (!ip_address_is_valid(&r.m_session->originAddress)) {
            r.m_session->originAddress = r.m_media->address;
        }
        r.m_state = S_OUTSIDE;
    }
    static void endSkippedContent(R& r, const Element& e, int depth) {
        if (depth == 2 && e.named("content")) r.m_state = S_OUTSIDE;
    }

    // S_DESCRIPTION: the RTP description's children.
    static bool startDescription(R& r, const Element& child) {
        RtpBlock& rtp = r.m_media->block.rtp;
        if (child.named("ssrc")) {
            if (rtp.ssrcCount >= MEDIA_MAX_SSRC) {
                SdUtil::logLine("Too many SSRCs received\n");
            } else {
                // The slot is cleared when the element opens but counted in endSsrc, so the ssrc
                // attribute and the text children all address ssrc[ssrcCount]. Entering S_SSRC
                // only below the limit keeps that index within the table. A fifth ssrc leaves the
                // state here, and its children are not recognised.
                std::memset(&rtp.ssrc[rtp.ssrcCount], 0, sizeof(SsrcEntry));
                r.m_state = S_SSRC;
            }
        } else if (child.named("rtcp-fb")) {
            r.m_state = S_DESC_FEEDBACK;
        } else if (child.named("rtcp-mux")) {
            // A flag element needs no state of its own. Its end event arrives at depth 4, which
            // endDescription does not react to.
            rtp.rtcpMux = 1;
        } else if (child.named("bandwidth")) {
            r.m_state = S_MEDIA_BANDWIDTH;
        } else if (child.named("rtcp-rsize")) {
            rtp.rtcpReducedSize = 1;
        } else if (child.named("encryption")) {
            r.m_state = S_ENCRYPTION;
        } else if (child.named("payload-type")) {
            return startPayloadTypeElement(r);
        } else if (child.named("headerExtensions")) {
            r.m_state = S_HEADER_EXTENSIONS;
        }
        return false;
    }
    // The codec joins the media's list before its attributes are read and carries payload type 255
    // until a valid "id" replaces it. Answering false lets startElement pass the attributes on, in
    // its own order, to payloadTypeAttribute.
    static bool startPayloadTypeElement(R& r) {
        r.m_codec = MediaCodec::create(255);
        if (!r.m_codec) return false;
        if (!MediaDescription::addCodec(r.m_media, r.m_codec)) {
            MediaCodec::destroy(r.m_codec);
            r.m_codec = nullptr;
            if (r.m_codecsRefused++ == 0) SdUtil::logLine("Too many payload types received\n");
            // Needed because a payload type may contain rtcp-fb. In S_DESCRIPTION that child would
            // count as feedback for the whole description and reach the codecs that were accepted;
            // here it is passed over.
            r.m_state = S_SKIPPED_PAYLOAD_TYPE;
            return true;
        }
        r.m_state = S_PAYLOAD_TYPE;
        return false;
    }
    static void descriptionAttribute(R& r, const Xml::XmlAttribute& a) {
        if (isAttr(a, "media")) {
            if (valueIs(a, "audio"))
                r.m_media->mediaType = MEDIA_TYPE_AUDIO;
            else if (valueIs(a, "video"))
                r.m_media->mediaType = MEDIA_TYPE_VIDEO;
            else if (valueIs(a, "application"))
                r.m_media->mediaType = MEDIA_TYPE_APPLICATION;
            else
                SdUtil::logText("Bad media attribute value %*.*s\n", a.value,
                                size_t(a.valueLength));
        } else if (isAttr(a, "feedback")) {
            r.m_media->block.rtp.feedback = 1;
        } else {
            r.unexpectedAttribute(a);
        }
    }
    // Feedback given for the whole description is applied when the description closes, so an
    // rtcp-fb placed before or after the payload types has the same effect. removeCodecs serves as
    // the walk that may modify codecs: MediaFeedbackSetter ORs the flags in and asks for no
    // removal, so the list keeps its length.
    static void endDescription(R& r, const Element& e, int depth) {
        if (depth != 3 || !e.named("description")) return;
        MediaFeedbackSetter setter(r.m_pendingFeedback);
        MediaDescription::removeCodecs(r.m_media, &setter);
        r.m_state = S_CONTENT;
    }
    static void endDescriptionFeedback(R& r, const Element& e, int depth) {
        if (depth == 4 && e.named("rtcp-fb")) r.m_state = S_DESCRIPTION;
    }
    static void endMediaBandwidth(R& r, const Element& e, int depth) {
        if (depth != 4 || !e.named("bandwidth")) return;
        SdUtil::parseU32(&r.m_media->block.rtp.bandwidth, r.m_text, r.m_textLength);
        r.m_state = S_DESCRIPTION;
    }

    // S_SSRC and its text children.
    static bool startSsrc(R& r, const Element& child) {
        if (child.named("cname"))
            r.m_state = S_CNAME;
        else if (child.named("msid"))
            r.m_state = S_MSID;
        else if (child.named("label"))
            r.m_state = S_LABEL;
        return false;
    }
    static void ssrcAttribute(R& r, const Xml::XmlAttribute& a) {
        if (!isAttr(a, "id")) {
            r.unexpectedAttribute(a);
            return;
        }
        RtpBlock& rtp = r.m_media->block.rtp;
        SdUtil::parseU32(&rtp.ssrc[rtp.ssrcCount].ssrc, a.value, size_t(a.valueLength));
    }
    static void endSsrc(R& r, const Element& e, int depth) {
        if (depth != 4 || !e.named("ssrc")) return;
        // Counting comes last, because endSsrcText uses the old count as the index of the open
        // entry. Raised earlier, the count would send cname, msid and label into the next slot.
        r.m_media->block.rtp.ssrcCount++;
        r.m_state = S_DESCRIPTION;
    }
    // Serves three states, so it tests the state along with the name: a "label" closing inside
    // S_CNAME must not store its text. A mismatch returns with the state unchanged.
    static void endSsrcText(R& r, const Element& e, int depth) {
        SsrcEntry& s = r.m_media->block.rtp.ssrc[r.m_media->block.rtp.ssrcCount];
        if (depth != 5) return;
        if (r.m_state == S_CNAME && e.named("cname")) {
            SdUtil::appendText(s.cname, sizeof(s.cname), r.m_text, r.m_textLength);
        } else if (r.m_state == S_MSID && e.named("msid")) {
            SdUtil::appendText(s.msid, sizeof(s.msid), r.m_text, r.m_textLength);
        } else if (r.m_state == S_LABEL && e.named("label")) {
            SdUtil::appendText(s.label, sizeof(s.label), r.m_text, r.m_textLength);
        } else {
            return;
        }
        r.m_state = S_SSRC;
    }

    // S_ENCRYPTION and its crypto children.
    static bool startEncryption(R& r, const Element& child) {
        // Opens the slot at index cryptoCount and clears both flags, which would otherwise still
        // speak for the previous crypto element. With four attributes already kept the state stays
        // S_ENCRYPTION, so the extra element's key is not read.
        if (!child.named("crypto")) return false;
        RtpBlock& rtp = r.m_media->block.rtp;
        if (rtp.cryptoCount >= MEDIA_MAX_CRYPTO) {
            SdUtil::logLine("Too many crypto lines received\n");
        } else {
            CryptoAttribute::init(&rtp.crypto[rtp.cryptoCount]);
            r.m_cryptoSuiteKnown = false;
            r.m_cryptoKeyRead = false;
            r.m_state = S_CRYPTO;
        }
        return false;
    }
    static void encryptionAttribute(R& r, const Xml::XmlAttribute& a) {
        if (isAttr(a, "required"))
            r.m_media->block.rtp.secure = 1;
        else
            r.unexpectedAttribute(a);
    }
    static void endEncryption(R& r, const Element& e, int depth) {
        if (depth == 4 && e.named("encryption")) r.m_state = S_DESCRIPTION;
    }
    static void cryptoAttribute(R& r, const Xml::XmlAttribute& a) { r.readCryptoAttributes(&a, 1); }
    // An attribute is kept if its suite is known and its key decoded. Otherwise the count stays,
    // and the next crypto element initialises and fills the same slot. With one bad element
    // between two good ones the table ends with two entries, without a gap.
    static void endCrypto(R& r, const Element& e, int depth) {
        if (depth != 5 || !e.named("crypto")) return;
        if (r.m_cryptoSuiteKnown && r.m_cryptoKeyRead) r.m_media->block.rtp.cryptoCount++;
        r.m_state = S_ENCRYPTION;
    }

    // S_HEADER_EXTENSIONS, S_EXTENSION and S_DIRECTION.
    static bool startHeaderExtensions(R& r, const Element& child) {
        if (!child.named("extension")) return false;
        r.readExtensionStart(child.attributes, child.attributeCount);
        if (r.m_extensionAccepted) r.m_state = S_EXTENSION;
        return true;
    }
    static void endHeaderExtensions(R& r, const Element& e, int depth) {
        if (depth == 4 && e.named("headerExtensions")) r.m_state = S_DESCRIPTION;
    }
    static bool startExtension(R& r, const Element& child) {
        if (!child.named("direction")) return false;
        RtpBlock& rtp = r.m_media->block.rtp;
        // The index count - 1 is valid because S_EXTENSION is entered only after
        // readExtensionStart has added an entry, so the count is at least 1. directionAttribute
        // relies on the same fact.
        rtp.headerExtensions[rtp.headerExtensionCount - 1].directionPresent = 1;
        r.m_state = S_DIRECTION;
        return false;
    }
    static void endExtension(R& r, const Element& e, int depth) {
        if (depth == 5 && e.named("extension")) r.m_state = S_HEADER_EXTENSIONS;
    }
    static void directionAttribute(R& r, const Xml::XmlAttribute& a) {
        RtpBlock& rtp = r.m_media->block.rtp;
        HeaderExtension& e = rtp.headerExtensions[rtp.headerExtensionCount - 1];
        if (isAttr(a, "send"))
            e.send = 1;
        else if (isAttr(a, "receive"))
            e.receive = 1;
        else
            r.unexpectedAttribute(a);
    }
    static void endDirection(R& r, const Element& e, int depth) {
        if (depth == 6 && e.named("direction")) r.m_state = S_EXTENSION;
    }

    // S_PAYLOAD_TYPE and its children.
    static bool startPayloadType(R& r, const Element& child) {
        if (child.named("parameter")) {
            // Both texts are emptied first. A parameter that lacks "name" or "value" then reaches
            // the codec with an empty string instead of the text of the parameter before it.
            r.m_paramName[0] = 0;
            r.m_paramValue[0] = 0;
            r.m_state = S_PARAMETER;
        } else if (child.named("rtcp-fb")) {
            r.m_state = S_PT_FEEDBACK;
        }
        return false;
    }
    // Called once per attribute, with "id" first, "name" second and the rest after them, in the
    // order startElement sets up. A value that does not parse prints a line and the codec stays in
    // the list.
    static void payloadTypeAttribute(R& r, const Xml::XmlAttribute& a) {
        const char* v = a.value;
        size_t vl = size_t(a.valueLength);
        if (isAttr(a, "id")) {
            uint8_t pt;
            if (SdUtil::parseU8(&pt, v, vl))
                MediaCodec::setPayloadType(r.m_codec, pt);
            else
                SdUtil::logText("Bad payload type %*.*s\n", v, vl);
        } else if (isAttr(a, "name")) {
            // The answer is not needed: an unknown name gives CODEC_UNKNOWN, and the codec remains
            // in the list under its payload type.
            MediaCodec::setTypeByName(r.m_codec, v, vl);
        } else if (isAttr(a, "clockrate")) {
            if (!SdUtil::parseU32(&r.m_codec->clockRate, v, vl))
                SdUtil::logText("Bad clockrate %*.*s\n", v, vl);
        } else if (isAttr(a, "channels")) {
            if (!SdUtil::parseU32(&r.m_codec->channels, v, vl))
                SdUtil::logText("Bad channels %*.*s\n", v, vl);
        } else {
            r.unexpectedAttribute(a);
        }
    }
    static void endPayloadType(R& r, const Element& e, int depth) {
        if (depth == 4 && e.named("payload-type")) r.m_state = S_DESCRIPTION;
    }
    static void endSkippedPayloadType(R& r, const Element& e, int depth) {
        if (depth == 4 && e.named("payload-type")) r.m_state = S_DESCRIPTION;
    }
    static void endPayloadTypeFeedback(R& r, const Element& e, int depth) {
        if (depth == 5 && e.named("rtcp-fb")) r.m_state = S_PAYLOAD_TYPE;
    }
    static void parameterAttribute(R& r, const Xml::XmlAttribute& a) {
        if (isAttr(a, "name"))
            SdUtil::copyText(r.m_paramName, sizeof(r.m_paramName), a.value, size_t(a.valueLength));
        else if (isAttr(a, "value"))
            SdUtil::copyText(r.m_paramValue, sizeof(r.m_paramValue), a.value,
                             size_t(a.valueLength));
        else
            r.unexpectedAttribute(a);
    }
    static void endParameter(R& r, const Element& e, int depth) {
        if (depth != 5 || !e.named("parameter")) return;
        // Done at the end of the element because the codec needs name and value together and the
        // two attributes come in either order. What the codec refuses is left out; reading goes on
        // with the next parameter.
        MediaCodec::parseFmtpParameter(r.m_codec, r.m_paramName, std::strlen(r.m_paramName),
                                       r.m_paramValue, std::strlen(r.m_paramValue));
        r.m_state = S_PAYLOAD_TYPE;
    }

    // S_RAW_TRANSPORT and S_ICE_TRANSPORT with their candidates and fingerprint.
    static bool startTransport(R& r, const Element& child) {
        const bool ice = r.m_state == S_ICE_TRANSPORT;
        if (child.named("candidate")) {
            // All zero means type host, transport UDP, no generation, no bandwidth limit and,
            // through relatedPort 0, no related address, so an omitted attribute gets that
            // meaning. The addresses need their explicit invalid mark. Component 0 is not a legal
            // value, so finishCandidate refuses a candidate that did not give one.
            std::memset(&r.m_candidate, 0, sizeof(r.m_candidate));
            ip_address_set_invalid(&r.m_candidate.address);
            ip_address_set_invalid(&r.m_candidate.relatedAddress);
            r.m_candidateComponent = 0;
            r.m_state = ice ? S_ICE_CANDIDATE : S_RAW_CANDIDATE;
        } else if (child.named("fingerprint")) {
            r.m_state = ice ? S_ICE_FINGERPRINT : S_RAW_FINGERPRINT;
        }
        return false;
    }
    static void iceTransportAttribute(R& r, const Xml::XmlAttribute& a) {
        MediaDescription* m = r.m_media;
        if (isAttr(a, "pwd"))
            SdUtil::copyText(m->icePwd, sizeof(m->icePwd), a.value, size_t(a.valueLength));
        else if (isAttr(a, "ufrag"))
            SdUtil::copyText(m->iceUfrag, sizeof(m->iceUfrag), a.value, size_t(a.valueLength));
        else
            r.unexpectedAttribute(a);
    }
    static void endTransport(R& r, const Element& e, int depth) {
        // Only the transport element of the namespace we entered ends it.
        if (depth == 3 && e.named("transport")) r.m_state = S_CONTENT;
    }
    static void candidateAttribute(R& r, const Xml::XmlAttribute& a) {
        r.readCandidateAttributes(&a, 1);
    }
    static void endCandidate(R& r, const Element& e, int depth) {
        if (depth != 4 || !e.named("candidate")) return;
        // Read before finishing, since this one handler serves both transports: the flag decides
        // how the candidate is stored and which transport state follows. Further candidates of the
        // same transport can then be read.
        const bool ice = r.m_state == S_ICE_CANDIDATE;
        r.finishCandidate(ice);
        r.m_state = ice ? S_ICE_TRANSPORT : S_RAW_TRANSPORT;
    }
    static void fingerprintAttribute(R& r, const Xml::XmlAttribute& a) {
        r.readFingerprintAttributes(&a, 1);
    }
    static void endFingerprint(R& r, const Element& e, int depth) {
        if (depth != 4 || !e.named("fingerprint")) return;
        // Runs before the state changes and before endElement empties the buffer, because it reads
        // the digest from m_text.
        r.finishFingerprint();
        r.m_state = r.m_state == S_ICE_FINGERPRINT ? S_ICE_TRANSPORT : S_RAW_TRANSPORT;
    }
};

// Indexed by State.
const SessionDescriptionReader::States::Handlers SessionDescriptionReader::States::kTable[] = {
    /* S_OUTSIDE */ {startOutside, ignore, nullptr, false},
    /* S_SESSION_BANDWIDTH */ {nullptr, typeOnly, endSessionBandwidth, true},
    /* S_BUNDLE */ {nullptr, ignore, endBundle, false},
    /* S_CONTENT */ {startContent, nullptr, endContent, false},
    /* S_DESCRIPTION */ {startDescription, descriptionAttribute, endDescription, false},
    /* S_DESC_FEEDBACK */ {nullptr, feedbackAttribute, endDescriptionFeedback, false},
    /* S_MEDIA_BANDWIDTH */ {nullptr, typeOnly, endMediaBandwidth, true},
    /* S_SSRC */ {startSsrc, ssrcAttribute, endSsrc, false},
    /* S_CNAME */ {nullptr, nullptr, endSsrcText, true},
    /* S_MSID */ {nullptr, nullptr, endSsrcText, true},
    /* S_LABEL */ {nullptr, nullptr, endSsrcText, true},
    /* S_ENCRYPTION */ {startEncryption, encryptionAttribute, endEncryption, false},
    /* S_CRYPTO */ {nullptr, cryptoAttribute, endCrypto, false},
    /* S_HEADER_EXTENSIONS */ {startHeaderExtensions, nullptr, endHeaderExtensions, false},
    /* S_EXTENSION */ {startExtension, ignore, endExtension, false},
    /* S_DIRECTION */ {nullptr, directionAttribute, endDirection, false},
    /* S_PAYLOAD_TYPE */ {startPayloadType, payloadTypeAttribute, endPayloadType, false},
    /* S_PT_FEEDBACK */ {nullptr, feedbackAttribute, endPayloadTypeFeedback, false},
    /* S_PARAMETER */ {nullptr, parameterAttribute, endParameter, false},
    /* S_RAW_TRANSPORT */ {startTransport, nullptr, endTransport, false},
    /* S_ICE_TRANSPORT */ {startTransport, iceTransportAttribute, endTransport, false},
    /* S_RAW_CANDIDATE */ {nullptr, candidateAttribute, endCandidate, false},
    /* S_ICE_CANDIDATE */ {nullptr, candidateAttribute, endCandidate, false},
    /* S_ICE_FINGERPRINT */ {nullptr, fingerprintAttribute, endFingerprint, true},
    /* S_RAW_FINGERPRINT */ {nullptr, fingerprintAttribute, endFingerprint, true},
    /* S_SKIPPED_CONTENT */ {nullptr, ignore, endSkippedContent, false},
    /* S_SKIPPED_PAYLOAD_TYPE */ {nullptr, ignore, endSkippedPayloadType, false},
};
void SessionDescriptionReader::States::checkTable() {
    // Placed inside a member function because States is private to the reader and cannot be named
    // at namespace level, and after the definition of kTable, whose size is unknown at its
    // declaration.
    static_assert(sizeof(kTable) / sizeof(kTable[0]) == S_STATE_COUNT, "one row per state");
}

void SessionDescriptionReader::characters(const char* text, int length) {
    // White space and stray text between elements arrive here too and are dropped unless the
    // state's row asks for text.
    if (!States::kTable[m_state].collectsText) return;
    if (m_state == S_ICE_FINGERPRINT || m_state == S_RAW_FINGERPRINT) {
        // Remembering the flag from before the call limits the message to the piece that first
        // overflows. The hash is withdrawn as well, so a truncated digest does not pass for a
        // fingerprint.
        bool before = m_textOverflow;
        appendText(text, length);
        if (m_textOverflow && !before && m_media) {
            SdUtil::logLine("failed to parse jingle fingerprint - scratch buffer exceeded\n");
            m_media->block.rtp.fingerprintHash = FINGERPRINT_NONE;
        }
    } else {
        appendText(text, length);
    }
}

// Takes the whole attribute array, unlike the readers below that are called with one attribute at
// a time. "name" goes into label, "senders" is known but not stored, and a creator other than the
// two known words leaves the field as it was.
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

// Called with one attribute per call, so the candidate builds up in m_candidate between calls and
// is judged as a whole in finishCandidate. A bad value prints a line and does not stop the
// attributes that follow.
void SessionDescriptionReader::readCandidateAttributes(const Xml::XmlAttribute* attributes,
                                                       int count) {
    IceCandidate& c = m_candidate;
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        const char* v = a.value;
        size_t vl = size_t(a.valueLength);
        if (isAttr(a, "component")) {
            if (!SdUtil::parseU32(&m_candidateComponent, v, vl))
                SdUtil::logText("Bad component %*.*s\n", v, vl);
        } else if (isAttr(a, "generation")) {
            if (SdUtil::parseU32(&c.generation, v, vl))
                c.generationPresent = 1;
            else
                SdUtil::logText("Bad generation %*.*s\n", v, vl);
        } else if (isAttr(a, "id") || isAttr(a, "network")) {
        } else if (isAttr(a, "ip")) {
            if (!ip_address_parse(&c.address, v, vl)) {
                // Marks the address invalid again, so that nothing a failed parse may have written
                // is taken for an address.
                ip_address_set_invalid(&c.address);
                SdUtil::logText("Bad address %*.*s\n", v, vl);
            }
        } else if (isAttr(a, "port")) {
            if (!SdUtil::parseU16(&c.port, v, vl)) SdUtil::logText("Bad port %*.*s\n", v, vl);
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
                SdUtil::logText("Bad type %*.*s\n", v, vl);
        } else if (isAttr(a, "foundation")) {
            SdUtil::copyText(c.foundation, sizeof(c.foundation), v, vl);
        } else if (isAttr(a, "priority")) {
            SdUtil::parseU32(&c.priority, v, vl);
        } else if (isAttr(a, "rel-addr")) {
            if (!ip_address_parse(&c.relatedAddress, v, vl)) {
                ip_address_set_invalid(&c.relatedAddress);
                SdUtil::logText("Bad address %*.*s\n", v, vl);
            }
        } else if (isAttr(a, "rel-port")) {
            if (!SdUtil::parseU16(&c.relatedPort, v, vl))
                SdUtil::logText("Bad port %*.*s\n", v, vl);
        } else if (isAttr(a, "max-bandwidth")) {
            if (!SdUtil::parseU32(&c.maxBandwidth, v, vl))
                SdUtil::logText("Bad max bandwidth %*.*s\n", v, vl);
        } else if (isAttr(a, "protocol")) {
            c.transport = CANDIDATE_UDP;
            if (!valueIs(a, "udp")) SdUtil::logText("Bad protocol %*.*s\n", v, vl);
        } else {
            unexpectedAttribute(a);
        }
    }
}

void SessionDescriptionReader::readCryptoAttributes(const Xml::XmlAttribute* attributes,
                                                    int count) {
    // The slot behind the last one kept. The index is in range because startEncryption enters
    // S_CRYPTO only while cryptoCount is below the limit.
    CryptoAttribute& c = m_media->block.rtp.crypto[m_media->block.rtp.cryptoCount];
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        const char* v = a.value;
        size_t vl = size_t(a.valueLength);
        if (isAttr(a, "tag")) {
            SdUtil::parseU32(&c.tag, v, vl);
        } else if (isAttr(a, "crypto-suite")) {
            // Reset first, so that an unknown name does not leave an earlier suite in place. The
            // loop covers suites 1 to 3, the ones that have a wire name; endCrypto drops the
            // attribute if none matched.
            c.suite = CRYPTO_SUITE_NONE;
            for (uint32_t s = 1; s <= 3; ++s) {
                if (valueIs(a, crypto_suite_name(s))) c.suite = s;
            }
            m_cryptoSuiteKnown = c.suite != CRYPTO_SUITE_NONE;
            if (!m_cryptoSuiteKnown) SdUtil::logText("Unknown crypto suite %*.*s\n", v, vl);
        } else if (isAttr(a, "key-params")) {
            // "inline:" takes 7 characters and 30 bytes of key and salt take 40 in base64, hence
            // at least 47. A shorter or different value is passed over with m_cryptoKeyRead still
            // false, and endCrypto then does not count the attribute.
            if (vl < 47 || !SdUtil::startsWith(v, vl, "inline:")) continue;
            const char* key = v + 7;
            size_t rest = vl - 7;
            // The key ends at the first '|', which is not a base64 character, or at the end of the
            // value when no further part follows.
            const char* bar = static_cast<const char*>(std::memchr(key, '|', rest));
            size_t keyLength = bar ? size_t(bar - key) : rest;
            // Three bytes more than needed, one further base64 group, so that a somewhat longer
            // key can show up as a wrong length instead of being cut to a plausible 30.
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
            // For "inline:", 40 key characters and "|2^20|1:4" the value has 56 characters: bar is
            // at 47, part at 48 and partRest is 8. The second '|' lies at 52, so partLength is 4
            // and the part is "2^20".
            size_t partRest = vl - size_t(part - v);
            const char* bar2 = static_cast<const char*>(std::memchr(part, '|', partRest));
            size_t partLength = bar2 ? size_t(bar2 - part) : partRest;
            if (std::memchr(part, ':', partLength) && !bar2) continue;  // master key identifier
            // The lifetime is kept as the exponent: "2^20" stores 20. In another notation, or when
            // the number does not parse, the field keeps the default set by CryptoAttribute::init.
            if (partLength > 2 && part[0] == '2' && part[1] == '^') {
                uint8_t lifetime;
                if (SdUtil::parseU8(&lifetime, part + 2, partLength - 2)) c.lifetime = lifetime;
            }
        } else if (isAttr(a, "session-params")) {
            size_t pos = 0;
            // Splits at single spaces. With "A B" the length is 3: the words start at 0 and 2, and
            // pos then becomes 4 and ends the loop. An empty value or a trailing space gives one
            // empty word, which matches none of the names.
            while (pos <= vl) {
                size_t end = pos;
                while (end < vl && v[end] != ' ') ++end;
                const char* word = v + pos;
                size_t wl = end - pos;
                SdUtil::logText("Reading parameter '%*.*s'\n", word, wl);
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

// Stores the hash and setup role at once; the digest is text and follows in finishFingerprint. A
// hash other than sha-256 falls to the last branch, where it is reported as unexpected and
// fingerprintHash is left alone. An unknown setup word leaves the role as it was.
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
    // Cleared before the first return, because startHeaderExtensions reads it right after the call
    // and would otherwise see the result of the previous extension.
    m_extensionAccepted = false;
    if (rtp.headerExtensionCount >= MEDIA_MAX_HEADER_EXTENSIONS) {
        SdUtil::logLine("Too many header extensions received\n");
        return;
    }
    // Built in a local and copied at the end, so a refused extension leaves the table untouched.
    // It needs both a numeric "value", which becomes the id, and a "type" equal to one of the
    // three known URIs. The direction fields stay zero until a direction child sets them.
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
    // Empties the buffer at each opening tag, so text before a child element is dropped. Together
    // with the reset in endElement, an end handler sees just the text since the last tag.
    m_textLength = 0;
    m_text[0] = 0;
    m_textOverflow = false;
    const Element element{ns, nsLength, name, nameLength, attributes, attributeCount};
    // The state's own handler picks the child's state; true when it has read
    // the child's attributes itself.
    const States::Start start = States::kTable[m_state].start;
    // The handler is looked up under the parent's state, and the call may change m_state. From
    // here on the state is the child's, which is why the ordering and the attribute handler below
    // look at it afresh.
    if (start && start(*this, element)) return;

    // XML attribute order carries no meaning and servers re-serialise it, but
    // a payload type's "id" resets the codec's kind: apply "id", then "name",
    // then the rest, whatever order they arrived in.
    int order[Xml::kMaxXmlAttributes];
    // Bounds the index array; attributes beyond kMaxXmlAttributes would get no handler call.
    const int count =
        attributeCount < Xml::kMaxXmlAttributes ? attributeCount : Xml::kMaxXmlAttributes;
    int ordered = 0;
    // One pass per rank, each keeping the order of arrival. For a payload type with clockrate,
    // name, id the passes append 2, then 1, then 0. In the other states all attributes have rank 0
    // and the first pass takes them as they came.
    for (int rank = 0; rank < 3; ++rank) {
        for (int i = 0; i < count; ++i) {
            const bool id = isAttr(attributes[i], "id");
            const bool nameAttr = isAttr(attributes[i], "name");
            const int r = m_state != S_PAYLOAD_TYPE ? 0 : id ? 0 : nameAttr ? 1 : 2;
            if (r == rank) order[ordered++] = i;
        }
    }
    const States::Attribute read = States::kTable[m_state].attribute;
    for (int k = 0; k < ordered; ++k) {
        const Xml::XmlAttribute& a = attributes[order[k]];
        if (read)
            read(*this, a);
        else
            unexpectedAttribute(a);
    }
    // Session-level feedback of the description; per codec below.
    if (m_state == S_DESC_FEEDBACK && is(name, nameLength, "rtcp-fb")) {
        // The name is tested besides the state because an unknown child of rtcp-fb leaves the
        // state unchanged and its attributes must not count. Flags are ORed, so several rtcp-fb
        // elements add up until endDescription applies them.
        m_pendingFeedback |= feedbackFromAttributes(attributes, attributeCount);
    } else if (m_state == S_PT_FEEDBACK && is(name, nameLength, "rtcp-fb") && m_codec) {
        m_codec->feedbackFlags |= feedbackFromAttributes(attributes, attributeCount);
    }
}

// A raw-udp candidate is itself the media address: component 1 gives address and port, component 2
// the RTCP port, and a later one replaces an earlier. An ICE candidate goes into the candidate
// tables and may also supply the default address.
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
    // Tested before addCandidate, which refuses other components as well. A refusal from it can
    // then only mean a full table, which is what the message says.
    if (m_candidateComponent != 1 && m_candidateComponent != 2) {
        std::printf("Bad component %u\n", m_candidateComponent);
        std::fflush(stdout);
        return;
    }
    if (!MediaDescription::addCandidate(m_media, m_candidateComponent, &m_candidate)) {
        SdUtil::logLine(m_candidateComponent == 1 ? "Too many RTP candidates received\n"
                                                  : "Too many RTCP candidates received\n");
        return;
    }
    // The first host candidate also becomes the plain address and port of the media; port 0 marks
    // that none is set yet. With host candidates on ports 5000 and 6000 for component 1, the port
    // stays 5000. Reflexive and relay candidates go into the table alone.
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
    // Returns without a message because characters has already printed one for an overflow. A
    // SHA-256 digest in colon-separated hex takes 32 * 2 + 31 = 95 characters, well within the
    // buffer's 200.
    if (rtp.fingerprintHash != FINGERPRINT_SHA256 || m_textOverflow) return;
    uint8_t digest[FINGERPRINT_DIGEST_SIZE];
    // Decodes into a local array first, so a text that fails halfway does not leave a mixed digest
    // in the block. Setting the hash to FINGERPRINT_NONE then tells later readers that there is no
    // fingerprint.
    if (!SdUtil::parseFingerprint(digest, FINGERPRINT_DIGEST_SIZE, m_text, m_textLength)) {
        SdUtil::logLine("failed to parse jingle fingerprint\n");
        rtp.fingerprintHash = FINGERPRINT_NONE;
        return;
    }
    std::memcpy(rtp.fingerprint, digest, FINGERPRINT_DIGEST_SIZE);
}

void SessionDescriptionReader::endElement(const char*, int, const char* name, int nameLength) {
    const States::End end = States::kTable[m_state].end;
    // Called before the depth is lowered, so the handler gets the closing element's own depth, the
    // same number it had when it opened. The buffer is emptied afterwards because the handler
    // still reads it. S_OUTSIDE has no end handler, so the holder's end only brings the depth back
    // to 0.
    if (end) end(*this, Element{nullptr, 0, name, nameLength, nullptr, 0}, m_depth);
    --m_depth;
    m_textLength = 0;
    m_text[0] = 0;
    m_textOverflow = false;
}

}  // namespace Jingle
}  // namespace Xmpp
