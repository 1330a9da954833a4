// The Jingle stack's IQ handling, reached as on a client: the stack is
// registered on an established XMPP stream and the input plays the peer.
//   byte 0: bit 0 the client first calls peer@example.com/r (so that
//           answers to its session-initiate are read), bit 1 the provider
//           refuses incoming calls, bit 2 the client ends its call at the end;
//   then stanzas in chunks separated by NUL bytes, fed to the stream. "$0"-
//   "$9" in a chunk stand for the ids of the last ten IQs the client sent,
//   "$s" for the last session id it sent. VN_FUZZ_TRACE=1 shows what it sent.
// The provider takes every description it is given and checks that a call
// it was told about ends at most once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "protocols/jingle/jingle_stack.h"
#include "tools/fuzz_support/call_description.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

// Stands for the client's per-call objects: only their addresses are used.
ClientCore::Jingle::CallChanges* ownerFor(uint32_t handle) {
    return reinterpret_cast<ClientCore::Jingle::CallChanges*>(uintptr_t(0x1000) + handle * 16);
}

struct Provider : Xmpp::Jingle::CallControlProvider {
    bool incomingCall(uint32_t handle, ClientCore::Jingle::CallChanges** owner) override {
        if (refuse) return false;
        *owner = ownerFor(handle);
        ended[*owner] = 0;
        return true;
    }
    void callAccepted(ClientCore::Jingle::CallChanges*) override {}
    void newSessionDescription(ClientCore::Jingle::CallChanges*,
                               SessionDescription* description) override {
        SessionDescription::destroy(description);
    }
    void callInformationChanged(ClientCore::Jingle::CallChanges*) override {}
    void callEnded(ClientCore::Jingle::CallChanges* owner, uint32_t) override {
        if (++ended[owner] > 1) std::abort();  // a call ends once
    }
    bool isPeerAllowed(const char*, size_t) override { return true; }
    bool refuse = false;
    std::map<ClientCore::Jingle::CallChanges*, int> ended;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static SessionDescription* description = FuzzSupport::localCallDescription();
    const uint8_t flags = data[0];
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kSessionId);
    Xmpp::Common* stream = harness.stream();
    Provider provider;
    provider.refuse = (flags & 2) != 0;
    {
        Xmpp::Jingle::JingleStack stack(stream, &provider, 4, 4, nullptr, nullptr);
        uint32_t outgoing = 0;
        if (stack.ok() && (flags & 1) && description) {
            Xmpp::Jingle::CallInformation info{};
            std::strcpy(info.localJid, "alice@example.com/desk");
            std::strcpy(info.remoteJid, "peer@example.com/r");
            provider.ended[ownerFor(99)] = 0;
            outgoing = stack.initiateCall("peer@example.com/r", &info, ownerFor(99), description);
        }
        harness.feed(data + 1, size - 1);
        if (outgoing && (flags & 4)) stack.endCall(outgoing, Xmpp::Jingle::REASON_SUCCESS);
        harness.close();
    }
    harness.end();
    return 0;
}
