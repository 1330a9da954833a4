// A huddlet's wall and the huddlet session's requests, fed as on a client:
// on an established XMPP stream the wall follows its board's node on
// pubsub.example.com and has asked bridge.example.com for older messages
// (getMessages), a branding URI lookup waits for its answer, and the
// huddlet "messages" handler and the management-client handler (second
// phases) are registered; the fuzzer plays the server and the bridge.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent, "$a"-"$j" for the
//   pubsub nodes it named in the order it first named them, "$G" for a
//   fixed GUID (a fetch or lookup session the answers may name).
//   VN_FUZZ_TRACE=1 shows what the client sent.
// The handlers check that the one fetch completes at most once and that
// the branding lookup reports exactly once (the stream's end times out a
// first phase still waiting); a wall whose fetch never ends leaks.
#include <cstdlib>
#include <string>

#include "client_core/huddlets_session/branding_uri_lookup.h"
#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/vn_control/message_handlers.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/checks.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

using namespace ClientCore::VnControl;
using FuzzSupport::terminated;

constexpr char kPubsub[] = "pubsub.example.com";
constexpr char kBridge[] = "bridge.example.com";
const vn_guid kGuid = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Board : HuddletWallEventHandler {
    void messageReceived(const VnHuddletMessages::HuddletMessage& m,
                         const std::string& text) override {
        terminated(m.from);
        terminated(m.displayName);
        terminated(text.c_str());
    }
    void oldMessageRequestComplete() override {
        if (completed) std::abort();  // one completion per request
        completed = true;
    }
    bool completed = false;
};

// Reports arrive at most once; the stream's end times a waiting lookup out.
struct Branding : BrandingUriRequestResponseHandler {
    void brandingUriReceived(const char* location) override {
        if (!location || reports++) std::abort();
        terminated(location);
    }
    void brandingUriFailed() override {
        if (reports++) std::abort();
    }
    int reports = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    // Outlive the stream: its end times out what is still waiting.
    Board board;
    Branding branding;
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kNodes);
    harness.setReference('G', kGuid);
    Xmpp::Common* stream = harness.stream();
    HuddletMessageHandlerRegistration* messages = registerHuddletMessageHandler(stream);
    MessageHandlers* management = registerMessageHandlers(stream);
    HuddletWallInterface* wall =
        createHuddletWall(&board, kGuid, stream, kBridge, kPubsub, false, false);
    wall->requestOlderMessages(nullptr, 20);
    const bool looking = startBrandingUriLookup(kGuid, &branding, stream, kBridge) != nullptr;

    harness.feed(data, size);
    harness.close();
    wall->destroy();
    unregisterMessageHandlers(management);
    unregisterHuddletMessageHandler(messages);
    harness.end();
    if (looking && branding.reports != 1) std::abort();
    return 0;
}
