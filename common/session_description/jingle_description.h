// Jingle form of a session description (RTP application over ICE-UDP or
// raw-UDP, RTCP feedback, DTLS fingerprints): writer and reader.
//
// The writer emits no enclosing element; the caller places the text inside
// its own element (a Jingle "jingle" element, a sessionOffer). Every text taken
// from the description (label, mid, names, parameters, CNAME) is written as
// valid UTF-8 of XML 1.0 characters, anything else replaced by U+FFFD; an ICE
// credential holding such a character is left out instead (a repaired
// credential would be a wrong one).
//
// The reader is an Xml::XmlParserClient fed by the enclosing message's reader
// with the events of the element that holds the payload and everything inside
// it. It never stops on bad input: each problem prints one line on standard
// output and the value is skipped. It owns the description it builds until
// takeSessionDescription hands it over.
// Threads: a reader belongs to one parse (the XMPP receive thread); the writer
// runs on the caller's thread over a description nobody changes meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/session_description/session_description.h"
#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"

namespace Xmpp {
namespace Jingle {

void writeSessionDescription(TextWriter* writer, const SessionDescription* description);
// Truncated, always NUL-terminated; returns the characters stored.
size_t writeSessionDescriptionToBuffer(char* buffer, size_t size,
                                       const SessionDescription* description);

// Overwrites, in place, the secrets of a written Jingle or SDP text with '*'
// so that the text can be printed: the key and salt of every "inline:" key
// parameter, the ICE password of a pwd attribute and of an "ice-pwd:" line.
// Returns the number of secrets masked.
size_t maskKeysForPrinting(char* text, size_t length);

// Intersects the feedback flags of every codec visited into *flags (the caller
// starts it at all bits).
class MediaFeedbackChecker : public MediaCodecVisitor {
public:
    explicit MediaFeedbackChecker(uint32_t* flags) : m_flags(flags) {}
    void visit(const MediaCodec* codec) override;

private:
    uint32_t* m_flags;  // owned by the caller
};

// ORs the given flags into every codec; never removes one.
class MediaFeedbackSetter : public ModifyingMediaCodecVisitor {
public:
    explicit MediaFeedbackSetter(uint32_t flags) : m_flags(flags) {}
    bool visit(MediaCodec* codec) override;

private:
    uint32_t m_flags;
};

class SessionDescriptionReader : public Xml::XmlParserClient {
public:
    SessionDescriptionReader();
    ~SessionDescriptionReader() override;  // destroys a description not taken
    SessionDescriptionReader(const SessionDescriptionReader&) = delete;
    SessionDescriptionReader& operator=(const SessionDescriptionReader&) = delete;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override {}
    // Back to state 0 at depth 0; a description under construction stays.
    void parseAborted() override;

    // The caller owns the result; null when no session-level element was seen.
    SessionDescription* takeSessionDescription();

    uint32_t state() const { return m_state; }

private:
    struct Element;  // an element as the handlers see it
    struct States;   // the handlers of each state

    void readContentStart(const Xml::XmlAttribute* attributes, int count);
    void readCandidateAttributes(const Xml::XmlAttribute* attributes, int count);
    void readCryptoAttributes(const Xml::XmlAttribute* attributes, int count);
    void readFingerprintAttributes(const Xml::XmlAttribute* attributes, int count);
    void readExtensionStart(const Xml::XmlAttribute* attributes, int count);
    void finishCandidate(bool ice);
    void finishFingerprint();
    void appendText(const char* text, int length);
    void unexpectedAttribute(const Xml::XmlAttribute& attribute);
    void ensureSession();

    uint32_t m_state = 0;
    int m_depth = 0;
    SessionDescription* m_session = nullptr;  // owned until taken
    MediaDescription* m_media = nullptr;      // inside m_session
    MediaCodec* m_codec = nullptr;            // inside m_media
    uint32_t m_pendingFeedback = 0;
    IceCandidate m_candidate;
    uint32_t m_candidateComponent = 0;
    bool m_extensionAccepted = false;
    bool m_cryptoSuiteKnown = false;
    // The key decoded to 30 bytes; without it (missing, short or bad
    // key-params) the attribute would carry an all-zero key and is not kept.
    bool m_cryptoKeyRead = false;
    char m_paramName[128];
    char m_paramValue[128];
    char m_text[201];
    size_t m_textLength = 0;
    bool m_textOverflow = false;
    uint32_t m_contentsRefused = 0;  // beyond SESSION_MAX_MEDIA
    uint32_t m_codecsRefused = 0;    // beyond MEDIA_MAX_CODECS
};

}  // namespace Jingle
}  // namespace Xmpp
