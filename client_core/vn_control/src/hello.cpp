#include "client_core/vn_control/hello.h"

#include <cstring>
#include <mutex>

#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/src/control_internal.h"
#include "common/vn_timer/vn_timer.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

// ---- Pre-hello ----

// The working part of a pre-hello. It lives while the maker holds the sender,
// while the lookup runs (it is the lookup's handler) and while any
// clientPreHello is outstanding (each request holds a reference), so the
// stream never calls into freed memory, whatever order things end in.
class PreHelloSender::Core : public Xmpp::ComponentLookupResponseHandler,
                             public std::enable_shared_from_this<PreHelloSender::Core> {
public:
    Core(VnTimerSystem* timers, Xmpp::CommonInterface* client,
         PreHelloResponseEventHandler* handler)
        : m_client(client), m_handler(handler) {
        m_timer = timers ? timers->createTimer() : nullptr;
        m_hasTimer = m_timer != nullptr;
    }
    ~Core() override {
        // The lookup may be deleted here: it has completed or never started.
        delete m_lookup;
    }

    bool start() {
        m_self = shared_from_this();  // held for the lookup until it completes
        m_lookup = m_client->startComponentLookup(this, nullptr, nullptr, nullptr);
        if (!m_lookup || !m_lookup->start()) {
            m_self.reset();
            return false;
        }
        return true;
    }

    // The maker let go: no choice and no report from now on. Waits for a
    // choice running on the timer thread (VnTimer::destroy does).
    void detach() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_detached = true;
        }
        std::lock_guard<std::mutex> hold(m_timerMutex);
        if (m_timer) {
            m_timer->destroy();
            m_timer = nullptr;
        }
    }

    // Xmpp::ComponentLookupResponseHandler (receive or housekeeping thread)
    void componentFound(const char* jid, size_t length) override;
    void lookupComplete() override {
        std::shared_ptr<Core> keep = std::move(m_self);
        bool choose;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_lookupComplete = true;
            choose = readyToChooseLocked();
        }
        if (choose) startChoice();
    }
    void requestFailed() override {}

    void answered(const std::string& jid, uint32_t code, const Mc::PreHelloResponse& response);

private:
    bool readyToChooseLocked() {
        if (m_detached || m_choiceStarted || !m_lookupComplete || m_outstanding != 0) return false;
        m_choiceStarted = true;
        return true;
    }
    void startChoice();
    static void choiceTimer(void* argument) { static_cast<Core*>(argument)->choose(); }
    void choose();

    Xmpp::CommonInterface* const m_client;          // outlives the sender
    PreHelloResponseEventHandler* const m_handler;  // outlives the sender
    Xmpp::ComponentLookupInterface* m_lookup = nullptr;
    std::shared_ptr<Core> m_self;  // while the lookup runs
    bool m_hasTimer = false;       // written by the constructor only
    // Lock order: m_timerMutex, the timer system's lock, m_mutex (the
    // choice callback runs under the system's lock and takes m_mutex).
    std::mutex m_timerMutex;
    VnTimer* m_timer = nullptr;  // owned; destroyed by detach (m_timerMutex)

    std::mutex m_mutex;  // every field below
    int32_t m_outstanding = 0;
    bool m_lookupComplete = false;
    bool m_choiceStarted = false;
    bool m_detached = false;
    ChoiceMarks m_marks;
    std::vector<CallBridgeCandidate> m_candidates;  // in arrival order
    uint64_t m_choiceStart = 0;
};

namespace {

// The result code of an answer as discovery weighs it: a temporary error
// (type "wait": the server could not reach the bridge just now, as while it
// restarts) counts as no answer, so discovery is tried again later.
uint32_t discoveryCode(const Xmpp::IqResponseHandler& answer, uint32_t code) {
    if (code != Xmpp::STANZA_ERROR_NONE && answer.errorDetail() == Xmpp::STANZA_ERROR_TYPE_WAIT)
        return Xmpp::STANZA_ERROR_NO_RESPONSE;
    return code;
}

// One clientPreHello in flight.
class PreHelloRequest : public Mc::PreHelloResponseHandler {
public:
    PreHelloRequest(std::shared_ptr<PreHelloSender::Core> core, const char* jid, size_t length)
        : m_core(std::move(core)), m_jid(jid, length) {}
    void responseComplete() override {
        Mc::PreHelloResponse response{};
        const uint32_t code = discoveryCode(*this, getResult(&response));
        m_core->answered(m_jid, code, response);
        delete this;
    }

private:
    std::shared_ptr<PreHelloSender::Core> m_core;
    std::string m_jid;  // the bridge asked: its answer names the candidate
};

}  // namespace

void PreHelloSender::Core::componentFound(const char* jid, size_t length) {
    if (!jid || length == 0) return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_detached) return;
        ++m_outstanding;  // before the send: an answer may come at once
    }
    VnMessages::RequestBuffer<Mc::kClientPreHelloBufferSize> payload;
    Mc::writeClientPreHello(payload);
    auto* request = new PreHelloRequest(shared_from_this(), jid, length);
    if (VnMessages::sendRequest(*m_client, jid, length, Xmpp::IQ_GET, payload, "clientPreHello",
                                request) != VnMessages::VNMSG_OK) {
        delete request;
        bool choose;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            --m_outstanding;
            choose = readyToChooseLocked();
        }
        if (choose) startChoice();
    }
}

void PreHelloSender::Core::answered(const std::string& jid, uint32_t code,
                                    const Mc::PreHelloResponse& response) {
    bool choose;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        --m_outstanding;
        if (!m_detached) {
            if (code == Xmpp::STANZA_ERROR_NONE) {
                if (response.never) {
                    m_marks.refused = true;
                } else {
                    m_candidates.push_back(CallBridgeCandidate{jid, response});
                    const CallBridgeCandidate& c = m_candidates.back();
                    const uint32_t hosts = c.response.hostCount < Mc::PreHelloResponse::kMaxHosts
                                               ? c.response.hostCount
                                               : Mc::PreHelloResponse::kMaxHosts;
                    for (uint32_t i = 0; i < hosts; ++i) {
                        Media::addCallBridgeProbe(c, c.response.hosts[i].address,
                                                  c.response.hosts[i].port);
                    }
                    const uint32_t turns =
                        c.response.turnServerCount < Mc::PreHelloResponse::kMaxTurnServers
                            ? c.response.turnServerCount
                            : Mc::PreHelloResponse::kMaxTurnServers;
                    for (uint32_t i = 0; i < turns; ++i) {
                        const Mc::PreHelloTurnServer& t = c.response.turnServers[i];
                        Media::addCallBridgeTurnProbe(t.id, t.address, t.port);
                    }
                }
            } else if (code == Xmpp::STANZA_ERROR_NO_RESPONSE) {
                m_marks.noAnswer = true;
            }
        }
        choose = readyToChooseLocked();
    }
    if (choose) startChoice();
}

void PreHelloSender::Core::startChoice() {
    bool atOnce;
    uint64_t start;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        start = m_choiceStart = now();
        bool requested = false;
        for (const CallBridgeCandidate& c : m_candidates)
            requested = requested || c.response.always;
        atOnce = requested || m_candidates.size() < 2 || !m_hasTimer;
    }
    if (atOnce) {
        choose();
        return;
    }
    // Outside m_mutex: the timer's callback runs under the timer system's
    // lock and then takes m_mutex. The timer lives until detach, which waits
    // for a callback in progress; a timer started after detach never fires
    // (detach destroyed it first and choose() sees the detached flag).
    std::lock_guard<std::mutex> hold(m_timerMutex);
    if (m_timer) m_timer->startAt(start + 500, &Core::choiceTimer, this);
}

void PreHelloSender::Core::choose() {
    std::vector<CallBridgeCandidate> candidates;
    ChoiceMarks marks;
    uint64_t start;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_detached) return;
        candidates = m_candidates;
        marks = m_marks;
        start = m_choiceStart;
    }
    chooseCallBridge(candidates, start, marks, m_handler);
}

PreHelloSender::PreHelloSender(VnTimerSystem* timers, Xmpp::CommonInterface* client,
                               PreHelloResponseEventHandler* handler) {
    Media::resetCallBridgeProbes();
    m_core = std::make_shared<Core>(timers, client, handler);
    if (!client || !handler || !m_core->start()) {
        m_core->detach();
        m_core.reset();
    }
}

PreHelloSender::~PreHelloSender() {
    if (m_core) m_core->detach();
    m_core.reset();
    Media::resetCallBridgeProbes();
}

bool PreHelloSender::isFinished() const {
    return !m_core;
}

// ---- Hello ----

class HelloSender::Core : public Xmpp::ComponentLookupResponseHandler,
                          public std::enable_shared_from_this<HelloSender::Core> {
public:
    Core(Xmpp::CommonInterface* client, HelloResponseEventHandler* handler, uint32_t keepalive)
        : m_client(client), m_handler(handler), m_keepaliveSeconds(keepalive) {}
    ~Core() override { delete m_lookup; }

    bool startLookup() {
        m_self = shared_from_this();
        m_lookup = m_client->startComponentLookup(this, nullptr, nullptr, nullptr);
        if (!m_lookup || !m_lookup->start()) {
            m_self.reset();
            return false;
        }
        return true;
    }
    // The answer may be handled before this returns: the core is complete
    // by then, and the maker only reads whether the send went out.
    bool startSingle(const char* jid) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_lookupComplete = true;
            ++m_outstanding;
        }
        if (send(jid, strlen(jid))) return true;
        std::lock_guard<std::mutex> hold(m_mutex);
        --m_outstanding;
        m_reported = true;  // nothing went out: the maker reports
        return false;
    }

    void componentFound(const char* jid, size_t length) override {
        if (!jid || length == 0) return;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_outstanding;  // before the send: an answer may come at once
        }
        if (send(jid, length)) return;
        std::unique_lock<std::mutex> hold(m_mutex);
        --m_outstanding;
        finishIfDone(hold);
    }
    void lookupComplete() override {
        std::shared_ptr<Core> keep = std::move(m_self);
        std::unique_lock<std::mutex> hold(m_mutex);
        m_lookupComplete = true;
        finishIfDone(hold);
    }
    void requestFailed() override {}

    // unreachable: a temporary error, the server could not reach the bridge
    // just now.
    void answered(const std::string& jid, uint32_t code, const Mc::HelloResponse& response,
                  bool unreachable) {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (code == Xmpp::STANZA_ERROR_NONE) {
            m_accepted = true;
            hold.unlock();
            m_handler->helloComplete(jid.c_str(), jid.size(), response);
            hold.lock();
        } else if (code == Xmpp::STANZA_ERROR_NOT_ACCEPTABLE) {
            m_notAcceptable = true;
        } else if (unreachable) {
            m_unreachable = true;
        }
        --m_outstanding;
        finishIfDone(hold);
    }

private:
    // No lock held (the stream may take its own locks).
    bool send(const char* jid, size_t length);
    void finishIfDone(std::unique_lock<std::mutex>& hold) {
        if (!m_lookupComplete || m_outstanding != 0 || m_reported) return;
        m_reported = true;
        const bool failed = !m_accepted;
        const bool notAcceptable = m_notAcceptable;
        const bool unreachable = m_unreachable;
        hold.unlock();
        // A bridge the server could not reach just now is tried again later
        // (as one that did not answer a pre-hello); a refusal is final.
        if (failed) {
            m_handler->helloFailed(notAcceptable ? HELLO_FAILURE_NOT_ACCEPTABLE
                                   : unreachable ? HELLO_FAILURE_NO_RESPONSE
                                                 : HELLO_FAILURE_NO_CALL_BRIDGE);
        }
    }

    Xmpp::CommonInterface* const m_client;       // outlives the hello
    HelloResponseEventHandler* const m_handler;  // outlives the hello
    const uint32_t m_keepaliveSeconds;
    Xmpp::ComponentLookupInterface* m_lookup = nullptr;
    std::shared_ptr<Core> m_self;  // while the lookup runs

    std::mutex m_mutex;  // the fields below
    bool m_lookupComplete = false;
    bool m_notAcceptable = false;
    bool m_unreachable = false;
    bool m_accepted = false;
    bool m_reported = false;
    int32_t m_outstanding = 0;
};

namespace {

class HelloRequest : public Mc::HelloResponseHandler {
public:
    HelloRequest(std::shared_ptr<HelloSender::Core> core, const char* jid, size_t length)
        : m_core(std::move(core)), m_jid(jid, length) {}
    void responseComplete() override {
        Mc::HelloResponse response{};
        const uint32_t code = getResult(&response);
        m_core->answered(m_jid, code, response, discoveryCode(*this, code) != code);
        delete this;
    }

private:
    std::shared_ptr<HelloSender::Core> m_core;
    std::string m_jid;  // the bridge asked
};

}  // namespace

bool HelloSender::Core::send(const char* jid, size_t length) {
    VnMessages::RequestBuffer<Mc::kClientHelloBufferSize> payload;
    Mc::writeClientHello(payload,
                         Mc::HelloRequest{Mc::kClientProtocolVersion, 2 * m_keepaliveSeconds});
    auto* request = new HelloRequest(shared_from_this(), jid, length);
    if (VnMessages::sendRequest(*m_client, jid, length, Xmpp::IQ_GET, payload, "clientHello",
                                request) != VnMessages::VNMSG_OK) {
        delete request;
        return false;
    }
    return true;
}

HelloSender::HelloSender(Xmpp::CommonInterface* client, HelloResponseEventHandler* handler,
                         uint32_t keepaliveSeconds) {
    if (!client || !handler) {
        m_finished = true;
        return;
    }
    m_core = std::make_shared<Core>(client, handler, keepaliveSeconds);
    m_finished = !m_core->startLookup();
}

HelloSender::HelloSender(Xmpp::CommonInterface* client, HelloResponseEventHandler* handler,
                         const char* bridgeJid, uint32_t keepaliveSeconds) {
    if (!client || !handler || !bridgeJid || !*bridgeJid) {
        m_finished = true;
        return;
    }
    m_core = std::make_shared<Core>(client, handler, keepaliveSeconds);
    m_finished = !m_core->startSingle(bridgeJid);
}

HelloSender::~HelloSender() = default;

}  // namespace VnControl
}  // namespace ClientCore
