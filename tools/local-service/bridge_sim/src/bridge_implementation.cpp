// The call-bridge simulator's request handling, service items and pubsub
// nodes: the methods of Bridge::Implementation.
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"
#include "platform/annotations/annotated_mutex.h"

namespace BridgeSim {

// The order of construction matters: routes, acts, conferences and the sender are all set up
// before the first handler is registered, because from then on a request can arrive and run
// through endDocument and handle, which use them without checking. New setup work belongs above
// the registrations.
Bridge::Implementation::Implementation(Xmpp::CommonInterface& stream, const Scenario& scenario,
                                       const BridgeConfig& config)
    : m_stream(stream), m_scenario(scenario), m_config(config), m_turnGuid(newGuid()) {
    // The first string is more than a label. handle compares it to choose the branch, and the
    // scenario's answers are looked up by it, so a name changed here must change there too. The
    // pointer is to the member reader that parses this element's payload.
    m_routes = {{"clientPreHello", Mc::isClientPreHello, &m_preHello},
                {"clientHello", Mc::isClientHello, &m_hello},
                {"clientKeepalive", Mc::isClientKeepalive, &m_keepalive},
                {"turnServerRequest", Mc::isTurnServerRequest, &m_turn},
                {"uriLookup", Mc::isUriLookup, &m_uriLookup},
                {"directorySearch", Mc::isDirectorySearch, &m_directorySearch},
                {"callConference", Mc::isCallConference, &m_callConference}};
    // A conference's instance may be null here. It then counts as configured but not running:
    // publishServiceItems makes no participant list for it, and callConference gives it an
    // instance when the first caller joins.
    for (const ScenarioConference& c : m_scenario.conferences) {
        Conference running;
        running.instance = c.instance;
        m_conferences[guidText(c.guid)] = running;
    }
    addServiceRequests();
    addDeviceRequests();
    addInvitationRequests();
    addMediaRequests();
    addParticipantRequests();
    addInviteeRequests();
    addModeratorRequests();
    addDiagnosticsRequests();
    addLookupRequests();
    // reject and answer post to m_sender without a null check, so it has to exist before the
    // registrations below.
    m_sender.reset(new Sender());
    m_stream.addService(VnMessages::managementClientNamespace().text, true);
    m_registration =
        m_stream.registerIqRequestHandler(this, VnMessages::managementClientNamespace().text);
    m_stream.addService(VnMessages::huddletNamespace().text, true);
    m_huddletRegistration =
        m_stream.registerIqRequestHandler(this, VnMessages::huddletNamespace().text);
    m_stream.addService(VnMessages::controlNamespace().text, true);
    m_controlRegistration =
        m_stream.registerIqRequestHandler(this, VnMessages::controlNamespace().text);
    m_stream.addService(VnMessages::mediaNamespace().text, true);
    m_mediaRegistration =
        m_stream.registerIqRequestHandler(this, VnMessages::mediaNamespace().text);
}

// Teardown runs against the flow of a request. The handlers go first, so that no new request posts
// work; then the sender stops, so that no waiting work publishes; only then are the node pointers
// walked, which is why this needs no m_sessionMutex.
Bridge::Implementation::~Implementation() {
    if (m_registration) m_stream.unregisterIqRequestHandler(m_registration);
    if (m_huddletRegistration) m_stream.unregisterIqRequestHandler(m_huddletRegistration);
    if (m_controlRegistration) m_stream.unregisterIqRequestHandler(m_controlRegistration);
    if (m_mediaRegistration) m_stream.unregisterIqRequestHandler(m_mediaRegistration);
    // The sender's work posts through m_sender: its thread ends before the
    // pointer changes.
    if (m_sender) m_sender->stop();
    m_sender.reset();
    for (auto& c : m_conferences)
        if (c.second.participants) c.second.participants->releaseAndDeleteNode();
    for (auto& c : m_conferences) {
        if (c.second.info) c.second.info->releaseAndDeleteNode();
        if (c.second.instanceInfo) c.second.instanceInfo->releaseAndDeleteNode();
        if (c.second.wall) c.second.wall->releaseAndDeleteNode();
    }
    for (Xmpp::PubSubSenderInterface* node : m_serviceNodes) node->releaseAndDeleteNode();
    for (auto& board : m_boardNodes) board.second->releaseAndDeleteNode();
    // These nodes live on the users' own accounts and publishOwn sets deleteNodeOnRelease to false
    // for them, so they are released without deletion, unlike the bridge's own nodes above. An
    // entry can be null: publishOwn creates it by looking the key up, before it has a node to
    // store.
    for (auto& own : m_ownNodes)
        if (own.second) own.second->release();
}

// Drops the node senders held so far and builds them again, then publishes the service's standing
// items: participant lists, conference information, huddlet member lists and boards. It is one
// piece of work on the sender, so the caller returns before anything has been published.
void Bridge::Implementation::publishServiceItems() {
    m_sender->post(0, [this] {
        releaseServiceNodes();
        // The running conferences: those of the scenario first, as configured.
        std::vector<std::pair<std::string, vn_guid>> running;
        {
            // Only a copy is taken under the lock, since participantNode and publishConferenceInfo
            // below take m_sessionMutex themselves.
            VnStdLock lock(m_sessionMutex);
            for (const auto& c : m_conferences)
                if (!vn_guid_null(&c.second.instance))
                    running.emplace_back(c.first, c.second.instance);
        }
        // Information is published for every conference of the scenario, running or not; a
        // participant list is opened only for one that is in the copied running list.
        for (const ScenarioConference& c : m_scenario.conferences) {
            const std::string key = guidText(c.guid);
            for (const auto& r : running)
                if (r.first == key) participantNode(key, r.second);
            publishConferenceInfo(c);
        }
        // What is left are running conferences that the scenario does not name. They get their
        // participant list and wall opened again, but no information item from here.
        for (const auto& r : running) {
            bool configured = false;
            for (const ScenarioConference& c : m_scenario.conferences)
                configured = configured || guidText(c.guid) == r.first;
            if (!configured) participantNode(r.first, r.second);
        }
        for (const ScenarioHuddlet& h : m_scenario.huddlets) {
            std::string node = huddletMembersNode(h.guid);
            std::string item = huddletMembersItem(m_scenario, h, m_config.domain);
            Xmpp::PubSubNodeConfig config;
            config.maximumItems = 1;
            config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
            // An empty node name or item becomes a null sender, so that it ends in the same note
            // below as a node that could not be made.
            Xmpp::PubSubSenderInterface* sender =
                node.empty() || item.empty()
                    ? nullptr
                    : m_stream.createPubSubSender(m_config.pubsubServer.c_str(), node.c_str(),
                                                  &config, true, false);
            // A sender whose item did not go out is deleted together with its node, so
            // m_serviceNodes holds only nodes that have published. One failing huddlet does not
            // keep the next ones from being tried.
            if (!sender || !sender->publishItem(item.data(), item.size(), "current")) {
                note("the member list of huddlet " + h.name + " was not published");
                if (sender) sender->releaseAndDeleteNode();
                continue;
            }
            m_serviceNodes.push_back(sender);
        }
        republishBoards();
    });
}

// Empties the places where node senders are cached, which makes participantNode,
// publishConferenceInfo, instanceInfoNode and boardNode create new ones at their next call.
// Leaving a pointer behind would let one of them publish through a released sender.
void Bridge::Implementation::releaseServiceNodes() {
    std::vector<Xmpp::PubSubSenderInterface*> senders;
    senders.swap(m_serviceNodes);
    {
        VnStdLock lock(m_sessionMutex);
        for (auto& c : m_conferences)
            for (Xmpp::PubSubSenderInterface** node :
                 {&c.second.participants, &c.second.info, &c.second.instanceInfo, &c.second.wall})
                if (*node) {
                    senders.push_back(*node);
                    *node = nullptr;
                }
        for (auto& board : m_boardNodes) senders.push_back(board.second);
        m_boardNodes.clear();
    }
    // The pointers were collected and cleared under the lock; the calls into the stream happen
    // after it is given up.
    for (Xmpp::PubSubSenderInterface* node : senders) node->release();
}

// Fills the boards again from the messages kept in m_boards. Each message goes out under its own
// guid as item id, the same id at each republishing, so a message already on the node is replaced
// and not doubled.
void Bridge::Implementation::republishBoards() {
    std::vector<std::pair<std::string, std::vector<BoardMessage>>> boards;
    {
        VnStdLock lock(m_sessionMutex);
        for (const auto& board : m_boards) boards.emplace_back(board.first, board.second);
    }
    // boardNode takes m_sessionMutex too, so the loop works on the copy. If a board's node cannot
    // be made, each of its messages gets its own note.
    for (const auto& board : boards) {
        Xmpp::PubSubSenderInterface* node = boardNode(board.first);
        for (const BoardMessage& m : board.second) {
            const std::string item = boardItem(m.message, m.text);
            const std::string itemId = guidText(m.message.id);
            if (!node || !node->publishItem(item.data(), item.size(), itemId.c_str()))
                note("message " + itemId + " was not published on its board again");
        }
    }
}

// The stream is stored as a bare pointer that publishOwn uses after leaving the lock, so it must
// stay valid for as long as work for this user can run. Storing null makes publishOwn skip the
// user.
void Bridge::Implementation::setAccountStream(const std::string& user,
                                              Xmpp::CommonInterface* stream) {
    VnStdLock lock(m_sessionMutex);
    m_accounts[user] = stream;
}

// Returns a copy, because the receive and sender threads may add lines while the caller reads.
std::vector<std::string> Bridge::Implementation::log() const {
    VnStdLock lock(m_logMutex);
    return m_log;
}

// Begins the receive sequence: requestStarted, then the element and text callbacks, then
// endDocument or parseAborted. Each field is reset here, so nothing of the previous request
// decides the route or the sender of this one.
void Bridge::Implementation::requestStarted() {
    const char *from = nullptr, *to = nullptr, *id = nullptr;
    size_t fromLength = 0, toLength = 0, idLength = 0;
    uint32_t type = 0;
    m_stream.getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
    // The stanza's strings come as pointer and length, so they are copied by length. A missing
    // attribute becomes an empty string, and an empty sender is later refused by admitSender.
    m_from.assign(from ? from : "", from ? fromLength : 0);
    m_id.assign(id ? id : "", id ? idLength : 0);
    m_current = nullptr;
    m_started = false;
    m_unmatched.clear();
}

void Bridge::Implementation::startElement(const char* ns, int nsLength, const char* name,
                                          int nameLength, const Xml::XmlAttribute* attributes,
                                          int count) {
    // Only the outermost element chooses the route, and the first match in m_routes wins. Nested
    // elements skip this block and go straight to the chosen reader, even when their name would
    // match another route.
    if (!m_started) {
        m_started = true;
        for (Route& r : m_routes)
            if (r.matches(ns, nsLength, name, nameLength)) {
                // This points into m_routes, so the table must not grow or be reordered once
                // requests can arrive.
                m_current = &r;
                break;
            }
        // The name is kept only for the rejection in endDocument. The rest of the unknown payload
        // is still parsed, but goes to no reader.
        if (!m_current) m_unmatched.assign(name, static_cast<size_t>(nameLength));
    }
    if (m_current)
        m_current->reader->startElement(ns, nsLength, name, nameLength, attributes, count);
}

void Bridge::Implementation::characters(const char* text, int length) {
    if (m_current) m_current->reader->characters(text, length);
}

void Bridge::Implementation::endElement(const char* ns, int nsLength, const char* name,
                                        int nameLength) {
    if (m_current) m_current->reader->endElement(ns, nsLength, name, nameLength);
}

// The reader is told, so that it can discard a half-read request, and clearing m_current keeps
// later callbacks away from it. No answer is posted from here.
void Bridge::Implementation::parseAborted() {
    if (m_current) m_current->reader->parseAborted();
    m_current = nullptr;
}

void Bridge::Implementation::endDocument() {
    Route* route = m_current;
    m_current = nullptr;
    const std::string from = m_from, id = m_id;
    // Two cases end here: an unknown element, noted by its name, and a payload without any
    // element, where startElement never ran and the note says "(empty)". Both are answered with
    // feature-not-implemented, before the sender is looked at.
    if (!route) {
        reject(from, id, m_unmatched.empty() ? "(empty)" : m_unmatched,
               Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, "unknown element");
        return;
    }
    // The reader must see the end of its document before handle asks it for the finished request.
    route->reader->endDocument();
    handle(route->element, from, id);
}

// The steady clock keeps session deadlines unaffected by changes to the system time. With 60
// seconds, a request is still accepted at exactly 60 seconds, since hasSession compares with
// less-or-equal.
std::chrono::steady_clock::time_point Bridge::Implementation::dueIn(uint32_t seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// Decides who may ask. A null result means that the refusal has already been posted, so callers
// simply return; rejecting again would send a second error for the same id. The returned pointer
// refers to the scenario's own user entry.
const ScenarioUser* Bridge::Implementation::admitSender(const std::string& element,
                                                        const std::string& from,
                                                        const std::string& id, bool needsHello) {
    std::string local, domain, resource;
    const ScenarioUser* user = nullptr;
    // The domain is compared before the name is looked up, so a sender on another domain is
    // refused even if its local part equals that of a scenario user.
    if (splitFullJid(from, &local, &domain, &resource) && domain == m_config.domain)
        user = m_scenario.user(local);
    if (!user) {
        reject(from, id, element, Xmpp::STANZA_ERROR_FORBIDDEN, "not a user of this service");
        return nullptr;
    }
    // Sessions are kept by full address. A user who said hello from one resource still has to do
    // so from a second one.
    if (needsHello && !hasSession(from)) {
        reject(from, id, element, Xmpp::STANZA_ERROR_NOT_AUTHORIZED, "no hello first");
        return nullptr;
    }
    return user;
}

// No timer ends a session. An overdue one stays in m_sessions until the next request from that
// address finds it here and erases it.
bool Bridge::Implementation::hasSession(const std::string& from) {
    VnStdLock lock(m_sessionMutex);
    auto it = m_sessions.find(from);
    if (it == m_sessions.end()) return false;
    if (std::chrono::steady_clock::now() <= it->second.due) return true;
    m_sessions.erase(it);  // the keepalive came too late: a new hello is needed
    return false;
}

// Storing and printing happen under one lock, so the console shows the lines in the same order as
// log(). The flush makes each line visible at once when the output goes to a pipe.
void Bridge::Implementation::note(const std::string& line) {
    VnStdLock lock(m_logMutex);
    m_log.push_back(line);
    std::printf("bridge-sim: %s\n", line.c_str());
    std::fflush(stdout);
}

// The refusal is noted now and sent by the sender without the scenario's delay. The address and id
// are captured by value, because the next request overwrites m_from and m_id.
void Bridge::Implementation::reject(const std::string& to, const std::string& id,
                                    const std::string& element, uint32_t condition,
                                    const std::string& why) {
    note(element + " from " + to + ": " + Xmpp::stanzaErrorConditionName(condition) + " (" + why +
         ")");
    m_sender->post(0, [this, to, id, condition] { sendError(to, id, condition); });
}

void Bridge::Implementation::sendError(const std::string& to, const std::string& id,
                                       uint32_t condition) {
    m_stream.sendIqError(m_config.component.data(), m_config.component.size(), to.data(), to.size(),
                         id.data(), id.size(), condition);
}

// An empty payload is passed as null, which gives a result without a child element; the answer to
// a keepalive is of this kind.
void Bridge::Implementation::sendResult(const std::string& to, const std::string& id,
                                        const std::string& payload) {
    m_stream.sendIqFrom(m_config.component.data(), m_config.component.size(), to.data(), to.size(),
                        id.data(), id.size(), Xmpp::IQ_RESULT,
                        payload.empty() ? nullptr : payload.data(), payload.size(), nullptr, 0);
}

// Returns true if the normal answer should go ahead, and false if silence or a scripted error has
// already settled the request. It is asked before the request has any effect: a clientHello
// scripted as an error opens no session, so a first-time client's next request fails with "no
// hello first".
bool Bridge::Implementation::answerAsScenarioSays(const std::string& element,
                                                  const std::string& from, const std::string& id,
                                                  uint32_t* delayMs) {
    ScenarioAnswer a = m_scenario.answer(element);
    *delayMs = a.delayMs;
    // Nothing is posted for silence, so the client is left waiting until its own timeout.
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

// Sends the result with optional work on either side of it. All three run in a single piece of
// sender work, so before, result and after keep that order whatever else is queued. The arguments
// are copied into the work, since the receive thread moves on to the next request meanwhile.
void Bridge::Implementation::answer(const std::string& element, const std::string& from,
                                    const std::string& id, uint32_t delayMs,
                                    const std::string& payload, std::function<void()> before,
                                    std::function<void()> after, const std::string& detail) {
    // The note marks the decision and not the sending: with a delay of 500 ms the line appears
    // about half a second before the result leaves.
    note(element + " from " + from + ": answered" + detail);
    m_sender->post(delayMs, [this, from, id, payload, before, after] {
        if (before) before();
        sendResult(from, id, payload);
        if (after) after();
    });
}

// Runs a fully read request on the receive thread. Elements found in m_acts go to handleAct; the
// built-in ones pass four steps here: payload, sender, scenario, effect. A request stopped at one
// step has none of the later effects, so state such as sessions may only be changed after all the
// checks.
void Bridge::Implementation::handle(const std::string& element, const std::string& from,
                                    const std::string& id) {
    auto act = m_acts.find(element);
    if (act != m_acts.end()) {
        handleAct(element, act->second, from, id);
        return;
    }
    // 1. The payload must read.
    bool readable = true;
    // The getters also store the parsed request in members, which the branches below and
    // lookUpUri, searchDirectory and callConference read. turnServerRequest is not in this chain
    // and so counts as readable.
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
    std::string detail;
    if (element == "clientPreHello") {
        Mc::PreHelloResponse r{};
        r.clear();
        r.score = 100;
        for (const Mc::PreHelloHost& host : m_config.hosts) {
            // The response has a fixed array, so configured hosts beyond kMaxHosts are left out
            // without a note.
            if (r.hostCount >= Mc::PreHelloResponse::kMaxHosts) break;
            r.hosts[r.hostCount++] = host;
        }
        // The pre-hello names a relay only if a port is configured and the scenario wants it,
        // while turnServerRequest below looks at the port alone. Both use m_turnGuid, so a client
        // sees the same server id in each.
        if (m_config.turnPort && m_scenario.preHello.turnServers) {
            r.turnServerCount = 1;
            r.turnServers[0].id = m_turnGuid;
            setText(r.turnServers[0].address, m_config.turnHost);
            r.turnServers[0].port = m_config.turnPort;
            r.turnServers[0].roundTripTimeMs = 10000;
        }
        compose(&payload, [&](TextWriter& w) { Mc::writeClientPreHelloResponse(w, r); });
    } else if (element == "clientHello") {
        // This check precedes the storing of the session, so a client that is too old gets no new
        // session from its hello.
        if (m_helloRequest.protocol < kMinProtocol) {
            reject(from, id, element, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE,
                   "protocol " + std::to_string(m_helloRequest.protocol) + " too old");
            return;
        }
        // What the client stated, for whoever reads the log.
        detail = " (protocol=" + std::to_string(m_helloRequest.protocol) +
                 " nextKeepalive=" + std::to_string(m_helloRequest.nextKeepalive) + ")";
        Mc::HelloResponse r{};
        r.protocol = Mc::kClientProtocolVersion;
        r.minProtocol = kMinProtocol;
        r.guest = user->guest;
        setText(r.display, user->display);
        setText(r.first, user->first);
        setText(r.last, user->last);
        {
            VnStdLock lock(m_sessionMutex);
            // The previous hello is read before it is overwritten below, otherwise the client
            // would be told of its own. Example: a user says hello from resource a and then from
            // resource b; the second response carries the address and time of a. At the first
            // hello both fields stay empty.
            auto last = m_lastHello.find(user->name);
            if (last != m_lastHello.end()) {
                r.lastHelloTime = static_cast<uint32_t>(last->second.second);
                setText(r.lastHelloJid, last->second.first);
            }
            Session s;
            // The client states itself when its next keepalive will come, and that number becomes
            // the deadline. A stated 0 makes the session run out almost at once.
            s.due = dueIn(m_helloRequest.nextKeepalive);
            s.helloTime = static_cast<int64_t>(std::time(nullptr));
            // The session belongs to the full address and the last hello to the user name, so
            // several resources can have sessions while only the latest hello is remembered. A
            // repeated hello from the same resource replaces its session.
            m_sessions[from] = s;
            m_lastHello[user->name] = {from, s.helloTime};
        }
        compose(&payload, [&](TextWriter& w) { Mc::writeClientHelloResponse(w, r); });
        ringInvitations(user->name, from);
    } else if (element == "clientKeepalive") {
        VnStdLock lock(m_sessionMutex);
        // admitSender has just found this session, so the lookup does not create one. The new
        // deadline counts from now and not from the old one: a keepalive stating 60, sent 10
        // seconds early, gives 60 seconds and not 70.
        m_sessions[from].due = dueIn(m_nextKeepalive);
    } else if (element == "turnServerRequest") {
        Mc::TurnServerList list{};
        // Without a configured port the request still gets a result, with a list of zero servers.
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
        // This branch and the two after it post their answer themselves, because more work follows
        // the result. They must return, or the shared answer at the end would reply a second time
        // to the same id.
        lookUpUri(from, id, delayMs);
        return;
    } else if (element == "callConference") {
        callConference(*user, from, id, delayMs);
        return;
    } else if (element == "directorySearch") {
        searchDirectory(from, id, delayMs);
        return;
    }
    answer(element, from, id, delayMs, payload, {}, {}, detail);
}

// Matches exactly and in scenario order, so the first hit wins. A meeting id lookup ignores
// addresses, an address lookup ignores meeting ids, and another type tries both: "1234" asked as
// an address does not find the conference whose numeric id is 1234. Empty configured values are
// skipped, so an empty term finds nothing.
const ScenarioConference* Bridge::Implementation::findByTerm(
    const Mc::ConferenceUriLookupRequest& r) const {
    const std::string term = r.term;
    for (const ScenarioConference& c : m_scenario.conferences) {
        bool byUri = r.type != Mc::URI_LOOKUP_MEETING_ID && !c.uri.empty() && c.uri == term;
        bool byId = r.type != Mc::URI_LOOKUP_URI && !c.numericId.empty() && c.numericId == term;
        if (byUri || byId) return &c;
    }
    return nullptr;
}

// Answers in two steps tied together by the session guid: the result says that the lookup is under
// way, and a request of the bridge's own then carries the outcome. An unknown term is not a stanza
// error but an outcome with failed set.
void Bridge::Implementation::lookUpUri(const std::string& from, const std::string& id,
                                       uint32_t delayMs) {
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
    // The outcome is sent from the after step, so it cannot overtake the result that tells the
    // client its session guid.
    answer("uriLookup", from, id, delayMs, payload, {},
           [this, from, second] { sendResultLater("uriLookup", from, second); });
}

// Changes only the ASCII letters A to Z, whatever the locale. Other bytes, such as those of
// accented letters in UTF-8, stay as they are and so match only in the same case.
std::string Bridge::Implementation::lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Uses the same two steps as lookUpUri. All matches go into one batch, which is why the header can
// already say that the session is complete.
void Bridge::Implementation::searchDirectory(const std::string& from, const std::string& id,
                                             uint32_t delayMs) {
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
            // An entry matches if the term occurs anywhere in its name, address or email: "ann"
            // finds "Joanna". The phone number is not searched. An empty term matches nothing;
            // without that test it would list the whole directory, since an empty string is found
            // in every text.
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
            // An entry without an address falls back to its name, so that the key is not left
            // empty.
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
           [this, from, results] { sendResultLater("directorySearch", from, results); });
}

// Runs after the answer has been sent, so its delay is added to the answer's own. With a delay of
// 200 ms and a result delay of 300 ms, the outcome leaves about 500 ms after the request. Zero
// sends it within the same piece of work.
void Bridge::Implementation::sendResultLater(const std::string& element, const std::string& to,
                                             const std::string& payload) {
    const uint32_t later = m_scenario.answer(element).resultDelayMs;
    if (later == 0) {
        sendRequest(to, payload);
        return;
    }
    m_sender->post(later, [this, to, payload] { sendRequest(to, payload); });
}

// Sends a request of the bridge's own to the client. An empty payload, as from a text that was
// never composed, sends nothing.
void Bridge::Implementation::sendRequest(const std::string& to, const std::string& payload) {
    if (payload.empty()) return;
    char requestId[Xmpp::kIqIdLength];
    Xmpp::generateIqId(requestId, sizeof requestId);
    auto* handler = new DroppedAnswer();
    // The whole id buffer is the id, so its size is passed as the length. The handler belongs to
    // the stream once sending has succeeded; only on failure is it still ours to delete.
    if (!m_stream.sendIqFrom(m_config.component.data(), m_config.component.size(), to.data(),
                             to.size(), requestId, sizeof requestId, Xmpp::IQ_SET, payload.data(),
                             payload.size(), handler, 0))
        delete handler;
}

// An act returns this to turn a request down. handleAct takes a nonzero error as the sign to
// reject, and then ignores the payload and the work attached to the reply.
Bridge::Implementation::Reply Bridge::Implementation::refused(uint32_t error,
                                                              const std::string& why) {
    Reply r;
    r.error = error;
    r.why = why;
    return r;
}

// Gives acts the same condition and wording that handle uses for an unreadable built-in request.
Bridge::Implementation::Reply Bridge::Implementation::malformed() {
    return refused(Xmpp::STANZA_ERROR_BAD_REQUEST, "malformed request");
}

// Unlike handle, this checks the sender and the scenario first, because the act itself takes the
// payload from its reader. A malformed request from a stranger is therefore refused as forbidden,
// not as malformed. All acts need a hello.
void Bridge::Implementation::handleAct(const std::string& element, const Act& act,
                                       const std::string& from, const std::string& id) {
    const ScenarioUser* user = admitSender(element, from, id, true);
    if (!user) return;
    uint32_t delayMs = 0;
    if (!answerAsScenarioSays(element, from, id, &delayMs)) return;
    // An act can leave work in m_afterAnswer to run once its answer is sent. It is cleared
    // beforehand because an act that set it and then returned an error leaves it behind, and that
    // work would otherwise run after the next request's answer.
    m_afterAnswer = nullptr;
    Reply reply = act(*user, from);
    if (reply.error) {
        reject(from, id, element, reply.error, reply.why);
        return;
    }
    answer(element, from, id, delayMs, reply.payload, reply.before, m_afterAnswer);
    m_afterAnswer = nullptr;
}

// The maps hold guid text against the owner's bare address, so callers must strip the resource
// first. An unknown guid counts as not owned. This takes no lock: callers hold m_sessionMutex
// while passing a shared map.
bool Bridge::Implementation::ownedBy(const std::map<std::string, std::string>& owned,
                                     const vn_guid& guid, const std::string& owner) {
    auto it = owned.find(guidText(guid));
    return it != owned.end() && it->second == owner;
}

// Finds the key of the conference that runs as this instance, or returns an empty string. It walks
// m_conferences without locking, so the caller must hold m_sessionMutex. A null instance never
// matches; otherwise it would hit the first conference that is not running.
std::string Bridge::Implementation::conferenceOfInstance(const vn_guid& instance) {
    for (auto& c : m_conferences)
        if (!vn_guid_null(&instance) && vn_guid_equal(&c.second.instance, &instance))
            return c.first;
    return std::string();
}

// Membership is by bare address, so it holds for each of the user's resources. An unknown huddlet
// has no members.
bool Bridge::Implementation::memberOf(const vn_guid& huddlet, const std::string& from) {
    VnStdLock lock(m_sessionMutex);
    auto it = m_huddletMembers.find(guidText(huddlet));
    return it != m_huddletMembers.end() && it->second.count(bareOf(from)) != 0;
}

// Tells whether another huddlet or conference of the scenario uses this address. Entries that
// belong to the excepted huddlet are passed over, so a huddlet can keep its own address when it is
// changed; a conference is matched by the huddlet it belongs to, not by its own guid.
bool Bridge::Implementation::addressTaken(const std::string& uri, const vn_guid& except) const {
    for (const ScenarioHuddlet& h : m_scenario.huddlets)
        if (h.uri == uri && !vn_guid_equal(&h.guid, &except)) return true;
    for (const ScenarioConference& c : m_scenario.conferences)
        if (c.uri == uri && !vn_guid_equal(&c.huddlet, &except)) return true;
    return false;
}

// For a scenario conference the scenario alone decides: an empty user list admits everyone, and
// otherwise only the named users may use it. Other conferences are open just to the bare address
// that created them.
bool Bridge::Implementation::mayUseConference(const ScenarioUser& user, const std::string& from,
                                              const vn_guid& guid) {
    for (const ScenarioConference& c : m_scenario.conferences) {
        if (!vn_guid_equal(&c.guid, &guid)) continue;
        if (c.users.empty()) return true;
        for (const std::string& u : c.users)
            if (u == user.name) return true;
        return false;
    }
    VnStdLock lock(m_sessionMutex);
    return ownedBy(m_createdConferences, guid, bareOf(from));
}

// Joins the sender to a conference, using the request that handle left in m_callRequest. The
// checks run from existence through address and invitation to the passcode, and each refusal
// returns before an instance or participation is made, so a refused call leaves no trace except
// its note.
void Bridge::Implementation::callConference(const ScenarioUser& user, const std::string& from,
                                            const std::string& id, uint32_t delayMs) {
    const ScenarioConference* c = nullptr;
    for (const ScenarioConference& each : m_scenario.conferences)
        if (vn_guid_equal(&each.guid, &m_callRequest.configuredGuid)) c = &each;
    if (!c) {
        // A conference the sender made itself (a call placed from here).
        VnStdLock lock(m_sessionMutex);
        // A made conference that belongs to someone else is reported as not found, just like an
        // unknown guid. The pointer taken here is used after the lock is released and again in the
        // posted work, so the map entry has to outlive the call.
        const auto made = m_madeConferences.find(guidText(m_callRequest.configuredGuid));
        if (made != m_madeConferences.end() &&
            ownedBy(m_createdConferences, m_callRequest.configuredGuid, bareOf(from)))
            c = &made->second;
    }
    const std::string element = "callConference";
    if (!c) {
        reject(from, id, element, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such conference");
        return;
    }
    // Address and meeting id are optional in the request. An empty one is not compared; one that
    // is given must be equal to the conference's.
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
    // A conference without a passcode ignores whatever passcode the client sends.
    if (!c->passcode.empty() && c->passcode != m_callRequest.passcode) {
        reject(from, id, element, Xmpp::STANZA_ERROR_NOT_AUTHORIZED, "wrong passcode");
        return;
    }
    const std::string key = guidText(c->guid);
    vn_guid instance;
    {
        VnStdLock lock(m_sessionMutex);
        Conference& running = m_conferences[key];
        // The first caller starts the conference. Testing and setting under one lock makes later
        // callers share the same instance, and so the same participant list and wall.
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
    // Each call gets a fresh participation guid, so one user calling from two devices has two
    // entries. The same guid is the list item's id and is returned in the answer, which lets the
    // client recognise its own entry.
    entry.activeGuid = newGuid();
    entry.state = Mc::PARTICIPANT_STATE_CONNECTED;
    entry.encrypted = true;
    std::string item, payload;
    compose(&item, [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
    compose(&payload, [&](TextWriter& w) { Mc::writeCalling(w, entry.activeGuid); });
    const std::string itemId = guidText(entry.activeGuid);
    {
        VnStdLock lock(m_sessionMutex);
        // Remembers which conference the participation belongs to; retractParticipant needs this
        // to find the right list node from the item id alone.
        m_participants[itemId] = key;
    }
    const std::string userName = user.name;
    const vn_guid participation = entry.activeGuid;
    answer(
        element, from, id, delayMs, payload,
        [this, key, instance, item, itemId, c, userName] {
            // These steps come before the result, so the list entry, the bots and the information
            // have been handed to the stream by the time the client learns its participation guid.
            // A failure to publish is only noted, and the call is answered all the same.
            publishParticipant(key, instance, item, itemId);
            publishBots(key, instance);
            publishConferenceInfo(*c);
            publishRecent(userName, *c, instance);
        },
        [this, userName, from, c, instance, participation] {
            joinedConference(userName, from, *c, instance, participation);
        });
}

// Opens the instance's participant list at first use and returns the kept sender afterwards. The
// emptying below therefore happens once per opened node and does not wipe out earlier joiners at
// each call; after releaseServiceNodes the next call opens and empties it anew. Null means that
// nothing can be published.
Xmpp::PubSubSenderInterface* Bridge::Implementation::participantNode(const std::string& key,
                                                                     const vn_guid& instance) {
    Conference* running;
    {
        VnStdLock lock(m_sessionMutex);
        // The pointer is used after the lock is released, so entries of m_conferences must not be
        // erased while sender work can run.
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
    if (!running->participants) {
        note("participant list node could not be made");
    } else if (!running->participants->purgeNode()) {
        // The node outlives a run of the bridge: this run lists only the
        // participations it knows.
        note("participant list of " + key + " could not be emptied");
    }
    makeWall(key, instance);
    return running->participants;
}

// Publishes on the user's own account stream, not on the bridge's. One sender is kept for each
// pair of user and path and is used again for later items. maximumItems takes effect only when the
// node sender is made, so calls for one path should pass the same number.
void Bridge::Implementation::publishOwn(const std::string& user, const char* path,
                                        const std::string& item, const std::string& itemId,
                                        uint32_t maximumItems) {
    Xmpp::CommonInterface* account;
    Xmpp::PubSubSenderInterface* node;
    const std::string key = user + " " + path;
    {
        VnStdLock lock(m_sessionMutex);
        auto a = m_accounts.find(user);
        account = a == m_accounts.end() ? nullptr : a->second;
        node = m_ownNodes[key];
    }
    // A user without a stream or an item that is empty is skipped without a note; only real
    // failures to make the node or publish are noted.
    if (!account || item.empty()) return;
    if (!node) {
        std::string name = nodeName(path);
        // The node is the account's alone (whitelist): its roster contacts,
        // whose clients ask for the same nodes' notifications, get none of
        // its items.
        Xmpp::PubSubNodeConfig config;
        config.accessModel = Xmpp::PUBSUB_ACCESS_WHITELIST;
        config.maximumItems = maximumItems;
        // The stored items are to outlast the bridge's sender, so letting it go must not remove
        // the node.
        config.deleteNodeOnRelease = false;
        // No server is named, in contrast to the bridge's own nodes, which go to the configured
        // pubsub server.
        node = name.empty()
                   ? nullptr
                   : account->createPubSubSender(nullptr, name.c_str(), &config, true, false);
        if (!node) {
            note("the " + std::string(path) + " item of " + user + " was not published");
            return;
        }
        VnStdLock lock(m_sessionMutex);
        m_ownNodes[key] = node;
    }
    if (!node->publishItem(item.data(), item.size(), itemId.c_str()))
        note("the " + std::string(path) + " item of " + user + " was not published");
}

// All fields are in UTC. The C library counts years from 1900 and months from 0, hence the
// additions; weekdays start with Sunday as 0. Example: Tuesday, 5 March 2024, 13:02:07 gives month
// 3, weekday 2 and 13 * 3600 + 2 * 60 + 7 = 46927 seconds of the day.
Mc::ConferenceDateTime Bridge::Implementation::dateTimeNow() {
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

void Bridge::Implementation::publishRecent(const std::string& user, const ScenarioConference& c,
                                           const vn_guid& instance) {
    Mc::RecentInvitation r{};
    setText(r.name, c.name);
    r.accepted = true;
    r.direction = Mc::RECENT_DIRECTION_OUTGOING;
    // The item is written as the call begins, so the leave time has no later value yet and equals
    // the other two.
    r.inviteTime = r.acceptTime = r.leaveTime = dateTimeNow();
    r.instanceGuid = instance;
    r.configuredGuid = c.guid;
    setText(r.conferenceUri, c.uri);
    r.numParticipants = 1;
    std::string item;
    compose(&item, [&](TextWriter& w) { Mc::writeRecent(w, r); });
    // A new guid as item id makes each call a further entry in the history. A fixed id would
    // overwrite the previous call.
    publishOwn(user, Mc::kRecentCallsNodePath, item, guidText(newGuid()),
               static_cast<uint32_t>(Mc::kRecentCallsHistoryItems));
}

// Writes the user's complete resource list as the single item "current". Since each publishing
// replaces the whole list, a removed resource vanishes from it, and a user with none left gets a
// list without entries. The user is given by name; ownership is compared with the bare address
// built from it.
void Bridge::Implementation::publishResources(const std::string& user) {
    std::vector<Mc::ResourceListEntry> entries;
    {
        VnStdLock lock(m_sessionMutex);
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

void Bridge::Implementation::publishConnections(const std::string& user) {
    std::vector<Mc::ConnectionListEntry> entries;
    {
        VnStdLock lock(m_sessionMutex);
        // The count comes first because indexing a missing key would add an empty owner to
        // m_connections.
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

// Returns the kept sender for this board or makes one. A failure is not remembered, so the next
// message tries again. In contrast to the participant list, the node is not emptied on opening.
Xmpp::PubSubSenderInterface* Bridge::Implementation::boardNode(const std::string& key) {
    {
        VnStdLock lock(m_sessionMutex);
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
    VnStdLock lock(m_sessionMutex);
    m_boardNodes[key] = node;
    return node;
}

void Bridge::Implementation::publishBoard(const vn_guid& huddlet, const std::string& item,
                                          const std::string& itemId) {
    Xmpp::PubSubSenderInterface* node = boardNode(guidText(huddlet));
    if (!node || !node->publishItem(item.data(), item.size(), itemId.c_str()))
        note("message " + itemId + " was not published on its board");
}

// The text is escaped between the opening and closing parts, because characters such as an
// ampersand in a user's message would otherwise break the item's XML.
std::string Bridge::Implementation::boardItem(const VnHuddletMessages::HuddletMessage& message,
                                              const std::string& text) {
    std::string item;
    compose(&item, [&](TextWriter& w) {
        Hm::writeWallMessage(w, message);
        w.writeXmlEscaped(text.c_str());
        Hm::writeWallMessageEnd(w);
    });
    return item;
}

// Publishes the same item to two nodes: one named after the configured conference, which exists
// whether or not it runs, and one named after the running instance, if there is one. Both use the
// id "current", so a repeated call replaces the item.
void Bridge::Implementation::publishConferenceInfo(const ScenarioConference& c) {
    const std::string key = guidText(c.guid);
    Xmpp::PubSubSenderInterface* node;
    {
        VnStdLock lock(m_sessionMutex);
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
        // With whitelist access only affiliated accounts can read the node, so every invited user
        // has to be entered; an empty user list invites them all. This is done only when the node
        // sender is made.
        for (const ScenarioUser& u : m_scenario.users) {
            bool invited = c.users.empty();
            for (const std::string& name : c.users) invited = invited || name == u.name;
            if (invited)
                node->setAffiliation((u.name + "@" + m_config.domain).c_str(), false, true);
        }
        VnStdLock lock(m_sessionMutex);
        m_conferences[key].info = node;
    }
    Mc::ConferenceInfo info;
    info.clear();
    setText(info.name, c.name);
    setText(info.uri, c.uri);
    setText(info.numericId, c.numericId);
    setText(info.dialIn, c.dialIn);
    setText(info.passcode, c.passcode);
    std::string item;
    compose(&item, [&](TextWriter& w) {
        Mc::writeConferenceInfoStart(w, m_config.component.c_str());
        Mc::writeConferenceInfo(w, info);
        Mc::writeConferenceInfoEnd(w);
    });
    if (!node->publishItem(item.data(), item.size(), "current"))
        note("the information of conference " + c.name + " was not published");
    // A participant follows the running instance's node.
    if (Xmpp::PubSubSenderInterface* running = instanceInfoNode(key)) {
        if (!running->publishItem(item.data(), item.size(), "current"))
            note("the information of the running " + c.name + " was not published");
    }
}

// Null is an ordinary result here: a conference nobody has joined has a null instance and
// therefore no such node. The caller then skips the second publishing without a note.
Xmpp::PubSubSenderInterface* Bridge::Implementation::instanceInfoNode(const std::string& key) {
    vn_guid instance{};
    {
        VnStdLock lock(m_sessionMutex);
        auto running = m_conferences.find(key);
        if (running == m_conferences.end()) return nullptr;
        if (running->second.instanceInfo) return running->second.instanceInfo;
        instance = running->second.instance;
    }
    char name[400];
    if (vn_guid_null(&instance) || !Mc::conferenceNodeName(name, sizeof name, instance, "info"))
        return nullptr;
    // A participant subscribes once its participation item has come, after
    // the information was published: the server hands the last item to
    // each new subscriber.
    Xmpp::PubSubNodeConfig config;
    config.maximumItems = 1;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_ON_SUB;
    Xmpp::PubSubSenderInterface* node =
        m_stream.createPubSubSender(m_config.pubsubServer.c_str(), name, &config, true, false);
    if (!node) return nullptr;
    VnStdLock lock(m_sessionMutex);
    m_conferences[key].instanceInfo = node;
    return node;
}

std::string Bridge::Implementation::nodeName(const std::string& path) {
    char node[400];
    // A returned length of 400 or more means that the name did not fit the buffer with its
    // terminator. The empty string tells callers to give up, so that no cut-off name is used for a
    // node.
    if (VnMessages::nodeName(node, sizeof node, path.c_str()) >= sizeof node) return std::string();
    return node;
}

// The node name contains the instance, so each instance has a wall of its own. It is called from
// participantNode when the list is opened, which ties the wall to the same moment.
void Bridge::Implementation::makeWall(const std::string& key, const vn_guid& instance) {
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
        // A conference that is not in the scenario has no user list to go by, so all scenario
        // users are entered; so they are for a configured conference with an empty list.
        bool invited = !configured || configured->users.empty();
        if (configured)
            for (const std::string& name : configured->users) invited = invited || name == u.name;
        if (invited) wall->setAffiliation((u.name + "@" + m_config.domain).c_str(), true, true);
    }
    VnStdLock lock(m_sessionMutex);
    m_conferences[key].wall = wall;
}

// Removes a joiner from its conference's list. The mapping is erased under the lock before the
// server is asked, so a second removal of the same id finds nothing and returns quietly.
void Bridge::Implementation::retractParticipant(const std::string& itemId) {
    Xmpp::PubSubSenderInterface* node = nullptr;
    {
        VnStdLock lock(m_sessionMutex);
        auto it = m_participants.find(itemId);
        if (it == m_participants.end()) return;
        node = m_conferences[it->second].participants;
        m_participants.erase(it);
    }
    // If the list node is not open, there is nothing to retract and no note is made.
    if (node && !node->retractItem(itemId.c_str(), true))
        note("participant " + itemId + " could not be retracted");
}

// Runs for every joiner, but a bot's participation guid comes from the configuration and is used
// as the item id, so its entry is replaced and not added again. Three callers and two bots make a
// list of five entries, not nine.
void Bridge::Implementation::publishBots(const std::string& key, const vn_guid& instance) {
    for (const BridgeConfig::Bot& bot : m_config.bots) {
        Mc::ConferenceParticipantListEntry entry{};
        entry.clear();
        setText(entry.name, bot.name);
        entry.activeGuid = bot.participation;
        entry.state = Mc::PARTICIPANT_STATE_CONNECTED;
        entry.encrypted = true;
        std::string item;
        compose(&item,
                [&](TextWriter& w) { Mc::writeConferenceParticipantListEntry(w, entry, true); });
        // Not among the joiners (m_participants): nobody removes a bot.
        publishParticipant(key, instance, item, guidText(bot.participation));
    }
}

// The shared last step for joiners and bots; the first one published opens the list node. A
// missing node and a failed publishing end in the same note, and nothing is reported back to the
// caller.
void Bridge::Implementation::publishParticipant(const std::string& key, const vn_guid& instance,
                                                const std::string& item,
                                                const std::string& itemId) {
    Xmpp::PubSubSenderInterface* node = participantNode(key, instance);
    if (!node || !node->publishItem(item.data(), item.size(), itemId.c_str()))
        note("participant " + itemId + " could not be published");
}

}  // namespace BridgeSim
