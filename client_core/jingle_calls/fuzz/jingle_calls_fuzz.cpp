// The client's point-to-point calls over the Jingle stack, fed as on a
// client: JingleCalls is the stack's call control provider on an
// established XMPP stream, the roster knows peer@example.com, and the input
// plays the peer and the server.
//   byte 0: bit 0 the client first calls peer@example.com/r (without ICE,
//           so that the invite goes out at once), bit 1 the user accepts
//           every incoming call, bit 2 the user hangs up each call as soon
//           as it ends, bit 3 the user signs out right after the input
//           instead of waiting for the calls' worker to settle;
//   then stanzas in chunks separated by NUL bytes, fed to the stream. "$0"-
//   "$9" in a chunk stand for the ids of the last ten IQs the client sent,
//   "$s" for the last session id it sent. VN_FUZZ_TRACE=1 shows what it sent.
// The calls' worker applies what the stack reports on its own thread; the
// harness waits (with a deadline) for it to settle after the input, hangs
// up every call it holds and checks that the table empties, that a call
// ends at most once and that nothing is reported after a hang-up. Signing
// out follows the owner's order (hang up, take the stack away, hang up what
// came meanwhile, delete the stack, then the module); no call may be handed
// out once the stack is taken away, and none is left for the module.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "client_core/jingle_calls/jingle_calls.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/jingle/jingle_stack.h"
#include "tools/fuzz_support/call_description.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

using namespace ClientCore::Jingle;

struct Media : CallMedia {
    SessionDescription* createLocalDescription() override {
        return FuzzSupport::localCallDescription();
    }
    void applyRemoteDescription(const SessionDescription* description) override {
        if (!description) std::abort();
    }
};

// The models: they hold the calls the module hands them.
struct User : CallMediaFactory, PeerPolicy, EventHandler, CallEventHandler {
    std::unique_ptr<CallMedia> createMedia(bool, bool, CallChanges*) override {
        return std::unique_ptr<CallMedia>(new Media());
    }
    bool isKnownPeer(const char* bareJid) override {
        return std::strcmp(bareJid, "peer@example.com") == 0;
    }
    void newCall(CallInterface* call) override {
        char jid[8];
        call->getRemoteJid(jid, sizeof jid);
        call->setEventHandler(this);
        {
            VnStdLock hold(mutex);
            held.insert(call);
        }
        if (acceptIncoming) call->accept();
    }
    void accepted(CallInterface* call) override { check(call); }
    void ended(CallInterface* call) override {
        check(call);
        {
            VnStdLock hold(mutex);
            if (!endedCalls.insert(call).second) std::abort();  // a call ends once
            if (!hangUpWhenEnded || !held.erase(call)) return;
            hangingUp.insert(call);
        }
        hangUp(call);
    }
    // A report is for a call the user holds or is hanging up.
    void check(CallInterface* call) {
        VnStdLock hold(mutex);
        if (!held.count(call) && !hangingUp.count(call)) std::abort();
    }
    void hangUp(CallInterface* call) {
        call->hangUp();
        VnStdLock hold(mutex);
        hangingUp.erase(call);
        endedCalls.erase(call);  // the address may be reused
    }
    void hangUpAll() {
        std::set<CallInterface*> calls;
        {
            VnStdLock hold(mutex);
            calls.swap(held);
            hangingUp.insert(calls.begin(), calls.end());
        }
        for (CallInterface* call : calls) hangUp(call);
    }
    VnStdMutex mutex;
    std::set<CallInterface*> held VN_GUARDED_BY(mutex);
    std::set<CallInterface*> hangingUp VN_GUARDED_BY(mutex);
    std::set<CallInterface*> endedCalls VN_GUARDED_BY(mutex);
    bool acceptIncoming = false;
    bool hangUpWhenEnded = false;
};

// Waits until done() holds, at most a second.
template <typename Done>
bool settle(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    User user;
    user.acceptIncoming = (flags & 2) != 0;
    user.hangUpWhenEnded = (flags & 4) != 0;
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kSessionId);
    Xmpp::Common* stream = harness.stream();
    {
        std::unique_ptr<JingleCalls> calls = JingleCalls::create(&user, &user, &user);
        std::unique_ptr<Xmpp::Jingle::JingleStack> stack(
            new Xmpp::Jingle::JingleStack(stream, calls.get(), 4, 4, nullptr, nullptr));
        calls->setStack(stack.get());
        if (flags & 1) {
            CallInterface* call =
                calls->makeCall("alice@example.com/desk", "peer@example.com/r", true, false);
            if (call) {
                call->setEventHandler(&user);
                VnStdLock hold(user.mutex);
                user.held.insert(call);
            }
        }
        harness.feed(data + 1, size - 1);
        if (flags & 8) {
            // Signing out at once, while the worker may still be applying.
            user.hangUpAll();
        } else if (!settle([&] {
                       // Calls may still reach the user from the worker: hang
                       // up each as it comes until the table is empty.
                       user.hangUpAll();
                       return calls->callCount() == 0;
                   })) {
            std::abort();
        }
        calls->setStack(nullptr);
        user.hangUpAll();  // handed out before the stack was taken away
        if (calls->callCount() != 0) std::abort();
        harness.close();
        stack.reset();
        {
            // The stack's last reports reach the worker: nothing new comes
            // of them.
            VnStdLock hold(user.mutex);
            if (!user.held.empty()) std::abort();
        }
        calls.reset();
        VnStdLock hold(user.mutex);
        if (!user.held.empty()) std::abort();
    }
    harness.end();
    return 0;
}
