/*
 * Turns media records into XML and rebuilds them from parser events. A writer appends one whole
 * message to the given TextWriter, leaving out optional parts that are unset. A reader starts its
 * record afresh at the message's root element, fills it from child elements matched by local name,
 * and keeps it for getResult. Session descriptions are passed on to a Jingle reader and stream
 * configurations to a SelectedStreamConfigurationReader. Both are lent by the caller and may be
 * shared between readers, so messages that use the same one must be read one after another, not
 * interleaved.
 */
#include "protocols/vn_control_messages/media_messages.h"

#include <cstring>

#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnMediaMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {
// Asked for at each use, so no copy of the namespace is kept in this file.
VnMessages::NamespaceUri ns() {
    return VnMessages::mediaNamespace();
}
}  // namespace

// Zeroes the whole list, unused entries included. The readers count on this: a stream without a
// configuration child keeps an all-zero configuration, which means "not given" throughout.
StreamSelectionList& StreamSelectionList::clear() {
    *this = StreamSelectionList{};
    return *this;
}

StreamConfigurationList& StreamConfigurationList::clear() {
    *this = StreamConfigurationList{};
    return *this;
}

// ---- Matchers ----

bool isSessionAnswer(const char* n, int nl, const char* name, int length) {
    // The root matchers compare both namespace and local name, while the readers look for child
    // elements with nameIs, on the local name alone.
    return elementIs(n, nl, name, length, ns(), "sessionAnswer");
}
bool isSessionMediaFailure(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "sessionMediaFailure");
}
bool isStreamSelection(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "streamSelection");
}
bool isSessionOffer(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "sessionOffer");
}
bool isStreamAdvertisement(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "streamAdvertisement");
}
bool isStreamConfiguration(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "streamConfiguration");
}
bool isMediaSessionStatus(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "sessionStatus");
}
bool isDtmfData(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "dtmfData");
}

// ---- Writers ----

namespace {
// Without a description the wrapper element is left out too, and the reader at the other end then
// yields a null description. The wrapper is what tells that reader where to start and stop feeding
// its Jingle reader.
void writeDescription(TextWriter& w, const SessionDescription* description) {
    if (description == nullptr) return;
    w.writeString("<sessionDescription>");
    Xmpp::Jingle::writeSessionDescription(&w, description);
    w.writeString("</sessionDescription>");
}
}  // namespace

void writeSessionOffer(TextWriter& w, const SessionOffer& o) {
    VnMessages::writeRootStart(w, "sessionOffer", ns());
    // The client name and version are free text inside attributes, so they go through
    // writeEscaped; the guid is formatted by the writer itself.
    w.printf(" resource=\"%G\"><client name=\"", &o.resource);
    VnMessages::writeEscaped(w, o.clientName);
    w.writeString("\" version=\"");
    VnMessages::writeEscaped(w, o.clientVersion);
    w.writeChar('"');
    if (o.latchVideoStreams) w.writeString(" latchVideoStreams=\"true\"");
    if (o.disableDtlsAes) w.writeString(" disableDtlsAes=\"true\"");
    // The turn element is written even when no server is known. Each optional attribute brings its
    // own trailing space, so the result is "<turn />" with neither, and "<turn id=\"...\" />" with
    // a guid only.
    w.writeString("/><turn ");
    if (!vn_guid_null(&o.turnServerGuid)) w.printf("id=\"%G\" ", &o.turnServerGuid);
    if (ip_address_is_valid(&o.turnServerAddress)) w.printf("ip=\"%I\" ", &o.turnServerAddress);
    w.writeString("/>");
    writeDescription(w, o.description);
    w.writeString("</sessionOffer>");
}

void writeSessionAnswer(TextWriter& w, const SessionAnswer& a) {
    VnMessages::writeGuidRoot(w, "sessionAnswer", ns(), "resource", a.resource, ">");
    writeDescription(w, a.description);
    w.writeString("</sessionAnswer>");
}

void writeSessionMediaFailure(TextWriter& w, const vn_guid& session) {
    VnMessages::writeGuidRoot(w, "sessionMediaFailure", ns(), "guid", session, " />");
}

void writeStreamAdvertisement(TextWriter& w, const ClientStreamAdvertisement& a) {
    VnMessages::writeGuidRoot(w, "streamAdvertisement", ns(), "destination", a.destination, ">");
    // A null stream guid marks an absent stream, so its media element is skipped and the reader
    // leaves that slot zeroed.
    if (!vn_guid_null(&a.mainAudio.streamGuid)) writeMedia(w, "mainAudio", a.mainAudio);
    if (!vn_guid_null(&a.mainVideo.streamGuid)) writeMedia(w, "mainVideo", a.mainVideo);
    if (!vn_guid_null(&a.extendedVideo.streamGuid)) {
        writeMedia(w, "extendedVideo", a.extendedVideo);
    }
    w.writeString("</streamAdvertisement>");
}

void writeMedia(TextWriter& w, const char* typeName, const AdvertisedMedia& m) {
    w.writeString("<media type=\"");
    VnMessages::writeEscaped(w, typeName);
    w.printf("\" guid=\"%G\"", &m.streamGuid);
    if (m.controlMuxIdPresent) w.printf(" controlMuxId=\"%u\"", m.controlMuxId);
    // With no layout bits the element closes itself; otherwise it stays open for the layout
    // children.
    if (m.layouts == 0) {
        w.writeString(" />");
        return;
    }
    w.writeChar('>');
    // Layout n is bit (1 << n), so a mask of 6 writes layouts 1 and 2. The loop starts at 1, since
    // 0 stands for no layout.
    for (VnMessages::Layout n = 1; n <= VnMessages::LAYOUT_LAST; ++n) {
        if ((m.layouts & VnMessages::layoutBit(n)) == 0) continue;
        w.writeString("<layout type=\"");
        VnMessages::writeLayoutName(w, n);
        w.writeString("\" />");
    }
    w.writeString("</media>");
}

void writeSelectedStream(TextWriter& w, const StreamSelectionEntry& e) {
    w.printf("<stream guid=\"%G\" multiplexId=\"%u\">", &e.streamGuid, e.multiplexId);
    writeConfiguration(w, e.configuration);
    w.writeString("</stream>");
}

void writeStreamSelection(TextWriter& w, const StreamSelectionList& list) {
    VnMessages::writeGuidRoot(w, "streamSelection", ns(), "source", list.source, ">");
    // The count is clamped because the array has only kMaxStreams entries: a count of 5 writes the
    // first three instead of reading past the end. The same is done for streamConfiguration.
    uint32_t count = list.count < kMaxStreams ? list.count : kMaxStreams;
    // An empty list gives a message with no streams element, which reads back as a count of 0.
    if (count != 0) {
        w.writeString("<streams>");
        for (uint32_t i = 0; i < count; ++i) writeSelectedStream(w, list.streams[i]);
        w.writeString("</streams>");
    }
    w.writeString("</streamSelection>");
}

void writeStreamConfiguration(TextWriter& w, const StreamConfigurationList& list) {
    VnMessages::writeGuidRoot(w, "streamConfiguration", ns(), "source", list.source, ">");
    uint32_t count = list.count < kMaxStreams ? list.count : kMaxStreams;
    if (count != 0) {
        w.writeString("<streams>");
        for (uint32_t i = 0; i < count; ++i) {
            w.printf("<stream guid=\"%G\">", &list.streams[i].streamGuid);
            writeConfiguration(w, list.streams[i].configuration);
            w.writeString("</stream>");
        }
        w.writeString("</streams>");
    }
    w.writeString("</streamConfiguration>");
}

void writeConfiguration(TextWriter& w, const SelectedStreamConfiguration& c) {
    w.writeString("<configuration>");
    // A size counts only when both numbers are set: 640 by 0 is left out entirely. The reader then
    // keeps 0 for both, which means "not given". The aspect ratio follows the same rule.
    if (c.displayWidth != 0 && c.displayHeight != 0) {
        w.printf("<displaySize width=\"%u\" height=\"%u\" />", c.displayWidth, c.displayHeight);
    }
    if (c.aspectWidth != 0 && c.aspectHeight != 0) {
        w.printf("<displayAspectRatio width=\"%u\" height=\"%u\" />", c.aspectWidth,
                 c.aspectHeight);
    }
    if (c.layout != VnMessages::LAYOUT_NONE) {
        w.writeString("<layout type=\"");
        if (!VnMessages::writeLayoutName(w, c.layout)) w.writeString("BAAAAAAD");
        w.writeString("\" />");
    }
    // The layout version travels only along with flags; when the flags are 0 it is dropped,
    // whatever its value.
    if (c.mediaInfoFlags != 0) {
        w.printf("<mediaInfo flags=\"%u\" layoutVersion=\"%u\"/>", c.mediaInfoFlags,
                 static_cast<unsigned>(c.layoutVersion));
    }
    w.writeString("</configuration>");
}

void writeSessionStatus(TextWriter& w, const MediaSessionStatus& s) {
    VnMessages::writeRootStart(w, "sessionStatus", ns());
    w.printf(" guid=\"%G\" type=\"", &s.session);
    // The type must be one of the two known values to get a name; any other leaves the attribute
    // empty, which the reader takes as full.
    if (s.type == SESSION_STATUS_FULL) w.writeString("full");
    if (s.type == SESSION_STATUS_SCREEN_SHARE) w.writeString("screenshare");
    w.writeString("\">");
    if (s.audioEcho) w.writeString("<audioEcho />");
    if (s.audioMuted) w.writeString("<audioMuted />");
    if (s.videoMuted) w.writeString("<videoMuted />");
    w.writeString("</sessionStatus>");
}

void writeDtmfData(TextWriter& w, const DtmfData& d) {
    VnMessages::writeGuidRoot(w, "dtmfData", ns(), "guid", d.session, ">");
    // The digits are written as element text and escaped, since the array may hold any characters.
    VnMessages::writeEscaped(w, d.digits);
    w.writeString("</dtmfData>");
}

// ---- configuration ----

namespace {
// Each of these three tables must keep exactly two rows, because startElement passes a fixed count
// of 2 for whichever it picks. Rows marked error() make a value that fails to parse count as a
// failure.
const AttributeRule kDisplaySizeRules[] = {
    VN_ATTRIBUTE(U32, SelectedStreamConfiguration, displayWidth, "width").error(),
    VN_ATTRIBUTE(U32, SelectedStreamConfiguration, displayHeight, "height").error(),
};
const AttributeRule kAspectRules[] = {
    VN_ATTRIBUTE(U32, SelectedStreamConfiguration, aspectWidth, "width").error(),
    VN_ATTRIBUTE(U32, SelectedStreamConfiguration, aspectHeight, "height").error(),
};
const AttributeRule kMediaInfoRules[] = {
    VN_ATTRIBUTE(U32, SelectedStreamConfiguration, mediaInfoFlags, "flags").error(),
    VN_ATTRIBUTE(U8, SelectedStreamConfiguration, layoutVersion, "layoutVersion").error(),
};
}  // namespace

// Must run before each new configuration. Elements that are absent leave their fields untouched,
// so without it one stream's display size would carry over to the next.
void SelectedStreamConfigurationReader::clear() {
    m_configuration = SelectedStreamConfiguration{};
    m_error = false;
}

// Chooses the rule table by element name and lets readAttributes fill the record. Unknown names
// are ignored, which is why the owners can pass on the configuration element itself as well as its
// children.
void SelectedStreamConfigurationReader::startElement(const char*, int, const char* name, int length,
                                                     const Xml::XmlAttribute* attributes,
                                                     int attributeCount) {
    const AttributeRule* rules = nullptr;
    if (nameIs(name, length, "displaySize")) {
        rules = kDisplaySizeRules;
    } else if (nameIs(name, length, "displayAspectRatio")) {
        rules = kAspectRules;
    } else if (nameIs(name, length, "mediaInfo")) {
        rules = kMediaInfoRules;
    } else if (nameIs(name, length, "layout")) {
        if (const Xml::XmlAttribute* type =
                VnMessages::findAttribute(attributes, attributeCount, "type")) {
            // The layout is stored as parseLayoutName returns it and does not touch the error
            // flag, unlike the numeric attributes.
            m_configuration.layout =
                VnMessages::parseLayoutName(type->value, static_cast<size_t>(type->valueLength));
        }
        return;
    } else {
        return;
    }
    if (VnMessages::readAttributes(&m_configuration, rules, 2, attributes, attributeCount, nullptr)
            .error) {
        m_error = true;
    }
}

// ---- sessionAnswer and sessionOffer ----

namespace {
// Index of the resource row in kResourceRules, used to ask for that row's outcome; the two must
// stay in step.
enum { OFFER_RESOURCE = 0 };
const AttributeRule kResourceRules[] = {
    VN_ATTRIBUTE(Guid, SessionOffer, resource, "resource").error(),
};
// No row is marked error() and the caller drops the result, so odd client attributes never make an
// offer fail.
const AttributeRule kClientRules[] = {
    VN_ATTRIBUTE(Text, SessionOffer, clientName, "name"),
    VN_ATTRIBUTE(Text, SessionOffer, clientVersion, "version"),
    VN_ATTRIBUTE(FlagNocase, SessionOffer, latchVideoStreams, "latchVideoStreams"),
    VN_ATTRIBUTE(FlagExact, SessionOffer, disableDtlsAes, "disableDtlsAes"),
};
// Here a guid or address that fails to parse does fail the offer.
const AttributeRule kTurnRules[] = {
    VN_ATTRIBUTE(Guid, SessionOffer, turnServerGuid, "id").error(),
    VN_ATTRIBUTE(Ip, SessionOffer, turnServerAddress, "ip").error(),
};
}  // namespace

SessionDescriptionCarrierReader::SessionDescriptionCarrierReader(
    bool offer, Xmpp::Jingle::SessionDescriptionReader& jingle)
    : m_isOffer(offer), m_jingle(jingle) {
    // Starts out failed, so getResult returns false until a root with a good resource has been
    // read.
    m_error = true;
    ip_address_set_invalid(&m_offer.turnServerAddress);
}

SessionDescriptionCarrierReader::~SessionDescriptionCarrierReader() {
    dropDescription();
}

// The pointer is null whenever nothing is held, and destroy is called with it all the same. It is
// cleared afterwards so that the destructor or the next root cannot destroy the same description
// again.
void SessionDescriptionCarrierReader::dropDescription() {
    SessionDescription::destroy(m_description);
    m_description = nullptr;
}

// Const because getResult is; the pointer is mutable for this reason. Clearing it here moves
// ownership to the caller and keeps the destructor away from the description.
SessionDescription* SessionDescriptionCarrierReader::takeDescription() const {
    SessionDescription* description = m_description;
    m_description = nullptr;
    return description;
}

// Works in two modes. Outside a description it handles the root, client and turn elements itself;
// inside one it passes every event to the Jingle reader and only counts depth. An answer shares
// all of this but skips client and turn.
void SessionDescriptionCarrierReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    // Depth is -1 outside a description, 0 in the wrapper element and one more for each nested
    // level. This test comes first so that elements in the description named like client or turn
    // are not taken for the offer's own.
    if (m_descriptionDepth >= 0) {
        ++m_descriptionDepth;
        m_jingle.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    bool root =
        m_isOffer ? isSessionOffer(n, nl, name, length) : isSessionAnswer(n, nl, name, length);
    if (root) {
        // A description from an earlier message that nobody took is destroyed here, before it
        // could be handed out with the new message.
        dropDescription();
        // Whatever the Jingle reader still holds belongs to an older message.
        m_jingle.parseAborted();
        SessionDescription::destroy(m_jingle.takeSessionDescription());
        m_offer = SessionOffer{};
        // Needed again after the reset, because "no address" is expressed by the invalid value and
        // not by a zeroed field.
        ip_address_set_invalid(&m_offer.turnServerAddress);
        AttributeResult r = VnMessages::readAttributes(m_offer, kResourceRules, attributes,
                                                       attributeCount, nullptr);
        // The resource is required: without a good one the message fails, though the rest is still
        // read.
        m_error = !r.good(OFFER_RESOURCE);
        return;
    }
    if (nameIs(name, length, "sessionDescription")) {
        m_descriptionDepth = 0;
        m_jingle.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (!m_isOffer) return;
    if (nameIs(name, length, "client")) {
        VnMessages::readAttributes(m_offer, kClientRules, attributes, attributeCount, nullptr);
    } else if (nameIs(name, length, "turn")) {
        // Can only set the flag, so a good turn element does not hide a bad resource.
        if (VnMessages::readAttributes(m_offer, kTurnRules, attributes, attributeCount, nullptr)
                .error) {
            m_error = true;
        }
    }
}

void SessionDescriptionCarrierReader::characters(const char* text, int length) {
    if (m_descriptionDepth >= 0) m_jingle.characters(text, length);
}

void SessionDescriptionCarrierReader::endElement(const char* n, int nl, const char* name,
                                                 int length) {
    if (m_descriptionDepth < 0) return;
    m_jingle.endElement(n, nl, name, length);
    // Ends the description when the wrapper closes. With one child the depth runs 0, 1 on its
    // start, 0 on its end and -1 on the wrapper's end; only the last falls through to collect the
    // result.
    if (--m_descriptionDepth >= 0) return;
    // The Jingle reader sees the wrapper as a document of its own, so it is told of the end before
    // its result is taken.
    m_jingle.endDocument();
    // If a message holds two descriptions the later one wins, and the earlier is destroyed here
    // instead of leaking.
    dropDescription();
    m_description = m_jingle.takeSessionDescription();
}

// Drops the half-read description by aborting the Jingle reader and returns to the outer mode, so
// the next payload's root is recognised. A description already completed stays owned until taken
// or replaced.
void SessionDescriptionCarrierReader::parseAborted() {
    if (m_descriptionDepth >= 0) m_jingle.parseAborted();
    m_descriptionDepth = -1;
}

// The description is handed over even when the result is false, so the caller has to destroy it in
// both cases. It can also be null on success, when the message carried none.
bool SessionAnswerReader::getResult(SessionAnswer* out) const {
    out->resource = m_offer.resource;
    out->description = takeDescription();
    return !m_error;
}

bool SessionOfferReader::getResult(SessionOffer* out) const {
    *out = m_offer;
    // Must follow the copy: m_offer.description is not where the reader keeps its description, so
    // the copy alone would give null.
    out->description = takeDescription();
    return !m_error;
}

// ---- sessionMediaFailure ----

void SessionMediaFailureReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    if (!isSessionMediaFailure(n, nl, name, length)) return;
    // Set to null first, so a message without a guid does not repeat the previous session.
    vn_guid_set_null(&m_session);
    if (const Xml::XmlAttribute* g =
            VnMessages::findAttribute(attributes, attributeCount, "guid")) {
        if (!VnMessages::parseGuid(g->value, g->valueLength, &m_session)) {
            // Sets null again, so the result does not depend on what a failed parse left in the
            // field.
            vn_guid_set_null(&m_session);
        }
    }
}

// ---- streamSelection ----

namespace {
// A missing value fails like a malformed one.
bool parseGuidAttribute(const Xml::XmlAttribute* attributes, int count, vn_guid* out) {
    const Xml::XmlAttribute* a = VnMessages::findAttribute(attributes, count, "guid");
    // The output is written only by parseGuid, so a missing attribute leaves the zeroed guid of
    // the cleared list.
    return a && VnMessages::parseGuid(a->value, a->valueLength, out);
}
bool parseSourceAttribute(const Xml::XmlAttribute* attributes, int count, vn_guid* out) {
    const Xml::XmlAttribute* a = VnMessages::findAttribute(attributes, count, "source");
    return a && VnMessages::parseGuid(a->value, a->valueLength, out);
}
}  // namespace

// Flags track the position: streams, then stream, then configuration. The checks run from the
// innermost state outwards, because m_inStreams stays set while a stream is open and m_inStream
// while a configuration is.
void StreamSelectionReader::startElement(const char* n, int nl, const char* name, int length,
                                         const Xml::XmlAttribute* attributes, int attributeCount) {
    // Inside a surplus stream only nesting is counted, so nothing in it can alter the stored
    // entries.
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    if (m_inConfiguration) {
        m_configuration.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    // The root is looked for only outside streams, so the flags must be reset at the end or abort
    // of a document; otherwise the next message's root would be missed.
    if (!m_inStream && !m_inStreams) {
        if (isStreamSelection(n, nl, name, length)) {
            m_list.clear();
            // One flag per message: set by the first failure, never cleared
            // by a later good value (only a new root starts it afresh).
            m_error = !parseSourceAttribute(attributes, attributeCount, &m_list.source);
        } else if (nameIs(name, length, "streams")) {
            m_inStreams = true;
        }
        return;
    }
    if (m_inStreams && !m_inStream) {
        if (!nameIs(name, length, "stream")) return;
        // The entry must not be opened when the array is full. With three streams stored, a fourth
        // sets the skip depth to 1, a child raises it to 2, and the two end tags bring it back to
        // 0. The surplus does not fail the message; the first three are kept.
        if (m_list.count >= kMaxStreams) {
            VnMessages::report("Rx too many streams in stream selection\n");
            m_skipDepth = 1;
            return;
        }
        m_inStream = true;
        // The count doubles as the index of the entry being filled. It goes up only when the
        // stream closes, so a stream cut off halfway is not counted.
        StreamSelectionEntry& entry = m_list.streams[m_list.count];
        if (!parseGuidAttribute(attributes, attributeCount, &entry.streamGuid)) m_error = true;
        const Xml::XmlAttribute* mux =
            VnMessages::findAttribute(attributes, attributeCount, "multiplexId");
        // The multiplex id is required here, whereas streamConfiguration entries have none.
        if (!mux || !VnMessages::parseU32(mux->value, mux->valueLength, &entry.multiplexId)) {
            m_error = true;
        }
        return;
    }
    if (m_inStream && nameIs(name, length, "configuration")) {
        m_inConfiguration = true;
        // The configuration reader still holds the previous stream's values, or those of another
        // message reader sharing it.
        m_configuration.clear();
        m_configuration.startElement(n, nl, name, length, attributes, attributeCount);
    }
}

void StreamSelectionReader::characters(const char* text, int length) {
    if (m_inConfiguration && m_skipDepth == 0) m_configuration.characters(text, length);
}

void StreamSelectionReader::endElement(const char* n, int nl, const char* name, int length) {
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_inConfiguration) {
        m_configuration.endElement(n, nl, name, length);
        if (nameIs(name, length, "configuration")) {
            // Copied while the stream is still open, when the count still points at its entry.
            m_list.streams[m_list.count].configuration = m_configuration.record();
            m_inConfiguration = false;
        }
        return;
    }
    if (m_inStream && nameIs(name, length, "stream")) {
        // Only now does the entry become part of the list.
        ++m_list.count;
        m_inStream = false;
    } else if (m_inStreams && nameIs(name, length, "streams")) {
        m_inStreams = false;
    }
}

// ---- streamConfiguration ----

void StreamConfigurationReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    // Same job as the selection reader, but with one state instead of flags. Each state accepts a
    // single element name that leads one level deeper and ignores the others; inside a
    // configuration everything is passed on.
    switch (m_parseState) {
        case PARSE_STATE_IDLE:
            if (!isStreamConfiguration(n, nl, name, length)) return;
            m_list.clear();
            m_configuration.clear();
            // Assigning, not only setting, the flag clears a failure left by the previous message;
            // later steps can only set it.
            m_error = !parseSourceAttribute(attributes, attributeCount, &m_list.source);
            m_parseState = IN_STREAM_CONFIGURATION;
            return;
        case IN_STREAM_CONFIGURATION:
            if (nameIs(name, length, "streams")) m_parseState = IN_STREAMS;
            return;
        case IN_STREAMS:
            if (!nameIs(name, length, "stream")) return;
            if (m_list.count >= kMaxStreams) {
                VnMessages::report("Rx too many streams in stream configuration\n");
                // A surplus stream is skipped as a whole and the state stays IN_STREAMS, so its
                // end tag has to be consumed by the depth counter and not by the switch.
                m_skipDepth = 1;
                return;
            }
            if (!parseGuidAttribute(attributes, attributeCount,
                                    &m_list.streams[m_list.count].streamGuid)) {
                m_error = true;
            }
            m_parseState = IN_STREAM;
            return;
        case IN_STREAM:
            if (!nameIs(name, length, "configuration")) return;
            m_parseState = IN_CONFIGURATION;
            // Counts the configuration element itself, and is set afresh each time, so a value
            // left over from an aborted message does no harm.
            m_configurationDepth = 1;
            m_configuration.clear();
            m_configuration.startElement(n, nl, name, length, attributes, attributeCount);
            return;
        case IN_CONFIGURATION:
            ++m_configurationDepth;
            m_configuration.startElement(n, nl, name, length, attributes, attributeCount);
            return;
    }
}

void StreamConfigurationReader::characters(const char* text, int length) {
    if (m_parseState == IN_CONFIGURATION && m_skipDepth == 0) {
        m_configuration.characters(text, length);
    }
}

// Walks the states back outwards, one level for each matching end tag. End tags of ignored
// elements do not match the expected name and change nothing.
void StreamConfigurationReader::endElement(const char* n, int nl, const char* name, int length) {
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    switch (m_parseState) {
        case IN_CONFIGURATION:
            m_configuration.endElement(n, nl, name, length);
            // For a configuration with one displaySize child the depth goes 1, 2, 1, 0. Only at 0
            // is the record copied to the current entry, before the stream's end tag raises the
            // count.
            if (--m_configurationDepth == 0) {
                m_configuration.endDocument();
                m_list.streams[m_list.count].configuration = m_configuration.record();
                m_parseState = IN_STREAM;
            }
            return;
        case IN_STREAM:
            if (nameIs(name, length, "stream")) {
                ++m_list.count;
                m_parseState = IN_STREAMS;
            }
            return;
        case IN_STREAMS:
            if (nameIs(name, length, "streams")) m_parseState = IN_STREAM_CONFIGURATION;
            return;
        case IN_STREAM_CONFIGURATION:
            // Back to idle, the only state in which a new root is accepted.
            if (isStreamConfiguration(n, nl, name, length)) m_parseState = PARSE_STATE_IDLE;
            return;
        case PARSE_STATE_IDLE:
            return;
    }
}

// The configuration reader is told only if it was in the middle of an element. State and skip
// depth must both be reset, or the next message would be swallowed as part of the aborted one.
void StreamConfigurationReader::parseAborted() {
    if (m_parseState == IN_CONFIGURATION) m_configuration.parseAborted();
    m_parseState = PARSE_STATE_IDLE;
    m_skipDepth = 0;
}

// ---- streamAdvertisement ----

void ClientStreamAdvertisementReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    if (isStreamAdvertisement(n, nl, name, length)) {
        m_advertisement = ClientStreamAdvertisement{};
        const Xml::XmlAttribute* d =
            VnMessages::findAttribute(attributes, attributeCount, "destination");
        // Only the destination decides whether the message fails; problems in the media elements
        // leave their slot empty or partly filled.
        m_error =
            !(d && VnMessages::parseGuid(d->value, d->valueLength, &m_advertisement.destination));
        return;
    }
    if (!nameIs(name, length, "media")) return;
    const Xml::XmlAttribute* type = VnMessages::findAttribute(attributes, attributeCount, "type");
    if (type == nullptr) return;
    AdvertisedMedia* media = nullptr;
    // The type attribute picks the slot to fill. A missing or unknown type is ignored without an
    // error.
    if (VnMessages::valueIs(*type, "mainAudio")) media = &m_advertisement.mainAudio;
    if (VnMessages::valueIs(*type, "mainVideo")) media = &m_advertisement.mainVideo;
    if (VnMessages::valueIs(*type, "extendedVideo")) media = &m_advertisement.extendedVideo;
    if (media == nullptr) return;
    // Built apart and then assigned as a whole, so a repeated type replaces the earlier entry
    // completely and no field of it, such as a mux id, survives.
    AdvertisedMedia entry{};
    if (const Xml::XmlAttribute* g =
            VnMessages::findAttribute(attributes, attributeCount, "guid")) {
        if (!VnMessages::parseGuid(g->value, g->valueLength, &entry.streamGuid)) {
            // A null guid makes the slot read as an absent stream.
            vn_guid_set_null(&entry.streamGuid);
        }
    }
    if (const Xml::XmlAttribute* mux =
            VnMessages::findAttribute(attributes, attributeCount, "controlMuxId")) {
        entry.controlMuxIdPresent =
            VnMessages::parseU32(mux->value, mux->valueLength, &entry.controlMuxId);
        // Keeps the pair consistent: when the flag is false the id is 0, even if the text started
        // with digits.
        if (!entry.controlMuxIdPresent) entry.controlMuxId = 0;
    }
    *media = entry;
}

// ---- sessionStatus ----

void MediaSessionStatusReader::startElement(const char* n, int nl, const char* name, int length,
                                            const Xml::XmlAttribute* attributes,
                                            int attributeCount) {
    if (isMediaSessionStatus(n, nl, name, length)) {
        // Clears the three flags as well. They are only ever set to true below, so without this a
        // mute from the previous status would persist.
        m_status = MediaSessionStatus{};
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "guid")) {
                if (!VnMessages::parseGuid(a.value, a.valueLength, &m_status.session)) {
                    vn_guid_set_null(&m_status.session);
                }
            } else if (nameIs(a.name, a.nameLength, "type")) {
                // Anything but "screenshare" counts as full. A missing type gives the same, since
                // the zeroed record already holds SESSION_STATUS_FULL.
                m_status.type = VnMessages::valueIs(a, "screenshare") ? SESSION_STATUS_SCREEN_SHARE
                                                                      : SESSION_STATUS_FULL;
            }
        }
    } else if (nameIs(name, length, "audioEcho")) {
        // The mere presence of the element means true; its attributes and text are not looked at.
        m_status.audioEcho = true;
    } else if (nameIs(name, length, "audioMuted")) {
        m_status.audioMuted = true;
    } else if (nameIs(name, length, "videoMuted")) {
        m_status.videoMuted = true;
    }
}

// ---- dtmfData ----

void DtmfDataReader::startElement(const char* n, int nl, const char* name, int length,
                                  const Xml::XmlAttribute* attributes, int attributeCount) {
    if (!isDtmfData(n, nl, name, length)) return;
    m_inside = true;
    // Empties the digits too, which matters because the text handler appends.
    m_data = DtmfData{};
    if (const Xml::XmlAttribute* g =
            VnMessages::findAttribute(attributes, attributeCount, "guid")) {
        if (!VnMessages::parseGuid(g->value, g->valueLength, &m_data.session)) {
            vn_guid_set_null(&m_data.session);
        }
    }
}

void DtmfDataReader::characters(const char* text, int length) {
    // Appends because a parser may deliver one text in several pieces: "12" and then "3#" give
    // "123#". Text outside the element, such as white space around it, is ignored.
    if (m_inside) VnMessages::appendText(m_data.digits, text, length);
}

void DtmfDataReader::endElement(const char* n, int nl, const char* name, int length) {
    // Only stops the collecting; the digits stay in place for getResult.
    if (isDtmfData(n, nl, name, length)) m_inside = false;
}

}  // namespace VnMediaMessages
