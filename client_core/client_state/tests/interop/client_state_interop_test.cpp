// Two logins of the same account on the local prosody share their state:
// what one publishes on the account's four nodes reaches the other (and
// itself) through the account's own publish-subscribe service.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/client_state/client_state.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/test_support/wait_for.h"

namespace {

using ClientCore::Xmpp::ActiveEndpoint;
using ClientCore::Xmpp::Participation;

std::string text(const vn_guid& g) {
    char buffer[40];
    vn_snprintf(buffer, sizeof buffer, "%G", &g);
    return buffer;
}

// Events from the stream's receive thread, one line each.
class Recorder : public ClientCore::Xmpp::ClientStateEventHandler {
public:
    void activeEndpointChanged(const ActiveEndpoint& e) override {
        add("endpoint " + text(e.guid) + " " + e.setBy + (e.audioMuted ? " audio" : "") +
            (e.videoMuted ? " video" : ""));
    }
    void activeCallRemoved(const vn_guid& g, const char* by) override {
        add("call-removed " + text(g) + " " + by);
    }
    void activeCallAdded(const vn_guid& g, const char* by) override {
        add("call-added " + text(g) + " " + by);
    }
    void activeCallUpdated(const vn_guid& g, const char* by) override {
        add("call-updated " + text(g) + " " + by);
    }
    void participationRemoved(const Participation& p) override { add("p-removed " + line(p)); }
    void participationAdded(const Participation& p) override { add("p-added " + line(p)); }
    void participationChanged(const Participation& p) override { add("p-changed " + line(p)); }
    void huddletMessageBoardTimestamp(const vn_guid& g, int64_t t) override {
        add("huddlet " + text(g) + " " + std::to_string(t));
    }
    void conferenceMessageBoardTimestamp(const vn_guid& g, int64_t t) override {
        add("conference " + text(g) + " " + std::to_string(t));
    }
    static std::string line(const Participation& p) {
        return p.jid + " " + text(p.conference) + (p.mainAudio ? " audio" : "") +
               (p.mainVideo ? " video:" + std::to_string(p.layout) : "") +
               (p.presenting ? " presenting" : "");
    }
    // Waits until a line equal to wanted has arrived.
    bool waitFor(const std::string& wanted) {
        return TestSupport::waitFor([&] {
            VnStdLock hold(m_mutex);
            for (const std::string& l : m_lines)
                if (l == wanted) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        VnStdLock hold(m_mutex);
        return m_lines;
    }

private:
    void add(const std::string& l) {
        VnStdLock hold(m_mutex);
        m_lines.push_back(l);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

struct Login {
    XmppTest::TestClient client;
    Recorder events;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> state;
    std::string fullJid() {
        char jid[322];
        const size_t n = client->getFullJid(jid, sizeof jid);
        return std::string(jid, n);
    }
};

vn_guid guid(const char* text) {
    vn_guid g{};
    EXPECT_TRUE(vn_guid_from_string(&g, text));
    return g;
}

TEST(ClientStateInterop, TwoLoginsOfOneAccountExchangeAllFourItemKinds) {
    XmppTest::XmppService service;
    ASSERT_TRUE(service.start()) << service.error();
    Login desk, laptop;
    for (Login* login : {&desk, &laptop}) {
        login->client.configure(service.jid(1), service.password(1), "127.0.0.1",
                                static_cast<uint16_t>(service.port()));
        // Made before sign-in so that the first presence announces the
        // four "+notify" features and the nodes are made once the stream is up.
        login->state = ClientCore::Xmpp::createClientState(login->client.client, &login->events);
        ASSERT_NE(nullptr, login->state);
        ASSERT_TRUE(login->client.signIn());
        login->state->subscribe(true);
        login->client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE(login->client->sendPresenceStatus());
    }
    const std::string deskJid = desk.fullJid(), laptopJid = laptop.fullJid();
    ASSERT_NE(deskJid, laptopJid);

    // Active call: the desk sets it, both logins see it, with the desk as setter.
    const vn_guid conference = guid("11111111-2222-3333-4444-555555555555");
    const std::string conferenceText = text(conference);
    // The node is made when the stream comes up, before this publication on
    // the same stream.
    ASSERT_TRUE(desk.state->publishActiveCall(&conference));
    ASSERT_TRUE(laptop.events.waitFor("call-added " + conferenceText + " " + deskJid));
    EXPECT_TRUE(desk.events.waitFor("call-added " + conferenceText + " " + deskJid));
    vn_guid out{};
    std::string setBy;
    EXPECT_TRUE(laptop.state->getActiveCall(&out, &setBy, &conference));
    EXPECT_EQ(deskJid, setBy);

    // Active endpoint with its mute flags, from the laptop.
    const vn_guid endpoint = guid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    laptop.state->publishActiveEndpoint(&endpoint, true, false);
    const std::string endpointLine = "endpoint " + text(endpoint) + " " + laptopJid + " audio";
    EXPECT_TRUE(desk.events.waitFor(endpointLine));
    bool audio = false, video = true;
    EXPECT_TRUE(desk.state->getActiveEndpoint(&endpoint, &audio, &video));
    EXPECT_TRUE(audio);
    EXPECT_FALSE(video);

    // A participation: added, changed, retracted.
    Participation p;
    p.jid = deskJid;
    p.conference = conference;
    p.mainAudio = true;
    std::unique_ptr<ClientCore::Xmpp::ParticipationHandle> handle =
        desk.state->publishParticipation(p);
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(laptop.events.waitFor("p-added " + Recorder::line(p)));
    p.mainVideo = true;
    p.layout = VnMessages::LAYOUT_STACKED;
    p.presenting = true;
    EXPECT_TRUE(desk.state->updateParticipation(*handle, p));
    EXPECT_TRUE(laptop.events.waitFor("p-changed " + Recorder::line(p)));
    EXPECT_EQ(1u, laptop.state->enumerateParticipations(nullptr, &conference));
    desk.state->retractParticipation(std::move(handle));
    EXPECT_TRUE(laptop.events.waitFor("p-removed " + Recorder::line(p)));
    EXPECT_EQ(0u, laptop.state->enumerateParticipations(nullptr, &conference));

    // Message-board history, from the laptop.
    const vn_guid huddlet = guid("01234567-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(laptop.state->beginMessageBoardHistory());
    EXPECT_TRUE(laptop.state->addHuddletMessageBoardTimestamp(&huddlet, 4294967296LL));
    EXPECT_TRUE(laptop.state->addConferenceMessageBoardTimestamp(&conference, 1700000000));
    EXPECT_TRUE(laptop.state->endMessageBoardHistory());
    EXPECT_TRUE(desk.events.waitFor("huddlet " + text(huddlet) + " 4294967296"));
    EXPECT_TRUE(desk.events.waitFor("conference " + conferenceText + " 1700000000"));
    EXPECT_EQ(4294967296LL, desk.state->getMessageBoardTimestamp(&huddlet));

    // Clearing the active call from the laptop removes it on the desk.
    EXPECT_TRUE(laptop.state->publishActiveCall(nullptr));
    EXPECT_TRUE(desk.events.waitFor("call-removed " + conferenceText + " " + laptopJid));
    EXPECT_FALSE(desk.state->getActiveCall(nullptr, nullptr, &conference));

    for (Login* login : {&desk, &laptop}) login->state.reset();
}

}  // namespace
