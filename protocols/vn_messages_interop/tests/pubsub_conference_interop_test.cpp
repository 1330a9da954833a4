// Receivers of a running conference's nodes (participants, the conference
// wall, the active speaker), a huddlet's message board and the device list
// on the local service's pubsub component: the service client publishes,
// changes, retracts and purges; the receivers on the client report it.
#include <gtest/gtest.h>

#include <string>

#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/list_recorder.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

namespace {

using InteropTest::guidText;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::PubSubScenario;
using InteropTest::PubSubStep;
using InteropTest::setText;
using InteropTest::text;
namespace Mc = VnManagementClientMessages;

// Checks that what one client publishes on a pubsub node reaches the other client's receiver
// unchanged. Each test fills a PubSubScenario whose steps pair an item's payload with the log
// lines it should cause, and hands it to the scenario runner together with callables that
// subscribe and unsubscribe. Recorder classes derive from the receivers and turn their callbacks
// into lines of an EventLog. Expected lines are mostly made with the same writers as the payloads,
// so a field lost or altered on the way shows up as a text difference. The node name must be the
// one the receiver subscribes to.
class PubSubConferenceInterop : public InteropTest::TwoClients {};

// ---- Participants ----

class ParticipantRecorder : public Mc::ConferenceParticipantListReceiver {
public:
    ParticipantRecorder(const vn_guid& conference, Xmpp::CommonInterface& xmpp,
                        const std::string& server)
        : ConferenceParticipantListReceiver(conference, xmpp, server.c_str(), true) {}
    // Passing true unsubscribes and false subscribes, as the test's two callables show. It has to
    // happen in this destructor, while the overrides and the log still exist, because a callback
    // arriving later would find them gone.
    ~ParticipantRecorder() override { setSubscription(true); }
    // The entry is written with the same writer and the same flag as in participantItem, so the
    // logged line equals the published payload only if the written fields survived the trip.
    void entryReceived(const Mc::ConferenceParticipantListEntry& entry) override {
        log.add("entry " + text([&](TextWriter& w) {
                    Mc::writeConferenceParticipantListEntry(w, entry, true);
                }));
    }
    // The reported GUID is the item id of the entry, so the expected line can be built from the
    // itemId of the removed step.
    void entryRetracted(const vn_guid& activeGuid) override {
        log.add("retracted " + guidText(activeGuid));
    }
    void itemRequestComplete() override { log.add("stored items end"); }
    VnInterop::EventLog log;
};

// The state also goes into the URI and decides the guest flag, so entries with different states
// differ in several fields. Each call makes a new activeGuid; to change a participant, copy the
// entry instead of calling this again.
Mc::ConferenceParticipantListEntry participant(const std::string& name, uint32_t state) {
    Mc::ConferenceParticipantListEntry e{};
    e.clear();
    setText(e.name, name);
    setText(e.uri, "sip:" + std::to_string(state) + "&'x'@example.test");
    setText(e.jid, "zoë@example.test/desk\"1\"");
    e.guest = state == Mc::PARTICIPANT_STATE_CONNECTED;
    e.activeGuid = makeGuid();
    e.state = state;
    e.audioMuted = true;
    e.encrypted = true;
    e.rxVideoRemoteMute = true;
    return e;
}

// The item id is the entry's activeGuid, so publishing an entry with the same GUID replaces the
// earlier item.
PubSubStep participantItem(const Mc::ConferenceParticipantListEntry& e) {
    PubSubStep step;
    step.itemId = guidText(e.activeGuid);
    step.payload =
        text([&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, e, true); });
    step.expected = {"entry " + step.payload};
    return step;
}

TEST_F(PubSubConferenceInterop, ParticipantListReportsAdditionsChangesAndRemovals) {
    const vn_guid conference = makeGuid();
    ParticipantRecorder receiver(conference, *client.client, pubsubServer);
    char node[400];
    // The receiver is given only the conference GUID and works out its node itself. This name has
    // to come from the same GUID, or the service would publish where nobody listens.
    ASSERT_TRUE(Mc::conferenceNodeName(node, sizeof node, conference, "participantList"));
    Mc::ConferenceParticipantListEntry first =
        participant(kTricky, Mc::PARTICIPANT_STATE_CONNECTED);
    Mc::ConferenceParticipantListEntry second =
        participant("Bob <&>", Mc::PARTICIPANT_STATE_ON_HOLD);
    // The copy keeps activeGuid and with it the item id, which makes this a change of the first
    // participant and not a third one.
    Mc::ConferenceParticipantListEntry changed = first;
    changed.audioMuted = false;
    changed.state = Mc::PARTICIPANT_STATE_ON_HOLD;
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    s.first = participantItem(first);
    s.subscribed = {"stored items end"};
    s.second = participantItem(second);
    s.change = participantItem(changed);
    // The second participant is retracted, so the changed first one is left for the purge.
    s.removal.itemId = s.second.itemId;
    s.removal.expected = {"retracted " + s.second.itemId};
    // A purge has no report of its own in a participant list.
    InteropTest::runPubSubScenario(
        *service.client, *client.client, s,
        [&] {
            // Whether subscribing worked is read from subscribed(), as the result of the call
            // itself is not used here.
            receiver.setSubscription(false);
            return receiver.subscribed();
        },
        [&] { receiver.setSubscription(true); }, receiver.log);
}

// ---- The conference wall ----

class ConferenceWallRecorder : public Mc::ConferenceWallReceiver {
public:
    ConferenceWallRecorder(const vn_guid& conference, Xmpp::CommonInterface& xmpp,
                           const std::string& server)
        : ConferenceWallReceiver(conference, xmpp, server.c_str(), true) {}
    ~ConferenceWallRecorder() override { setSubscription(true); }
    // Assigning instead of appending drops whatever an earlier message left behind if it never
    // completed.
    void messageStarted(const vn_guid& sender, const char* itemId, int64_t timestamp) override {
        m_text = "message " + std::string(itemId) + " from " + guidText(sender) + " at " +
                 std::to_string(timestamp) + ": ";
    }
    // The text may come in several pieces, each given by pointer and length, so it is gathered
    // here and logged as one line in messageComplete.
    void messageText(const char* data, int length) override {
        m_text.append(data, static_cast<size_t>(length));
    }
    void messageComplete() override { log.add(m_text); }
    VnInterop::EventLog log;

private:
    std::string m_text;  // receive thread
};

// The body is escaped in the payload but stands unescaped in the expected line: "<c> &" travels as
// entities and must come out of the receiver as the plain characters again.
PubSubStep wallMessage(const std::string& id, const vn_guid& sender, int64_t timestamp,
                       const std::string& body) {
    PubSubStep step;
    step.itemId = id;
    step.payload = text([&](TextWriter& w) {
        VnMessages::writeRootStart(w, "message", VnMessages::managementClientNamespace());
        // writeRootStart leaves the start tag open, so this call adds the attributes and the
        // closing bracket. The formats are the TextWriter's own: %G takes the address of a GUID
        // and %L64i a 64-bit integer.
        w.printf(" from=\"%G\" timestamp=\"%L64i\">", &sender, timestamp);
        VnMessages::writeEscaped(w, body.c_str());
        w.writeString("</message>");
    });
    step.expected = {"message " + id + " from " + guidText(sender) + " at " +
                     std::to_string(timestamp) + ": " + body};
    return step;
}

TEST_F(PubSubConferenceInterop, ConferenceWallReportsEachMessageWithItsText) {
    const vn_guid conference = makeGuid(), alice = makeGuid(), bob = makeGuid();
    ConferenceWallRecorder receiver(conference, *client.client, pubsubServer);
    char node[400];
    ASSERT_TRUE(Mc::conferenceNodeName(node, sizeof node, conference, "messageBoard"));
    // The subscribed step stays without expected lines, since this recorder logs nothing but
    // complete messages.
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    s.first = wallMessage("m1", alice, 1765700000, std::string("Hello ") + kTricky);
    // A "]]>" in the body and a line break are both cases where escaping or parsing could alter
    // the text.
    s.second = wallMessage("m2", bob, 1765700001, "a ]]> b <c> & 'd'\nsecond line");
    // The id "m1" is used again with a later timestamp, so the edit replaces the first message and
    // is reported as a message of its own.
    s.change = wallMessage("m1", alice, 1765700002, "Hello (edited) ✓");
    // Retractions and purges are not reported by a wall.
    s.removal.itemId = "m2";
    InteropTest::runPubSubScenario(
        *service.client, *client.client, s,
        [&] {
            receiver.setSubscription(false);
            return receiver.subscribed();
        },
        [&] { receiver.setSubscription(true); }, receiver.log);
}

// ---- A huddlet's message board ----

class HuddletWallRecorder : public VnHuddletMessages::HuddletWallReceiver {
public:
    HuddletWallRecorder(const vn_guid& huddlet, Xmpp::CommonInterface& xmpp,
                        const std::string& server)
        : HuddletWallReceiver(huddlet, &xmpp, server.c_str(), false) {}
    ~HuddletWallRecorder() override { setSubscription(true); }
    // The start of the message is written back as XML, so the attributes the writer emits are part
    // of the comparison; the text that follows is appended to it.
    void messageStart(const VnHuddletMessages::HuddletMessage& message) override {
        m_text = text([&](TextWriter& w) { VnHuddletMessages::writeWallMessage(w, message); });
    }
    void messageText(const char* data, int length) override {
        m_text.append(data, static_cast<size_t>(length));
    }
    void itemComplete() override { log.add(m_text); }
    VnInterop::EventLog log;

private:
    std::string m_text;  // receive thread
};

// The expected line is the start tag followed by the plain body. It has no end tag, because the
// recorder adds none when the item completes.
PubSubStep huddletMessage(const VnHuddletMessages::HuddletMessage& m, const std::string& body) {
    PubSubStep step;
    step.itemId = guidText(m.id);
    step.payload = text([&](TextWriter& w) {
        VnHuddletMessages::writeWallMessage(w, m);
        VnMessages::writeEscaped(w, body.c_str());
        VnHuddletMessages::writeWallMessageEnd(w);
    });
    step.expected = {text([&](TextWriter& w) { VnHuddletMessages::writeWallMessage(w, m); }) +
                     body};
    return step;
}

// The index also moves the timestamp, so boardMessage(1) is stamped 1765700001 and boardMessage(2)
// 1765700002.
VnHuddletMessages::HuddletMessage boardMessage(uint64_t index) {
    VnHuddletMessages::HuddletMessage m;
    // The structure is declared without an initialiser, so it must be cleared, and before the
    // fields are set, or their values would be wiped.
    m.clear();
    m.id = makeGuid();
    m.type = VnHuddletMessages::MESSAGE_TYPE_NORMAL;
    setText(m.from, "zoë@example.test");
    setText(m.displayName, kTricky);
    m.timestamp = 1765700000 + static_cast<int64_t>(index);
    m.index = index;
    m.senderType = VnHuddletMessages::SENDER_TYPE_MEMBER;
    return m;
}

TEST_F(PubSubConferenceInterop, HuddletWallReportsEachMessageWithItsText) {
    const vn_guid huddlet = makeGuid();
    HuddletWallRecorder receiver(huddlet, *client.client, pubsubServer);
    char node[400];
    // The receiver is asked for its own node name. A returned length that doesn't fit the buffer
    // ends the test here, before a cut-off name is used.
    ASSERT_LT(receiver.nodeName(node, sizeof node), sizeof node);
    VnHuddletMessages::HuddletMessage first = boardMessage(1), second = boardMessage(2);
    // The copy keeps the id, so the edited message is published over the first one.
    VnHuddletMessages::HuddletMessage edited = first;
    edited.type = VnHuddletMessages::MESSAGE_TYPE_EDITED;
    setText(edited.displayName, "Zoë (away) & co");
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    s.first = huddletMessage(first, std::string("Welcome, ") + kTricky);
    s.second = huddletMessage(second, "<b>not markup</b> & \"quotes\"");
    s.change = huddletMessage(edited, "Welcome (edited)");
    s.removal.itemId = s.second.itemId;
    InteropTest::runPubSubScenario(
        *service.client, *client.client, s, [&] { return receiver.setSubscription(false); },
        [&] { receiver.setSubscription(true); }, receiver.log);
}

// ---- The active speaker ----

TEST_F(PubSubConferenceInterop, ActiveSpeakerReportsEachSpeakerAndTheClearing) {
    // Entries are logged as the bare GUID text and not as the XML element, which is why the
    // expected line is replaced further down.
    InteropTest::ListRecorder<Mc::ConferenceActiveSpeakerReceiver, vn_guid> receiver(
        [](TextWriter& w, const vn_guid& g) { w.printf("%G", &g); });
    const vn_guid conference = makeGuid(), speaker1 = makeGuid(), speaker2 = makeGuid();
    char node[400];
    ASSERT_TRUE(Mc::conferenceNodeName(node, sizeof node, conference, "activeSpeaker"));
    const std::string serverName = "bridge & 'one'";
    auto speakers = [&](const std::string& id, const vn_guid& g) {
        // The entry type is named explicitly because it can't be deduced from a braced list, and
        // because it lets the lambda convert to the function pointer that wrapped takes.
        PubSubStep step = InteropTest::wrapped<vn_guid>(
            id, serverName, {g}, Mc::writeConferenceActiveSpeakerListStart,
            [](TextWriter& w, const vn_guid& e) { Mc::writeConferenceActiveSpeaker(w, e); },
            Mc::writeConferenceActiveSpeakerListEnd);
        // With one entry, wrapped expects three lines: the item at 0, the entry at 1 and
        // "complete" at 2. Only the middle one differs from what this recorder logs.
        step.expected[1] = "entry " + guidText(g);  // the recorder logs the GUID read
        return step;
    };
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = node;
    s.first = speakers("current", speaker1);
    s.second = speakers("other", speaker2);
    // Nobody speaks: the list is empty and no entry is reported.
    s.change = InteropTest::wrapped<vn_guid>(
        "current", serverName, {}, Mc::writeConferenceActiveSpeakerListStart,
        [](TextWriter& w, const vn_guid& e) { Mc::writeConferenceActiveSpeaker(w, e); },
        Mc::writeConferenceActiveSpeakerListEnd);
    // Only the id is needed, as runListScenario fills in the expected lines for subscribing,
    // removal and purge.
    s.removal.itemId = "other";
    InteropTest::runListScenario(service, client, receiver, s);
}

// ---- The device list ----

class DeviceRecorder : public InteropTest::ListRecorder<VnControlMessages::DeviceListReceiver,
                                                        VnControlMessages::ResourceListEntry> {
public:
    DeviceRecorder() : ListRecorder(VnControlMessages::writeResourceListEntry) {}
    // The entry writer leaves the password out, so this extra line is the only place where the log
    // shows that it arrived. It comes before the entry line, and the test's expected lines rely on
    // that order.
    void entryReceived(const VnControlMessages::ResourceListEntry& entry) override {
        if (entry.type == VnControlMessages::RESOURCE_TYPE_RDP) {
            log.add("rdp password " + std::string(entry.parameters.rdp.password));
        }
        // The qualified name calls the base version; an unqualified call would end up in this
        // override again.
        ListRecorder::entryReceived(entry);
    }
};

// The type decides which part of the parameters is filled. A type other than RDP or SIP is treated
// as a conference participation.
VnControlMessages::ResourceListEntry device(const std::string& name, uint32_t type) {
    VnControlMessages::ResourceListEntry e{};
    e.type = type;
    setText(e.name, name);
    e.guid = makeGuid();
    if (type == VnControlMessages::RESOURCE_TYPE_RDP) {
        setText(e.parameters.rdp.hostname, "rdp.example.test");
        setText(e.parameters.rdp.username, "dom\\zoë");
        setText(e.parameters.rdp.password, "s3cr&t'\"<pw>");
    } else if (type == VnControlMessages::RESOURCE_TYPE_SIP) {
        setText(e.parameters.sip.uri, "sip:room&'2'@example.test");
    } else {
        VnControlMessages::ConferenceParticipationParameters& p =
            e.parameters.conferenceParticipation;
        p.conferenceGuid = makeGuid();
        setText(p.pubSubServer, "pubsub.example.test");
        setText(p.inviterJid, "zoë@example.test");
        setText(p.inviterName, kTricky);
        p.ringing = true;
        p.callType = VnControlMessages::CALL_TYPE_INVITATION_TRANSIENT;
        p.canAudioMuteSelf = true;
    }
    return e;
}

// The service publishes an RDP device with its password (the device list's
// own writer leaves it out of everything it writes).
std::string deviceItem(const std::string& serverName,
                       const std::vector<VnControlMessages::ResourceListEntry>& entries) {
    return text([&](TextWriter& w) {
        VnControlMessages::writeResourcesStart(w, serverName.c_str());
        for (const auto& e : entries) {
            std::string entry =
                text([&](TextWriter& x) { VnControlMessages::writeResourceListEntry(x, e); });
            if (e.type == VnControlMessages::RESOURCE_TYPE_RDP) {
                const std::string withPassword = text([&](TextWriter& x) {
                    VnControlMessages::writeRdpConnectParameters(x, e.parameters.rdp, true);
                });
                const std::string without = text([&](TextWriter& x) {
                    VnControlMessages::writeRdpConnectParameters(x, e.parameters.rdp, false);
                });
                // The entry must contain the connect parameters exactly as written without the
                // password. If that text were not found, replace would throw std::out_of_range, so
                // a change to how entries embed it shows up here.
                entry.replace(entry.find(without), without.size(), withPassword);
            }
            // The entry is finished XML by now, so it goes out as it is; escaping it again would
            // spoil its markup.
            w.write(entry.data(), entry.size());
        }
        VnControlMessages::writeResourcesEnd(w);
    });
}

TEST_F(PubSubConferenceInterop, DeviceListReportsDevicesAndKeepsTheRdpPasswordOutOfOutput) {
    DeviceRecorder receiver;
    const std::string serverName = "devices'1'";
    using VnControlMessages::RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
    using VnControlMessages::RESOURCE_TYPE_RDP;
    using VnControlMessages::RESOURCE_TYPE_SIP;
    auto step = [&](const std::string& id,
                    const std::vector<VnControlMessages::ResourceListEntry>& entries) {
        PubSubStep st = InteropTest::wrapped<VnControlMessages::ResourceListEntry>(
            id, serverName, entries, VnControlMessages::writeResourcesStart,
            VnControlMessages::writeResourceListEntry, VnControlMessages::writeResourcesEnd);
        // The expected lines from wrapped stay in place, while the payload is replaced by one that
        // carries the password.
        st.payload = deviceItem(serverName, entries);
        // The recorder notes each RDP password just before the entry.
        for (size_t i = 0, at = 1; i < entries.size(); ++i, ++at) {
            if (entries[i].type != RESOURCE_TYPE_RDP) continue;
            st.expected.insert(st.expected.begin() + static_cast<long>(at),
                               "rdp password " + std::string(entries[i].parameters.rdp.password));
            // The inserted line moves all later ones back by one. For an RDP and a SIP device, the
            // password goes in at 1, the RDP entry moves to 2, and the loop goes on at 3, where
            // the SIP entry now is.
            ++at;
        }
        return st;
    };
    std::vector<VnControlMessages::ResourceListEntry> first = {
        device(kTricky, RESOURCE_TYPE_RDP), device("Room <sip>", RESOURCE_TYPE_SIP)};
    // Name and GUID stay the same and only the password changes. The entry lines of this step are
    // therefore equal to those of the first, and just the password line tells the two apart.
    std::vector<VnControlMessages::ResourceListEntry> changed = first;
    setText(changed[0].parameters.rdp.password, "n3w&'pw'");
    PubSubScenario s;
    s.server = pubsubServer;
    s.node = InteropTest::node(VnControlMessages::kDeviceListNodePath);
    s.first = step("devices-a", first);
    s.second = step("devices-b", {device("Call", RESOURCE_TYPE_CONFERENCE_PARTICIPATION)});
    s.change = step("devices-a", changed);
    s.removal.itemId = "devices-b";
    // Capturing has to start before the scenario runs, since only what is printed to standard
    // output from here on can be searched.
    testing::internal::CaptureStdout();
    InteropTest::runListScenario(service, client, receiver, s);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only the start of each password is searched for. It has no character that XML escaping would
    // alter, so it is found in escaped output as well as in plain text.
    EXPECT_EQ(std::string::npos, printed.find("s3cr")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("n3w")) << printed;
}

}  // namespace
