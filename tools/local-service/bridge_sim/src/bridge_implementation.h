// The simulated call bridge's implementation (see bridge.h): sessions,
// hello, TURN, lookups, joins and the published items in
// bridge_implementation.cpp; the other requests' acts in bridge_requests.cpp;
// the public face in bridge.cpp. Private to this module.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/pubsub.h"
#include "tools/local-service/bridge_sim/account_items.h"
#include "tools/local-service/bridge_sim/bridge.h"
#include "tools/local-service/bridge_sim/src/text_fields.h"

namespace BridgeSim {

namespace Mc = VnManagementClientMessages;
namespace Hm = VnHuddletMessages;

namespace detail {

constexpr size_t kAnswerSize = 16384;

inline std::string guidText(const vn_guid& guid) {
    char text[37];
    vn_guid_format(text, &guid);
    text[36] = 0;
    return text;
}

// The bridge's own streams towards a participation (which: 1 the mix, 2 the
// composed picture, 3 the presentation): the participation's GUID with its last byte turned, so
// that the device answer and the client's selection name the same ones.
inline vn_guid bridgeStreamGuid(const vn_guid& participation, uint8_t which) {
    vn_guid g = participation;
    g.data4[7] = static_cast<uint8_t>(g.data4[7] ^ (0x5A + which));
    return g;
}

inline vn_guid newGuid() {
    vn_guid g{};
    while (vn_guid_create(&g) != 0 || vn_guid_null(&g)) {
    }
    return g;
}

// Splits "local@domain/resource"; false when any part is missing.
inline bool splitFullJid(const std::string& jid, std::string* local, std::string* domain,
                         std::string* resource) {
    size_t at = jid.find('@');
    size_t slash = jid.find('/');
    if (at == std::string::npos || slash == std::string::npos || at == 0 || slash < at + 2 ||
        slash + 1 >= jid.size())
        return false;
    *local = jid.substr(0, at);
    *domain = jid.substr(at + 1, slash - at - 1);
    *resource = jid.substr(slash + 1);
    return true;
}

// The client's answer to a request of ours: only its arrival matters.
class DroppedAnswer : public VnMessages::OutcomeResponseHandler {
public:
    void responseComplete() override { delete this; }
};

// Runs work on one thread, in time order (first come first for equal times).
class Sender {
public:
    Sender() : m_thread([this] { run(); }) {}
    ~Sender() { stop(); }
    // Not on the sender's thread: ends it after the work it is running; work
    // still queued, or posted meanwhile, is dropped.
    void stop() {
        {
            VnStdLock lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void post(uint32_t delayMs, std::function<void()> work) {
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        {
            VnStdLock lock(m_mutex);
            m_work.emplace(due, std::move(work));
        }
        m_changed.notify_all();
    }

private:
    void run() {
        std::function<void()> work;
        while (nextWork(&work)) work();  // without the lock
    }
    // Waits for the next work that is due; false once stopping.
    bool nextWork(std::function<void()>* work) {
        VnStdUniqueLock lock(m_mutex);
        while (!m_stopping) {
            if (m_work.empty()) {
                m_changed.wait(lock.native());
                continue;
            }
            auto first = m_work.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                m_changed.wait_until(lock.native(), first->first);
                continue;
            }
            *work = std::move(first->second);
            m_work.erase(first);
            return true;
        }
        return false;
    }

    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_work
        VN_GUARDED_BY(m_mutex);
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;  // last: starts after the rest is made
};

// Keeps one postRequest: the post, its text and whether it ended whole.
class PostReader : public VnHuddletMessages::HuddletMessagePostRequestReader {
public:
    void postStart(const VnHuddletMessages::HuddletMessagePost& post) override {
        m_post = post;
        m_text.clear();
        m_started = true;
        m_complete = false;
    }
    void postText(const char* text, int length) override {
        if (m_text.size() < kMaxText) m_text.append(text, static_cast<size_t>(length));
    }
    void postEnd(bool completed) override { m_complete = completed && m_started; }
    // False when no whole postRequest was read since the last take.
    bool take(VnHuddletMessages::HuddletMessagePost* post, std::string* text) {
        bool ok = m_complete && m_text.size() < kMaxText;
        *post = m_post;
        *text = m_text;
        m_started = m_complete = false;
        return ok;
    }

private:
    static constexpr size_t kMaxText = 64 * 1024;
    VnHuddletMessages::HuddletMessagePost m_post{};
    std::string m_text;
    bool m_started = false;
    bool m_complete = false;
};

// One request element the bridge reads.
struct Route {
    const char* element;
    bool (*matches)(const char*, int, const char*, int);
    Xml::XmlParserClient* reader;
};

}  // namespace detail

using namespace detail;

class Bridge::Implementation : public Xmpp::IqRequestHandler {
public:
    Implementation(Xmpp::CommonInterface& stream, const Scenario& scenario,
                   const BridgeConfig& config);

    ~Implementation() override;

    // At the first establishment and again after every reconnect (the
    // server may have lost the nodes): makes the service's nodes and
    // publishes their items. Any thread; the work runs on the sender thread.
    void publishServiceItems();

    void setAccountStream(const std::string& user, Xmpp::CommonInterface* stream);
    void forgetParticipations(const std::string& user);

    std::vector<std::string> log() const;

    // ---- Xmpp::IqRequestHandler (receive thread) ----

    void requestStarted() override;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override;

    void characters(const char* text, int length) override;

    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;

    void parseAborted() override;

    void endDocument() override;

private:
    struct Conference {
        vn_guid instance{};
        Xmpp::PubSubSenderInterface* participants = nullptr;  // sender thread only
        Xmpp::PubSubSenderInterface* info = nullptr;          // sender thread only
        // The running instance's information, which a participant follows.
        Xmpp::PubSubSenderInterface* instanceInfo = nullptr;  // sender thread only
        Xmpp::PubSubSenderInterface* wall = nullptr;          // sender thread only
    };

    // A resource's session lasts until the next keepalive it announced is due.
    struct Session {
        std::chrono::steady_clock::time_point due;
        int64_t helloTime = 0;
    };

    static std::chrono::steady_clock::time_point dueIn(uint32_t seconds);

    // The scenario user behind a full address of this service's domain that
    // has sent its hello (when needsHello); null, with the request rejected,
    // for anyone else.
    const ScenarioUser* admitSender(const std::string& element, const std::string& from,
                                    const std::string& id, bool needsHello);

    bool hasSession(const std::string& from);

    void note(const std::string& line);

    void reject(const std::string& to, const std::string& id, const std::string& element,
                uint32_t condition, const std::string& why);

    void sendError(const std::string& to, const std::string& id, uint32_t condition);

    void sendResult(const std::string& to, const std::string& id, const std::string& payload);

    // What the scenario says about answering `element`; false when the
    // answer is already dealt with (an error or silence).
    bool answerAsScenarioSays(const std::string& element, const std::string& from,
                              const std::string& id, uint32_t* delayMs);

    // Notes "<element> from <jid>: answered<detail>" and sends the result.
    void answer(const std::string& element, const std::string& from, const std::string& id,
                uint32_t delayMs, const std::string& payload, std::function<void()> before = {},
                std::function<void()> after = {}, const std::string& detail = std::string());

    template <typename F>
    static bool compose(std::string* out, F&& write) {
        FixedTextBuffer<kAnswerSize> b;
        write(static_cast<TextWriter&>(b));
        if (b.truncated()) return false;
        out->assign(b.text(), b.usedLength());
        return true;
    }

    void handle(const std::string& element, const std::string& from, const std::string& id);

    const ScenarioConference* findByTerm(const Mc::ConferenceUriLookupRequest& r) const;

    // First phase: the lookup's session GUID; second: uriLookupResult, an IQ
    // of ours to the client.
    void lookUpUri(const std::string& from, const std::string& id, uint32_t delayMs);

    static std::string lowered(std::string text);

    // First phase: the search's session GUID; second: one directoryResults
    // batch with every entry whose name, JID or e-mail holds the term.
    void searchDirectory(const std::string& from, const std::string& id, uint32_t delayMs);

    // A request of ours to a client (the second phase of a lookup).
    void sendRequest(const std::string& to, const std::string& payload);
    // A two-phase request's result: now, or as late as the scenario says.
    void sendResultLater(const std::string& element, const std::string& to,
                         const std::string& payload);

    // ---- The service's other requests: resources and connections,
    // conferences and participants, huddlets. Each act reads its record
    // (bad-request when it does not read), checks that what it names exists
    // and belongs to the sender, changes the service's state and says what
    // to answer. Receive thread, under no lock.

    struct Reply {
        uint32_t error = 0;  // a stanza error condition, or 0
        std::string why;
        std::string payload;           // the result's payload (may be empty)
        std::function<void()> before;  // sender thread, before the answer
    };
    typedef std::function<Reply(const ScenarioUser&, const std::string&)> Act;

    static Reply refused(uint32_t error, const std::string& why);
    static Reply malformed();

    template <typename F>
    static Reply result(F&& write) {
        Reply r;
        if (!compose(&r.payload, write))
            r = refused(Xmpp::STANZA_ERROR_INTERNAL_SERVER_ERROR, "answer too long");
        return r;
    }

    void handleAct(const std::string& element, const Act& act, const std::string& from,
                   const std::string& id);

    static std::string bareOf(const std::string& from) { return from.substr(0, from.find('/')); }

    // True when `guid` is in `owned` and belongs to `owner` (m_sessionMutex).
    static bool ownedBy(const std::map<std::string, std::string>& owned, const vn_guid& guid,
                        const std::string& owner);

    // The conference key of a running instance, empty when none (m_sessionMutex).
    std::string conferenceOfInstance(const vn_guid& instance);

    template <class Reader, typename... Parts>
    void route(const char* element, bool (*matches)(const char*, int, const char*, int), Act act,
               Parts&... parts) {
        auto reader = std::make_shared<Reader>(parts...);
        m_ownedReaders.push_back(reader);
        m_routes.push_back({element, matches, reader.get()});
        m_acts[element] = [reader, act](const ScenarioUser& u, const std::string& f) {
            return act(u, f);
        };
        m_readerOf[element] = reader.get();
    }

    template <class Reader>
    Reader& readerOf(const char* element) {
        return *static_cast<Reader*>(m_readerOf[element]);
    }

    // The resource, connection, conference, participant, huddlet and board
    // requests (bridge_requests.cpp); called once by the constructor.
    void addServiceRequests();
    // Its parts, in order.
    void addResourceRequests();
    void addConferenceRequests();
    void addConferenceParticipantRequests();
    void addHuddletRequests();

    // The device list requests (resourceQuery, resourceCancel) of the
    // control namespace (bridge_devices.cpp); called once by the constructor.
    void addDeviceRequests();

    // The scenario's invitations (bridge_invitations.cpp): resourceRinging
    // and resourceIgnore, called once by the constructor; a user's hello
    // (receive thread) rings the invitations not rung yet on the user's
    // devices node.
    void addInvitationRequests();
    void ringInvitations(const std::string& user, const std::string& from);

    // The media requests (sessionOffer, streamAdvertisement, ...) of the
    // media namespace (bridge_media.cpp); called once by the constructor.
    void addMediaRequests();

    // The conference's presentation (bridge_presentation.cpp): who presents
    // (a client advertising its content, by media session; the bots that
    // present), the presentation stream in a device's answer, and the
    // presentation's multiplex key out of a client's selection.
    // presenterChanged bumps every device's media description when whether
    // anyone presents changed, so that the clients ask again (receive
    // thread; the devices are published on the sender thread).
    void presenterChanged(const std::string& session, bool presents);
    void describePresentation(const vn_guid& device, VnControlMessages::ResourceInfo* info);
    void selectPresentation(const std::string& session,
                            const VnMediaMessages::StreamSelectionList& list);
    std::set<std::string> m_presenters;  // media session GUID texts (m_sessionMutex)

    // The participant requests' logging (bridge_participants.cpp); called
    // once by the constructor, after addServiceRequests.
    void addParticipantRequests();
    // Lets the act of element log its request first (bridge_participants.cpp).
    template <class Reader, class Request>
    void logBefore(const char* element, std::function<std::string(const Request&)> describe);

    // The scenario's invitees' answers and the disconnect information about
    // them (bridge_invitees.cpp); called once by the constructor, after
    // addServiceRequests.
    void addInviteeRequests();

    // The scenario's moderators (bridge_moderators.cpp): addModeratorRequests
    // makes a conference's end (deinstantiate) end every participation in
    // it, called once by the constructor after addServiceRequests; a join
    // (sender thread) grants a moderator's participation its rights and
    // brings the moderator's other device along.
    void addModeratorRequests();
    void grantModeration(const std::string& user, const ScenarioConference& c,
                         VnControlMessages::ConferenceParticipationParameters* p);
    void joinOtherDevice(const std::string& user, const ScenarioConference& c,
                         const vn_guid& instance);
    // Sender thread: the running conference's participations go.
    void endParticipations(const vn_guid& instance);

    // The client's diagnostics report (bridge_diagnostics.cpp); called once
    // by the constructor.
    void addDiagnosticsRequests();
    // Directory searches answered in batches (bridge_lookups.cpp).
    void addLookupRequests();

    // A join succeeded: the user's devices node gains the participation and
    // the user's active call becomes it (set by the joining resource).
    // Sender thread, after the join's answer.
    void joinedConference(const std::string& user, const std::string& from,
                          const ScenarioConference& c, const vn_guid& instance,
                          const vn_guid& participation);

    // The user's conference participations, the whole list in one item; the
    // active call item naming the participation (nil: none). Sender thread.
    void publishDevices(const std::string& user);
    // An activated resource of user shows on the user's devices under its
    // active GUID, connected (m_sessionMutex held); published by the caller.
    void addResourceDevice(const std::string& user, const std::string& from,
                           const Mc::ResourceListEntry& resource, const vn_guid& active);
    void publishActiveCall(const std::string& user, const std::string& setBy,
                           const vn_guid& participation);

    bool memberOf(const vn_guid& huddlet, const std::string& from);

    // An address of a scenario huddlet or conference other than `except`.
    bool addressTaken(const std::string& uri, const vn_guid& except) const;

    // A scenario conference the user may use, or one the user made.
    bool mayUseConference(const ScenarioUser& user, const std::string& from, const vn_guid& guid);

    // Publishes the entry on the conference's participant list before the answer.
    template <typename F>
    Reply publishedParticipant(const std::string& key, const vn_guid& instance,
                               const Mc::ConferenceParticipantListEntry& entry, F&& writeAnswer) {
        std::string item;
        compose(&item,
                [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
        const std::string itemId = guidText(entry.activeGuid);
        {
            VnStdLock lock(m_sessionMutex);
            m_participants[itemId] = key;
        }
        Reply r = result(writeAnswer);
        r.before = [this, key, instance, item, itemId] {
            publishParticipant(key, instance, item, itemId);
        };
        return r;
    }

    void callConference(const ScenarioUser& user, const std::string& from, const std::string& id,
                        uint32_t delayMs);

    // The running conference's participant list node, made on first use
    // (sender thread); null when it cannot be made.
    Xmpp::PubSubSenderInterface* participantNode(const std::string& key, const vn_guid& instance);

    // Publishes an item on the user's own account through the user's extra
    // resource, when there is one. Sender thread.
    void publishOwn(const std::string& user, const char* path, const std::string& item,
                    const std::string& itemId, uint32_t maximumItems);

    static Mc::ConferenceDateTime dateTimeNow();

    // The join as the user's newest recent call. Sender thread.
    void publishRecent(const std::string& user, const ScenarioConference& c,
                       const vn_guid& instance);

    // The user's resources, the whole list in one item. Sender thread.
    void publishResources(const std::string& user);

    // The user's connections, the whole list in one item. Sender thread.
    void publishConnections(const std::string& user);

    // A huddlet's message board node by the huddlet's GUID text (sender
    // thread); null when it cannot be made.
    Xmpp::PubSubSenderInterface* boardNode(const std::string& key);

    void publishBoard(const vn_guid& huddlet, const std::string& item, const std::string& itemId);

    // A board message as its board's item.
    static std::string boardItem(const VnHuddletMessages::HuddletMessage& message,
                                 const std::string& text);

    // Hands back every sender of the service's nodes on the component stream,
    // so the next publish makes each node again (sender thread).
    void releaseServiceNodes();

    // The messages the boards keep, published again (sender thread).
    void republishBoards();

    // The configured conference's information node, readable by the users
    // who may join it only (it carries the passcode). Sender thread.
    void publishConferenceInfo(const ScenarioConference& c);
    // The information node of the conference's running instance, made at
    // its first use; null while it is not running.
    Xmpp::PubSubSenderInterface* instanceInfoNode(const std::string& key);

    static std::string nodeName(const std::string& path);

    // The conference wall: the instance's message board node, on which the
    // users who may join post themselves. Sender thread.
    void makeWall(const std::string& key, const vn_guid& instance);

    // Sender thread.
    void publishParticipant(const std::string& key, const vn_guid& instance,
                            const std::string& item, const std::string& itemId);
    // Sender thread: takes an ended participation off its conference's
    // participant list (nothing when it is not listed).
    void retractParticipant(const std::string& itemId);
    // Lists the bots on the conference's participant list (again: an
    // item of the same id replaces the one before).
    void publishBots(const std::string& key, const vn_guid& instance);

    static constexpr uint32_t kMinProtocol = 1;

    Xmpp::CommonInterface& m_stream;  // owned by the program
    const Scenario m_scenario;
    const BridgeConfig m_config;
    const vn_guid m_turnGuid;
    Xmpp::IqHandlerRegistration* m_registration = nullptr;
    Xmpp::IqHandlerRegistration* m_huddletRegistration = nullptr;
    Xmpp::IqHandlerRegistration* m_controlRegistration = nullptr;
    Xmpp::IqHandlerRegistration* m_mediaRegistration = nullptr;
    // Media sessions: session GUID text -> the offering client's full JID (m_sessionMutex).
    std::map<std::string, std::string> m_mediaSessions;

    // Readers and the request being read (receive thread).
    Mc::PreHelloRequestReader m_preHello;
    Mc::HelloRequestReader m_hello;
    Mc::KeepaliveRequestReader m_keepalive;
    Mc::TurnServerRequestReader m_turn;
    Mc::ConferenceUriLookupRequestReader m_uriLookup;
    Mc::DirectoryServiceSearchRequestReader m_directorySearch;
    char m_searchTerm[100] = {};
    Mc::CallConferenceRequestReader m_callConference;
    std::vector<Route> m_routes;
    Route* m_current = nullptr;
    bool m_started = false;
    std::string m_unmatched, m_from, m_id;
    Mc::HelloRequest m_helloRequest{};
    uint32_t m_nextKeepalive = 0;
    Mc::ConferenceUriLookupRequest m_uriRequest{};
    Mc::CallConferenceRequest m_callRequest{};

    // Sessions and running conferences. Lock order: "m_sessionMutex" before
    // "m_logMutex"; neither is held while sending.
    VnStdMutex m_sessionMutex VN_ACQUIRED_BEFORE(m_logMutex);
    std::map<std::string, Session> m_sessions;                           // by full JID
    std::map<std::string, std::pair<std::string, int64_t>> m_lastHello;  // by user
    std::map<std::string, Conference> m_conferences;                     // by configured GUID text
    std::vector<Xmpp::PubSubSenderInterface*> m_serviceNodes;
    std::map<std::string, std::string> m_resources;    // GUID text -> owner's bare JID
    std::map<std::string, std::string> m_connections;  // GUID text -> owner's bare JID
    std::map<std::string, Mc::ConnectionListEntry> m_connectionEntries;  // by GUID text
    std::map<std::string, Mc::ResourceListEntry> m_resourceEntries;      // by GUID text
    std::map<std::string, Xmpp::CommonInterface*> m_accounts;            // by user name
    struct BoardMessage {
        VnHuddletMessages::HuddletMessage message;
        std::string text;
    };
    std::map<std::string, std::vector<BoardMessage>> m_boards;         // by huddlet GUID text
    std::map<std::string, Xmpp::PubSubSenderInterface*> m_boardNodes;  // by huddlet GUID text
    std::function<void()> m_afterAnswer;  // receive thread: set by an act for its answer
    std::map<std::string, Xmpp::PubSubSenderInterface*> m_ownNodes;  // "user path"
    std::map<std::string, std::string> m_createdConferences;  // GUID text -> owner's bare JID
    // What a client's own conference is joined as (a conference of the
    // scenario's kind: its name, nothing else set), by GUID text. Kept for
    // the run: a join's later steps hold its address.
    std::map<std::string, ScenarioConference> m_madeConferences;
    std::map<std::string, std::string> m_participants;        // participation GUID -> conference
    std::map<std::string, uint32_t> m_disconnectReasons;      // participation GUID -> reason
    std::map<std::string, std::set<std::string>> m_huddletMembers;  // GUID text -> bare JIDs
    // Conference participations on the users' devices nodes, by participation
    // GUID text (m_sessionMutex).
    struct Device {
        std::string user;  // scenario user name
        std::string from;  // the joining resource
        VnControlMessages::ResourceListEntry entry;
    };
    std::map<std::string, Device> m_devices;
    // The participation `guid` on a device of `user`, or end() when it is
    // none of the sender's (m_sessionMutex held).
    std::map<std::string, Device>::iterator deviceOf(const std::string& user, const vn_guid& guid);
    std::set<size_t> m_invitationsRung;  // scenario indexes (m_sessionMutex)
    // A moderator's other device in a running conference: its user and the
    // ids of its participant list item and its call participation item.
    struct OtherDevice {
        std::string user, listItem, participationItem;
    };
    std::map<std::string, OtherDevice> m_otherDevices;  // by instance GUID text (m_sessionMutex)
    static constexpr const char* kCallParticipationPath = "/client/callParticipation";
    static constexpr uint32_t kCallParticipationItems = 10;

    // Parts shared by the resource and connection readers (one request at a time).
    Mc::SipConnectionParametersReader m_sip;
    Mc::RdpConnectParametersReader m_rdp;
    Mc::ResourceConnectionParametersParser m_connectionParameters;
    // The other requests' readers and acts (made in the constructor, then read only).
    std::vector<std::shared_ptr<Xml::XmlParserClient>> m_ownedReaders;
    std::map<std::string, Act> m_acts;
    std::map<std::string, Xml::XmlParserClient*> m_readerOf;  // sender thread, then destructor

    mutable VnStdMutex m_logMutex;
    std::vector<std::string> m_log VN_GUARDED_BY(m_logMutex);

    std::unique_ptr<Sender> m_sender;
};

}  // namespace BridgeSim
