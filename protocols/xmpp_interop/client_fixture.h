// Test fixtures for signing in with Xmpp::Client: process set-up (sockets,
// the process-wide DNS resolver, TLS contexts), an event recorder that tests
// wait on with deadlines, and an owner that ends a client properly.
// The recorder's callbacks come on the client's receive thread; the waits
// run on the test thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/roster.h"

namespace XmppTest {

// Once per process: sockets, the global DNS resolver, TLS contexts.
void initialiseProcess();
// Trusts the certificates of a PEM file for TLS from now on (this process).
bool trustCertificates(const std::string& pemFile);
// Client options that let a test sign in over a connection without TLS.
Xmpp::ClientOptions plainAllowed();

struct ReceivedMessage {
    std::string from;
    std::string body;
};

class SignInObserver;

// Roster events, recorded in the observer.
class RosterRecorder : public Xmpp::RosterEventHandler {
public:
    explicit RosterRecorder(SignInObserver* owner) : m_owner(owner) {}
    void itemReceived(const char* jid, size_t jidLength, const char* name, size_t nameLength,
                      uint32_t subscription, const char* const* groups,
                      uint32_t groupCount) override;
    void subscriptionPending(const char* jid, size_t jidLength) override;
    void rosterComplete() override;
    void rosterRequested() override {}
    void connectionDown(uint32_t) override {}

private:
    SignInObserver* m_owner;  // owns this recorder
};

class SignInObserver : public Xmpp::CommonEventHandler,
                       public Xmpp::PresenceEventHandler,
                       public Xmpp::MessageEventHandler {
public:
    // What to answer to a certificate question: -1 nothing, 0 reject, 1 accept.
    int certificateAnswer = -1;
    Xmpp::CommonInterface* stream = nullptr;  // for the answer; not owned

    // CommonEventHandler
    void connectionUp() override;
    void connectionDown(uint32_t reason) override;
    void certificateFailure(uint32_t validation, uint32_t status) override;
    // PresenceEventHandler
    void subscriptionRequest(const char* from, size_t fromLength, const char* id,
                             size_t idLength) override;
    void presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                          size_t resourceLength, const Xmpp::PresenceDetails* details,
                          const Xmpp::CapsInfo* caps) override;
    // MessageEventHandler
    void messageReceived(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t messageType, char* body,
                         size_t bodyLength, char* subject, size_t subjectLength, char* thread,
                         size_t threadLength, int64_t timeStamp) override;
    void chatStateReceived(const char*, size_t, uint32_t) override {}
    RosterRecorder roster{this};

    // Waits until check() holds (checked under the recorder's lock).
    bool waitFor(const std::function<bool()>& check, int timeoutMs = 20000);
    bool waitUp(int timeoutMs = 20000);
    // The first reason reported after the last waitUp/connect.
    bool waitDown(uint32_t* reason, int timeoutMs = 20000);
    // Runs fn under the recorder's lock and answers what it answers. The
    // records below change on the client's receive thread: the test thread
    // reads and clears them in a waitFor check or in here.
    template <typename Fn>
    auto locked(Fn&& fn) {
        VnStdLock hold(m_mutex);
        return fn();
    }

    int ups = 0;
    std::vector<uint32_t> downs;
    std::vector<std::pair<uint32_t, uint32_t>> certificateFailures;
    std::vector<std::string> subscriptionRequests;
    std::vector<std::string> presences;  // bare JIDs that reported presence
    std::vector<ReceivedMessage> messages;
    std::vector<std::pair<std::string, uint32_t>> rosterItems;
    std::vector<std::string> rosterPending;
    int rosterCompletions = 0;

    void notify();

private:
    friend class RosterRecorder;
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
};

// Records what the transport sends and receives (as the traffic log sees it).
class TrafficRecorder : public Xmpp::NetworkLogger {
public:
    void log(const char* format, ...) override;
    void received(const char* data, size_t length, size_t wireLength) override;
    void sent(const char* data, size_t length, size_t wireLength) override;
    std::string sentText();
    std::string receivedText();
    std::vector<std::string> lines();

private:
    VnStdMutex m_mutex;
    std::string m_sent VN_GUARDED_BY(m_mutex);
    std::string m_received VN_GUARDED_BY(m_mutex);
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// Owns one client; the destructor disconnects and destroys it.
class TestClient {
public:
    explicit TestClient(const Xmpp::ClientOptions& options = Xmpp::ClientOptions{});
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    Xmpp::ClientInterface* operator->() { return client; }
    // setJid, setPassword, client type PC; address "" = by SRV.
    void configure(const std::string& jid, const std::string& password,
                   const std::string& host = "", uint16_t port = 0);
    // connect(true) and wait for connectionUp.
    bool signIn(int timeoutMs = 20000);
    // disconnect and wait for the reason.
    bool signOut(int timeoutMs = 20000);

    SignInObserver events;
    TrafficRecorder traffic;
    Xmpp::ClientInterface* client = nullptr;
};

}  // namespace XmppTest
