// Participants of one running conference, in the management-client
// namespace: inviting (addConferenceParticipant / adding) and removing them,
// muting their media at the service (participantRxMediaBlock...), the
// participant list entries, and the active speaker, active presenter and
// focussed participant items. The receivers of the participant list and of
// the conference wall are in conference_receivers.h.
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
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kParticipantRequestBufferSize = 512;  // add, remove, the media blocks

// Both sides use this record: writeAddConferenceParticipant takes it and
// AddConferenceParticipantRequestReader yields it. The uri array has room for 255 bytes and the
// terminator.
struct AddConferenceParticipant {
    vn_guid instanceGuid;
    char uri[256];
    uint32_t type;  // ContactMethodType
};

// Zero asks for no change, so a value-initialised block request changes neither medium. Text that
// parseMediaBlockAction does not know also gives 0: "MUTE" reads as 1, "blocked" as 0. The numbers
// must stay in step with that parser and with mediaBlockActionName.
enum MediaBlockAction : uint32_t {
    MEDIA_BLOCK_NOTHING = 0,
    MEDIA_BLOCK_MUTE = 1,
    MEDIA_BLOCK_UNMUTE = 2,
};

// Used for both the Self and the AllExceptSelf request. Nothing in the record tells the two apart;
// the writer called, or the reader class used, decides which one is meant.
struct ParticipantRxMediaBlock {
    vn_guid conferenceGuid;
    uint32_t audio;  // MediaBlockAction
    uint32_t video;
};

// Unlike ParticipantRxMediaBlock this names its target, so it has its own record, writer and
// request reader. The two GUIDs have the same type, and mixing up conference and participant
// compiles without complaint.
struct ParticipantRxMediaBlockOther {
    vn_guid conferenceGuid;
    uint32_t audio;
    uint32_t video;
    vn_guid participantGuid;  // participation GUID of the participant concerned
};

// Zero is also what a cleared or never filled entry holds, so the state alone does not show
// whether an entry was read. The entry reader keeps a separate valid flag for that.
enum ParticipantState : uint32_t {
    PARTICIPANT_STATE_UNKNOWN = 0,
    PARTICIPANT_STATE_INITIAL = 1,
    PARTICIPANT_STATE_RINGING = 2,
    PARTICIPANT_STATE_CONNECTED = 3,
    PARTICIPANT_STATE_ON_HOLD = 4,
};

// A self-contained record with no pointers, so a plain assignment copies all of it, including the
// three text arrays of 769 bytes together. An owner that keeps entries should match them by
// activeGuid, as names and URIs are not the key.
struct ConferenceParticipantListEntry {
    char name[256];
    char uri[256];
    // One byte larger than name and uri: 256 bytes of text plus the terminator. Copying a full jid
    // into a buffer sized like the other two would not fit.
    char jid[257];
    bool guest;
    vn_guid activeGuid;  // participation GUID; the list's key
    uint32_t state;      // ParticipantState
    bool audioOnly;
    bool audioMuted;
    bool audioBad;
    // Separate from encrypted, so an entry can have neither flag set. Do not derive one from the
    // negation of the other.
    bool unencrypted;
    bool encrypted;
    bool rxAudioRemoteMute;
    bool rxVideoRemoteMute;

    void clear();
};

void initActiveSpeakerEntry(vn_guid* entry);
void initActivePresenterEntry(vn_guid* entry);
void initFocussedParticipantEntry(vn_guid* entry);

// "mute" 1, "unmute" 2 in any case; anything else 0.
uint32_t parseMediaBlockAction(const char* text, size_t length);
// "mute", "unmute", and "nothing" for any other value.
const char* mediaBlockActionName(uint32_t action);

// ---- Element matchers (management-client namespace, exact) ----
bool isAddConferenceParticipant(const char* ns, int nsLength, const char* name, int nameLength);
bool isRemoveConferenceParticipant(const char* ns, int nsLength, const char* name, int nameLength);
bool isParticipantRxMediaBlockOther(const char* ns, int nsLength, const char* name, int nameLength);
bool isParticipantRxMediaBlockSelf(const char* ns, int nsLength, const char* name, int nameLength);
bool isParticipantRxMediaBlockAllExceptSelf(const char* ns, int nsLength, const char* name,
                                            int nameLength);

// ---- Writers ----
void writeAddConferenceParticipant(TextWriter& writer, const AddConferenceParticipant& request);
void writeAdding(TextWriter& writer, const vn_guid& participantGuid);
void writeRemoveConferenceParticipant(TextWriter& writer, const vn_guid& participationGuid);
void writeParticipantRxMediaBlockOther(TextWriter& writer,
                                       const ParticipantRxMediaBlockOther& request);
void writeParticipantRxMediaBlockSelf(TextWriter& writer, const ParticipantRxMediaBlock& request);
void writeParticipantRxMediaBlockAllExceptSelf(TextWriter& writer,
                                               const ParticipantRxMediaBlock& request);
// " conferenceGuid=... audio=... video=..." shared by the three.
void writeRxMediaBlockAttributes(TextWriter& writer, const vn_guid& conferenceGuid, uint32_t audio,
                                 uint32_t video);
void writeConferenceParticipantListEntry(TextWriter& writer,
                                         const ConferenceParticipantListEntry& entry,
                                         bool withNamespace);
// The start, entry and end writers of each extras list belong together in that order, because the
// receivers look for the entry directly inside the wrapper. A list with nobody in it is the start
// followed at once by the end.
void writeConferenceActiveSpeakerListStart(TextWriter& writer, const char* serverName);
void writeConferenceActiveSpeaker(TextWriter& writer, const vn_guid& activeSpeakerGuid);
void writeConferenceActiveSpeakerListEnd(TextWriter& writer);
void writeConferenceActivePresenterListStart(TextWriter& writer, const char* serverName);
void writeConferenceActivePresenter(TextWriter& writer, const vn_guid& activePresenterGuid);
void writeConferenceActivePresenterListEnd(TextWriter& writer);
void writeConferenceFocussedParticipantListStart(TextWriter& writer, const char* serverName);
// The receiving side expects the plain element name "participant" with a "guid" attribute here,
// unlike the speaker and presenter entries, whose names repeat the kind of list.
void writeFocussedParticipant(TextWriter& writer, const vn_guid& guid);
void writeConferenceFocussedParticipantListEnd(TextWriter& writer);

// ---- Readers ----

// conferenceParticipantListEntry, matched by local name alone. Valid when
// the entry carried a state attribute. Nested elements are passed over.
class ConferenceParticipantListEntryReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    // Only the depth goes back to zero; the entry and its valid flag stay. EntryListReceiver
    // depends on this, as its finishEntry calls endDocument first and fetches the entry
    // afterwards.
    void endDocument() override { m_depth = 0; }
    // Leaves the entry and the valid flag as they were when the input broke off. Whoever aborts
    // must therefore not go on to use getEntry; EntryListReceiver drops the entry without asking
    // for it.
    void parseAborted() override { m_depth = 0; }
    // Forgets the last entry (no entry, not valid).
    void clear();
    // Copies before the validity is known, so *out is overwritten even when the result is false.
    // The pointer must not be null, and the copy may be used only after true.
    bool getEntry(ConferenceParticipantListEntry* out) const {
        *out = m_entry;
        return m_valid;
    }

private:
    ConferenceParticipantListEntry m_entry{};
    // False until an entry has been accepted, so getEntry on a fresh reader returns false with a
    // zeroed entry.
    bool m_valid = false;
    int m_depth = 0;
};

// The three extras entries: one GUID attribute on a root in the namespace;
// a malformed GUID reads as null (nobody) and is no error.
class ConferenceExtrasEntryReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    // True with a null GUID is a proper result and means nobody, for instance no active speaker.
    // Callers have to test the GUID as well as the return value; *out is written in both cases.
    bool getEntry(vn_guid* out) const {
        *out = m_guid;
        return !m_error;
    }

protected:
    // Keeps the four pointers without copying the text, so the strings must outlive the reader.
    // The subclasses pass literals. The last one takes the attribute's name through "%*.*s", the
    // one before it takes no arguments, so their order matters.
    ConferenceExtrasEntryReader(const char* element, const char* attribute,
                                const char* unexpectedLine, const char* unknownLine)
        : m_element(element),
          m_attribute(attribute),
          m_unexpectedLine(unexpectedLine),
          m_unknownLine(unknownLine) {
        // m_guid has no initialiser of its own; without this a getEntry before the first element
        // would copy indeterminate bytes.
        vn_guid_set_null(&m_guid);
    }

private:
    const char* m_element;
    const char* m_attribute;
    const char* m_unexpectedLine;
    const char* m_unknownLine;
    vn_guid m_guid;
};

// Supplies only the names and log lines; the reading itself is in the base. The element name must
// agree with the entry name that ConferenceActiveSpeakerReceiver passes, since the receiver picks
// the element by that name and hands it to this reader.
class ConferenceActiveSpeakerReader : public ConferenceExtrasEntryReader {
public:
    ConferenceActiveSpeakerReader()
        : ConferenceExtrasEntryReader(
              "conferenceActiveSpeaker", "activeSpeakerGuid",
              "Unexpected element when parsing ConferenceActiveSpeaker\n",
              "Unknown attribute %*.*s in conference active speaker list entry\n") {}
};

class ConferenceActivePresenterReader : public ConferenceExtrasEntryReader {
public:
    ConferenceActivePresenterReader()
        : ConferenceExtrasEntryReader(
              "conferenceActivePresenter", "activePresenterGuid",
              "Unexpected element when parsing ConferenceActivePresenter\n",
              "Unknown attribute %*.*s in conference active presenter list entry\n") {}
};

class ConferenceFocussedParticipantReader : public ConferenceExtrasEntryReader {
public:
    ConferenceFocussedParticipantReader()
        : ConferenceExtrasEntryReader(
              "participant", "guid",
              "Unexpected element when parsing ConferenceFocussedParticipant\n",
              "Unknown attribute %*.*s in conference focussed participant list entry\n") {}
};

// Receivers of the three extras nodes: each item's list holds at most one
// entry (entryReceived with its GUID; none when the list is empty).
template <class Reader>
class ConferenceExtrasReceiver : public VnMessages::EntryListReceiver<Reader, vn_guid> {
protected:
    // The base is constructed before m_entryReader, so it is given a reference to a member that
    // does not exist yet. That works because EntryListReceiver's constructor only stores the
    // reference; it must not call the reader.
    ConferenceExtrasReceiver(const char* wrapper, const char* entry)
        : VnMessages::EntryListReceiver<Reader, vn_guid>(
              m_entryReader,
              VnMessages::EntryListShape{wrapper, entry, &VnMessages::managementClientNamespace,
                                         "Unexpected element %*.*s when parsing conference "
                                         "extras item\n"}) {}

private:
    // Being a member, it lives until the receiver's own destruction, but it goes before the base
    // does. Unsubscribe first, so that no stream event can reach it by then.
    Reader m_entryReader;
};

// Still abstract: the owner derives from it and implements entryReceived. A list with one speaker
// gives itemReceived, entryReceived and itemComplete; an empty list gives itemReceived and
// itemComplete only, which is how the owner learns that nobody is speaking.
class ConferenceActiveSpeakerReceiver
    : public ConferenceExtrasReceiver<ConferenceActiveSpeakerReader> {
public:
    ConferenceActiveSpeakerReceiver()
        : ConferenceExtrasReceiver("conferenceActiveSpeakerList", "conferenceActiveSpeaker") {}
};
class ConferenceActivePresenterReceiver
    : public ConferenceExtrasReceiver<ConferenceActivePresenterReader> {
public:
    ConferenceActivePresenterReceiver()
        : ConferenceExtrasReceiver("conferenceActivePresenterList", "conferenceActivePresenter") {}
};
// The entry name "participant" is matched only at depth 2 inside the right wrapper, so the same
// name deeper down does not start an entry.
class ConferenceFocussedParticipantReceiver
    : public ConferenceExtrasReceiver<ConferenceFocussedParticipantReader> {
public:
    ConferenceFocussedParticipantReceiver()
        : ConferenceExtrasReceiver("conferenceFocussedParticipantList", "participant") {}
};

// adding: the participant GUID (null when none parsed); no error of its own.
class AddConferenceParticipantResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    // Returns a reference into the reader: copy the GUID if it is needed after the reader is
    // reused or destroyed.
    const vn_guid& record() const { return m_guid; }

private:
    vn_guid m_guid{};
};

class AddConferenceParticipantResponseHandler
    : public VnMessages::PayloadResponseHandler<AddConferenceParticipantResponseReader> {
public:
    // Returns an error code, not a success flag like the getters of the readers. *out is written
    // whatever the code is, and a missing GUID raises no error in the reader, so check for a null
    // GUID too.
    uint32_t getResult(vn_guid* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};
// This and the next three add nothing to OutcomeResponseHandler; they only give each request an
// answer type of its own.
class RemoveConferenceParticipantResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ParticipantRxMediaBlockOtherResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ParticipantRxMediaBlockSelfResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ParticipantRxMediaBlockAllExceptSelfResponseHandler
    : public VnMessages::OutcomeResponseHandler {};

// ---- Request readers (the service's side) ----

class AddConferenceParticipantRequestReader
    : public VnMessages::RecordRequestReader<AddConferenceParticipant> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

class RemoveConferenceParticipantRequestReader : public VnMessages::RecordRequestReader<vn_guid> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

class ParticipantRxMediaBlockOtherRequestReader
    : public VnMessages::RecordRequestReader<ParticipantRxMediaBlockOther> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

// Self and AllExceptSelf share their reading.
class ParticipantRxMediaBlockRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    // As with the other getters, *out is overwritten even when the result is false; use it only
    // after true.
    bool getRequest(ParticipantRxMediaBlock* out) const {
        *out = m_request;
        return !m_error;
    }

protected:
    explicit ParticipantRxMediaBlockRequestReader(bool allExceptSelf)
        : m_allExceptSelf(allExceptSelf) {}

private:
    // Fixed at construction by the subclass, because the record has no field to say which of the
    // two requests this reader is for.
    bool m_allExceptSelf;
    ParticipantRxMediaBlock m_request{};
};

class ParticipantRxMediaBlockSelfRequestReader : public ParticipantRxMediaBlockRequestReader {
public:
    ParticipantRxMediaBlockSelfRequestReader() : ParticipantRxMediaBlockRequestReader(false) {}
};
class ParticipantRxMediaBlockAllExceptSelfRequestReader
    : public ParticipantRxMediaBlockRequestReader {
public:
    ParticipantRxMediaBlockAllExceptSelfRequestReader()
        : ParticipantRxMediaBlockRequestReader(true) {}
};

}  // namespace VnManagementClientMessages
