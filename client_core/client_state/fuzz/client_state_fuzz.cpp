// The account's own-state receivers (active endpoint, active call, call
// participations, message-board history), fed as on a client: the client
// state subscribes its four nodes on an established XMPP stream and the
// fuzzer plays the server, the account's other endpoints publishing there.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent, "$a"-"$j" for the
//   pubsub nodes it named in the order it first named them, "$G" for a fixed
//   GUID. VN_FUZZ_TRACE=1 shows what the client sent.
// The event handler reads back what it is told through the queries (as the
// user models do, with the client state's mutex released); at the end the
// client state publishes once more and ends its subscriptions.
#include <memory>
#include <string>

#include "client_core/client_state/client_state.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/checks.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

using namespace ClientCore::Xmpp;
using FuzzSupport::terminated;

const vn_guid kGuid = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Events : ClientStateEventHandler, ParticipationEnumerator {
    void activeEndpointChanged(const ActiveEndpoint& e) override {
        terminated(e.setBy.c_str());
        bool audio = false, video = false;
        state->getActiveEndpoint(&e.guid, &audio, &video);
    }
    void activeCallRemoved(const vn_guid& conference, const char* setBy) override {
        call(conference, setBy);
    }
    void activeCallAdded(const vn_guid& conference, const char* setBy) override {
        call(conference, setBy);
    }
    void activeCallUpdated(const vn_guid& conference, const char* setBy) override {
        call(conference, setBy);
    }
    void participationRemoved(const Participation& p) override { participation(p); }
    void participationAdded(const Participation& p) override { participation(p); }
    void participationChanged(const Participation& p) override { participation(p); }
    void huddletMessageBoardTimestamp(const vn_guid& huddlet, int64_t) override {
        state->getMessageBoardTimestamp(&huddlet);
    }
    void conferenceMessageBoardTimestamp(const vn_guid& conference, int64_t) override {
        state->getMessageBoardTimestamp(&conference);
    }
    void visit(const Participation& p) override { terminated(p.jid.c_str()); }

    void call(const vn_guid& conference, const char* setBy) {
        terminated(setBy);
        vn_guid out;
        std::string by;
        state->getActiveCall(&out, &by, &conference);
    }
    void participation(const Participation& p) {
        terminated(p.jid.c_str());
        state->enumerateParticipations(this, &p.conference);
    }
    ClientStateInterface* state = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kNodes);
    harness.setReference('G', kGuid);
    Xmpp::Common* stream = harness.stream();
    {
        Events events;
        std::unique_ptr<ClientStateInterface> state = createClientState(stream, &events);
        events.state = state.get();
        state->subscribe(true);
        harness.feed(data, size);
        // What was received is what the next publication starts from.
        state->publishActiveCall(&kGuid);
        state->publishActiveEndpoint(&kGuid, true, false);
        state->enumerateParticipations(&events, nullptr);
        harness.close();
        state->subscribe(false);
        state.reset();
    }
    harness.end();
    return 0;
}
