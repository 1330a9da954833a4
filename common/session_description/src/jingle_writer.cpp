// Jingle (XEP-0166/0167/0176/0177) form of a session description: writer.
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "common/session_description/jingle_description.h"
#include "common/session_description/src/sd_util.h"

namespace Xmpp {
namespace Jingle {
namespace {

// Expects a single feedback bit; a combined mask is not split here. writeFeedback and
// JingleCodecWriter::visit pass the result straight to writeString, so a flag added to
// SdUtil::kFeedbackOrder needs a case here too, or they would pass on null.
const char* feedbackElement(uint32_t flag) {
    switch (flag) {
        case RTCP_FB_NACK:
            return "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"/>";
        case RTCP_FB_NACK_PLI:
            return "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\" "
                   "subtype=\"pli\"/>";
        case RTCP_FB_CCM_FIR:
            return "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" "
                   "subtype=\"fir\"/>";
        case RTCP_FB_CCM_TMMBR:
            return "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" "
                   "subtype=\"tmmbr\"/>";
        case RTCP_FB_GOOG_REMB:
            return "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"goog-remb\"/>";
        default:
            return nullptr;
    }
}

// Walks the bits in the order of kFeedbackOrder, so the elements come out in the same sequence
// however the flags were collected. Bits that are not in that table are passed over.
void writeFeedback(TextWriter* w, uint32_t flags) {
    for (uint32_t flag : SdUtil::kFeedbackOrder) {
        if (flags & flag) w->writeString(feedbackElement(flag));
    }
}

void writeEscapedN(TextWriter* w, const char* text, size_t length) {
    SdUtil::writeXmlText(w, text, length);
}

// An ICE credential that XML cannot carry is refused (written empty) rather
// than repaired: with one character replaced it would be another credential
// and fail without a trace, while an empty one is plainly missing.
void writeCredential(TextWriter* w, const char* text, size_t max) {
    if (SdUtil::isXmlSafe(text, max)) SdUtil::writeXmlText(w, text, max);
}

// Writes one payload-type element per codec and is at the same time the ParameterWriter that
// MediaCodec::writeFmtp calls back. visit opens the start tag, the callbacks add children to it,
// and visit closes it, so the write callbacks make sense just while visit is running.
class JingleCodecWriter : public MediaCodecVisitor, public MediaCodec::ParameterWriter {
public:
    JingleCodecWriter(TextWriter* writer, uint32_t descriptionFeedback)
        : m_writer(writer), m_descriptionFeedback(descriptionFeedback) {}

    void visit(const MediaCodec* codec) override {
        // A codec of unknown kind would go out under the table name "unknown", which tells the
        // receiver nothing, so it gets no element.
        if (codec->kind == CODEC_UNKNOWN || codec->kind >= CODEC_KIND_COUNT) return;
        m_writer->printf("<payload-type id='%u' name='", unsigned(codec->payloadType));
        m_writer->writeXmlEscaped(MediaCodec::getName(codec));
        m_writer->printf("' clockrate='%u'", codec->clockRate);
        // A missing channels attribute means one channel in Jingle RTP, so 1 is left out, as is
        // the 0 that video kinds carry.
        if (codec->channels > 1) m_writer->printf(" channels='%u'", codec->channels);
        // Reset here because one object serves the whole codec list. The start tag stays open
        // until openChild or the end of visit closes it.
        m_children = false;
        // Feedback shared by the codecs already stands at description level, so the codec gets
        // just the remainder: with NACK and REMB set and NACK shared, REMB is written here.
        uint32_t own = codec->feedbackFlags & ~m_descriptionFeedback;
        for (uint32_t flag : SdUtil::kFeedbackOrder) {
            if (own & flag) {
                openChild();
                m_writer->writeString(feedbackElement(flag));
            }
        }
        // Calls back into writeValue, writeNumber and writeText below. If neither feedback nor a
        // parameter came, the start tag is still open and ends as an empty element; otherwise its
        // '>' is already out and a closing tag is needed.
        MediaCodec::writeFmtp(codec, this);
        m_writer->writeString(m_children ? "</payload-type>" : "/>");
    }

    // For a value that has no name, such as the event list of telephone-event; the parameter
    // element then has a value attribute alone.
    void writeValue(const char* text, size_t length) override {
        openChild();
        m_writer->writeString("<parameter value='");
        writeEscapedN(m_writer, text, length);
        m_writer->writeString("'/>");
    }
    void writeNumber(const char* name, size_t nameLength, uint32_t value) override {
        openChild();
        m_writer->writeString("<parameter name='");
        writeEscapedN(m_writer, name, nameLength);
        m_writer->printf("' value='%u'/>", value);
    }
    void writeText(const char* name, size_t nameLength, const char* text,
                   size_t textLength) override {
        openChild();
        m_writer->writeString("<parameter name='");
        writeEscapedN(m_writer, name, nameLength);
        m_writer->writeString("' value='");
        writeEscapedN(m_writer, text, textLength);
        m_writer->writeString("'/>");
    }

private:
    // Has to run ahead of each child. The first call for a codec ends the payload-type start tag
    // and later calls write nothing; a child written without it would land inside the start tag.
    void openChild() {
        if (!m_children) m_writer->writeChar('>');
        m_children = true;
    }

    TextWriter* m_writer;  // owned by the caller
    // Flags already written for the whole description and therefore masked out of each codec.
    uint32_t m_descriptionFeedback;
    // True once the '>' of the current payload-type start tag is out.
    bool m_children = false;
};

void writeFingerprint(TextWriter* w, const RtpBlock& rtp) {
    // The hash name and the digest length below are both fixed for SHA-256, so another hash kind
    // gets no fingerprint element at all.
    if (rtp.fingerprintHash != FINGERPRINT_SHA256) return;
    w->writeString("<fingerprint xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256' setup='");
    const char* role = dtls_setup_role_name(rtp.setupRole);
    w->writeString(role ? role : "");
    w->writeString("'>");
    for (size_t i = 0; i < FINGERPRINT_DIGEST_SIZE; ++i) {
        // Upper-case hex with a colon ahead of each byte but the first: 0x0A, 0xFF gives 0A:FF.
        w->printf(i ? ":%02X" : "%02X", unsigned(rtp.fingerprint[i]));
    }
    w->writeString("</fingerprint>");
}

void writeCandidate(TextWriter* w, const IceCandidate& c, uint32_t component) {
    // Checked before any output, so a candidate with another transport leaves no partial element
    // behind.
    if (c.transport != CANDIDATE_UDP && c.transport != CANDIDATE_TCP) return;
    static const char* const kTypes[] = {"host", "srflx", "prflx", "relay"};
    w->printf("<candidate component='%u' generation='%u' foundation='", component,
              c.generationPresent ? c.generation : 0u);
    SdUtil::writeXmlText(w, c.foundation, sizeof(c.foundation));
    w->printf("' id='dummy' ip='%I' port='%u' priority='%u' protocol='%s' type='", &c.address,
              unsigned(c.port), c.priority, c.transport == CANDIDATE_TCP ? "tcp" : "udp");
    // kTypes is indexed by c.type, so its order must follow the candidate type values. A type of 4
    // or more is written as host rather than read past the table.
    w->writeString(c.type < 4 ? kTypes[c.type] : "host");
    w->writeString("' ");
    // A related port of 0 stands for "no related address", so both attributes are left out
    // together.
    if (c.relatedPort) {
        w->printf("rel-addr='%I' rel-port='%u' ", &c.relatedAddress, unsigned(c.relatedPort));
    }
    if (c.maxBandwidth) w->printf("max-bandwidth='%u' ", c.maxBandwidth);
    w->writeString("/>");
}

// The output carries the real key and salt in base64 after "inline:". Text meant for printing goes
// through maskKeysForPrinting, which looks for that same word, so the two must stay in step.
void writeCrypto(TextWriter* w, const CryptoAttribute& c) {
    w->printf("<crypto tag=\"%u\" crypto-suite=\"", c.tag);
    const char* suite = crypto_suite_name(c.suite);
    if (suite) w->writeString(suite);
    w->writeString("\" key-params=\"inline:");
    char key[vn_base64_encoded_length(CRYPTO_KEY_SALT_SIZE) + 1];
    size_t n = vn_base64_encode(key, sizeof(key), c.keySalt, CRYPTO_KEY_SALT_SIZE);
    w->write(key, n);
    // The lifetime is an exponent of two. 48 is the default for SRTP packets in SDES and is left
    // out; 31 would be written as |2^31.
    if (c.lifetime != 48) w->printf("|2^%u", unsigned(c.lifetime));
    w->writeString("\" ");
    if (c.unencryptedSrtp || c.unencryptedSrtcp || c.unauthenticatedSrtp) {
        w->writeString("session-params=\"");
        bool first = true;
        // Joins the words with single spaces: the first and third flag set give "UNENCRYPTED_SRTP
        // UNAUTHENTICATED_SRTP".
        auto word = [&](const char* text) {
            if (!first) w->writeChar(' ');
            w->writeString(text);
            first = false;
        };
        if (c.unencryptedSrtp) word("UNENCRYPTED_SRTP");
        if (c.unencryptedSrtcp) word("UNENCRYPTED_SRTCP");
        if (c.unauthenticatedSrtp) word("UNAUTHENTICATED_SRTP");
        w->writeString("\" ");
    }
    w->writeString("/>");
}

class JingleMediaWriter : public MediaDescriptionVisitor {
public:
    explicit JingleMediaWriter(TextWriter* writer) : m_writer(writer) {}

    void visit(const MediaDescription* media) override {
        if (media->protocolKind != MEDIA_KIND_RTP) return;
        const char* mediaName;
        // The media name is settled before any output, so an unhandled type can return without
        // leaving a content element half open.
        switch (media->mediaType) {
            case MEDIA_TYPE_AUDIO:
                mediaName = "audio";
                break;
            case MEDIA_TYPE_VIDEO:
                mediaName = "video";
                break;
            case MEDIA_TYPE_APPLICATION:
                mediaName = "application";
                break;
            default:
                std::printf("Unhandled media type %u\n", media->mediaType);
                std::fflush(stdout);
                return;
        }
        TextWriter* w = m_writer;
        const RtpBlock& rtp = media->block.rtp;
        w->writeString("<content");
        if (media->creator == CREATOR_INITIATOR)
            w->writeString(" creator='initiator'");
        else if (media->creator == CREATOR_RESPONDER)
            w->writeString(" creator='responder'");
        if (media->label[0]) {
            w->writeString(" name='");
            SdUtil::writeXmlText(w, media->label, sizeof(media->label));
            w->writeChar('\'');
        }
        if (media->mid[0]) {
            w->writeString(" mid='");
            SdUtil::writeXmlText(w, media->mid, sizeof(media->mid));
            w->writeChar('\'');
        }
        w->writeChar('>');
        w->printf("<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='%s'", mediaName);
        if (rtp.feedback) w->writeString(" feedback='true'");
        w->writeChar('>');

        // Two passes over the codecs. The checker ANDs each codec's flags into shared, which
        // starts with all bits set so that the first codec's flags pass unchanged. Codecs with
        // NACK|PLI and NACK|FIR leave NACK, written once here; the second pass then gives each
        // codec what is left of its own flags.
        uint32_t shared = 0xFFFFFFFFu;
        MediaFeedbackChecker checker(&shared);
        MediaDescription::visitCodecs(media, &checker);
        writeFeedback(w, shared);
        if (rtp.rtcpReducedSize)
            w->writeString("<rtcp-rsize xmlns='urn:xmpp:jingle:apps:rtp:rtcp:0'/>");
        if (rtp.rtcpMux) w->writeString("<rtcp-mux xmlns='urn:xmpp:jingle:apps:rtp:rtcp:0'/>");
        JingleCodecWriter codecWriter(w, shared);
        MediaDescription::visitCodecs(media, &codecWriter);
        if (rtp.bandwidth) w->printf("<bandwidth type=\"TIAS\">%u</bandwidth>", rtp.bandwidth);
        // The count is also held against the array size, so a count that is too large writes the
        // entries that exist instead of reading past them. The extension, crypto and candidate
        // loops keep the same rule.
        for (uint32_t i = 0; i < rtp.ssrcCount && i < MEDIA_MAX_SSRC; ++i) {
            const SsrcEntry& s = rtp.ssrc[i];
            w->printf("<ssrc id=\"%u\">", s.ssrc);
            if (s.cname[0]) {
                w->writeString("<cname>");
                SdUtil::writeXmlText(w, s.cname, sizeof(s.cname));
                w->writeString("</cname>");
            }
            if (s.msid[0]) {
                w->writeString("<msid>");
                SdUtil::writeXmlText(w, s.msid, sizeof(s.msid));
                w->writeString("</msid>");
            }
            if (s.label[0]) {
                w->writeString("<label>");
                SdUtil::writeXmlText(w, s.label, sizeof(s.label));
                w->writeString("</label>");
            }
            w->writeString("</ssrc>");
        }
        if (rtp.headerExtensionCount) {
            w->writeString("<headerExtensions>");
            for (uint32_t i = 0; i < rtp.headerExtensionCount && i < MEDIA_MAX_HEADER_EXTENSIONS;
                 ++i) {
                const HeaderExtension& e = rtp.headerExtensions[i];
                const char* uri = header_extension_uri(e.type);
                // Without a URI the receiver could not tell what the id refers to, so the entry is
                // skipped.
                if (!uri) continue;
                w->printf("<extension value=\"%u\" ", e.id);
                w->writeString("type=\"");
                w->writeString(uri);
                w->writeString("\" >");
                if (e.directionPresent) {
                    w->printf("<direction %s %s />", e.send ? "send=\"1\"" : "",
                              e.receive ? "receive=\"1\"" : "");
                }
                w->writeString("</extension>");
            }
            w->writeString("</headerExtensions>");
        }
        if (rtp.cryptoCount) {
            w->writeString("<encryption");
            if (rtp.secure) w->writeString(" required=\"1\"");
            w->writeChar('>');
            for (uint32_t i = 0; i < rtp.cryptoCount && i < MEDIA_MAX_CRYPTO; ++i) {
                writeCrypto(w, rtp.crypto[i]);
            }
            w->writeString("</encryption>");
        }
        w->writeString("</description>");

        // The presence of RTP candidates picks the transport. With them it is ICE, with component
        // 1 for RTP and 2 for RTCP; RTCP candidates are written in this branch alone. Without them
        // it is raw UDP, where both components use the media address and differ in the port.
        if (media->rtpCandidateCount) {
            w->writeString("<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='");
            writeCredential(w, media->icePwd, sizeof(media->icePwd));
            w->writeString("' ufrag='");
            writeCredential(w, media->iceUfrag, sizeof(media->iceUfrag));
            w->writeString("'>");
            writeFingerprint(w, rtp);
            for (uint32_t i = 0; i < media->rtpCandidateCount && i < MEDIA_MAX_CANDIDATES; ++i) {
                writeCandidate(w, media->rtpCandidates[i], 1);
            }
            for (uint32_t i = 0; i < media->rtcpCandidateCount && i < MEDIA_MAX_CANDIDATES; ++i) {
                writeCandidate(w, media->rtcpCandidates[i], 2);
            }
        } else {
            w->writeString("<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>");
            writeFingerprint(w, rtp);
            w->printf("<candidate component='1' generation='0' id='dummy' ip='%I' port='%u'/>",
                      &media->address, unsigned(media->port));
            w->printf("<candidate component='2' generation='0' id='dummy' ip='%I' port='%u'/>",
                      &media->address, unsigned(rtp.rtcpPort));
        }
        w->writeString("</transport></content>");
    }

private:
    TextWriter* m_writer;  // owned by the caller
};

}  // namespace

// Clears from the caller's mask what this codec lacks. The caller owns the mask and must set its
// starting bits.
void MediaFeedbackChecker::visit(const MediaCodec* codec) {
    *m_flags &= codec->feedbackFlags;
}

bool MediaFeedbackSetter::visit(MediaCodec* codec) {
    codec->feedbackFlags |= m_flags;
    return false;
}

// Session-wide elements come first, then one content element per RTP media. They are siblings with
// no enclosing root, so a caller that needs a single XML document has to supply one.
void writeSessionDescription(TextWriter* writer, const SessionDescription* description) {
    if (description->bandwidth) {
        writer->printf("<bandwidth type=\"TIAS\">%u</bandwidth>", description->bandwidth);
    }
    if (description->bundle) writer->writeString("<bundle>a=group:BUNDLE</bundle>");
    JingleMediaWriter mediaWriter(writer);
    SessionDescription::visitMedia(description, &mediaWriter);
}

namespace {

// The length test comes first so that memcmp stays inside the text, which need not end in a null.
bool at(const char* text, size_t length, size_t i, const char* word) {
    const size_t n = std::strlen(word);
    return i + n <= length && std::memcmp(text + i, word, n) == 0;
}

// Overwrites with '*' from i until one of the stop characters or the end;
// answers where it stopped.
size_t maskUntil(char* text, size_t length, size_t i, const char* stops) {
    while (i < length && !std::strchr(stops, text[i])) text[i++] = '*';
    // The loop also ends at a null byte, because strchr counts the terminator of stops as a match.
    return i;
}

}  // namespace

// Masks in place, so the length and the text around the keys stay as they were, and returns how
// many keys were masked.
size_t maskKeysForPrinting(char* text, size_t length) {
    size_t masked = 0;
    for (size_t i = 0; i < length; ++i) {
        if (at(text, length, i, "inline:")) {
            // 7 is the length of "inline:". Stopping at '|' keeps the lifetime readable:
            // inline:AbC|2^31 becomes inline:***|2^31. i is left on the stop character, which the
            // loop's own increment then steps over.
            i = maskUntil(text, length, i + 7, "|\"' <");
            ++masked;
        } else if (at(text, length, i, "ice-pwd:")) {
            // An SDP line, as a refused line is echoed.
            i = maskUntil(text, length, i + 8, "\r\n '\"");
            ++masked;
        } else if ((i == 0 || text[i - 1] == ' ') &&
                   (at(text, length, i, "pwd='") || at(text, length, i, "pwd=\""))) {
            // The value ends at the same kind of quote that opened it, so the other kind inside
            // the value is masked too. Requiring a space or the start of the text ahead of pwd
            // keeps longer names that end in pwd from matching.
            const char quote[2] = {text[i + 4], 0};
            i = maskUntil(text, length, i + 5, quote);
            ++masked;
        }
    }
    return masked;
}

// Runs the same writer over a buffer the caller owns and returns the number of characters used.
// The size is narrowed to 32 bits, so it has to fit them.
size_t writeSessionDescriptionToBuffer(char* buffer, size_t size,
                                       const SessionDescription* description) {
    if (size == 0) return 0;
    TextBuffer<char> text(buffer, uint32_t(size));
    writeSessionDescription(&text, description);
    return text.usedLength();
}

}  // namespace Jingle
}  // namespace Xmpp
