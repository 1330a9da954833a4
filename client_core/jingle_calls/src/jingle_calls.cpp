#include "client_core/jingle_calls/jingle_calls.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Jingle {

namespace {

using Xmpp::Jingle::CallInformation;
using Xmpp::Jingle::JingleStack;

struct DescriptionDeleter {
    void operator()(SessionDescription* d) const { SessionDescription::destroy(d); }
};
using Description = std::unique_ptr<SessionDescription, DescriptionDeleter>;

void copyCut(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}

class Calls;
class Call;

// What the stack and the media reported for one call, until the worker
// takes it ("callChangeMutex", the manager's change mutex).
class Changes : public CallChanges {
public:
    explicit Changes(Calls* calls) : m_calls(calls) {}
    void candidateGatheringComplete(bool video) override;

    // Guarded by the manager's change mutex.
    bool newCall = false;
    uint32_t handle = 0;
    bool accepted = false;
    Description remote;
    bool informationChanged = false;
    bool ended = false;
    uint32_t reason = 0;
    bool audioGathered = false;
    bool videoGathered = false;
    Call* call = nullptr;  // null until made, and after hangUp

private:
    Calls* const m_calls;
};

class Call : public CallInterface {
public:
    Call(Calls* calls, Changes* changes, bool incoming) : m_calls(calls), m_changes(changes) {
        m_initiatedLocally = !incoming;
    }
    void setEventHandler(CallEventHandler* handler) override;
    void accept() override;
    void hangUp() override;
    size_t getRemoteJid(char* buffer, size_t size) override;
    uint64_t getVideoHandle() override { return m_media ? m_media->videoHandle() : 0; }

    void dump(TextWriter* writer, const std::string& key);

    // Worker or caller thread, one at a time per call (the call's mutex).
    VnStdMutex m_mutex;
    CallEventHandler* m_handler = nullptr;
    std::unique_ptr<CallMedia> m_media;
    bool m_audioGathered = false;
    bool m_videoGathered = false;
    bool m_waitingToInvite = false;
    bool m_waitingToAccept = false;
    bool m_endReported = false;  // its end is reported once, however often the stack tells it
    // Told before the caller had set a handler: handed to the handler it sets.
    bool m_acceptedUntold = false;
    bool m_endUntold = false;
    bool m_ice = false;
    bool m_video = false;
    uint32_t m_handle = 0;
    CallInformation m_information{};
    bool m_initiatedLocally = false;
    Description m_local;
    Description m_remote;
    std::string m_key;  // its table key (the remote JID)

    Calls* const m_calls;
    Changes* const m_changes;  // the manager's; outlives the call

    // The local description, made on first need (call mutex held).
    const SessionDescription* localDescription() {
        if (!m_local && m_media) m_local.reset(m_media->createLocalDescription());
        return m_local.get();
    }
};

class Calls : public JingleCalls {
public:
    Calls(EventHandler* handler, CallMediaFactory* media, PeerPolicy* peers)
        : m_handler(handler), m_media(media), m_peers(peers) {
        m_worker = std::thread([this] { run(); });
    }
    ~Calls() override {
        {
            VnNamedMutexLock hold(m_changeMutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
        // Calls still in the table belong to their holders (hangUp deletes
        // them); the worker hands no call out without a holder.
    }

    // Taking the stack away stops every later use of it: the worker and the
    // calls see it gone, the uses under way end first, and so does the
    // worker's current pass (a new call it is announcing finds the stack
    // gone when its holder accepts).
    void setStack(JingleStack* stack) override {
        {
            VnStdUniqueLock hold(m_stackMutex);
            m_stack = stack;
            if (stack) return;
            m_stackIdle.wait(hold.native(),
                             [this]() VN_REQUIRES(m_stackMutex) { return m_stackUsers == 0; });
        }
        // A handler signing out on the worker is that pass itself.
        if (std::this_thread::get_id() == m_worker.get_id()) return;
        VnNamedMutexLock hold(m_changeMutex);
        m_idle.wait(m_changeMutex,
                    [this]() VN_REQUIRES(m_changeMutex) { return m_applying == nullptr; });
    }

    // One use of the stack: it stays until the use ends; null once taken
    // away. Several may be under way at once (also nested on one thread).
    class StackUse {
    public:
        explicit StackUse(Calls* calls) : m_calls(calls) {
            VnStdLock hold(calls->m_stackMutex);
            m_stack = calls->m_stack;
            if (m_stack) ++calls->m_stackUsers;
        }
        ~StackUse() {
            if (!m_stack) return;
            {
                VnStdLock hold(m_calls->m_stackMutex);
                --m_calls->m_stackUsers;
            }
            m_calls->m_stackIdle.notify_all();
        }
        StackUse(const StackUse&) = delete;
        StackUse& operator=(const StackUse&) = delete;
        JingleStack* get() const { return m_stack; }

    private:
        Calls* const m_calls;
        JingleStack* m_stack;
    };

    CallInterface* makeCall(const char* localJid, const char* remoteJid, bool video,
                            bool ice) override {
        StackUse stack(this);
        if (!stack.get() || !remoteJid || !m_media) return nullptr;
        Changes* changes = newChanges();
        auto* call = new Call(this, changes, false);
        call->m_ice = ice;
        call->m_video = video;
        call->m_videoGathered = !video;
        call->m_waitingToInvite = ice;
        vn_stdout_printf("Jingle call: ICE enabled: %u\n", ice ? 1u : 0u);
        copyCut(call->m_information.localJid, sizeof call->m_information.localJid, localJid);
        copyCut(call->m_information.remoteJid, sizeof call->m_information.remoteJid, remoteJid);
        {
            VnNamedMutexLock hold(m_changeMutex);
            changes->call = call;
        }
        enter(call);
        bool ok;
        {
            // The media may report its gathering at once: the worker waits
            // for the call until it is complete.
            VnStdLock hold(call->m_mutex);
            call->m_media = m_media->createMedia(video, ice, changes);
            ok = call->m_media && (ice || invite(call, stack.get()));
        }
        if (ok) return call;
        // Never reached the peer: gone again.
        leave(call);
        forget(changes);
        delete call;
        return nullptr;
    }

    void dumpCalls(TextWriter* writer) override {
        VnNamedMutexLock hold(m_controlMutex);
        for (auto& entry : m_table) entry.second->dump(writer, entry.first);
    }

    size_t callCount() override {
        VnNamedMutexLock hold(m_controlMutex);
        return m_table.size();
    }

    // --- the stack's entries (its receive thread) ---------------------------
    bool isPeerAllowed(const char* remoteJid, size_t length) override {
        if (!m_peers || !remoteJid) return false;
        std::string bare(remoteJid, length);
        size_t slash = bare.find('/');
        if (slash != std::string::npos) bare.resize(slash);
        return m_peers->isKnownPeer(bare.c_str());
    }
    bool incomingCall(uint32_t callHandle, CallChanges** owner) override {
        Changes* changes = newChanges();
        vn_stdout_printf("%s on %p\n", "incomingCall", static_cast<void*>(changes));
        record(changes, [&] {
            changes->newCall = true;
            changes->handle = callHandle;
        });
        *owner = changes;
        return true;
    }
    void callAccepted(CallChanges* owner) override {
        vn_stdout_printf("%s on %p\n", "callAccepted", static_cast<void*>(owner));
        Changes* changes = static_cast<Changes*>(owner);
        record(changes, [&] { changes->accepted = true; });
    }
    void newSessionDescription(CallChanges* owner, SessionDescription* description) override {
        vn_stdout_printf("%s on %p\n", "newSessionDescription", static_cast<void*>(owner));
        Changes* changes = static_cast<Changes*>(owner);
        record(changes, [&] { changes->remote.reset(description); });
    }
    void callInformationChanged(CallChanges* owner) override {
        vn_stdout_printf("%s on %p\n", "callInformationChanged", static_cast<void*>(owner));
        Changes* changes = static_cast<Changes*>(owner);
        record(changes, [&] { changes->informationChanged = true; });
    }
    void callEnded(CallChanges* owner, uint32_t reason) override {
        vn_stdout_printf("%s on %p\n", "callEnded", static_cast<void*>(owner));
        Changes* changes = static_cast<Changes*>(owner);
        record(changes, [&] {
            changes->ended = true;
            changes->reason = reason;
        });
    }

    template <typename Work>
    void record(Changes* changes, Work work) {
        {
            VnNamedMutexLock hold(m_changeMutex);
            work();
            m_pending.insert(changes);
        }
        m_wake.notify_all();
    }

    // stack: held by the caller's StackUse.
    bool invite(Call* call, JingleStack* stack) {
        const SessionDescription* local = call->localDescription();
        if (!local || !stack) return false;
        call->m_handle = stack->initiateCall(call->m_information.remoteJid, &call->m_information,
                                             call->m_changes, local);
        return call->m_handle != 0;
    }

    void enter(Call* call) {
        VnNamedMutexLock hold(m_controlMutex);
        call->m_key = call->m_information.remoteJid;
        // One call per remote JID: a second one under the same key would
        // hide the first from the dump; keep the key unique.
        while (m_table.count(call->m_key)) call->m_key += "+";
        m_table[call->m_key] = call;
    }
    void leave(Call* call) {
        VnNamedMutexLock hold(m_controlMutex);
        auto it = m_table.find(call->m_key);
        if (it != m_table.end() && it->second == call) m_table.erase(it);
    }
    // The call of changes goes: the worker lets go of it first, unless the
    // worker itself is the caller (a handler hanging up).
    void forget(Changes* changes) {
        VnNamedMutexLock hold(m_changeMutex);
        changes->call = nullptr;
        m_pending.erase(changes);
        if (std::this_thread::get_id() == m_worker.get_id()) return;
        m_idle.wait(m_changeMutex,
                    [&]() VN_REQUIRES(m_changeMutex) { return m_applying != changes; });
    }

    bool stillHeld(Changes* changes) {
        VnNamedMutexLock hold(m_changeMutex);
        return changes->call != nullptr;
    }

private:
    Changes* newChanges() {
        VnNamedMutexLock hold(m_changeMutex);
        // Kept for the manager's life: the stack may report on a change
        // object after its call was hung up.
        m_changes.push_back(std::make_unique<Changes>(this));
        return m_changes.back().get();
    }

    struct Taken {
        bool newCall = false;
        uint32_t handle = 0;
        bool accepted = false;
        Description remote;
        bool informationChanged = false;
        bool ended = false;
        uint32_t reason = 0;
        bool audioGathered = false;
        bool videoGathered = false;
        Call* call = nullptr;
    };

    void run() {
        for (;;) {
            Taken t;
            Changes* changes = takeNext(&t);
            if (!changes) return;
            apply(changes, t);
            VnNamedMutexLock hold(m_changeMutex);
            m_applying = nullptr;
            m_idle.notify_all();
        }
    }

    // Worker: waits for a pending change object, takes what it recorded
    // into t and marks it as being applied; null once the manager stops.
    Changes* takeNext(Taken* t) {
        VnNamedMutexLock hold(m_changeMutex);
        for (;;) {
            m_wake.wait(m_changeMutex, [this]() VN_REQUIRES(m_changeMutex) {
                return m_stop || !m_pending.empty();
            });
            if (m_stop) return nullptr;
            Changes* changes = *m_pending.begin();
            m_pending.erase(m_pending.begin());
            if (changes->newCall && !changes->call) {
                vn_stdout_printf("Got a new call\n");
                if (!changes->remote || !changes->informationChanged) {
                    // Its state stays recorded; the next report sets it up.
                    vn_stdout_printf("Still waiting for call info & session description!\n");
                    continue;
                }
            }
            t->newCall = changes->newCall;
            t->handle = changes->handle;
            t->accepted = changes->accepted;
            t->remote = std::move(changes->remote);
            t->informationChanged = changes->informationChanged;
            t->ended = changes->ended;
            t->reason = changes->reason;
            t->audioGathered = changes->audioGathered;
            t->videoGathered = changes->videoGathered;
            changes->newCall = changes->accepted = changes->informationChanged = false;
            changes->ended = changes->audioGathered = changes->videoGathered = false;
            if (t->newCall) {
                changes->call = new Call(this, changes, true);
            }
            t->call = changes->call;
            m_applying = changes;
            return changes;
        }
    }

    void apply(Changes* changes, Taken& t) {
        Call* call = t.call;
        if (!call) return;  // hung up: nothing left to tell
        bool announce = false;
        CallEventHandler* handler = nullptr;
        bool accepted = false, ended = false;
        {
            StackUse use(this);
            JingleStack* stack = use.get();
            if (t.newCall && (!stack || !m_handler)) {
                // Signed out, or nobody to take it: the call is never handed
                // out, and ends here.
                vn_stdout_printf("Jingle call dropped: %s\n", stack ? "no handler" : "no stack");
                if (stack) stack->endCall(t.handle, Xmpp::Jingle::REASON_SUCCESS);
                forget(changes);
                delete call;
                return;
            }
            VnStdLock hold(call->m_mutex);
            if (t.newCall) {
                call->m_handle = t.handle;
                bool video = false;
                struct HasVideo : MediaDescriptionVisitor {
                    bool video = false;
                    void visit(const MediaDescription* m) override {
                        if (m->mediaType == MEDIA_TYPE_VIDEO) video = true;
                    }
                } hasVideo;
                SessionDescription::visitMedia(t.remote.get(), &hasVideo);
                video = hasVideo.video;
                call->m_ice = SessionDescription::isIceEnabled(t.remote.get());
                call->m_video = video;
                call->m_videoGathered = !video;
                if (m_media) call->m_media = m_media->createMedia(video, call->m_ice, changes);
                stack->getCallInformation(call->m_handle, &call->m_information, nullptr);
                t.informationChanged = false;
                announce = true;
            }
            if (t.informationChanged && call->m_handle && stack) {
                stack->getCallInformation(call->m_handle, &call->m_information, nullptr);
                vn_stdout_printf("%s got from %s to %s\n",
                                 "ClientCore::Jingle::Call::refreshCallInformation",
                                 call->m_information.localJid, call->m_information.remoteJid);
            }
            if (t.remote) {
                call->m_remote = std::move(t.remote);
                if (call->m_media) call->m_media->applyRemoteDescription(call->m_remote.get());
            }
            if (t.accepted) {
                vn_stdout_printf("%s\n", "ClientCore::Jingle::Call::callAccepted");
                if (call->m_media) call->m_media->startSending();
                accepted = true;
            }
            if (t.ended && !call->m_endReported) {
                call->m_endReported = true;
                ended = true;
                if (stack) stack->endCall(call->m_handle, Xmpp::Jingle::REASON_SUCCESS);
            }
            if (t.audioGathered || t.videoGathered) {
                if (t.audioGathered) call->m_audioGathered = true;
                if (t.videoGathered) call->m_videoGathered = true;
                vn_stdout_printf(
                    "Candidates gathered: audio %u video %u; waiting to invite %u; to accept "
                    "%u\n",
                    call->m_audioGathered ? 1u : 0u, call->m_videoGathered ? 1u : 0u,
                    call->m_waitingToInvite ? 1u : 0u, call->m_waitingToAccept ? 1u : 0u);
                if (call->m_audioGathered && call->m_videoGathered) {
                    if (call->m_waitingToInvite) {
                        call->m_waitingToInvite = false;
                        invite(call, stack);
                    } else if (call->m_waitingToAccept) {
                        call->m_waitingToAccept = false;
                        const SessionDescription* local = call->localDescription();
                        if (local && stack) stack->setSessionDescription(call->m_handle, local);
                    }
                }
            }
            handler = call->m_handler;
            if (!handler) {
                call->m_acceptedUntold = call->m_acceptedUntold || accepted;
                call->m_endUntold = call->m_endUntold || ended;
            }
        }
        if (announce) {
            enter(call);
            m_handler->newCall(call);
        }
        // The handlers run without the call's lock: they may hang up.
        if (accepted && handler) handler->accepted(call);
        if (ended && handler && stillHeld(changes)) handler->ended(call);
    }

    friend class Changes;
    EventHandler* const m_handler;
    CallMediaFactory* const m_media;
    PeerPolicy* const m_peers;
    VnStdMutex m_stackMutex;  // the stack and its users; nothing is locked under it
    std::condition_variable m_stackIdle;
    JingleStack* m_stack VN_GUARDED_BY(m_stackMutex) = nullptr;
    size_t m_stackUsers VN_GUARDED_BY(m_stackMutex) = 0;  // StackUses under way

    VnNamedMutex m_controlMutex{"callControlMutex"};  // the table
    std::map<std::string, Call*> m_table VN_GUARDED_BY(m_controlMutex);

    // Never held with the table's. The worker and the callers wait on it
    // through condition variables that take any lockable, so that it stays
    // a named (debug-tracked) mutex; the waits run inside a scoped hold.
    VnNamedMutex m_changeMutex{"callChangeMutex"};
    std::condition_variable_any m_wake;
    std::condition_variable_any m_idle;
    // The change object the worker applies.
    Changes* m_applying VN_GUARDED_BY(m_changeMutex) = nullptr;
    std::set<Changes*> m_pending VN_GUARDED_BY(m_changeMutex);
    std::vector<std::unique_ptr<Changes>> m_changes VN_GUARDED_BY(m_changeMutex);
    bool m_stop VN_GUARDED_BY(m_changeMutex) = false;
    std::thread m_worker;
};

void Changes::candidateGatheringComplete(bool video) {
    m_calls->record(this, [&] {
        if (video) {
            videoGathered = true;
        } else {
            audioGathered = true;
        }
    });
}

void Call::setEventHandler(CallEventHandler* handler) {
    bool accepted = false, ended = false;
    {
        VnStdLock hold(m_mutex);
        m_handler = handler;
        if (handler) {
            accepted = m_acceptedUntold;
            ended = m_endUntold;
            m_acceptedUntold = m_endUntold = false;
        }
    }
    // What happened before there was a handler: an outgoing call can be
    // accepted or ended before its maker sets one. The end says all (and
    // the handler may hang up on it, deleting this call).
    if (ended) {
        handler->ended(this);
    } else if (accepted) {
        handler->accepted(this);
    }
}

void Call::accept() {
    VnStdLock hold(m_mutex);
    bool ready = !m_ice || (m_audioGathered && m_videoGathered);
    if (!ready) {
        m_waitingToAccept = true;
        return;
    }
    const SessionDescription* local = localDescription();
    Calls::StackUse stack(m_calls);
    if (local && stack.get()) stack.get()->setSessionDescription(m_handle, local);
}

void Call::hangUp() {
    {
        VnStdLock hold(m_mutex);
        Calls::StackUse stack(m_calls);
        if (m_handle && stack.get()) stack.get()->endCall(m_handle, Xmpp::Jingle::REASON_SUCCESS);
    }
    m_calls->leave(this);
    m_calls->forget(m_changes);
    delete this;
}

size_t Call::getRemoteJid(char* buffer, size_t size) {
    VnStdLock hold(m_mutex);
    copyCut(buffer, size, m_information.remoteJid);
    return strlen(m_information.remoteJid);
}

void Call::dump(TextWriter* writer, const std::string& key) {
    VnStdLock hold(m_mutex);
    writer->printf("==== Jingle session %p ====\n", static_cast<void*>(this));
    writer->printf("Session ID: %s\n", key.c_str());
    writer->printf("Local JID: %s\n", m_information.localJid);
    writer->printf("Remote JID: %s\n", m_information.remoteJid);
    writer->printf("Initiated: %s\n", m_initiatedLocally ? "locally" : "remotely");
    if (!m_local) {
        if (!m_audioGathered) writer->printf("Waiting for audio candidates\n");
        if (!m_videoGathered) writer->printf("Waiting for video candidates\n");
    }
}

}  // namespace

std::unique_ptr<JingleCalls> JingleCalls::create(EventHandler* handler, CallMediaFactory* media,
                                                 PeerPolicy* peers) {
    return std::unique_ptr<JingleCalls>(new Calls(handler, media, peers));
}

}  // namespace Jingle
}  // namespace ClientCore
