/*
 * Runs Jingle calls over an XMPP stream: it parses session requests, turns them into provider
 * callbacks and IQ answers, and builds the initiate, accept and terminate requests for local
 * actions. Parser callbacks collect one request in JingleStackState, then responseComplete passes
 * it to handleRequest. Calls come from a fixed pool and are reached by handle, or by session id
 * through the tree. A thread that obtained a call from createCall, findCall or acquireCall holds
 * it until releaseCall or destroyCall. callMutex covers the tables in short steps, while the
 * holder works on the call's own fields mostly outside it.
 */
#include "protocols/jingle/jingle_stack.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/logging/logging_interface.h"
#include "common/session_description/jingle_description.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_guid.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/jingle/src/call_id_tree.h"
#include "protocols/jingle/src/pointer_storage.h"

namespace Xmpp {
namespace Jingle {

namespace {

const char kJingleNs[] = "urn:xmpp:jingle:1";
// The order must match the SVC_ enum below, because the constructor stores the result for entry i
// in services[i] and the support checks index that array by SVC_ name.
const char* const kServiceNames[6] = {"urn:xmpp:jingle:1",
                                      "urn:xmpp:jingle:apps:rtp:1",
                                      "urn:xmpp:jingle:apps:rtp:audio",
                                      "urn:xmpp:jingle:apps:rtp:video",
                                      "urn:xmpp:jingle:transports:ice-udp:1",
                                      "urn:xmpp:jingle:transports:raw-udp:1"};
enum { SVC_JINGLE, SVC_RTP, SVC_AUDIO, SVC_VIDEO, SVC_ICE_UDP, SVC_RAW_UDP };

// Indexed by JingleAction: jingleActionName reads it by code, and startElement takes the matching
// index as the code, so session-initiate must stay at index 8. A new action needs the same
// position in both.
const char* const kActions[] = {"content-accept",    "content-add",      "content-modify",
                                "content-reject",    "content-remove",   "description-info",
                                "session-accept",    "session-info",     "session-initiate",
                                "session-terminate", "transport-accept", "transport-info",
                                "transport-reject",  "transport-replace"};
// Indexed by JingleReason in the same way, for example busy at 1 and timeout at 14. sendTerminate
// writes these strings unescaped as element names, so each must be a valid XML name.
const char* const kReasons[] = {"alternative-session",
                                "busy",
                                "cancel",
                                "connectivity-error",
                                "decline",
                                "expired",
                                "failed-application",
                                "failed-transport",
                                "general-error",
                                "gone",
                                "incompatible-parameters",
                                "media-error",
                                "security-error",
                                "success",
                                "timeout",
                                "unsupported-applications",
                                "unsupported-transports"};

// Compares parser text, which comes with a length, to a terminated literal. Lengths are compared
// first, so "session" does not match "session-info" and memcmp stays inside a. A negative length
// matches nothing.
bool equalN(const char* a, int aLength, const char* b) {
    size_t n = std::strlen(b);
    return aLength >= 0 && size_t(aLength) == n && std::memcmp(a, b, n) == 0;
}

// Copies at most size - 1 bytes and terminates the result: with size 4, "abcdef" becomes "abc".
// size must be at least 1, since 0 would wrap around in the subtraction.
void copyN(char* out, size_t size, const char* text, size_t length) {
    size_t n = length < size - 1 ? length : size - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// The sender matches the call's peer: the same JID, or the peer was given as
// a bare JID and the sender is one of its resources.
bool samePeer(const char* peer, const char* from) {
    // For the peer "a@b", the sender "a@b/x" matches, but "a@bc/x" does not: the first three bytes
    // agree, yet the next one is 'c' and not '/'. The strncmp must come before from[peerLength] is
    // read, because its success proves that from is at least that long.
    size_t peerLength = std::strlen(peer);
    if (std::strcmp(peer, from) == 0) return true;
    return std::strchr(peer, '/') == nullptr && std::strncmp(peer, from, peerLength) == 0 &&
           from[peerLength] == '/';
}

}  // namespace

const char* jingleActionName(uint32_t action) {
    return action < sizeof(kActions) / sizeof(kActions[0]) ? kActions[action] : nullptr;
}
const char* jingleReasonName(uint32_t reason) {
    return reason < sizeof(kReasons) / sizeof(kReasons[0]) ? kReasons[reason] : nullptr;
}

// One slot of the call pool. Slots are raw memory cleared with memset and no constructor or
// destructor runs for them, so each member must be valid as zero bytes and need no cleanup of its
// own. handle is 0 and callId empty while the slot is free, and nextFree is used only then.
struct CallData {
    uint32_t handle;
    char callId[kCallIdSize];
    CallData* nextFree;
    JingleStack* stack;
    CallControlProvider* provider;
    ClientCore::Jingle::CallChanges* owner;
    CallInformation information;
    bool outgoing;
    SessionDescription* local;   // owned
    SessionDescription* remote;  // owned
    uint32_t state;
};

// Pool entry lent to a thread for one pass of acquireCall. It is off the free list while the
// thread waits, so no other thread can wait on the same semaphore.
struct SemaphoreEntry {
    vn_semaphore* semaphore;
    SemaphoreEntry* next;
};

// The fields follow three rules: the setup values are written by the constructor and only read
// later, the pools and lookup tables need callMutex, and the parse state has no lock because a
// single thread uses it.
class JingleStackState {
public:
    JingleStack* self = nullptr;
    CommonInterface* stream = nullptr;        // not owned
    CallControlProvider* provider = nullptr;  // not owned
    MemoryAllocator* allocator = nullptr;     // not owned; null: C++ heap
    LoggingInterface* logger = nullptr;       // not owned
    bool ok = false;

    // Guards the call pool, the handle table, the tree and the semaphore pool.
    // The tables themselves (calls, semaphores and their counts) are made
    // before any other thread can see the stack and never change after.
    VnNamedMutex callMutex{"m_callMutex"};
    CallData* calls = nullptr;
    uint32_t callCount = 0;
    CallData* freeCalls VN_GUARDED_BY(callMutex) = nullptr;
    CallIdTree tree VN_GUARDED_BY(callMutex);
    PointerStorage handles VN_GUARDED_BY(callMutex);
    SemaphoreEntry* semaphores = nullptr;
    uint32_t semaphoreCount = 0;
    SemaphoreEntry* freeSemaphores VN_GUARDED_BY(callMutex) = nullptr;

    uint64_t services[6] = {};
    IqHandlerRegistration* registration = nullptr;

    // Parse state of the request being handled (receive thread only).
    uint32_t parseState = 0;
    int depth = 0;
    uint32_t action = ACTION_NONE;
    char sid[kCallIdSize] = {};
    uint32_t reason = REASON_GENERAL_ERROR;
    std::unique_ptr<SessionDescriptionReader> reader;
    char from[kJidSize] = {};
    char to[kJidSize] = {};
    char id[Xmpp::kMaxIqIdLength + 1] = {};  // a request's id, answered whole

    ~JingleStackState();

    // Returns null on failure on the heap path too, because of std::nothrow, and callers check for
    // it. A block must go back through release, which picks the matching way to free it.
    void* allocate(size_t bytes, const char* tag) {
        return allocator ? allocator->alloc(bytes, tag) : ::operator new(bytes, std::nothrow);
    }
    void release(void* block) {
        if (!block) return;
        if (allocator)
            allocator->free(block);
        else
            ::operator delete(block);
    }
    void logError(const char* format, ...) {
        va_list args;
        va_start(args, format);
        if (logger) {
            logger->vlog(1, 0, format, args);
        } else {
            // The formats carry no newline, so this path adds one.
            std::vfprintf(stderr, format, args);
            std::fputc('\n', stderr);
        }
        va_end(args);
    }

    CallData* createCall(const char* callId, const char* localJid, size_t localLength,
                         const char* remoteJid, size_t remoteLength, bool outgoing);
    CallData* findCall(const char* callId);
    CallData* acquireCall(uint32_t handle);
    void releaseCall(CallData* call);
    void destroyCall(CallData* call);

    bool sendText(CallData* call, TextBuffer<char>& text, const char* what);
    bool sendInitiate(CallData* call);
    bool sendAccept(CallData* call);
    bool sendTerminate(CallData* call, uint32_t reasonCode);

    void handleRequest();
};

JingleStackState::~JingleStackState() {
    if (calls) {
        // Calls still in use at this point are cleaned up here as well. Free slots hold null
        // descriptions, which destroyCall and the constructor's memset see to.
        for (uint32_t i = 0; i < callCount; ++i) {
            SessionDescription::destroy(calls[i].local);
            SessionDescription::destroy(calls[i].remote);
        }
        release(calls);
    }
    if (semaphores) {
        for (uint32_t i = 0; i < semaphoreCount; ++i) {
            // The constructor may have stopped partway through creating semaphores, which leaves
            // the remaining entries null.
            if (semaphores[i].semaphore) vn_semaphore_destroy(semaphores[i].semaphore);
        }
        release(semaphores);
    }
}

// Callback handed to handles.acquire; its argument is the semaphore that acquireCall then waits
// on.
static void wakeWaiter(uint32_t, void* argument) {
    vn_semaphore_release(static_cast<vn_semaphore*>(argument));
}

// Gives the calling thread sole use of the call behind a handle, sleeping while another thread has
// it. Null means that the handle could not be acquired or that the semaphore pool is empty. Being
// woken is not ownership: the loop asks the handle table again and may have to wait once more. A
// non-null result must be given up with releaseCall or destroyCall.
CallData* JingleStackState::acquireCall(uint32_t handle) {
    // The semaphore of the last wait: given back under the lock that tries
    // again, so the next try takes it first.
    SemaphoreEntry* waited = nullptr;
    while (true) {
        SemaphoreEntry* entry = nullptr;
        {
            VnNamedMutexLock hold(callMutex);
            if (waited) {
                waited->next = freeSemaphores;
                freeSemaphores = waited;
            }
            entry = freeSemaphores;
            // The semaphore is taken before it is known whether a wait is needed, because acquire
            // must have it ready to register. With a pool of 4 and four threads waiting, a fifth
            // thread therefore gets null even for an idle call.
            if (entry) {
                freeSemaphores = entry->next;
                void* object = nullptr;
                PointerStorage::AcquireResult result =
                    handles.acquire(handle, wakeWaiter, entry->semaphore, &object);
                // No wait was registered, so the semaphore goes straight back to the pool, whether
                // the call was obtained or not.
                if (result != PointerStorage::ACQUIRE_WAITING) {
                    entry->next = freeSemaphores;
                    freeSemaphores = entry;
                    return result == PointerStorage::ACQUIRE_OK ? static_cast<CallData*>(object)
                                                                : nullptr;
                }
            }
        }
        if (!entry) {
            logError("Out of per-thread semaphores");
            return nullptr;
        }
        // Never hold the mutex while waiting.
        vn_semaphore_wait(entry->semaphore);
        waited = entry;
    }
}

// After this the caller must not touch the call, since another thread may take it or destroy it at
// once.
void JingleStackState::releaseCall(CallData* call) {
    VnNamedMutexLock hold(callMutex);
    handles.release(call->handle);
}

// Reserves a slot and enters it in both lookup tables, or returns null with nothing changed. The
// new call is held by the creating thread, which finishes with releaseCall or destroyCall as after
// acquireCall. The caller still has to set owner, descriptions and state.
CallData* JingleStackState::createCall(const char* callId, const char* localJid, size_t localLength,
                                       const char* remoteJid, size_t remoteLength, bool outgoing) {
    CallData* call;
    {
        VnNamedMutexLock hold(callMutex);
        call = freeCalls;
        if (!call) return nullptr;
        uint32_t handle = handles.allocate(call);
        if (handle == 0) return nullptr;
        // Fails when the session id is already in the tree. The handle is taken back then, while
        // the slot needs no undoing because it leaves the free list only after both tables have
        // accepted it.
        if (!tree.insert(callId, handle)) {
            std::fputs("Inserting call identifier failed!\n", stdout);
            std::fflush(stdout);
            handles.remove(handle);
            return nullptr;
        }
        freeCalls = call->nextFree;
        call->nextFree = nullptr;
        call->handle = handle;
        tree.print("--- Call ID tree after create ---\n");
    }
    // The mutex is no longer needed, since these fields belong to the holder. local and remote are
    // not reset here: a slot on the free list must already have both null.
    copyN(call->information.localJid, kJidSize, localJid, localLength);
    copyN(call->information.remoteJid, kJidSize, remoteJid, remoteLength);
    call->outgoing = outgoing;
    copyN(call->callId, kCallIdSize, callId, std::strlen(callId));
    call->stack = self;
    call->provider = provider;
    call->owner = nullptr;
    call->state = CALL_UNUSED;
    std::printf("Creating call %p\n", static_cast<void*>(call));
    std::fflush(stdout);
    return call;
}

// Only the handle is carried out of the locked block. acquireCall may sleep and must not be
// entered with callMutex held, and by the time it runs the call may be gone, so the handle is
// looked up afresh and the node is not used again.
CallData* JingleStackState::findCall(const char* callId) {
    uint32_t handle = 0;
    {
        VnNamedMutexLock hold(callMutex);
        CallIdTree::Node* node = tree.find(callId);
        if (node) {
            std::printf("found call identifier %p\n", static_cast<void*>(node));
            std::fflush(stdout);
            handle = node->handle;
        }
    }
    return handle ? acquireCall(handle) : nullptr;
}

// Ends the holder's use of the call and recycles its slot. The call must be held, and the pointer
// is dead to the caller afterwards.
void JingleStackState::destroyCall(CallData* call) {
    SessionDescription* local = call->local;
    SessionDescription* remote = call->remote;
    {
        VnNamedMutexLock hold(callMutex);
        // Both removals need the handle and callId, so they come before those fields are cleared.
        handles.remove(call->handle);
        tree.remove(call->callId);
        std::memset(&call->information, 0, sizeof(call->information));
        call->callId[0] = 0;
        call->handle = 0;
        call->outgoing = false;
        call->owner = nullptr;
        call->local = call->remote = nullptr;
        call->state = CALL_UNUSED;
        call->nextFree = freeCalls;
        freeCalls = call;
        tree.print("--- Call ID tree after destroy --\n");
    }
    // Freed outside the lock, so other threads are not kept waiting for it; the slot gave up both
    // pointers above.
    SessionDescription::destroy(local);
    SessionDescription::destroy(remote);
}

// Sends a finished jingle element as an IQ "set" from the call's local JID to its remote JID under
// a new id. what serves only the error message. False means that the text was cut or the stream
// did not take it.
bool JingleStackState::sendText(CallData* call, TextBuffer<char>& text, const char* what) {
    if (text.truncated()) {
        // A cut IQ would be malformed XML at the peer.
        logError("Jingle %s for session ID %s does not fit its buffer", what, call->callId);
        return false;
    }
    char id[kIqIdLength];
    generateIqId(id, sizeof(id));
    const CallInformation& info = call->information;
    return stream->sendIqFrom(info.localJid, std::strlen(info.localJid), info.remoteJid,
                              std::strlen(info.remoteJid), id, sizeof(id), IQ_SET, text.text(),
                              text.usedLength(), nullptr, 0);
}

// Printed copies of what is sent never carry key material.
static std::string printable(const TextBuffer<char>& text) {
    // The masking works in place, so it runs on a copy and leaves the text that is sent unchanged.
    std::string copy(text.text(), text.usedLength());
    maskKeysForPrinting(&copy[0], copy.size());
    return copy;
}

// Builds and sends the offer for an outgoing call. The state changes only after a successful send;
// on failure the caller destroys the call.
bool JingleStackState::sendInitiate(CallData* call) {
    std::vector<char> buffer(8192);
    TextBuffer<char> text(buffer.data(), uint32_t(buffer.size()));
    text.writeString("<jingle xmlns=\"");
    text.writeString(kJingleNs);
    text.writeString("\" action=\"session-initiate\" initiator=\"");
    // JIDs and session ids come from outside and may contain quotes or angle brackets, which would
    // break the attribute if written unescaped.
    text.writeXmlEscaped(call->information.localJid);
    text.writeString("\" sid=\"");
    text.writeXmlEscaped(call->callId);
    text.writeString("\">");
    if (call->local) writeSessionDescription(&text, call->local);
    text.writeString("</jingle>");
    if (!sendText(call, text, "session-initiate")) return false;
    std::printf("Generated session initiate %s\n", printable(text).c_str());
    std::fflush(stdout);
    call->state = CALL_INITIATED;
    return true;
}

bool JingleStackState::sendAccept(CallData* call) {
    std::vector<char> buffer(8192);
    TextBuffer<char> text(buffer.data(), uint32_t(buffer.size()));
    text.writeString("<jingle xmlns=\"");
    text.writeString(kJingleNs);
    text.writeString("\" action=\"session-accept\" initiator=\"");
    // The initiator is the remote side here, because an accept is sent only for a call the peer
    // started.
    text.writeXmlEscaped(call->information.remoteJid);
    text.writeString("\" sid=\"");
    text.writeXmlEscaped(call->callId);
    text.writeString("\">");
    if (call->local) writeSessionDescription(&text, call->local);
    text.writeString("</jingle>");
    if (!sendText(call, text, "session-accept")) return false;
    std::printf("%s Generated session accept %s to send to %s\n", call->information.localJid,
                printable(text).c_str(), call->information.remoteJid);
    std::fflush(stdout);
    return true;
}

bool JingleStackState::sendTerminate(CallData* call, uint32_t reasonCode) {
    char buffer[1024];
    TextBuffer<char> text(buffer, sizeof(buffer));
    text.writeString("<jingle xmlns=\"");
    text.writeString(kJingleNs);
    text.writeString("\" action=\"session-terminate\" sid=\"");
    text.writeXmlEscaped(call->callId);
    text.writeString("\"><reason>");
    if (reasonCode == REASON_ALTERNATIVE_SESSION) {
        // This is the one condition that needs a child element, so it cannot go through the name
        // table below.
        text.writeString("<alternative-session><sid>todo</sid></alternative-session>");
    } else if (const char* name = jingleReasonName(reasonCode)) {
        text.writeChar('<');
        text.writeString(name);
        text.writeString("/>");
    }
    text.writeString("</reason></jingle>");
    if (!sendText(call, text, "session-terminate")) return false;
    // Printed without masking because this text never includes a session description, only the
    // session id and the reason.
    std::printf("%s Generated session terminate %s to send to %s\n", call->information.localJid,
                text.text(), call->information.remoteJid);
    std::fflush(stdout);
    return true;
}

// Acts on the collected request and sends exactly one answer, a result or an error. It finds or
// creates the call, checks that the sender is its peer, runs the action while holding the call,
// gives the call up and answers last. The description belongs to this function until an action
// moves it into the call.
void JingleStackState::handleRequest() {
    SessionDescription* description = nullptr;
    if (reader) {
        reader->endDocument();
        description = reader->takeSessionDescription();
    }
    parseState = 0;
    if (description) {
        std::printf("Got a %u Jingle command for session ID %s with %u media lines\n", action, sid,
                    SessionDescription::visitMedia(description, nullptr));
    } else {
        std::printf("Got a %u Jingle command for session ID %s with no session description\n",
                    action, sid);
    }
    std::fflush(stdout);

    bool ok = false;
    // The answer for any failure that sets nothing more specific, such as an unknown session id, a
    // full pool, a refusal by the provider or an action that is not handled.
    uint32_t condition = STANZA_ERROR_RESOURCE_CONSTRAINT;
    CallData* call = sid[0] ? findCall(sid) : nullptr;
    std::printf("Got call data %p\n", static_cast<void*>(call));
    std::fflush(stdout);
    bool created = false;
    // Only a session-initiate can create a call, and the peer check comes first so that a refused
    // sender uses no slot. An initiate whose session id already exists finds that call instead;
    // created stays false and the request fails without changing the call.
    if (!call && action == ACTION_SESSION_INITIATE && sid[0]) {
        if (!provider->isPeerAllowed(from, std::strlen(from))) {
            std::printf("Refusing session initiate from %s\n", from);
            std::fflush(stdout);
            condition = STANZA_ERROR_FORBIDDEN;
        } else {
            call = createCall(sid, to, std::strlen(to), from, std::strlen(from), false);
            created = call != nullptr;
            std::printf("Created call data %p\n", static_cast<void*>(call));
            std::fflush(stdout);
        }
    }
    // Knowing a session id is not enough to act on the call. A call created just above passes,
    // since its remote JID was copied from the same sender. The stranger gets item-not-found, as
    // if the session did not exist.
    if (call && !samePeer(call->information.remoteJid, from)) {
        // Only the call's peer may act on it.
        std::printf("Jingle command %u for session ID %s from a stranger\n", action, sid);
        std::fflush(stdout);
        condition = STANZA_ERROR_ITEM_NOT_FOUND;
        releaseCall(call);
        call = nullptr;
    }
    if (call) {
        switch (action) {
            case ACTION_SESSION_ACCEPT:
                std::fputs("Passing accept into call\n", stdout);
                std::fflush(stdout);
                // Only our own offer can be accepted, and only once: the state becomes active
                // below, so a second accept fails and leaves the stored description alone.
                if (call->outgoing && call->state == CALL_INITIATED) {
                    SessionDescription::destroy(call->remote);
                    // Ownership moves to the call. Clearing the local pointer keeps the final
                    // destroy from freeing the description a second time.
                    call->remote = description;
                    description = nullptr;
                    provider->callInformationChanged(call->owner);
                    if (call->remote) {
                        // The provider owns what it receives, so it gets a clone and the call
                        // keeps its own copy. It also learns the description before callAccepted
                        // is reported.
                        provider->newSessionDescription(call->owner,
                                                        SessionDescription::clone(call->remote));
                    }
                    provider->callAccepted(call->owner);
                    call->state = CALL_ACTIVE;
                    ok = true;
                }
                break;
            case ACTION_SESSION_INITIATE:
                if (created) {
                    call->remote = description;
                    description = nullptr;
                    call->state = CALL_INCOMING;
                    // incomingCall fills in the owner, which the two callbacks after it pass on,
                    // so it must run first. On false, ok stays false and the call is destroyed
                    // below together with its remote description.
                    if (provider->incomingCall(call->handle, &call->owner)) {
                        provider->callInformationChanged(call->owner);
                        if (call->remote) {
                            provider->newSessionDescription(
                                call->owner, SessionDescription::clone(call->remote));
                        }
                        ok = true;
                    }
                }
                break;
            case ACTION_SESSION_TERMINATE:
                // The reason is the one the peer named, or general-error if it named none from the
                // table. The call keeps its slot in the ended state until endCall is used on its
                // handle.
                provider->callEnded(call->owner, reason);
                call->state = CALL_ENDED;
                ok = true;
                break;
            default:
                std::printf("Todo: Jingle command %u\n", action);
                std::fflush(stdout);
                break;
        }
        // Either branch gives the call up, so it must not be used below this point. The answer
        // needs only the strings saved from the request.
        if (created && !ok)
            destroyCall(call);  // refused by the provider
        else
            releaseCall(call);
    }
    // Frees a description that no action took over, for example one sent with an initiate for an
    // existing session.
    SessionDescription::destroy(description);
    std::printf("Handling message %s\n", ok ? "succeeded" : "failed");
    std::fflush(stdout);
    if (ok) {
        // The addresses are swapped for the answer: the request's "to" is our side. The id must be
        // the request's own, since that is how the peer matches the answer.
        stream->sendIqFrom(to, std::strlen(to), from, std::strlen(from), id, std::strlen(id),
                           IQ_RESULT, "", 0, nullptr, 0);
    } else {
        stream->sendIqError(to, std::strlen(to), from, std::strlen(from), id, std::strlen(id),
                            condition);
    }
}

// ---- JingleStack ----

// Builds the pools before the mutex exists and before any other thread can
// reach the stack, so the guarded fields are set here without it.
JingleStack::JingleStack(CommonInterface* stream, CallControlProvider* provider, uint32_t callCount,
                         uint32_t semaphoreCount, MemoryAllocator* allocator,
                         LoggingInterface* logger) VN_NO_THREAD_SAFETY_ANALYSIS
    : m_state(new JingleStackState) {
    JingleStackState& s = *m_state;
    s.self = this;
    s.stream = stream;
    s.provider = provider;
    s.allocator = allocator;
    s.logger = logger;
    vn_random_initialise();
    // Each early return leaves ok false, which makes the public operations on calls fail; whatever
    // was already made is freed by the destructor.
    if (!stream || !provider || callCount == 0 || semaphoreCount == 0) return;
    s.calls = static_cast<CallData*>(s.allocate(sizeof(CallData) * callCount, "Jingle call data"));
    if (!s.calls) return;
    std::memset(s.calls, 0, sizeof(CallData) * callCount);
    // Set only after the memset, because the destructor walks this many slots and reads their
    // description pointers. semaphoreCount follows the same order.
    s.callCount = callCount;
    for (uint32_t i = 0; i < callCount; ++i)
        s.calls[i].nextFree = i + 1 < callCount ? &s.calls[i + 1] : nullptr;
    s.freeCalls = s.calls;
    if (!s.tree.init(allocator, callCount) || !s.handles.init(allocator, callCount)) return;
    s.semaphores = static_cast<SemaphoreEntry*>(
        s.allocate(sizeof(SemaphoreEntry) * semaphoreCount, "Jingle per-thread semaphore"));
    if (!s.semaphores) return;
    std::memset(s.semaphores, 0, sizeof(SemaphoreEntry) * semaphoreCount);
    s.semaphoreCount = semaphoreCount;
    for (uint32_t i = 0; i < semaphoreCount; ++i) {
        // Starts at zero, so a waiter blocks until wakeWaiter releases it.
        s.semaphores[i].semaphore = vn_semaphore_create(0);
        if (!s.semaphores[i].semaphore) return;
        s.semaphores[i].next = s.freeSemaphores;
        s.freeSemaphores = &s.semaphores[i];
    }
    for (int i = 0; i < 6; ++i) s.services[i] = stream->addService(kServiceNames[i], true);
    if (!s.callMutex.handle()) return;
    // Registered last, because requests may arrive as soon as the stream knows the handler and
    // they need the finished tables.
    s.registration = stream->registerIqRequestHandler(this, kJingleNs);
    s.ok = s.registration != nullptr;
}

JingleStack::~JingleStack() {
    // Must come before m_state is freed, so that the stream no longer has a handler whose state is
    // gone.
    if (m_state->registration) m_state->stream->unregisterIqRequestHandler(m_state->registration);
}

bool JingleStack::ok() const {
    return m_state->ok;
}

// Creates an outgoing call under a fresh GUID as session id and sends the offer. The caller's
// description is cloned, so it stays the caller's. The returned handle is what the other
// operations take.
uint32_t JingleStack::initiateCall(const char* remoteJid, const CallInformation* information,
                                   ClientCore::Jingle::CallChanges* owner,
                                   const SessionDescription* localDescription) {
    JingleStackState& s = *m_state;
    if (!s.ok || !remoteJid || !information) return 0;
    vn_guid guid;
    if (vn_guid_create(&guid) != 0) return 0;
    char callId[VN_GUID_STRING_SIZE];
    guid_to_string(callId, sizeof(callId), &guid, "autoGeneratedCallId", __FILE__, __LINE__);
    CallData* call =
        s.createCall(callId, information->localJid, strnlen(information->localJid, kJidSize),
                     remoteJid, std::strlen(remoteJid), true);
    if (!call) return 0;
    call->owner = owner;
    call->local = localDescription ? SessionDescription::clone(localDescription) : nullptr;
    // The call is still held while the offer goes out, so an answer that arrives early waits until
    // the state is set. If the send fails, the slot, the handle and the cloned description all go
    // back.
    if (!s.sendInitiate(call)) {
        s.destroyCall(call);
        return 0;
    }
    // Read before the release, because another thread could then end the call and clear the field.
    uint32_t handle = call->handle;
    s.releaseCall(call);
    return handle;
}

bool JingleStack::setSessionDescription(uint32_t callHandle,
                                        const SessionDescription* description) {
    JingleStackState& s = *m_state;
    if (!s.ok || !description) return false;
    CallData* call = s.acquireCall(callHandle);
    if (!call) return false;
    bool ok = true;
    if (call->local) {
        std::fputs("Todo: mid-call capabilities update in Jingle\n", stdout);
        std::fflush(stdout);
    } else {
        call->local = SessionDescription::clone(description);
        // For an incoming call the first local description is also the answer, so the accept is
        // sent here. An outgoing call already sent its description with the offer if it had one.
        if (!call->outgoing && call->state == CALL_INCOMING) {
            ok = s.sendAccept(call);
            if (ok) {
                // Runs on the thread that called setSessionDescription, with the call still held,
                // so the provider must not come back for this call from inside it.
                s.provider->callAccepted(call->owner);
                call->state = CALL_ACTIVE;
            }
        }
    }
    s.releaseCall(call);
    return ok;
}

bool JingleStack::getCallInformation(uint32_t callHandle, CallInformation* information,
                                     bool* outgoing) {
    JingleStackState& s = *m_state;
    if (!s.ok) return false;
    CallData* call = s.acquireCall(callHandle);
    if (!call) return false;
    // Copied while the call is held, so both JIDs belong to the same call. Either output may be
    // null if the caller does not need it.
    if (information) *information = call->information;
    if (outgoing) *outgoing = call->outgoing;
    s.releaseCall(call);
    return true;
}

// Tells the peer if it still needs to know, then frees the call. False means that the handle gave
// no call. The handle is invalid afterwards, even when the terminate could not be sent.
bool JingleStack::endCall(uint32_t callHandle, uint32_t reason) {
    JingleStackState& s = *m_state;
    if (!s.ok) return false;
    CallData* call = s.acquireCall(callHandle);
    if (!call) return false;
    // The caller's reason is sent only for an active call. An unanswered offer of ours is
    // cancelled and an unanswered incoming call declined, whatever reason was passed. A call the
    // peer has ended falls to the default branch, which sends nothing.
    switch (call->state) {
        case CALL_UNUSED:
            std::fputs("Shouldn't be calling endCall on an unused call object\n", stdout);
            std::fflush(stdout);
            break;
        case CALL_INITIATED:
            s.sendTerminate(call, REASON_CANCEL);
            break;
        case CALL_INCOMING:
            s.sendTerminate(call, REASON_DECLINE);
            break;
        case CALL_ACTIVE:
            s.sendTerminate(call, reason);
            break;
        default:
            break;
    }
    s.destroyCall(call);
    return true;
}

// Takes the call like any other user, so it can sleep until the current holder is done.
uint32_t JingleStack::callState(uint32_t callHandle) {
    CallData* call = m_state->ok ? m_state->acquireCall(callHandle) : nullptr;
    if (!call) return CALL_UNUSED;
    uint32_t state = call->state;
    m_state->releaseCall(call);
    return state;
}

uint64_t JingleStack::audioServices() const {
    const uint64_t* b = m_state->services;
    // The union of the service bits a peer must have in full. If the three were 1, 2 and 4, the
    // result would be 7.
    return b[SVC_JINGLE] | b[SVC_RTP] | b[SVC_AUDIO];
}
uint64_t JingleStack::videoServices() const {
    const uint64_t* b = m_state->services;
    return b[SVC_JINGLE] | b[SVC_RTP] | b[SVC_VIDEO];
}
bool JingleStack::peerSupportsAudio(uint64_t peer) const {
    uint64_t need = audioServices();
    // Every required bit must be present, but either transport will do. With a need of 7, a peer
    // offering 5 fails even if it has a transport.
    return (peer & need) == need && (peerSupportsIceUdp(peer) || peerSupportsRawUdp(peer));
}
bool JingleStack::peerSupportsVideo(uint64_t peer) const {
    uint64_t need = videoServices();
    return (peer & need) == need && (peerSupportsIceUdp(peer) || peerSupportsRawUdp(peer));
}
bool JingleStack::peerSupportsIceUdp(uint64_t peer) const {
    // A service whose bit is 0 counts as unsupported for all peers.
    return m_state->services[SVC_ICE_UDP] && (peer & m_state->services[SVC_ICE_UDP]);
}
bool JingleStack::peerSupportsRawUdp(uint64_t peer) const {
    return m_state->services[SVC_RAW_UDP] && (peer & m_state->services[SVC_RAW_UDP]);
}

void JingleStack::requestStarted() {
    JingleStackState& s = *m_state;
    // Each request starts from cleared codes so that one without an action or
    // a reason does not act on an earlier request's values.
    s.parseState = 0;
    s.depth = 0;
    s.action = ACTION_NONE;
    s.sid[0] = 0;
    s.reason = REASON_GENERAL_ERROR;
    // Null if memory runs out, so each use of the reader checks it; such a request is then handled
    // as one without a description.
    s.reader.reset(new (std::nothrow) SessionDescriptionReader);
    m_errorCode = STANZA_ERROR_NONE;
    m_errorDetail = 0;
    m_errorText.clear();
    const char *from = nullptr, *to = nullptr, *id = nullptr;
    size_t fromLength = 0, toLength = 0, idLength = 0;
    uint32_t type = 0;
    s.stream->getCurrentStanza(&from, &fromLength, &to, &toLength, &type, &id, &idLength);
    // Copied because handleRequest needs them at the end of the payload, for the peer check and
    // the answer. A missing value becomes an empty string.
    copyN(s.from, sizeof(s.from), from ? from : "", from ? fromLength : 0);
    copyN(s.to, sizeof(s.to), to ? to : "", to ? toLength : 0);
    copyN(s.id, sizeof(s.id), id ? id : "", id ? idLength : 0);
}

void JingleStack::startElement(const char* ns, int nsLength, const char* name, int nameLength,
                               const Xml::XmlAttribute* attributes, int attributeCount) {
    JingleStackState& s = *m_state;
    ++s.depth;
    // State 0 looks for the jingle element, 1 passes an accept or initiate to the description
    // reader, 2 is inside a terminate and 3 inside its reason. A terminate with
    // <reason><busy/></reason> goes 0, 2, 3, sets reason to 1 and returns to 2 at the closing tag.
    switch (s.parseState) {
        case 0:
            if (!equalN(name, nameLength, "jingle") || !equalN(ns, nsLength, kJingleNs)) break;
            for (int i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute& a = attributes[i];
                if (equalN(a.name, a.nameLength, "action")) {
                    for (uint32_t code = 0; code < sizeof(kActions) / sizeof(kActions[0]); ++code) {
                        if (equalN(a.value, a.valueLength, kActions[code])) s.action = code;
                    }
                } else if (equalN(a.name, a.nameLength, "sid")) {
                    // Cut to 127 bytes plus terminator, the same room a tree node has for its key,
                    // so lookup and insertion see the same string.
                    copyN(s.sid, sizeof(s.sid), a.value, size_t(a.valueLength));
                }
            }
            // Decided after the loop, since the attributes can come in any order. For other
            // actions the state stays 0 and their children are ignored.
            if (s.action == ACTION_SESSION_ACCEPT || s.action == ACTION_SESSION_INITIATE) {
                s.parseState = 1;
                if (s.reader)
                    s.reader->startElement(ns, nsLength, name, nameLength, attributes,
                                           attributeCount);
            } else if (s.action == ACTION_SESSION_TERMINATE) {
                s.parseState = 2;
            }
            break;
        case 1:
            if (s.reader)
                s.reader->startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
            break;
        case 2:
            if (equalN(name, nameLength, "reason")) s.parseState = 3;
            break;
        case 3:
            for (uint32_t code = 0; code < sizeof(kReasons) / sizeof(kReasons[0]); ++code) {
                // Names outside the table, such as a text element beside the condition, leave the
                // reason found so far unchanged.
                if (equalN(name, nameLength, kReasons[code])) s.reason = code;
            }
            break;
        default:
            break;
    }
}

void JingleStack::characters(const char* text, int length) {
    JingleStackState& s = *m_state;
    if (s.parseState == 1 && s.reader) s.reader->characters(text, length);
}

void JingleStack::endElement(const char* ns, int nsLength, const char* name, int nameLength) {
    JingleStackState& s = *m_state;
    if (s.parseState == 1 && s.reader) s.reader->endElement(ns, nsLength, name, nameLength);
    // Back to 2, so that later siblings of the reason element are not taken for conditions.
    if (s.parseState == 3 && equalN(name, nameLength, "reason")) s.parseState = 2;
    --s.depth;
}

void JingleStack::responseComplete() {
    JingleStackState& s = *m_state;
    if (m_errorCode != STANZA_ERROR_NONE) {
        std::fputs("Todo: Handle errors in Jingle stack\n", stdout);
        std::fflush(stdout);
        s.reader.reset();
        s.parseState = 0;
        return;
    }
    // The reader must live until this returns, because handleRequest finishes it and takes the
    // description out of it.
    s.handleRequest();
    s.reader.reset();
}

}  // namespace Jingle
}  // namespace Xmpp
