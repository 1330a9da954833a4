// Recent calls, disconnect information and scheduled conferences of the
// management-client namespace: the recent items (one recent element per
// item of the user's recent-calls node), disconnectedCallInfo (request and
// its answer with a reason), conferenceSchedule / scheduling,
// destroySchedule, addScheduledParticipant / inviting and
// removeScheduledParticipant. Both sides are here: the client writes the
// requests and reads the recent items and answers; the writers of recent
// items and of the disconnect answer and the disconnect request reader
// serve the service's side and the tests.
//
// Pattern and threads: as protocols/vn_management_client_messages/
// hello_messages.h (readers on the XMPP receive thread, writers anywhere).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/contact_method_types.h"
#include "protocols/vn_conference_messages/entry_list_receiver.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kDisconnectedCallInfoBufferSize = 512;
constexpr uint32_t kScheduleRequestBufferSize = 1024;  // all four schedule requests
constexpr int32_t kRecentCallsHistoryItems = 20;
// The recent-calls node on the user's own account, named with
// VnMessages::nodeName; subscribed for the last kRecentCallsHistoryItems.
constexpr const char* kRecentCallsNodePath = "/management/recent_calls";
constexpr int32_t kMaxRecentParticipants = 10;

struct RecentParticipant {
    char uri[256];
    uint32_t uriType;  // ContactMethodType
    char name[256];
    bool everConnected;
};

enum RecentDirection : uint32_t {
    RECENT_DIRECTION_INCOMING = 0,
    RECENT_DIRECTION_OUTGOING = 1,
    RECENT_DIRECTION_SELF = 2,
};

struct RecentInvitation {
    char inviterUri[256];
    uint32_t inviterUriType;  // ContactMethodType
    char inviterName[256];
    char name[256];      // the conference's name
    bool accepted;       // the user joined
    uint32_t direction;  // RecentDirection
    ConferenceDateTime inviteTime;
    ConferenceDateTime acceptTime;
    ConferenceDateTime leaveTime;
    vn_guid instanceGuid;    // null when absent
    vn_guid configuredGuid;  // null when absent
    char conferenceUri[200];
    RecentParticipant participants[kMaxRecentParticipants];
    int32_t participantCount;  // 0..10
    uint32_t numParticipants;  // as the service counts them
};

enum DisconnectReason : uint32_t {
    DISCONNECT_REASON_NONE = 0,
    DISCONNECT_REASON_REMOTE_TEARDOWN = 1,
    DISCONNECT_REASON_REMOTE_ERROR = 2,
    DISCONNECT_REASON_BUSY = 3,
    DISCONNECT_REASON_REJECTED = 4,
    DISCONNECT_REASON_NOT_FOUND = 5,
    DISCONNECT_REASON_TIMEOUT = 6,
    DISCONNECT_REASON_EMPTY_SDP_LATE_MEDIA_ACK = 7,
    DISCONNECT_REASON_CLIENT_REQUEST = 8,
    DISCONNECT_REASON_CONFERENCE_END = 9,
    DISCONNECT_REASON_INCORRECT_PIN = 10,
    DISCONNECT_REASON_UNKNOWN_CONFERENCE = 11,
    DISCONNECT_REASON_LAST = 11,
};
// The reason's name; null above 11.
const char* disconnectReasonName(uint32_t reason);

struct ConferenceSchedule {
    int64_t startTime;  // seconds since 1970 UTC
    int64_t endTime;
    vn_guid huddletGuid;  // null: belongs to no huddlet
    char name[256];
    char passcode[16];
};

struct AddScheduledParticipant {
    vn_guid scheduledGuid;
    char uri[256];
    uint32_t type;  // ContactMethodType
};

// ---- Element matcher (name and management-client namespace, exact) ----
bool isDisconnectedCallInfo(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeRecent(TextWriter& writer, const RecentInvitation& invitation);
void writeDisconnectedCallInfo(TextWriter& writer, const vn_guid& callGuid);
void writeDisconnectedCallInfoAnswer(TextWriter& writer, uint32_t reason);
// The times go on the wire as unsigned 32-bit seconds.
void writeConferenceSchedule(TextWriter& writer, const ConferenceSchedule& schedule);
void writeDestroySchedule(TextWriter& writer, const vn_guid& guid);
void writeAddScheduledParticipant(TextWriter& writer, const AddScheduledParticipant& request);
void writeRemoveScheduledParticipant(TextWriter& writer, const vn_guid& guid);

// ---- Readers ----

// recent (name and namespace exact) with its inviter and participants. A
// payload of another root yields no entry (getEntry fails) and leaves the
// reader idle for the next item.
class RecentInvitationListEntryReader : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, PARSE_STATE_IN_RECENT };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { reset(); }
    void parseAborted() override {
        reset();
        m_error = true;  // a cut entry is never taken for whole
    }
    bool getEntry(RecentInvitation* out) const {
        *out = m_entry;
        return !m_error;
    }

private:
    void reset() {
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
    RecentInvitation m_entry{};
    ParseState m_state = PARSE_STATE_IDLE;
    int m_depth = 0;
};

// The recent-calls node: each item is one recent element.
class RecentCallsReceiver
    : public VnMessages::EntryListReceiver<RecentInvitationListEntryReader, RecentInvitation> {
public:
    RecentCallsReceiver();

private:
    RecentInvitationListEntryReader m_entryReader;
};

// The disconnectedCallInfo answer.
class DisconnectCallInfoReader : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, PARSE_STATE_IN_ANSWER, PARSE_STATE_IN_REASON };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_state = PARSE_STATE_IDLE; }
    void parseAborted() override { m_state = PARSE_STATE_IDLE; }
    uint32_t record() const { return m_reason; }

private:
    ParseState m_state = PARSE_STATE_IDLE;
    uint32_t m_reason = DISCONNECT_REASON_NONE;
    char m_text[128] = {};
};

class DisconnectCallInfoResponseHandler
    : public VnMessages::PayloadResponseHandler<DisconnectCallInfoReader> {
public:
    uint32_t getResult(uint32_t* reason) const {
        *reason = m_reader.record();
        return m_errorCode;
    }
};

// scheduling: a missing or malformed guid is malformed (error code 2).
class CreateScheduleResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool malformed() const { return m_error; }
    const vn_guid& record() const { return m_guid; }

private:
    vn_guid m_guid{};
};

class CreateScheduleResponseHandler
    : public VnMessages::PayloadResponseHandler<CreateScheduleResponseReader> {
public:
    uint32_t getResult(vn_guid* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

// inviting: the participant GUID, null when none parsed; no error of its own.
class AddScheduledParticipantResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    const vn_guid& record() const { return m_guid; }

private:
    vn_guid m_guid{};
};

class AddScheduledParticipantResponseHandler
    : public VnMessages::PayloadResponseHandler<AddScheduledParticipantResponseReader> {
public:
    uint32_t getResult(vn_guid* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

class DestroyScheduledResponseHandler : public VnMessages::OutcomeResponseHandler {};
class RemoveScheduledParticipantResponseHandler : public VnMessages::OutcomeResponseHandler {};

// The disconnectedCallInfo request (the service's side).
class DisconnectedCallInfoRequestReader : public VnMessages::RecordRequestReader<vn_guid> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

}  // namespace VnManagementClientMessages
