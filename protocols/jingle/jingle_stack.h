// Jingle session stack: point-to-point calls between two XMPP clients
// (XEP-0166 sessions carrying the RTP description of
// common/session_description over ICE-UDP or raw UDP).
//
// Owner: whoever creates the stack (the Jingle call manager); it lives as long
// as its XMPP stream and must be destroyed before it. The stream and the
// provider are not owned and must outlive the stack.
// Threads: requests are handled on the stream's receive thread; initiateCall,
// setSessionDescription, getCallInformation and endCall come from any other
// thread. A call is used by one thread at a time; others wait on their own
// per-thread semaphore until it is released. Provider callbacks run on the
// receive thread while that thread holds the call: a provider must not call
// back into the stack for the same call from inside a callback (hand the work
// to another thread).
// Secrets: nothing the stack prints carries key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/session_description/session_description.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

class LoggingInterface;

namespace ClientCore {
namespace Jingle {
class CallChanges;  // the client's per-call object; opaque here
}
}  // namespace ClientCore

namespace Xmpp {
namespace Jingle {

constexpr size_t kJidSize = 322;
constexpr size_t kCallIdSize = 128;

struct CallInformation {
    char localJid[kJidSize];
    char remoteJid[kJidSize];
};

// Jingle actions (the action attribute).
enum JingleAction : uint32_t {
    ACTION_CONTENT_ACCEPT = 0,
    ACTION_CONTENT_ADD = 1,
    ACTION_CONTENT_MODIFY = 2,
    ACTION_CONTENT_REJECT = 3,
    ACTION_CONTENT_REMOVE = 4,
    ACTION_DESCRIPTION_INFO = 5,
    ACTION_SESSION_ACCEPT = 6,
    ACTION_SESSION_INFO = 7,
    ACTION_SESSION_INITIATE = 8,
    ACTION_SESSION_TERMINATE = 9,
    ACTION_TRANSPORT_ACCEPT = 10,
    ACTION_TRANSPORT_INFO = 11,
    ACTION_TRANSPORT_REJECT = 12,
    ACTION_TRANSPORT_REPLACE = 13,
    ACTION_NONE = 0xFFFFFFFFu,
};

// Reason conditions of XEP-0166, alphabetical.
enum JingleReason : uint32_t {
    REASON_ALTERNATIVE_SESSION = 0,
    REASON_BUSY = 1,
    REASON_CANCEL = 2,
    REASON_CONNECTIVITY_ERROR = 3,
    REASON_DECLINE = 4,
    REASON_EXPIRED = 5,
    REASON_FAILED_APPLICATION = 6,
    REASON_FAILED_TRANSPORT = 7,
    REASON_GENERAL_ERROR = 8,
    REASON_GONE = 9,
    REASON_INCOMPATIBLE_PARAMETERS = 10,
    REASON_MEDIA_ERROR = 11,
    REASON_SECURITY_ERROR = 12,
    REASON_SUCCESS = 13,
    REASON_TIMEOUT = 14,
    REASON_UNSUPPORTED_APPLICATIONS = 15,
    REASON_UNSUPPORTED_TRANSPORTS = 16,
};
const char* jingleActionName(uint32_t action);  // null outside the table
const char* jingleReasonName(uint32_t reason);  // null outside the table

enum CallState : uint32_t {
    CALL_UNUSED = 0,
    CALL_INITIATED = 1,
    CALL_INCOMING = 2,
    CALL_ACTIVE = 3,
    CALL_ENDED = 4,
};

// The client models' side of the calls. Called on the receive thread.
class CallControlProvider {
public:
    virtual ~CallControlProvider() = default;
    // A session-initiate arrived for a new call; false refuses it.
    virtual bool incomingCall(uint32_t callHandle, ClientCore::Jingle::CallChanges** owner) = 0;
    virtual void callAccepted(ClientCore::Jingle::CallChanges* owner) = 0;
    // The provider owns the description from now on.
    virtual void newSessionDescription(ClientCore::Jingle::CallChanges* owner,
                                       SessionDescription* description) = 0;
    virtual void callInformationChanged(ClientCore::Jingle::CallChanges* owner) = 0;
    virtual void callEnded(ClientCore::Jingle::CallChanges* owner, uint32_t reason) = 0;
    // Whether a session-initiate from this JID may create a call at all (the
    // caller's roster or policy decides). Strangers are refused by default.
    virtual bool isPeerAllowed(const char* remoteJid, size_t length) {
        (void)remoteJid;
        (void)length;
        return false;
    }
};

class JingleStackState;  // private tables and parse state

class JingleStack : public IqRequestHandler, public IqResponseHandler {
public:
    // Builds the tables (null allocator: the C++ heap), adds the six Jingle
    // services and registers for "urn:xmpp:jingle:1". ok() tells whether
    // everything was made.
    JingleStack(CommonInterface* stream, CallControlProvider* provider, uint32_t callCount,
                uint32_t semaphoreCount, MemoryAllocator* allocator, LoggingInterface* logger);
    ~JingleStack() override;
    JingleStack(const JingleStack&) = delete;
    JingleStack& operator=(const JingleStack&) = delete;

    bool ok() const;

    // Any thread. 0 when no call object is free or the send failed.
    uint32_t initiateCall(const char* remoteJid, const CallInformation* information,
                          ClientCore::Jingle::CallChanges* owner,
                          const SessionDescription* localDescription);
    bool setSessionDescription(uint32_t callHandle, const SessionDescription* description);
    bool getCallInformation(uint32_t callHandle, CallInformation* information, bool* outgoing);
    bool endCall(uint32_t callHandle, uint32_t reason);

    uint64_t audioServices() const;
    uint64_t videoServices() const;
    bool peerSupportsAudio(uint64_t peerServices) const;
    bool peerSupportsVideo(uint64_t peerServices) const;
    bool peerSupportsIceUdp(uint64_t peerServices) const;
    bool peerSupportsRawUdp(uint64_t peerServices) const;

    // State of a call, CALL_UNUSED for an invalid handle (diagnostics, tests).
    uint32_t callState(uint32_t callHandle);

    // IqRequestHandler / parser side (receive thread).
    void requestStarted() override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    // End of the payload: acts on the request and answers it.
    void responseComplete() override;

private:
    std::unique_ptr<JingleStackState> m_state;
};

}  // namespace Jingle
}  // namespace Xmpp
