// The simulated call bridge's implementation (see bridge.h): sessions,
// hello, TURN, lookups, joins and the published items here; the other
// requests' acts in bridge_requests.cpp; the public face in bridge.cpp.
// Private to this module.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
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
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/pubsub.h"
#include "tools/local-service/bridge_sim/account_items.h"
#include "tools/local-service/bridge_sim/bridge.h"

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

inline vn_guid newGuid() {
    vn_guid g{};
    while (vn_guid_create(&g) != 0 || vn_guid_null(&g)) {
    }
    return g;
}

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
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
    ~Sender() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void post(uint32_t delayMs, std::function<void()> work) {
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work.emplace(due, std::move(work));
        }
        m_changed.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_work.empty()) {
                m_changed.wait(lock);
                continue;
            }
            auto first = m_work.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                m_changed.wait_until(lock, first->first);
                continue;
            }
            std::function<void()> work = std::move(first->second);
            m_work.erase(first);
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_work;
    bool m_stopping = false;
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
                   const BridgeConfig& config)
        : m_stream(stream), m_scenario(scenario), m_config(config), m_turnGuid(newGuid()) {
        m_routes = {{"clientPreHello", Mc::isClientPreHello, &m_preHello},
                    {"clientHello", Mc::isClientHello, &m_hello},
                    {"clientKeepalive", Mc::isClientKeepalive, &m_keepalive},
                    {"turnServerRequest", Mc::isTurnServerRequest, &m_turn},
                    {"uriLookup", Mc::isUriLookup, &m_uriLookup},
                    {"directorySearch", Mc::isDirectorySearch, &m_directorySearch},
                    {"callConference", Mc::isCallConference, &m_callConference}};
        for (const ScenarioConference& c : m_scenario.conferences) {
            Conference running;
            running.instance = c.instance;
            m_conferences[guidText(c.guid)] = running;
        }
        addServiceRequests();
        m_sender.reset(new Sender());
        m_stream.addService(VnMessages::managementClientNamespace().text, true);
        m_registration =
            m_stream.registerIqRequestHandler(this, VnMessages::managementClientNamespace().text);
        m_stream.addService(VnMessages::huddletNamespace().text, true);
        m_huddletRegistration =
            m_stream.registerIqRequestHandler(this, VnMessages::huddletNamespace().text);
    }

    ~Implementation() override {
        if (m_registration) m_stream.unregisterIqRequestHandler(m_registration);
        if (m_huddletRegistration) m_stream.unregisterIqRequestHandler(m_huddletRegistration);
        m_sender.reset();
        for (auto& c : m_conferences)
            if (c.second.participants) c.second.participants->releaseAndDeleteNode();
        for (auto& c : m_conferences) {
            if (c.second.info) c.second.info->releaseAndDeleteNode();
            if (c.second.wall) c.second.wall->releaseAndDeleteNode();
        }
        for (Xmpp::PubSubSenderInterface* node : m_serviceNodes) node->releaseAndDeleteNode();
        for (auto& board : m_boardNodes) board.second->releaseAndDeleteNode();
        for (auto& own : m_ownNodes)
            if (own.second) own.second->release();
    }

    void publishServiceItems() {
        m_sender->post(0, [this] {
            for (const ScenarioConference& c : m_scenario.conferences) {
                if (!vn_guid_null(&c.instance)) participantNode(guidText(c.guid), c.instance);
                publishConferenceInfo(c);
            }
            for (const ScenarioHuddlet& h : m_scenario.huddlets) {
                std::string node = huddletMembersNode(h.guid);
                std::string item = huddletMembersItem(m_scenario, h, m_config.domain);
                Xmpp::PubSubNodeConfig config;
                config.maximumItems = 1;
                config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
                Xmpp::PubSubSenderInterface* sender =
                    node.empty() || item.empty()
                        ? nullptr
                        : m_stream.createPubSubSender(m_config.pubsubServer.c_str(), node.c_str(),
                                                      &config, true, false);
                if (!sender || !sender->publishItem(item.data(), item.size(), "current")) {
                    note("the member list of huddlet " + h.name + " was not published");
                    if (sender) sender->releaseAndDeleteNode();
                    continue;
                }
                m_serviceNodes.push_back(sender);
            }
        });
    }

    void setAccountStream(const std::string& user, Xmpp::CommonInterface* stream) {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_accounts[user] = stream;
    }

    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // ---- Xmpp::IqRequestHandler (receive thread) ----

    void requestStarted() override {
        const char *from = nullptr, *to = nullptr, *id = nullptr;
        size_t fromLength = 0, toLength = 0, idLength = 0;
        uint32_t type = 0;
        m_stream.getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
        m_from.assign(from ? from : "", from ? fromLength : 0);
        m_id.assign(id ? id : "", id ? idLength : 0);
        m_current = nullptr;
        m_started = false;
        m_unmatched.clear();
    }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        if (!m_started) {
            m_started = true;
            for (Route& r : m_routes)
                if (r.matches(ns, nsLength, name, nameLength)) {
                    m_current = &r;
                    break;
                }
            if (!m_current) m_unmatched.assign(name, static_cast<size_t>(nameLength));
        }
        if (m_current)
            m_current->reader->startElement(ns, nsLength, name, nameLength, attributes, count);
    }

    void characters(const char* text, int length) override {
        if (m_current) m_current->reader->characters(text, length);
    }

    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_current) m_current->reader->endElement(ns, nsLength, name, nameLength);
    }

    void parseAborted() override {
        if (m_current) m_current->reader->parseAborted();
        m_current = nullptr;
    }

    void endDocument() override {
        Route* route = m_current;
        m_current = nullptr;
        const std::string from = m_from, id = m_id;
        if (!route) {
            reject(from, id, m_unmatched.empty() ? "(empty)" : m_unmatched,
                   Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, "unknown element");
            return;
        }
        route->reader->endDocument();
        handle(route->element, from, id);
    }

private:
    struct Conference {
        vn_guid instance{};
        Xmpp::PubSubSenderInterface* participants = nullptr;  // sender thread only
        Xmpp::PubSubSenderInterface* info = nullptr;          // sender thread only
        Xmpp::PubSubSenderInterface* wall = nullptr;          // sender thread only
    };

    // A resource's session lasts until the next keepalive it announced is due.
    struct Session {
        std::chrono::steady_clock::time_point due;
        int64_t helloTime = 0;
    };

    static std::chrono::steady_clock::time_point dueIn(uint32_t seconds) {
        return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }

    // The scenario user behind a full address of this service's domain that
    // has sent its hello (when needsHello); null, with the request rejected,
    // for anyone else.
    const ScenarioUser* admitSender(const std::string& element, const std::string& from,
                                    const std::string& id, bool needsHello) {
        std::string local, domain, resource;
        const ScenarioUser* user = nullptr;
        if (splitFullJid(from, &local, &domain, &resource) && domain == m_config.domain)
            user = m_scenario.user(local);
        if (!user) {
            reject(from, id, element, Xmpp::STANZA_ERROR_FORBIDDEN, "not a user of this service");
            return nullptr;
        }
        if (needsHello && !hasSession(from)) {
            reject(from, id, element, Xmpp::STANZA_ERROR_NOT_AUTHORIZED, "no hello first");
            return nullptr;
        }
        return user;
    }

    bool hasSession(const std::string& from) {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        auto it = m_sessions.find(from);
        if (it == m_sessions.end()) return false;
        if (std::chrono::steady_clock::now() <= it->second.due) return true;
        m_sessions.erase(it);  // the keepalive came too late: a new hello is needed
        return false;
    }

    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(line);
        std::printf("bridge-sim: %s\n", line.c_str());
        std::fflush(stdout);
    }

    void reject(const std::string& to, const std::string& id, const std::string& element,
                uint32_t condition, const std::string& why) {
        note(element + " from " + to + ": " + Xmpp::stanzaErrorConditionName(condition) + " (" +
             why + ")");
        m_sender->post(0, [this, to, id, condition] { sendError(to, id, condition); });
    }

    void sendError(const std::string& to, const std::string& id, uint32_t condition) {
        m_stream.sendIqError(m_config.component.data(), m_config.component.size(), to.data(),
                             to.size(), id.data(), id.size(), condition);
    }

    void sendResult(const std::string& to, const std::string& id, const std::string& payload) {
        m_stream.sendIqFrom(m_config.component.data(), m_config.component.size(), to.data(),
                            to.size(), id.data(), id.size(), Xmpp::IQ_RESULT,
                            payload.empty() ? nullptr : payload.data(), payload.size(), nullptr, 0);
    }

    // What the scenario says about answering `element`; false when the
    // answer is already dealt with (an error or silence).
    bool answerAsScenarioSays(const std::string& element, const std::string& from,
                              const std::string& id, uint32_t* delayMs) {
        ScenarioAnswer a = m_scenario.answer(element);
        *delayMs = a.delayMs;
        if (a.reply == REPLY_SILENCE) {
            note(element + " from " + from + ": left unanswered");
            return false;
        }
        if (a.reply == REPLY_ERROR) {
            note(element + " from " + from + ": " + Xmpp::stanzaErrorConditionName(a.error) +
                 " (as the scenario says)");
            m_sender->post(a.delayMs, [this, from, id, a] { sendError(from, id, a.error); });
            return false;
        }
        return true;
    }

    void answer(const std::string& element, const std::string& from, const std::string& id,
                uint32_t delayMs, const std::string& payload, std::function<void()> before = {},
                std::function<void()> after = {}) {
        note(element + " from " + from + ": answered");
        m_sender->post(delayMs, [this, from, id, payload, before, after] {
            if (before) before();
            sendResult(from, id, payload);
            if (after) after();
        });
    }

    template <typename F>
    static bool compose(std::string* out, F&& write) {
        FixedTextBuffer<kAnswerSize> b;
        write(static_cast<TextWriter&>(b));
        if (b.truncated()) return false;
        out->assign(b.text(), b.usedLength());
        return true;
    }

    void handle(const std::string& element, const std::string& from, const std::string& id) {
        auto act = m_acts.find(element);
        if (act != m_acts.end()) {
            handleAct(element, act->second, from, id);
            return;
        }
        // 1. The payload must read.
        bool readable = true;
        if (element == "clientPreHello")
            readable = m_preHello.succeeded();
        else if (element == "clientHello")
            readable = m_hello.getRequest(&m_helloRequest);
        else if (element == "clientKeepalive")
            readable = m_keepalive.getRequest(&m_nextKeepalive);
        else if (element == "uriLookup")
            readable = m_uriLookup.getRequest(&m_uriRequest);
        else if (element == "callConference")
            readable = m_callConference.getRequest(&m_callRequest);
        else if (element == "directorySearch")
            readable = m_directorySearch.takeTerm(m_searchTerm, sizeof m_searchTerm);
        if (!readable) {
            reject(from, id, element, Xmpp::STANZA_ERROR_BAD_REQUEST, "malformed request");
            return;
        }
        // 2. The sender must be one of the scenario's users, with a resource;
        // 3. everything after the hello needs the hello of that resource.
        bool needsHello = element != "clientPreHello" && element != "clientHello";
        const ScenarioUser* user = admitSender(element, from, id, needsHello);
        if (!user) return;
        uint32_t delayMs = 0;
        if (!answerAsScenarioSays(element, from, id, &delayMs)) return;

        std::string payload;
        if (element == "clientPreHello") {
            Mc::PreHelloResponse r{};
            r.clear();
            r.score = 100;
            if (m_config.turnPort) {
                r.turnServerCount = 1;
                r.turnServers[0].id = m_turnGuid;
                setText(r.turnServers[0].address, m_config.turnHost);
                r.turnServers[0].port = m_config.turnPort;
                r.turnServers[0].roundTripTimeMs = 10000;
            }
            compose(&payload, [&](TextWriter& w) { Mc::writeClientPreHelloResponse(w, r); });
        } else if (element == "clientHello") {
            if (m_helloRequest.protocol < kMinProtocol) {
                reject(from, id, element, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE,
                       "protocol " + std::to_string(m_helloRequest.protocol) + " too old");
                return;
            }
            Mc::HelloResponse r{};
            r.protocol = Mc::kClientProtocolVersion;
            r.minProtocol = kMinProtocol;
            r.guest = user->guest;
            setText(r.display, user->display);
            setText(r.first, user->first);
            setText(r.last, user->last);
            {
                std::lock_guard<std::mutex> lock(m_sessionMutex);
                auto last = m_lastHello.find(user->name);
                if (last != m_lastHello.end()) {
                    r.lastHelloTime = static_cast<uint32_t>(last->second.second);
                    setText(r.lastHelloJid, last->second.first);
                }
                Session s;
                s.due = dueIn(m_helloRequest.nextKeepalive);
                s.helloTime = static_cast<int64_t>(std::time(nullptr));
                m_sessions[from] = s;
                m_lastHello[user->name] = {from, s.helloTime};
            }
            compose(&payload, [&](TextWriter& w) { Mc::writeClientHelloResponse(w, r); });
        } else if (element == "clientKeepalive") {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_sessions[from].due = dueIn(m_nextKeepalive);
        } else if (element == "turnServerRequest") {
            Mc::TurnServerList list{};
            if (m_config.turnPort) {
                list.count = 1;
                Mc::TurnServer& t = list.servers[0];
                t.guid = m_turnGuid;
                setText(t.ip, m_config.turnHost);
                setText(t.server_address, m_config.turnHost);
                t.port = m_config.turnPort;
                setText(t.username, m_config.turnUser);
                setText(t.password, m_config.turnPassword);
            }
            compose(&payload, [&](TextWriter& w) { Mc::writeTurnServerResponse(w, list); });
        } else if (element == "uriLookup") {
            lookUpUri(from, id, delayMs);
            return;
        } else if (element == "callConference") {
            callConference(*user, from, id, delayMs);
            return;
        } else if (element == "directorySearch") {
            searchDirectory(from, id, delayMs);
            return;
        }
        answer(element, from, id, delayMs, payload);
    }

    const ScenarioConference* findByTerm(const Mc::ConferenceUriLookupRequest& r) const {
        const std::string term = r.term;
        for (const ScenarioConference& c : m_scenario.conferences) {
            bool byUri = r.type != Mc::URI_LOOKUP_MEETING_ID && !c.uri.empty() && c.uri == term;
            bool byId = r.type != Mc::URI_LOOKUP_URI && !c.numericId.empty() && c.numericId == term;
            if (byUri || byId) return &c;
        }
        return nullptr;
    }

    // First phase: the lookup's session GUID; second: uriLookupResult, an IQ
    // of ours to the client.
    void lookUpUri(const std::string& from, const std::string& id, uint32_t delayMs) {
        const vn_guid session = newGuid();
        Mc::ConferenceUriLookupResultRequest result{};
        result.sessionId = session;
        const ScenarioConference* c = findByTerm(m_uriRequest);
        if (c) {
            setText(result.name, c->name);
            result.configuredGuid = c->guid;
            result.passcodeProtected = !c->passcode.empty();
        } else {
            result.failed = true;
        }
        std::string payload, second;
        compose(&payload, [&](TextWriter& w) { Mc::writeLookingUp(w, session); });
        compose(&second, [&](TextWriter& w) { Mc::writeUriLookupResult(w, result); });
        answer("uriLookup", from, id, delayMs, payload, {},
               [this, from, second] { sendRequest(from, second); });
    }

    static std::string lowered(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    // First phase: the search's session GUID; second: one directoryResults
    // batch with every entry whose name, JID or e-mail holds the term.
    void searchDirectory(const std::string& from, const std::string& id, uint32_t delayMs) {
        const vn_guid session = newGuid();
        const std::string term = lowered(m_searchTerm);
        std::string payload, results;
        size_t count = 0;
        compose(&payload, [&](TextWriter& w) { Mc::writeSearching(w, session); });
        bool fits = compose(&results, [&](TextWriter& w) {
            Mc::DirectoryResultsHeader header{};
            header.sessionId = session;
            header.sessionComplete = true;
            Mc::writeDirectoryResultsStart(w, header);
            for (const ScenarioDirectoryEntry& e : m_scenario.directory) {
                if (term.empty() || (lowered(e.name).find(term) == std::string::npos &&
                                     lowered(e.jid).find(term) == std::string::npos &&
                                     lowered(e.email).find(term) == std::string::npos))
                    continue;
                Mc::DirectoryServiceRecord r{};
                setText(r.name, e.name);
                setText(r.display, e.name);
                setText(r.jid, e.jid);
                setText(r.email, e.email);
                setText(r.phone, e.phone);
                setText(r.key, e.jid.empty() ? e.name : e.jid);
                r.dirType = Mc::DIRECTORY_TAVRIN;
                Mc::writeDirectoryRecord(w, r);
                ++count;
            }
            Mc::writeDirectoryResultsEnd(w);
        });
        if (!fits) note("directory results do not fit one batch");
        note("directorySearch \"" + term + "\": " + std::to_string(count) + " entries");
        answer("directorySearch", from, id, delayMs, payload, {},
               [this, from, results] { sendRequest(from, results); });
    }

    // A request of ours to a client (the second phase of a lookup).
    void sendRequest(const std::string& to, const std::string& payload) {
        if (payload.empty()) return;
        char requestId[Xmpp::kIqIdLength];
        Xmpp::generateIqId(requestId, sizeof requestId);
        auto* handler = new DroppedAnswer();
        if (!m_stream.sendIqFrom(m_config.component.data(), m_config.component.size(), to.data(),
                                 to.size(), requestId, sizeof requestId, Xmpp::IQ_SET,
                                 payload.data(), payload.size(), handler, 0))
            delete handler;
    }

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

    static Reply refused(uint32_t error, const std::string& why) {
        Reply r;
        r.error = error;
        r.why = why;
        return r;
    }
    static Reply malformed() {
        return refused(Xmpp::STANZA_ERROR_BAD_REQUEST, "malformed request");
    }

    template <typename F>
    static Reply result(F&& write) {
        Reply r;
        if (!compose(&r.payload, write))
            r = refused(Xmpp::STANZA_ERROR_INTERNAL_SERVER_ERROR, "answer too long");
        return r;
    }

    void handleAct(const std::string& element, const Act& act, const std::string& from,
                   const std::string& id) {
        const ScenarioUser* user = admitSender(element, from, id, true);
        if (!user) return;
        uint32_t delayMs = 0;
        if (!answerAsScenarioSays(element, from, id, &delayMs)) return;
        m_afterAnswer = nullptr;
        Reply reply = act(*user, from);
        if (reply.error) {
            reject(from, id, element, reply.error, reply.why);
            return;
        }
        answer(element, from, id, delayMs, reply.payload, reply.before, m_afterAnswer);
        m_afterAnswer = nullptr;
    }

    static std::string bareOf(const std::string& from) { return from.substr(0, from.find('/')); }

    // True when `guid` is in `owned` and belongs to `owner` (m_sessionMutex).
    static bool ownedBy(const std::map<std::string, std::string>& owned, const vn_guid& guid,
                        const std::string& owner) {
        auto it = owned.find(guidText(guid));
        return it != owned.end() && it->second == owner;
    }

    // The conference key of a running instance, empty when none (m_sessionMutex).
    std::string conferenceOfInstance(const vn_guid& instance) {
        for (auto& c : m_conferences)
            if (!vn_guid_null(&instance) && vn_guid_equal(&c.second.instance, &instance))
                return c.first;
        return std::string();
    }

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

    bool memberOf(const vn_guid& huddlet, const std::string& from) {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        auto it = m_huddletMembers.find(guidText(huddlet));
        return it != m_huddletMembers.end() && it->second.count(bareOf(from)) != 0;
    }

    // An address of a scenario huddlet or conference other than `except`.
    bool addressTaken(const std::string& uri, const vn_guid& except) const {
        for (const ScenarioHuddlet& h : m_scenario.huddlets)
            if (h.uri == uri && !vn_guid_equal(&h.guid, &except)) return true;
        for (const ScenarioConference& c : m_scenario.conferences)
            if (c.uri == uri && !vn_guid_equal(&c.huddlet, &except)) return true;
        return false;
    }

    // A scenario conference the user may use, or one the user made.
    bool mayUseConference(const ScenarioUser& user, const std::string& from, const vn_guid& guid) {
        for (const ScenarioConference& c : m_scenario.conferences) {
            if (!vn_guid_equal(&c.guid, &guid)) continue;
            if (c.users.empty()) return true;
            for (const std::string& u : c.users)
                if (u == user.name) return true;
            return false;
        }
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        return ownedBy(m_createdConferences, guid, bareOf(from));
    }

    // Publishes the entry on the conference's participant list before the answer.
    template <typename F>
    Reply publishedParticipant(const std::string& key, const vn_guid& instance,
                               const Mc::ConferenceParticipantListEntry& entry, F&& writeAnswer) {
        std::string item;
        compose(&item,
                [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
        const std::string itemId = guidText(entry.activeGuid);
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_participants[itemId] = key;
        }
        Reply r = result(writeAnswer);
        r.before = [this, key, instance, item, itemId] {
            publishParticipant(key, instance, item, itemId);
        };
        return r;
    }

    void callConference(const ScenarioUser& user, const std::string& from, const std::string& id,
                        uint32_t delayMs) {
        const ScenarioConference* c = nullptr;
        for (const ScenarioConference& each : m_scenario.conferences)
            if (vn_guid_equal(&each.guid, &m_callRequest.configuredGuid)) c = &each;
        const std::string element = "callConference";
        if (!c) {
            reject(from, id, element, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such conference");
            return;
        }
        if ((m_callRequest.uri[0] && c->uri != m_callRequest.uri) ||
            (m_callRequest.numericId[0] && c->numericId != m_callRequest.numericId)) {
            reject(from, id, element, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                   "address or meeting id is not the conference's");
            return;
        }
        if (!c->users.empty()) {
            bool allowed = false;
            for (const std::string& u : c->users) allowed = allowed || u == user.name;
            if (!allowed) {
                reject(from, id, element, Xmpp::STANZA_ERROR_FORBIDDEN, "not invited");
                return;
            }
        }
        if (!c->passcode.empty() && c->passcode != m_callRequest.passcode) {
            reject(from, id, element, Xmpp::STANZA_ERROR_NOT_AUTHORIZED, "wrong passcode");
            return;
        }
        const std::string key = guidText(c->guid);
        vn_guid instance;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            Conference& running = m_conferences[key];
            if (vn_guid_null(&running.instance)) running.instance = newGuid();
            instance = running.instance;
        }
        Mc::ConferenceParticipantListEntry entry{};
        entry.clear();
        std::string bare = from.substr(0, from.find('/'));
        setText(entry.name, user.display.empty() ? bare : user.display);
        setText(entry.uri, "xmpp:" + bare);
        setText(entry.jid, from);
        entry.guest = user.guest;
        entry.activeGuid = newGuid();
        entry.state = Mc::PARTICIPANT_STATE_CONNECTED;
        entry.encrypted = true;
        std::string item, payload;
        compose(&item,
                [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
        compose(&payload, [&](TextWriter& w) { Mc::writeCalling(w, entry.activeGuid); });
        const std::string itemId = guidText(entry.activeGuid);
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_participants[itemId] = key;
        }
        const std::string userName = user.name;
        answer(element, from, id, delayMs, payload,
               [this, key, instance, item, itemId, c, userName] {
                   publishParticipant(key, instance, item, itemId);
                   publishConferenceInfo(*c);
                   publishRecent(userName, *c, instance);
               });
    }

    // Sender thread.
    // The running conference's participant list node, made on first use
    // (sender thread); null when it cannot be made.
    Xmpp::PubSubSenderInterface* participantNode(const std::string& key, const vn_guid& instance) {
        Conference* running;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            running = &m_conferences[key];
        }
        if (running->participants) return running->participants;
        char node[400];
        if (!Mc::conferenceNodeName(node, sizeof node, instance, "participantList")) {
            note("participant list node name does not fit");
            return nullptr;
        }
        Xmpp::PubSubNodeConfig config;
        config.maximumItems = 100;
        config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
        running->participants =
            m_stream.createPubSubSender(m_config.pubsubServer.c_str(), node, &config, true, false);
        if (!running->participants) note("participant list node could not be made");
        makeWall(key, instance);
        return running->participants;
    }

    // Publishes an item on the user's own account through the user's extra
    // resource, when there is one. Sender thread.
    void publishOwn(const std::string& user, const char* path, const std::string& item,
                    const std::string& itemId, uint32_t maximumItems) {
        Xmpp::CommonInterface* account;
        Xmpp::PubSubSenderInterface* node;
        const std::string key = user + " " + path;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            auto a = m_accounts.find(user);
            account = a == m_accounts.end() ? nullptr : a->second;
            node = m_ownNodes[key];
        }
        if (!account || item.empty()) return;
        if (!node) {
            std::string name = nodeName(path);
            Xmpp::PubSubNodeConfig config;
            config.maximumItems = maximumItems;
            config.deleteNodeOnRelease = false;
            node = name.empty()
                       ? nullptr
                       : account->createPubSubSender(nullptr, name.c_str(), &config, true, false);
            if (!node) {
                note("the " + std::string(path) + " item of " + user + " was not published");
                return;
            }
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_ownNodes[key] = node;
        }
        if (!node->publishItem(item.data(), item.size(), itemId.c_str()))
            note("the " + std::string(path) + " item of " + user + " was not published");
    }

    static Mc::ConferenceDateTime dateTimeNow() {
        Mc::ConferenceDateTime t{};
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        t.year = static_cast<uint32_t>(utc.tm_year + 1900);
        t.month = static_cast<uint32_t>(utc.tm_mon + 1);
        t.day = static_cast<uint32_t>(utc.tm_mday);
        t.weekday = static_cast<uint32_t>(utc.tm_wday);
        t.secondsOfDay = static_cast<uint32_t>(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
        t.timeValue = static_cast<int64_t>(now);
        return t;
    }

    // The join as the user's newest recent call. Sender thread.
    void publishRecent(const std::string& user, const ScenarioConference& c,
                       const vn_guid& instance) {
        Mc::RecentInvitation r{};
        setText(r.name, c.name);
        r.accepted = true;
        r.direction = Mc::RECENT_DIRECTION_OUTGOING;
        r.inviteTime = r.acceptTime = r.leaveTime = dateTimeNow();
        r.instanceGuid = instance;
        r.configuredGuid = c.guid;
        setText(r.conferenceUri, c.uri);
        r.numParticipants = 1;
        std::string item;
        compose(&item, [&](TextWriter& w) { Mc::writeRecent(w, r); });
        publishOwn(user, Mc::kRecentCallsNodePath, item, guidText(newGuid()),
                   static_cast<uint32_t>(Mc::kRecentCallsHistoryItems));
    }

    // The user's resources, the whole list in one item. Sender thread.
    void publishResources(const std::string& user) {
        std::vector<Mc::ResourceListEntry> entries;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            for (const auto& r : m_resourceEntries)
                if (ownedBy(m_resources, r.second.configuredGuid, user + "@" + m_config.domain))
                    entries.push_back(r.second);
        }
        std::string item;
        compose(&item, [&](TextWriter& w) {
            Mc::writeResourceListStart(w, m_config.component.c_str());
            for (const Mc::ResourceListEntry& e : entries) Mc::writeResourceListEntry(w, e);
            Mc::writeResourceListEnd(w);
        });
        publishOwn(user, Mc::kResourceListNodePath, item, "current", 1);
    }

    // The user's connections, the whole list in one item. Sender thread.
    void publishConnections(const std::string& user) {
        std::vector<Mc::ConnectionListEntry> entries;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            for (const auto& c : m_connectionEntries)
                if (m_connections.count(c.first) &&
                    m_connections[c.first] == user + "@" + m_config.domain)
                    entries.push_back(c.second);
        }
        std::string item;
        compose(&item, [&](TextWriter& w) {
            Mc::writeConnectionsStart(w, m_config.component.c_str());
            for (const Mc::ConnectionListEntry& e : entries) Mc::writeConnection(w, e);
            Mc::writeConnectionsEnd(w);
        });
        publishOwn(user, "/management/connections", item, "current", 1);
    }

    // A huddlet's message board node (sender thread); null when it cannot be made.
    Xmpp::PubSubSenderInterface* boardNode(const vn_guid& huddlet) {
        const std::string key = guidText(huddlet);
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            auto it = m_boardNodes.find(key);
            if (it != m_boardNodes.end()) return it->second;
        }
        std::string name =
            std::string(VnMessages::huddletNamespace().text) + "/" + key + "/messageBoard";
        Xmpp::PubSubNodeConfig config;
        config.maximumItems = 100;
        config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
        Xmpp::PubSubSenderInterface* node = m_stream.createPubSubSender(
            m_config.pubsubServer.c_str(), name.c_str(), &config, true, false);
        if (!node) return nullptr;
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_boardNodes[key] = node;
        return node;
    }

    void publishBoard(const vn_guid& huddlet, const std::string& item, const std::string& itemId) {
        Xmpp::PubSubSenderInterface* node = boardNode(huddlet);
        if (!node || !node->publishItem(item.data(), item.size(), itemId.c_str()))
            note("message " + itemId + " was not published on its board");
    }

    // The configured conference's information node, readable by the users
    // who may join it only (it carries the passcode). Sender thread.
    void publishConferenceInfo(const ScenarioConference& c) {
        const std::string key = guidText(c.guid);
        Xmpp::PubSubSenderInterface* node;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            node = m_conferences[key].info;
        }
        if (!node) {
            std::string name = nodeName("/management/configured_conferences/" + key + "/info");
            Xmpp::PubSubNodeConfig config;
            config.accessModel = Xmpp::PUBSUB_ACCESS_WHITELIST;
            config.maximumItems = 1;
            config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
            node = name.empty() ? nullptr
                                : m_stream.createPubSubSender(m_config.pubsubServer.c_str(),
                                                              name.c_str(), &config, true, false);
            if (!node) {
                note("the information of conference " + c.name + " was not published");
                return;
            }
            for (const ScenarioUser& u : m_scenario.users) {
                bool invited = c.users.empty();
                for (const std::string& name : c.users) invited = invited || name == u.name;
                if (invited)
                    node->setAffiliation((u.name + "@" + m_config.domain).c_str(), false, true);
            }
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_conferences[key].info = node;
        }
        Mc::ConferenceInfo info;
        info.clear();
        setText(info.name, c.name);
        setText(info.uri, c.uri);
        setText(info.numericId, c.numericId);
        setText(info.passcode, c.passcode);
        std::string item;
        compose(&item, [&](TextWriter& w) {
            Mc::writeConferenceInfoStart(w, m_config.component.c_str());
            Mc::writeConferenceInfo(w, info);
            Mc::writeConferenceInfoEnd(w);
        });
        if (!node->publishItem(item.data(), item.size(), "current"))
            note("the information of conference " + c.name + " was not published");
    }

    static std::string nodeName(const std::string& path) {
        char node[400];
        if (VnMessages::nodeName(node, sizeof node, path.c_str()) >= sizeof node)
            return std::string();
        return node;
    }

    // The conference wall: the instance's message board node, on which the
    // users who may join post themselves. Sender thread.
    void makeWall(const std::string& key, const vn_guid& instance) {
        char node[400];
        if (!Mc::conferenceNodeName(node, sizeof node, instance, "messageBoard")) return;
        Xmpp::PubSubNodeConfig config;
        config.maximumItems = 20;
        config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
        Xmpp::PubSubSenderInterface* wall =
            m_stream.createPubSubSender(m_config.pubsubServer.c_str(), node, &config, true, false);
        if (!wall) {
            note("the conference wall could not be made");
            return;
        }
        const ScenarioConference* configured = nullptr;
        for (const ScenarioConference& c : m_scenario.conferences)
            if (guidText(c.guid) == key) configured = &c;
        for (const ScenarioUser& u : m_scenario.users) {
            bool invited = !configured || configured->users.empty();
            if (configured)
                for (const std::string& name : configured->users)
                    invited = invited || name == u.name;
            if (invited) wall->setAffiliation((u.name + "@" + m_config.domain).c_str(), true, true);
        }
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_conferences[key].wall = wall;
    }

    // Sender thread.
    void publishParticipant(const std::string& key, const vn_guid& instance,
                            const std::string& item, const std::string& itemId) {
        Xmpp::PubSubSenderInterface* node = participantNode(key, instance);
        if (!node || !node->publishItem(item.data(), item.size(), itemId.c_str()))
            note("participant " + itemId + " could not be published");
    }

    static constexpr uint32_t kMinProtocol = 1;

    Xmpp::CommonInterface& m_stream;  // owned by the program
    const Scenario m_scenario;
    const BridgeConfig m_config;
    const vn_guid m_turnGuid;
    Xmpp::IqHandlerRegistration* m_registration = nullptr;
    Xmpp::IqHandlerRegistration* m_huddletRegistration = nullptr;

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
    std::mutex m_sessionMutex;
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
    std::map<std::string, std::string> m_participants;        // participation GUID -> conference
    std::map<std::string, std::set<std::string>> m_huddletMembers;  // GUID text -> bare JIDs

    // Parts shared by the resource and connection readers (one request at a time).
    Mc::SipConnectionParametersReader m_sip;
    Mc::RdpConnectParametersReader m_rdp;
    Mc::ResourceConnectionParametersParser m_connectionParameters;
    // The other requests' readers and acts (made in the constructor, then read only).
    std::vector<std::shared_ptr<Xml::XmlParserClient>> m_ownedReaders;
    std::map<std::string, Act> m_acts;
    std::map<std::string, Xml::XmlParserClient*> m_readerOf;  // sender thread, then destructor

    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;

    std::unique_ptr<Sender> m_sender;
};

}  // namespace BridgeSim
