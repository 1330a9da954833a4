// Two in-process Jingle stacks joined by in-memory stand-ins of the XMPP
// stream: IQ sets and gets sent by one are delivered to the other's request
// handler on a delivery thread, as the stream's receive thread would (a
// handler that sends from inside its call must not run on the sender's
// thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/jingle/jingle_stack.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace JingleTest {

using SentIq = XmppTesting::SentIq;

class MemoryStream : public XmppTesting::FakeStream {
public:
    explicit MemoryStream(const std::string& jid);
    ~MemoryStream() override;
    void connectTo(MemoryStream* peer) { m_peer = peer; }
    // Queues a request for this stream's handler as if it came from `from`.
    void deliver(const std::string& from, const std::string& to, const std::string& id,
                 uint32_t type, const std::string& payload);
    // Waits until every queued delivery was handled.
    bool waitIdle();
    const std::string& jid() const { return m_jid; }

    // Records the IQ, then hands gets and sets addressed to the peer to it.
    bool sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                    const char* id, size_t idLength, uint32_t type, const char* payload,
                    size_t payloadLength, Xmpp::IqResponseHandler* handler,
                    uintptr_t requestValue) override;

private:
    struct Request {
        std::string from, to, id;
        uint32_t type;
        std::string payload;
    };
    void run();

    std::string m_jid;
    MemoryStream* m_peer = nullptr;
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Request> m_queue VN_GUARDED_BY(m_mutex);
    bool m_busy VN_GUARDED_BY(m_mutex) = false;
    bool m_stop VN_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

// Records the stack's calls into the client models.
class RecordingProvider : public Xmpp::Jingle::CallControlProvider {
public:
    bool incomingCall(uint32_t callHandle, ClientCore::Jingle::CallChanges** owner) override;
    void callAccepted(ClientCore::Jingle::CallChanges* owner) override;
    void newSessionDescription(ClientCore::Jingle::CallChanges* owner,
                               SessionDescription* d) override;
    void callInformationChanged(ClientCore::Jingle::CallChanges* owner) override;
    void callEnded(ClientCore::Jingle::CallChanges* owner, uint32_t reason) override;
    bool isPeerAllowed(const char* jid, size_t length) override;

    // Waits until the event list holds this event (deadline 10 s).
    bool waitFor(const std::string& event, size_t times = 1);
    std::vector<std::string> events();
    uint32_t lastIncomingHandle();
    uint32_t lastMediaCount();

    std::vector<std::string> allowedPeers;
    bool acceptIncoming = true;
    // When set, incomingCall waits until releaseIncoming() (the receive
    // thread then holds the call).
    bool holdIncoming = false;
    void releaseIncoming();
    ClientCore::Jingle::CallChanges* ownerToken =
        reinterpret_cast<ClientCore::Jingle::CallChanges*>(0x1234);

private:
    void add(const std::string& event);
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);
    uint32_t m_lastHandle VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_lastMediaCount VN_GUARDED_BY(m_mutex) = 0;
    bool m_released VN_GUARDED_BY(m_mutex) = false;
};

}  // namespace JingleTest
