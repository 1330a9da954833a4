// Point-to-point calls negotiated directly with another XMPP user over the
// Jingle session stack (protocols/jingle). JingleCalls is the stack's call
// control provider: the stack reports each call's events into a change
// object on its receive thread, and a worker thread of this module applies
// them (the stack must not be called back from inside its own callbacks).
// The call model holds a CallInterface and hears back through
// CallEventHandler; the user models hear of new incoming calls through
// EventHandler.
//
// Peers: an incoming session-initiate is taken only from a peer the
// PeerPolicy knows (the roster); anyone else is refused by the stack with
// "forbidden". Without a policy every incoming call is refused.
//
// Media: the client media layer stands behind CallMediaFactory: it makes the
// local session description of a call and takes the remote one. With ICE it
// reports when its candidates are gathered (CallChanges::
// candidateGatheringComplete); the invite or the accept waits for that.
//
// Ownership: the owner makes JingleCalls first, then the stack with it as
// provider, then calls setStack. Signing out, in this order: it hangs up the
// calls it holds (the peers hear of it), calls setStack(nullptr), hangs up
// any call handed to it meanwhile, deletes the stack, then JingleCalls.
// A CallInterface belongs to its holder until hangUp, which deletes it; the
// holder hangs up every call before JingleCalls goes (a call left over is
// not deleted and must not be used). An incoming call is handed out only
// while there is a stack and an EventHandler; otherwise it goes no further
// (the stack, if any, ends it).
// Threads: makeCall, CallInterface and dumpCalls on any thread; provider
// entries on the stack's receive thread; handlers on the worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/session_description/session_description.h"
#include "protocols/jingle/jingle_stack.h"

class TextWriter;

namespace ClientCore {
namespace Jingle {

class CallInterface;

class CallEventHandler {
public:
    virtual ~CallEventHandler() = default;
    virtual void accepted(CallInterface* call) = 0;
    virtual void ended(CallInterface* call) = 0;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    // An incoming call was set up; the handler takes the call.
    virtual void newCall(CallInterface* call) = 0;
};

class CallInterface {
public:
    virtual ~CallInterface() = default;
    virtual void setEventHandler(CallEventHandler* handler) = 0;
    // Answers an incoming call with the local description (at once, or once
    // the candidates are gathered).
    virtual void accept() = 0;
    // Ends the call and deletes this object.
    virtual void hangUp() = 0;
    // Copies the remote JID (cut, always terminated); its length.
    virtual size_t getRemoteJid(char* buffer, size_t size) = 0;
    // The video session's media handle, 0 without video.
    virtual uint64_t getVideoHandle() = 0;
};

// The media of one call (the client media layer's sessions).
class CallMedia {
public:
    virtual ~CallMedia() = default;
    // A new local description (the caller owns it); null when none can be
    // made.
    virtual SessionDescription* createLocalDescription() = 0;
    virtual void applyRemoteDescription(const SessionDescription* description) {
        (void)description;
    }
    // The call was accepted: the transmitters start sending.
    virtual void startSending() {}
    virtual uint64_t videoHandle() { return 0; }
};

class CallChanges;

class CallMediaFactory {
public:
    virtual ~CallMediaFactory() = default;
    // changes receives the media's gathering reports (only with ice).
    virtual std::unique_ptr<CallMedia> createMedia(bool video, bool ice, CallChanges* changes) = 0;
};

// Who may call in.
class PeerPolicy {
public:
    virtual ~PeerPolicy() = default;
    // bareJid: the caller without its resource.
    virtual bool isKnownPeer(const char* bareJid) = 0;
};

// The per-call record the stack reports into (opaque to the stack).
class CallChanges {
public:
    virtual ~CallChanges() = default;
    // The media layer: one RTP session (video or audio) gathered its
    // candidates. Any thread.
    virtual void candidateGatheringComplete(bool video) = 0;
};

class JingleCalls : public ::Xmpp::Jingle::CallControlProvider {
public:
    // Starts the worker. Not owned; all outlive this object.
    static std::unique_ptr<JingleCalls> create(EventHandler* handler, CallMediaFactory* media,
                                               PeerPolicy* peers);
    ~JingleCalls() override = default;

    // The stack the calls run on (before any call; not owned). Null takes
    // it away: nothing of this module calls it any more, new calls fail or
    // are ended, and this returns once no use of the stack and no pass of
    // the worker (a handler included) is under way, so the stack may then
    // be deleted. Not from inside the stack's callbacks.
    virtual void setStack(::Xmpp::Jingle::JingleStack* stack) = 0;
    // An outgoing call; null when the media or the invite failed.
    virtual CallInterface* makeCall(const char* localJid, const char* remoteJid, bool video,
                                    bool ice) = 0;
    // Every call's dump, in remote-JID order.
    virtual void dumpCalls(TextWriter* writer) = 0;
    // Calls in the table (tests, diagnostics).
    virtual size_t callCount() = 0;
};

}  // namespace Jingle
}  // namespace ClientCore
