// Media messages of the media namespace: session offers and answers (with a
// Jingle-form session description inside), media failure, stream
// advertisement, selection and configuration, session status and DTMF.
// Both sides are here: the client writes sessionOffer, streamAdvertisement,
// streamSelection, streamConfiguration, sessionStatus and dtmfData and reads
// sessionAnswer, sessionMediaFailure and the service's streamSelection; the
// service-side writers and readers serve the other end and the tests.
//
// Session descriptions: a record's `description` is owned by whoever holds
// the record. A reader owns the description it built until getResult hands
// it over (a second getResult gives null); one never taken is destroyed at
// the next root or with the reader.
//
// Pattern and threads: as protocols/vn_management_client_messages/
// hello_messages.h (readers on the XMPP receive thread, writers anywhere).
#pragma once

#include <cstdint>

#include "platform/ip_address/ip_address.h"
#include "common/session_description/jingle_description.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_layout.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnMediaMessages {

constexpr uint32_t kSessionOfferBufferSize = 16384;
constexpr uint32_t kStreamAdvertisementBufferSize = 8192;
constexpr uint32_t kStreamSelectionBufferSize = 8192;
constexpr uint32_t kStreamConfigurationBufferSize = 8192;
constexpr uint32_t kSessionStatusBufferSize = 1024;
constexpr uint32_t kDtmfDataBufferSize = 1024;

constexpr uint32_t kMaxStreams = 3;

struct SelectedStreamConfiguration {
    uint32_t displayWidth;  // 0 = not given
    uint32_t displayHeight;
    uint32_t aspectWidth;  // 0 = not given
    uint32_t aspectHeight;
    VnMessages::Layout layout;  // 0 = not given
    uint32_t mediaInfoFlags;    // 0 = no mediaInfo child
    uint8_t layoutVersion;
};

struct AdvertisedMedia {
    vn_guid streamGuid;  // null: the stream is absent
    bool controlMuxIdPresent;
    uint32_t controlMuxId;
    uint32_t layouts;  // layout n is bit (1 << n)
};

struct ClientStreamAdvertisement {
    vn_guid destination;
    AdvertisedMedia mainAudio;
    AdvertisedMedia mainVideo;
    AdvertisedMedia extendedVideo;
};

struct StreamSelectionEntry {
    vn_guid streamGuid;
    uint32_t multiplexId;
    SelectedStreamConfiguration configuration;
};

struct StreamSelectionList {
    vn_guid source;
    uint32_t count;  // at most kMaxStreams
    StreamSelectionEntry streams[kMaxStreams];
    StreamSelectionList& clear();
};

struct StreamConfigurationEntry {
    vn_guid streamGuid;
    SelectedStreamConfiguration configuration;
};

struct StreamConfigurationList {
    vn_guid source;
    uint32_t count;
    StreamConfigurationEntry streams[kMaxStreams];
    StreamConfigurationList& clear();
};

enum SessionStatusType : uint32_t { SESSION_STATUS_FULL = 0, SESSION_STATUS_SCREEN_SHARE = 1 };

struct SessionOffer {
    vn_guid resource;
    char clientName[256];
    char clientVersion[256];
    vn_guid turnServerGuid;       // null = none
    IpAddress turnServerAddress;  // invalid = none
    bool latchVideoStreams;
    bool disableDtlsAes;
    SessionDescription* description;  // or null; owned by the record's holder
};

struct SessionAnswer {
    vn_guid resource;
    SessionDescription* description;  // or null; owned by the record's holder
};

struct MediaSessionStatus {
    vn_guid session;
    uint32_t type;  // SessionStatusType
    bool audioEcho;
    bool audioMuted;
    bool videoMuted;
};

struct DtmfData {
    vn_guid session;
    char digits[128];
};

// ---- Element matchers (media namespace, exact) ----
bool isSessionAnswer(const char* ns, int nsLength, const char* name, int nameLength);
bool isSessionMediaFailure(const char* ns, int nsLength, const char* name, int nameLength);
bool isStreamSelection(const char* ns, int nsLength, const char* name, int nameLength);
bool isSessionOffer(const char* ns, int nsLength, const char* name, int nameLength);
bool isStreamAdvertisement(const char* ns, int nsLength, const char* name, int nameLength);
bool isStreamConfiguration(const char* ns, int nsLength, const char* name, int nameLength);
bool isMediaSessionStatus(const char* ns, int nsLength, const char* name, int nameLength);
bool isDtmfData(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeSessionOffer(TextWriter& writer, const SessionOffer& offer);
void writeSessionAnswer(TextWriter& writer, const SessionAnswer& answer);
void writeSessionMediaFailure(TextWriter& writer, const vn_guid& session);
void writeStreamAdvertisement(TextWriter& writer, const ClientStreamAdvertisement& advertisement);
void writeMedia(TextWriter& writer, const char* typeName, const AdvertisedMedia& media);
void writeStreamSelection(TextWriter& writer, const StreamSelectionList& list);
void writeSelectedStream(TextWriter& writer, const StreamSelectionEntry& entry);
void writeStreamConfiguration(TextWriter& writer, const StreamConfigurationList& list);
void writeConfiguration(TextWriter& writer, const SelectedStreamConfiguration& configuration);
void writeSessionStatus(TextWriter& writer, const MediaSessionStatus& status);
void writeDtmfData(TextWriter& writer, const DtmfData& data);

// ---- Readers ----

// One configuration element's events, handed on by its owner; local names
// at any depth. A number that fails to parse sets the error flag.
class SelectedStreamConfigurationReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void clear();
    bool getResult(SelectedStreamConfiguration* out) const {
        *out = m_configuration;
        return !m_error;
    }
    const SelectedStreamConfiguration& record() const { return m_configuration; }

private:
    SelectedStreamConfiguration m_configuration{};
};

// sessionAnswer and sessionOffer: the session description is read by the
// Jingle reader (owned by the caller, outliving this reader).
class SessionDescriptionCarrierReader : public VnMessages::ReaderBase {
public:
    ~SessionDescriptionCarrierReader() override;
    SessionDescriptionCarrierReader(const SessionDescriptionCarrierReader&) = delete;
    SessionDescriptionCarrierReader& operator=(const SessionDescriptionCarrierReader&) = delete;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void parseAborted() override;

protected:
    SessionDescriptionCarrierReader(bool offer, Xmpp::Jingle::SessionDescriptionReader& jingle);
    SessionDescription* takeDescription() const;
    SessionOffer m_offer{};  // an answer uses resource and description only

private:
    void dropDescription();
    bool m_isOffer;
    Xmpp::Jingle::SessionDescriptionReader& m_jingle;  // owned by the caller
    int m_descriptionDepth = -1;
    mutable SessionDescription* m_description = nullptr;  // owned until taken
};

class SessionAnswerReader : public SessionDescriptionCarrierReader {
public:
    explicit SessionAnswerReader(Xmpp::Jingle::SessionDescriptionReader& jingle)
        : SessionDescriptionCarrierReader(false, jingle) {}
    // Hands over the description (the caller destroys it).
    bool getResult(SessionAnswer* out) const;
};

class SessionOfferReader : public SessionDescriptionCarrierReader {
public:
    explicit SessionOfferReader(Xmpp::Jingle::SessionDescriptionReader& jingle)
        : SessionDescriptionCarrierReader(true, jingle) {}
    bool getResult(SessionOffer* out) const;
};

// Never fails: a missing or malformed guid reads as null.
class SessionMediaFailureReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getResult(vn_guid* out) const {
        *out = m_session;
        return true;
    }

private:
    vn_guid m_session{};
};

class StreamSelectionReader : public VnMessages::ReaderBase {
public:
    explicit StreamSelectionReader(SelectedStreamConfigurationReader& configuration)
        : m_configuration(configuration) {
        m_list.clear();
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { resetFlags(); }
    void parseAborted() override { resetFlags(); }
    bool getResult(StreamSelectionList* out) const {
        *out = m_list;
        return !m_error;
    }

private:
    void resetFlags() {
        m_inStreams = m_inStream = m_inConfiguration = false;
        m_skipDepth = 0;
    }
    SelectedStreamConfigurationReader& m_configuration;  // owned by the caller
    StreamSelectionList m_list;
    bool m_inStreams = false;
    bool m_inStream = false;
    bool m_inConfiguration = false;
    int m_skipDepth = 0;  // inside a surplus stream
};

class StreamConfigurationReader : public VnMessages::ReaderBase {
public:
    enum ParseState {
        PARSE_STATE_IDLE,
        IN_STREAM_CONFIGURATION,
        IN_STREAMS,
        IN_STREAM,
        IN_CONFIGURATION,
    };
    explicit StreamConfigurationReader(SelectedStreamConfigurationReader& configuration)
        : m_configuration(configuration) {
        m_list.clear();
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_parseState = PARSE_STATE_IDLE; }
    void parseAborted() override;
    bool getResult(StreamConfigurationList* out) const {
        *out = m_list;
        return !m_error;
    }

private:
    SelectedStreamConfigurationReader& m_configuration;  // owned by the caller
    StreamConfigurationList m_list;
    ParseState m_parseState = PARSE_STATE_IDLE;
    int m_configurationDepth = 0;
    int m_skipDepth = 0;  // inside a surplus stream
};

class ClientStreamAdvertisementReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getResult(ClientStreamAdvertisement* out) const {
        *out = m_advertisement;
        return !m_error;
    }

private:
    ClientStreamAdvertisement m_advertisement{};
};

// Never fails.
class MediaSessionStatusReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getResult(MediaSessionStatus* out) const {
        *out = m_status;
        return true;
    }

private:
    MediaSessionStatus m_status{};
};

// Never fails; at most 127 digits are kept.
class DtmfDataReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void parseAborted() override { m_inside = false; }
    bool getResult(DtmfData* out) const {
        *out = m_data;
        return true;
    }

private:
    DtmfData m_data{};
    bool m_inside = false;
};

// ---- Response handlers: none of the answers carries data ----
class SessionOfferResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ClientStreamAdvertisementResponseHandler : public VnMessages::OutcomeResponseHandler {};
class StreamSelectionResponseHandler : public VnMessages::OutcomeResponseHandler {};
class StreamConfigurationResponseHandler : public VnMessages::OutcomeResponseHandler {};
class SessionAnswerResponseHandler : public VnMessages::OutcomeResponseHandler {};
class SessionMediaFailureResponseHandler : public VnMessages::OutcomeResponseHandler {};
class MediaSessionStatusResponseHandler : public VnMessages::OutcomeResponseHandler {};
class DtmfDataResponseHandler : public VnMessages::OutcomeResponseHandler {};

}  // namespace VnMediaMessages
