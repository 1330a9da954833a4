/*
 * Runs a real XMPP client for the tests: the observer's callbacks record what the client reports
 * under one mutex and wake the test, which examines the records through waitFor. Roster callbacks
 * write into the same observer, so a single wait can cover sign-in, roster, presence and messages
 * together. TestClient binds an observer and a traffic recorder to one client and keeps both alive
 * until that client is destroyed. Network, DNS and TLS set-up for the process runs once, before a
 * client is created or a certificate is trusted.
 */
#include "protocols/xmpp_interop/client_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/socket/socket_network.h"

namespace XmppTest {

// May be called from several places and threads: call_once lets the first caller do the set-up
// while the others wait for it to finish.
void initialiseProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        vn_network_startup();
        network_socket_initialise(nullptr, nullptr);
        dns_resolver_async_create_global();
        Ssl::initialise(false, false, nullptr);
    });
}

bool trustCertificates(const std::string& pemFile) {
    initialiseProcess();
    return Ssl::addTrustedCertificates(Ssl::tlsContext(), pemFile.c_str());
}

Xmpp::ClientOptions plainAllowed() {
    Xmpp::ClientOptions options;
    options.allowPlainConnection = true;
    return options;
}

// Called with the observer's mutex held, so a change cannot slip in between a waiter's check and
// its sleep.
void SignInObserver::notify() {
    m_changed.notify_all();
}

void SignInObserver::connectionUp() {
    VnStdLock lock(m_mutex);
    ++ups;
    notify();
}

void SignInObserver::connectionDown(uint32_t reason) {
    VnStdLock lock(m_mutex);
    downs.push_back(reason);
    notify();
}

// A negative certificateAnswer records the question and leaves it open, 1 accepts the certificate,
// and other values reject it.
void SignInObserver::certificateFailure(uint32_t validation, uint32_t status) {
    int answer;
    {
        VnStdLock lock(m_mutex);
        certificateFailures.push_back({validation, status});
        answer = certificateAnswer;
        notify();
    }
    // Answered after the lock is released, so that a callback raised by the decision can take the
    // mutex again.
    if (answer >= 0 && stream) stream->certificateDecision(answer == 1);
}

void SignInObserver::subscriptionRequest(const char* from, size_t fromLength, const char*, size_t) {
    VnStdLock lock(m_mutex);
    subscriptionRequests.emplace_back(from, fromLength);
    notify();
}

void SignInObserver::presenceReceived(const char* bareJid, size_t bareJidLength, const char*,
                                      size_t, const Xmpp::PresenceDetails*, const Xmpp::CapsInfo*) {
    VnStdLock lock(m_mutex);
    presences.emplace_back(bareJid, bareJidLength);
    notify();
}

// The three char* buffers belong to this handler, which frees them. The body is copied by length
// first, and a null body is stored as an empty string.
void SignInObserver::messageReceived(const char* from, size_t fromLength, const char*, size_t,
                                     const char*, size_t, uint32_t, char* body, size_t bodyLength,
                                     char* subject, size_t, char* thread, size_t, int64_t) {
    VnStdLock lock(m_mutex);
    messages.push_back({std::string(from, fromLength), body ? std::string(body, bodyLength) : ""});
    std::free(body);
    std::free(subject);
    std::free(thread);
    notify();
}

void RosterRecorder::itemReceived(const char* jid, size_t jidLength, const char*, size_t,
                                  uint32_t subscription, const char* const*, uint32_t) {
    VnStdLock lock(m_owner->m_mutex);
    m_owner->rosterItems.push_back({std::string(jid, jidLength), subscription});
    m_owner->notify();
}

void RosterRecorder::subscriptionPending(const char* jid, size_t jidLength) {
    VnStdLock lock(m_owner->m_mutex);
    m_owner->rosterPending.emplace_back(jid, jidLength);
    m_owner->notify();
}

void RosterRecorder::rosterComplete() {
    VnStdLock lock(m_owner->m_mutex);
    ++m_owner->rosterCompletions;
    m_owner->notify();
}

// The check runs with m_mutex held, so it may read the observer's lists directly but must not call
// locked(), which would block on the same mutex. With a 25 ms limit and no notification the sleeps
// are about 10, 10 and 5 ms.
bool SignInObserver::waitFor(const std::function<bool()>& check, int timeoutMs) {
    // Tests also wait for state that other objects hold (a roster list, a
    // model), which never notify this observer: besides the notifications,
    // check again every few milliseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    VnStdUniqueLock lock(m_mutex);
    while (!check()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return check();
        m_changed.wait_for(lock.native(), std::min<std::chrono::steady_clock::duration>(
                                              end - now, std::chrono::milliseconds(10)));
    }
    return true;
}

// A disconnection also ends the wait, so a refused sign-in fails at once instead of using up the
// time-out.
bool SignInObserver::waitUp(int timeoutMs) {
    return waitFor([this] { return ups > 0 || !downs.empty(); }, timeoutMs) && ups > 0;
}

// Reports the oldest recorded reason, and returns at once if one is already there. Clear downs
// before waiting for a new disconnection.
bool SignInObserver::waitDown(uint32_t* reason, int timeoutMs) {
    if (!waitFor([this] { return !downs.empty(); }, timeoutMs)) return false;
    VnStdLock lock(m_mutex);
    if (reason) *reason = downs.front();
    return true;
}

// Formats before taking the lock. A line is cut at 511 characters, as the buffer also holds the
// terminator.
void TrafficRecorder::log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    VnStdLock lock(m_mutex);
    m_lines.emplace_back(line);
}

void TrafficRecorder::received(const char* data, size_t length, size_t) {
    VnStdLock lock(m_mutex);
    m_received.append(data, length);
}

// Everything sent goes into one string in order, so tests can compare positions in it to prove
// what went out first.
void TrafficRecorder::sent(const char* data, size_t length, size_t) {
    VnStdLock lock(m_mutex);
    m_sent.append(data, length);
}

std::string TrafficRecorder::sentText() {
    VnStdLock lock(m_mutex);
    return m_sent;
}

std::string TrafficRecorder::receivedText() {
    VnStdLock lock(m_mutex);
    return m_received;
}

std::vector<std::string> TrafficRecorder::lines() {
    VnStdLock lock(m_mutex);
    return m_lines;
}

TestClient::TestClient(const Xmpp::ClientOptions& options) {
    initialiseProcess();
    Xmpp::ClientOptions overSockets = options;
    // Changes the local copy of the options, and just when the test has not supplied a network of
    // its own.
    if (!overSockets.network) overSockets.network = Xmpp::xmpp_network_socket_create;
    client = Xmpp::createClient(&events, nullptr, 3000, overSockets);
    // certificateFailure answers through this pointer, so it is set before any connect.
    events.stream = client;
    client->setNetworkLogger(&traffic);
    client->setPresenceEventHandler(&events);
    client->setMessageEventHandler(&events);
}

TestClient::~TestClient() {
    if (!client) return;
    // Counted before disconnecting, so that earlier disconnections do not satisfy the wait below.
    // If no new one comes within 10 seconds, the client is destroyed all the same.
    uint32_t state = events.locked([&] { return static_cast<uint32_t>(events.downs.size()); });
    client->disconnect();
    events.waitFor([&] { return events.downs.size() > state; }, 10000);
    client->setNetworkLogger(nullptr);
    client->destroy();
}

void TestClient::configure(const std::string& jid, const std::string& password,
                           const std::string& host, uint16_t port) {
    client->setClientType(Xmpp::CLIENT_TYPE_PC);
    client->setJid(jid.c_str());
    client->setPassword(password.c_str());
    // With an empty host no server address is set and port is ignored; the client then looks for
    // its server through DNS.
    if (!host.empty()) client->setServerAddress(host.c_str(), port);
}

bool TestClient::signIn(int timeoutMs) {
    // Results of an earlier sign-in would end waitUp at once. Messages, roster items and
    // certificate failures are kept, so a test that signs in twice clears those itself.
    events.locked([&] {
        events.ups = 0;
        events.downs.clear();
    });
    client->connect(true);
    return events.waitUp(timeoutMs);
}

bool TestClient::signOut(int timeoutMs) {
    size_t before = events.locked([&] { return events.downs.size(); });
    client->disconnect();
    return events.waitFor([&] { return events.downs.size() > before; }, timeoutMs);
}

}  // namespace XmppTest
