/*
 * Keeps the participants of one conference by GUID and tells a handler when one is added, changed
 * or removed. Two sources feed it on the receive thread: the participant list node brings full
 * records through entryReceived, and three extras nodes pass through ExtrasNodeReceiver into a
 * small state machine that sets flags on the same entries. An entry can start from either source
 * and be completed by the other. The models' thread switches subscriptions under m_controlLock;
 * the entries sit under m_lock, taken second when both are needed. The list deletes itself in
 * release().
 */
#include "client_core/vn_control/participant_list_receiver.h"

#include <cstring>
#include <map>
#include <memory>

#include "client_core/vn_control/vn_control.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

// Cuts by bytes to fit and always terminates: "Alice" into a buffer of 4 gives "Ali" and returns
// 3. Size 0 must be refused first, since size - 1 would wrap to a huge bound. text must not be
// null.
size_t copyText(char* buffer, size_t size, const char* text) {
    if (!buffer || size == 0) return 0;
    size_t length = strnlen(text, size - 1);
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}

// Whether a pubsub item's sender is the service the list was made for.
bool fromService(const char* from, size_t fromLength, const char* server) {
    return ::Xmpp::isExpectedSender(from, fromLength, server, strlen(server));
}

// The getters take no lock. During a handler callback m_lock is already held, so the values cannot
// change under the reader.
class ParticipantListEntry : public ParticipantListEntryInterface {
public:
    explicit ParticipantListEntry(const Mc::ConferenceParticipantListEntry& record)
        : m_record(record) {}

    size_t getName(char* buffer, size_t size) const override {
        return copyText(buffer, size, m_record.name);
    }
    void getGuid(vn_guid* out) const override { *out = m_record.activeGuid; }
    // The result tells whether the record has a URI, not whether it fitted: a short buffer gets a
    // cut copy and still returns true. An empty URI leaves an empty string and returns false.
    bool getUri(char* buffer, size_t size) const override {
        copyText(buffer, size, m_record.uri);
        return m_record.uri[0] != '\0';
    }
    bool getJid(char* buffer, size_t size) const override {
        copyText(buffer, size, m_record.jid);
        return m_record.jid[0] != '\0';
    }
    bool isGuest() const override { return m_record.guest; }
    bool isActiveSpeaker() const override { return speaking; }
    bool isActivePresenter() const override { return presenting; }
    bool isFocused() const override { return focused; }
    bool isAudioMuted() const override { return m_record.audioMuted; }
    bool isRxAudioRemoteMuted() const override { return m_record.rxAudioRemoteMute; }
    bool isRxVideoRemoteMuted() const override { return m_record.rxVideoRemoteMute; }
    bool isAudioBad() const override { return m_record.audioBad; }
    int32_t getState() const override { return static_cast<int32_t>(m_record.state); }
    // 1 is unencrypted, 2 encrypted, 0 neither reported. When a record carries both marks,
    // unencrypted wins.
    uint32_t getEncryption() const override {
        if (m_record.unencrypted) return 1;
        return m_record.encrypted ? 2 : 0;
    }

    Mc::ConferenceParticipantListEntry m_record;
    // Cleared on all entries when low traffic ends and set again by entryReceived;
    // itemRequestComplete removes those still false.
    bool present = true;
    // Set when the extras item being read names this participant; runModifier uses it up at the
    // end of that item.
    bool touched = false;
    // The three flags live outside m_record, so a new record from the participant list replaces
    // the record without losing them.
    bool speaking = false;
    bool presenting = false;
    bool focused = false;
};

// The values index the name tables, nodes, receivers and registrations, and enter the parse state
// as 1 + 3 * kind. Reordering them means reordering every one of those tables.
enum ExtrasKind { EXTRAS_SPEAKERS = 0, EXTRAS_PRESENTERS = 1, EXTRAS_FOCUSSED = 2 };

class ParticipantList;

// One extras node's subscriber: tells the list which kind its items are, so
// that the kind never depends on comparing registrations that the models'
// thread is writing.
class ExtrasNodeReceiver : public Xmpp::PubSubReceiverHandler {
public:
    ExtrasNodeReceiver(ParticipantList& list, ExtrasKind kind) : m_list(list), m_kind(kind) {}
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char*, size_t) override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    // Text never reaches the entry readers; they work from element names and attributes alone.
    void characters(const char*, int) override {}
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

private:
    ParticipantList& m_list;  // owns this receiver
    const ExtrasKind m_kind;
};

// Handler callbacks run with m_lock held, which keeps the entry passed to them alive. A handler
// must therefore not call release() from one, as that takes m_lock again.
class ParticipantList : public ParticipantListInterface,
                        public Mc::ConferenceParticipantListReceiver {
public:
    ParticipantList(ParticipantListEventHandler* handler, const vn_guid& instanceGuid,
                    Xmpp::CommonInterface& stream, const char* server, bool lowTraffic)
        : Mc::ConferenceParticipantListReceiver(instanceGuid, stream, server, true),
          m_handler(handler),
          m_stream(stream),
          m_instanceGuid(instanceGuid),
          m_lowTraffic(lowTraffic),
          m_extrasSuspended(lowTraffic) {
        copyText(m_server, sizeof m_server, server);
        // Same order as ExtrasKind, because the loop index is cast to the kind.
        static const char* const kLeaves[3] = {"activeSpeakers", "activePresenters", "focussed"};
        for (int kind = 0; kind < 3; ++kind) {
            m_extras[kind].reset(new ExtrasNodeReceiver(*this, static_cast<ExtrasKind>(kind)));
            Mc::conferenceNodeName(m_extrasNodes[kind], sizeof m_extrasNodes[kind], instanceGuid,
                                   kLeaves[kind]);
        }
        // Last, because items can arrive on the receive thread once subscribed, and they are
        // checked against m_server. The extras wait for setExtrasEnabled.
        if (!lowTraffic) setSubscription(false);
    }

    ~ParticipantList() override = default;

    // --- ParticipantListInterface (models' thread, no model lock) -------------
    void release() override {
        {
            // The lock is a member, so this block has to close before the object is deleted below.
            VnStdLock control(m_controlLock);
            // Low traffic drops the list subscription and the extras together; if it was already
            // on, there is nothing left to end.
            setLowTrafficLocked(true);
        }
        // No callback starts once the subscriptions have ended; one that
        // runs now is waited out before the entries go.
        {
            VnStdLock hold(m_lock);
            // The handler gets no entryRemoved for these; entry pointers it kept are invalid from
            // here on.
            m_entries.clear();
        }
        delete this;
    }

    void setLowTraffic(bool lowTraffic) override {
        VnStdLock control(m_controlLock);
        setLowTrafficLocked(lowTraffic);
    }

    void setExtrasEnabled(bool enabled) override {
        VnStdLock control(m_controlLock);
        // Remembered even while suspended: enabling extras during low traffic subscribes nothing
        // now, but setLowTrafficLocked(false) does it later.
        m_extrasWanted = enabled;
        if (m_extrasSuspended) return;
        if (enabled)
            subscribeExtras();
        else
            unsubscribeExtras();
    }

    // --- ConferenceParticipantListReceiver (receive thread) -------------------
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override {
        if (!fromService(from, fromLength, m_server)) {
            // The base stays idle, so the payload is passed over.
            vn_stdout_printf("Participant list item from %.*s, not %s: dropped\n",
                             static_cast<int>(fromLength), from ? from : "", m_server);
            return;
        }
        Mc::ConferenceParticipantListReceiver::itemStart(registration, from, fromLength, id,
                                                         idLength);
    }

    void entryReceived(const Mc::ConferenceParticipantListEntry& record) override {
        // The GUID is the map key, so records without one would all fall onto a single entry.
        if (vn_guid_null(&record.activeGuid)) {
            vn_stdout_printf("Participant list entry without a participant GUID: dropped\n");
            return;
        }
        VnStdLock hold(m_lock);
        auto found = m_entries.find(record.activeGuid);
        // Known participants are updated before the room check, so a full list still follows those
        // it holds. This path also fills in entries that an extras item created with nothing but a
        // GUID.
        if (found != m_entries.end()) {
            ParticipantListEntry& entry = *found->second;
            entry.present = true;
            entry.m_record = record;
            m_handler->entryChanged(&entry);
            return;
        }
        if (!roomLocked()) return;
        auto entry = std::make_unique<ParticipantListEntry>(record);
        ParticipantListEntry* added = entry.get();
        m_entries.emplace(record.activeGuid, std::move(entry));
        dumpLocked();
        m_handler->entryAdded(added);
    }

    void entryRetracted(const vn_guid& guid) override {
        VnStdLock hold(m_lock);
        auto found = m_entries.find(guid);
        if (found == m_entries.end()) return;
        // Moved out of the map before the erase, so the handler still gets a live entry; it is
        // freed on return, before the lock is released.
        std::unique_ptr<ParticipantListEntry> entry = std::move(found->second);
        m_entries.erase(found);
        m_handler->entryRemoved(entry.get());
    }

    // Second half of the resync begun in setLowTrafficLocked: the stored items have been
    // delivered, so entries not seen among them left while the list was not subscribed.
    void itemRequestComplete() override {
        VnStdLock hold(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second->present) {
                ++it;
                continue;
            }
            std::unique_ptr<ParticipantListEntry> entry = std::move(it->second);
            it = m_entries.erase(it);
            m_handler->entryRemoved(entry.get());
        }
    }

    // --- extras (receive thread, through ExtrasNodeReceiver) ------------------
    void extrasItemStart(ExtrasKind kind, const char* from, size_t fromLength) {
        if (!fromService(from, fromLength, m_server)) {
            vn_stdout_printf("Participant extras item from %.*s, not %s: dropped\n",
                             static_cast<int>(fromLength), from ? from : "", m_server);
            // State 0 makes the later element and end events of this item do nothing, so a foreign
            // item cannot clear flags either.
            m_state = 0;
            return;
        }
        // Speakers start at 1, presenters at 1 + 3 * 1 = 4, focussed at 7.
        m_state = 1 + 3 * kind;
        m_depth = 0;
    }

    void extrasStart(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) {
        static const char* const kLists[3] = {"conferenceActiveSpeakerList",
                                              "conferenceActivePresenterList",
                                              "conferenceFocussedParticipantList"};
        static const char* const kEntries[3] = {"conferenceActiveSpeaker",
                                                "conferenceActivePresenter", "participant"};
        // A presenters item runs 4, then 5 inside its list, then 6 inside a named entry, and back
        // down. In state 6, kind is 5 / 3 = 1 and step is 5 % 3 = 2. Elements with other names
        // outside an entry leave the state as it is, so a list inside a wrapper element is still
        // found.
        if (m_state == 0) return;
        const int kind = (m_state - 1) / 3;
        const int step = (m_state - 1) % 3;
        if (step == 0) {
            if (VnMessages::textIs(name, nameLength, kLists[kind])) ++m_state;
        } else if (step == 1) {
            if (VnMessages::textIs(name, nameLength, kEntries[kind])) {
                ++m_state;
                m_depth = 0;
                // The reader is used for one entry after another; without a fresh one, a GUID from
                // the previous entry could be taken for this one's.
                resetReader(kind);
                reader(kind).startElement(ns, nsLength, name, nameLength, attributes,
                                          attributeCount);
                // Counts the entry element itself, so the depth returns to 0 exactly at its own
                // end tag, however deep its children go.
                ++m_depth;
            }
        } else {
            reader(kind).startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            ++m_depth;
        }
    }

    void extrasEnd(const char* ns, int nsLength, const char* name, int nameLength) {
        static const char* const kLists[3] = {"conferenceActiveSpeakerList",
                                              "conferenceActivePresenterList",
                                              "conferenceFocussedParticipantList"};
        if (m_state == 0) return;
        const int kind = (m_state - 1) / 3;
        const int step = (m_state - 1) % 3;
        if (step == 2) {
            reader(kind).endElement(ns, nsLength, name, nameLength);
            // The reader sees the end tag first, then the finished entry is applied and the state
            // steps back into the list, ready for the next entry.
            if (--m_depth == 0) {
                applyNamed(static_cast<ExtrasKind>(kind));
                --m_state;
            }
        } else if (step == 1 && VnMessages::textIs(name, nameLength, kLists[kind])) {
            --m_state;
        }
    }

    void extrasEndDocument() {
        const int state = m_state;
        m_state = 0;
        // Only an item whose list was closed again, or never opened, ends in its start state; 1 /
        // 3, 4 / 3 and 7 / 3 give kinds 0, 1 and 2. An empty list also gets here and so clears
        // that flag from everyone.
        if (state == 1 || state == 4 || state == 7) runModifier(static_cast<ExtrasKind>(state / 3));
    }

    void extrasAborted() {
        // Only states 3, 6 and 9 have a reader in the middle of an entry. runModifier is not
        // called, since a list cut short says nothing about the participants it had not reached.
        if (m_state == 3 || m_state == 6 || m_state == 9) reader((m_state - 1) / 3).parseAborted();
        m_state = 0;
    }

private:
    // Control lock held.
    void setLowTrafficLocked(bool lowTraffic) {
        if (lowTraffic != m_lowTraffic) {
            m_lowTraffic = lowTraffic;
            if (!lowTraffic) {
                VnStdLock hold(m_lock);
                // Marked before subscribing: records arriving afterwards set present again.
                // Marking later could catch entries just received and have itemRequestComplete
                // remove them. The block also frees m_lock before the stream call.
                for (auto& entry : m_entries) entry.second->present = false;
            }
            setSubscription(lowTraffic);
        }
        if (lowTraffic == m_extrasSuspended) return;
        m_extrasSuspended = lowTraffic;
        if (lowTraffic)
            unsubscribeExtras();
        else if (m_extrasWanted)
            subscribeExtras();
    }

    // Control lock held.
    void subscribeExtras() {
        for (int kind = 0; kind < 3; ++kind) {
            // Makes repeated enabling harmless; a kind whose registration is null is tried again
            // on the next call.
            if (m_extrasRegistrations[kind]) continue;
            // Only items published from now on: no stored items.
            m_extrasRegistrations[kind] =
                m_stream.subscribePubSub(m_extras[kind].get(), m_extrasNodes[kind], m_server, 0);
        }
    }
    void unsubscribeExtras() {
        for (int kind = 0; kind < 3; ++kind) {
            if (!m_extrasRegistrations[kind]) continue;
            m_stream.unsubscribePubSub(m_extrasRegistrations[kind], true);
            m_extrasRegistrations[kind] = nullptr;
        }
    }

    Mc::ConferenceExtrasEntryReader& reader(int kind) {
        if (kind == EXTRAS_SPEAKERS) return m_speakerReader;
        if (kind == EXTRAS_PRESENTERS) return m_presenterReader;
        return m_focussedReader;
    }
    void resetReader(int kind) {
        // Assigned through the concrete members, because reader() returns the common base and
        // assigning through that would not replace the derived part.
        if (kind == EXTRAS_SPEAKERS) m_speakerReader = Mc::ConferenceActiveSpeakerReader();
        if (kind == EXTRAS_PRESENTERS) m_presenterReader = Mc::ConferenceActivePresenterReader();
        if (kind == EXTRAS_FOCUSSED) m_focussedReader = Mc::ConferenceFocussedParticipantReader();
    }

    static bool& flagOf(ParticipantListEntry& entry, ExtrasKind kind) {
        if (kind == EXTRAS_SPEAKERS) return entry.speaking;
        if (kind == EXTRAS_PRESENTERS) return entry.presenting;
        return entry.focused;
    }

    // Receive thread: one participant named by an extras item.
    void applyNamed(ExtrasKind kind) {
        vn_guid guid;
        // guid is uninitialised until getEntry succeeds, so the null test has to come second.
        if (!reader(kind).getEntry(&guid) || vn_guid_null(&guid)) return;
        VnStdLock hold(m_lock);
        auto found = m_entries.find(guid);
        if (found != m_entries.end()) {
            ParticipantListEntry& entry = *found->second;
            entry.touched = true;
            // The flag is set at once, while clearing waits for runModifier at the end of the
            // item. The handler is told even if the flag was already set.
            flagOf(entry, kind) = true;
            m_handler->entryChanged(&entry);
            return;
        }
        // Extras can name someone the participant list has not delivered yet. Such a participant
        // gets a placeholder with only a GUID, which entryReceived completes later.
        if (!roomLocked()) return;
        Mc::ConferenceParticipantListEntry record;
        record.clear();
        record.activeGuid = guid;
        auto entry = std::make_unique<ParticipantListEntry>(record);
        ParticipantListEntry* added = entry.get();
        flagOf(*added, kind) = true;
        m_entries.emplace(guid, std::move(entry));
        dumpLocked();
        m_handler->entryAdded(added);
        added->touched = true;
    }

    // Receive thread: the end of an extras item.
    void runModifier(ExtrasKind kind) {
        // An extras item is the full set for its kind, so whoever it did not name loses the flag.
        // If A and B were speaking and the item names B and C, applyNamed touched B and C; here
        // they only lose the mark, while A stops speaking.
        VnStdLock hold(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            ParticipantListEntry& entry = *it->second;
            if (entry.touched) {
                entry.touched = false;
                ++it;
                continue;
            }
            bool& flag = flagOf(entry, kind);
            if (!flag) {
                ++it;
                continue;
            }
            flag = false;
            // Read after this kind's flag was cleared, so it covers the other two kinds only. An
            // entry with no flag left and an unknown state has nothing to keep it in the list; one
            // with a known state stays and is reported as changed.
            const bool others = entry.speaking || entry.presenting || entry.focused;
            if (!others && entry.m_record.state == Mc::PARTICIPANT_STATE_UNKNOWN) {
                std::unique_ptr<ParticipantListEntry> gone = std::move(it->second);
                it = m_entries.erase(it);
                m_handler->entryRemoved(gone.get());
                continue;
            }
            m_handler->entryChanged(&entry);
            ++it;
        }
        dumpLocked();
    }

    // Whether another participant may be kept; the first refusal is logged.
    bool roomLocked() VN_REQUIRES(m_lock) {
        if (m_entries.size() < kMaxParticipantListEntries) return true;
        // Never reset, so the message appears once in the life of the list, even if places free up
        // and run out again.
        if (!m_overflowLogged) {
            m_overflowLogged = true;
            vn_stdout_printf(
                "Participant list for %G: more than %u participants, the rest "
                "dropped\n",
                &m_instanceGuid, static_cast<unsigned>(kMaxParticipantListEntries));
        }
        return false;
    }

    void dumpLocked() VN_REQUIRES(m_lock) {
        if (!isVerbose()) return;
        static const char* const kStates[5] = {" Unknown", " Initial", " Ringing", " Connected",
                                               " On hold"};
        // %G takes the address of a GUID here, an extension of this printf; in the standard one it
        // prints a floating-point number.
        vn_stdout_printf("=== Participant list for %G ==================\n", &m_instanceGuid);
        for (const auto& item : m_entries) {
            const ParticipantListEntry& e = *item.second;
            // The state is checked against the table size first; a value of 5 or more prints no
            // state.
            vn_stdout_printf("%G: %s (%s)%s%s%s%s\n", &e.m_record.activeGuid, e.m_record.name,
                             e.m_record.uri, e.speaking ? " s" : "", e.presenting ? " p" : "",
                             e.focused ? " f" : "",
                             e.m_record.state < 5 ? kStates[e.m_record.state] : "");
        }
        vn_stdout_printf("==============================================\n");
    }

    ParticipantListEventHandler* const m_handler;  // the model's; outlives the list
    Xmpp::CommonInterface& m_stream;               // outlives the list
    const vn_guid m_instanceGuid;
    // Written only in the constructor, like m_extrasNodes, so the receive thread reads it without
    // a lock.
    char m_server[256] = {};

    // Serialises the models' calls with one another (held across stream
    // subscribe and unsubscribe calls, never taken on the receive thread).
    VnStdMutex m_controlLock;
    bool m_lowTraffic;       // control lock
    bool m_extrasSuspended;  // control lock
    // What setExtrasEnabled last asked for, whether or not it is in effect; control lock.
    bool m_extrasWanted = false;
    // Null means not subscribed.
    Xmpp::PubSubReceiverRegistrationInterface* m_extrasRegistrations[3] = {};  // control lock
    char m_extrasNodes[3][400] = {};
    std::unique_ptr<ExtrasNodeReceiver> m_extras[3];

    // Guards the entries between the receive thread and the models' thread;
    // never held across a stream call.
    VnStdMutex m_lock;
    // Held by pointer so that an entry keeps its address while others come and go.
    std::map<vn_guid, std::unique_ptr<ParticipantListEntry>, VnGuidLess> m_entries
        VN_GUARDED_BY(m_lock);
    bool m_overflowLogged VN_GUARDED_BY(m_lock) = false;

    // Extras parse state (receive thread only): 0 idle; 1/4/7 in a speakers,
    // presenters, focussed item; +1 in its list; +2 in one named entry.
    int m_state = 0;
    // Open elements within the named entry, itself included; meaningful only in states 3, 6 and 9.
    int m_depth = 0;
    Mc::ConferenceActiveSpeakerReader m_speakerReader;
    Mc::ConferenceActivePresenterReader m_presenterReader;
    Mc::ConferenceFocussedParticipantReader m_focussedReader;
};

// These bodies stand after ParticipantList because they call its members, and the class is only
// declared where the receiver is defined.
void ExtrasNodeReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from,
                                   size_t fromLength, const char*, size_t) {
    m_list.extrasItemStart(m_kind, from, fromLength);
}
void ExtrasNodeReceiver::startElement(const char* ns, int nsLength, const char* name,
                                      int nameLength, const Xml::XmlAttribute* attributes,
                                      int attributeCount) {
    m_list.extrasStart(ns, nsLength, name, nameLength, attributes, attributeCount);
}
void ExtrasNodeReceiver::endElement(const char* ns, int nsLength, const char* name,
                                    int nameLength) {
    m_list.extrasEnd(ns, nsLength, name, nameLength);
}
void ExtrasNodeReceiver::endDocument() {
    m_list.extrasEndDocument();
}
void ExtrasNodeReceiver::parseAborted() {
    m_list.extrasAborted();
}

}  // namespace

ParticipantListInterface* createParticipantList(ParticipantListEventHandler* handler,
                                                const vn_guid& instanceGuid,
                                                ::Xmpp::CommonInterface* stream,
                                                const char* pubsubServer, bool lowTraffic) {
    // Without a handler, stream, server name or conference GUID there is no list, and the caller
    // must check for null. Otherwise the caller holds the list until it calls release().
    if (!handler || !stream || !pubsubServer || !*pubsubServer || vn_guid_null(&instanceGuid))
        return nullptr;
    return new ParticipantList(handler, instanceGuid, *stream, pubsubServer, lowTraffic);
}

}  // namespace VnControl
}  // namespace ClientCore
