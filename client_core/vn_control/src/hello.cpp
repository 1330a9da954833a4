#include "client_core/vn_control/hello.h"

#include <cstring>

#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/src/control_internal.h"
#include "common/vn_timer/vn_timer.h"
#include "platform/annotations/annotated_mutex.h"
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
            VnStdLock hold(m_mutex);
            m_detached = true;
        }
        VnStdLock hold(m_timerMutex);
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
            VnStdLock hold(m_mutex);
            m_lookupComplete = true;
            choose = readyToChooseLocked();
        }
        if (choose) startChoice();
    }
    void requestFailed() override {}

    void answered(const std::string& jid, uint32_t code, const Mc::PreHelloResponse& response);

private:
    bool readyToChooseLocked() VN_REQUIRES(m_mutex) {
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
    VnStdMutex m_timerMutex VN_ACQUIRED_BEFORE(m_mutex);
    VnTimer* m_timer VN_GUARDED_BY(m_timerMutex) = nullptr;  // owned; destroyed by detach

    VnStdMutex m_mutex;
    int32_t m_outstanding VN_GUARDED_BY(m_mutex) = 0;
    bool m_lookupComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_choiceStarted VN_GUARDED_BY(m_mutex) = false;
    bool m_detached VN_GUARDED_BY(m_mutex) = false;
    ChoiceMarks m_marks VN_GUARDED_BY(m_mutex);
    std::vector<CallBridgeCandidate> m_candidates VN_GUARDED_BY(m_mutex);  // in arrival order
    uint64_t m_choiceStart VN_GUARDED_BY(m_mutex) = 0;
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
        VnStdLock hold(m_mutex);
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
            VnStdLock hold(m_mutex);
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
        VnStdLock hold(m_mutex);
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
        VnStdLock hold(m_mutex);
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
    VnStdLock hold(m_timerMutex);
    if (m_timer) m_timer->startAt(start + 500, &Core::choiceTimer, this);
}

void PreHelloSender::Core::choose() {
    std::vector<CallBridgeCandidate> candidates;
    ChoiceMarks marks;
    uint64_t start;
    {
        VnStdLock hold(m_mutex);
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
            VnStdLock hold(m_mutex);
            m_lookupComplete = true;
            ++m_outstanding;
        }
        if (send(jid, strlen(jid))) return true;
        VnStdLock hold(m_mutex);
        --m_outstanding;
        m_reported = true;  // nothing went out: the maker reports
        return false;
    }

    void componentFound(const char* jid, size_t length) override {
        if (!jid || length == 0) return;
        {
            VnStdLock hold(m_mutex);
            ++m_outstanding;  // before the send: an answer may come at once
        }
        if (send(jid, length)) return;
        Failure failure;
        {
            VnStdLock hold(m_mutex);
            --m_outstanding;
            failure = finishLocked();
        }
        report(failure);
    }
    void lookupComplete() override {
        std::shared_ptr<Core> keep = std::move(m_self);
        Failure failure;
        {
            VnStdLock hold(m_mutex);
            m_lookupComplete = true;
            failure = finishLocked();
        }
        report(failure);
    }
    void requestFailed() override {}

    // unreachable: a temporary error, the server could not reach the bridge
    // just now.
    void answered(const std::string& jid, uint32_t code, const Mc::HelloResponse& response,
                  bool unreachable) {
        if (code == Xmpp::STANZA_ERROR_NONE) {
            {
                VnStdLock hold(m_mutex);
                m_accepted = true;
            }
            m_handler->helloComplete(jid.c_str(), jid.size(), response);
        }
        Failure failure;
        {
            VnStdLock hold(m_mutex);
            if (code == Xmpp::STANZA_ERROR_NOT_ACCEPTABLE) {
                m_notAcceptable = true;
            } else if (code != Xmpp::STANZA_ERROR_NONE && unreachable) {
                m_unreachable = true;
            }
            --m_outstanding;
            failure = finishLocked();
        }
        report(failure);
    }

private:
    // No lock held (the stream may take its own locks).
    bool send(const char* jid, size_t length);
    // What the last answer or the end of the lookup leaves to report.
    struct Failure {
        bool report = false;
        HELLO_FAILURE_REASON reason = HELLO_FAILURE_NO_CALL_BRIDGE;
    };
    // Marks the hello reported once every answer is in; the report itself is
    // made by report(), without the lock.
    Failure finishLocked() VN_REQUIRES(m_mutex) {
        Failure failure;
        if (!m_lookupComplete || m_outstanding != 0 || m_reported) return failure;
        m_reported = true;
        // A bridge the server could not reach just now is tried again later
        // (as one that did not answer a pre-hello); a refusal is final.
        failure.report = !m_accepted;
        failure.reason = m_notAcceptable ? HELLO_FAILURE_NOT_ACCEPTABLE
                         : m_unreachable ? HELLO_FAILURE_NO_RESPONSE
                                         : HELLO_FAILURE_NO_CALL_BRIDGE;
        return failure;
    }
    void report(const Failure& failure) VN_EXCLUDES(m_mutex) {
        if (failure.report) m_handler->helloFailed(failure.reason);
    }

    Xmpp::CommonInterface* const m_client;       // outlives the hello
    HelloResponseEventHandler* const m_handler;  // outlives the hello
    const uint32_t m_keepaliveSeconds;
    Xmpp::ComponentLookupInterface* m_lookup = nullptr;
    std::shared_ptr<Core> m_self;  // while the lookup runs

    VnStdMutex m_mutex;
    bool m_lookupComplete VN_GUARDED_BY(m_mutex) = false;
    bool m_notAcceptable VN_GUARDED_BY(m_mutex) = false;
    bool m_unreachable VN_GUARDED_BY(m_mutex) = false;
    bool m_accepted VN_GUARDED_BY(m_mutex) = false;
    bool m_reported VN_GUARDED_BY(m_mutex) = false;
    int32_t m_outstanding VN_GUARDED_BY(m_mutex) = 0;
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
