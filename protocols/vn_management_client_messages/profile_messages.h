// User profile, server status and conference information of the
// management-client namespace (published by the service as pubsub items and
// read by the client), and the conference element the client writes into
// its conference requests.
//
// Pattern and threads: as hello_messages.h. The server status receiver is a
// pubsub receiver: its callbacks run on the XMPP receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp {
class CommonInterface;
}

namespace VnManagementClientMessages {

struct UserProfile {
    bool canCreateHuddlet;
    bool canCreateCall;
    bool canUseExternalDevices;
    bool canCallPhones;
    bool canChat;
    // Whether the profile named each permission.
    bool hasCanCreateHuddlet;
    bool hasCanCreateCall;
    bool hasCanUseExternalDevices;
    bool hasCanCallPhones;
    bool hasCanChat;

    // Every permission the profile did not name becomes true.
    void defaultMissingPermissions();
};

enum ServerDownReason : uint32_t {
    SERVER_DOWN_UNKNOWN = 0,
    SERVER_DOWN_UPGRADE = 1,
    SERVER_DOWN_SHUTDOWN = 2,
};

struct ConferenceDateTime {
    uint32_t year;
    uint32_t month;         // 1..12
    uint32_t day;           // 1..31
    uint32_t weekday;       // 0 = Sunday .. 6
    uint32_t secondsOfDay;  // 0..86399
    int32_t offsetSeconds;  // -46800..46800
    int64_t timeValue;      // seconds since 1970
};

struct ConferenceInfo {
    char name[100];
    char ownerName[100];
    char ownerJid[100];
    char uri[100];
    char numericId[100];
    char dialIn[100];
    char webbridgeUrl[200];
    char hyperlink[200];
    char passcode[201];
    bool hasStartTime;
    ConferenceDateTime startTime;
    bool hasEndTime;
    ConferenceDateTime endTime;
    bool anyUnencrypted;       // false when cleared
    bool messageBoardEnabled;  // true when cleared

    void clear();
};

struct ConferenceParameters {
    char name[256];
    bool uriRequired;
    bool pointToPoint;
    vn_guid huddletGuid;  // null: the conference belongs to no huddlet
};

// ---- Date-times ("year.month.day.weekday.secondsOfDay.offset.timeValue") ----
void writeConferenceDateTime(TextWriter& writer, const ConferenceDateTime& value);
// False (out unspecified) for a piece that fails or is out of range, and for
// any count of pieces other than seven.
bool parseConferenceDateTime(const char* text, size_t length, ConferenceDateTime* out);
// The moment (common clock, ms since start) in local calendar time.
void conferenceDateTimeFromClock(uint64_t msSinceStart, ConferenceDateTime* out);

// ---- Writers ----
void writeUserProfile(TextWriter& writer, const UserProfile& profile);
void writeServerUp(TextWriter& writer);
void writeServerDown(TextWriter& writer, uint32_t reason);
// One conferenceInfo element (no xmlns; it sits in the container below).
void writeConferenceInfo(TextWriter& writer, const ConferenceInfo& info);
void writeConferenceInfoStart(TextWriter& writer, const char* serverName);
void writeConferenceInfoEnd(TextWriter& writer);
void writeConferenceParameters(TextWriter& writer, const ConferenceParameters& parameters);

// ---- Readers ----

class UserProfileReader : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, IN_PROFILE, IN_PERMISSIONS };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { reset(); }
    void parseAborted() override { reset(); }
    // A user profile never fails.
    bool getProfile(UserProfile* out) const {
        *out = m_profile;
        return true;
    }

private:
    void reset() {
        m_depth = 0;
        m_parseState = PARSE_STATE_IDLE;
    }
    UserProfile m_profile{};
    int m_depth = 0;
    ParseState m_parseState = PARSE_STATE_IDLE;
};

// Reads conferenceInfo: the attributes of every element it is given are read
// into the record; a malformed start or end time fails it.
class ConferenceInfoParser : public VnMessages::ReaderBase {
public:
    ConferenceInfoParser() { m_info.clear(); }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getInfo(ConferenceInfo* out) const {
        *out = m_info;
        return !m_error;
    }

private:
    ConferenceInfo m_info;
};

// Reads a conference element into the record its owner hands it.
class ConferenceParametersParser : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, IN_CONFERENCE, IN_HUDDLET };
    explicit ConferenceParametersParser(ConferenceParameters& out) : m_out(out) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_state = PARSE_STATE_IDLE; }
    void parseAborted() override { m_state = PARSE_STATE_IDLE; }

private:
    ConferenceParameters& m_out;  // owned by the caller
    ParseState m_state = PARSE_STATE_IDLE;
};

// Subscribes to a server-status node and reports serverUp and serverDown
// items to the derived monitor. Owner: the client session layer; the stream
// must outlive the receiver. The destructor unsubscribes.
class ServerStatusReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiverState {
        RECEIVER_STATE_IDLE,
        RECEIVER_STATE_GOT_ITEM,
        RECEIVER_STATE_IN_SERVER_UP,
        RECEIVER_STATE_IN_SERVER_DOWN,
    };
    // Subscribes at once to node on server with no item history.
    ServerStatusReceiver(Xmpp::CommonInterface& xmpp, const char* node, const char* server);
    ~ServerStatusReceiver() override;
    ServerStatusReceiver(const ServerStatusReceiver&) = delete;
    ServerStatusReceiver& operator=(const ServerStatusReceiver&) = delete;

    virtual void serverUp() = 0;
    virtual void serverDown(uint32_t reason) = 0;

    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_state = RECEIVER_STATE_IDLE; }
    void parseAborted() override { m_state = RECEIVER_STATE_IDLE; }
    bool subscribed() const { return m_registration != nullptr; }
    // Ends the subscription and waits out a delivery in progress. A derived
    // class calls it first in its own destructor: by the time this base's
    // destructor runs, a delivery would already reach a half-destroyed object.
    void unsubscribe();

protected:
    // Not subscribed: whoever made it feeds it items (tests, other owners).
    ServerStatusReceiver() = default;

private:
    Xmpp::CommonInterface* m_xmpp = nullptr;  // not owned
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    uint32_t m_reason = SERVER_DOWN_UNKNOWN;
};

}  // namespace VnManagementClientMessages
