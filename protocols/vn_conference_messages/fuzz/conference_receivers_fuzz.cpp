// The conference participant-list and wall receivers, fed as on a client:
// both are subscribed on an established XMPP stream and the input is what
// the stream receives, in chunks separated by NUL bytes. In a chunk "$p" and
// "$w" stand for the participant-list and wall node names of the conference,
// "$0"-"$9" for the ids of the last IQs the client sent (the subscriptions
// and item fetches). VN_FUZZ_TRACE=1 shows what the client sent.
#include <cstdlib>
#include <cstring>

#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

const vn_guid kConference = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Participants : VnManagementClientMessages::ConferenceParticipantListReceiver {
    explicit Participants(Xmpp::CommonInterface& xmpp)
        : ConferenceParticipantListReceiver(kConference, xmpp, "pubsub.example.com", false) {}
    void entryReceived(const VnManagementClientMessages::ConferenceParticipantListEntry&) override {
    }
    void entryRetracted(const vn_guid&) override {}
    void itemRequestComplete() override {}
};

struct Wall : VnManagementClientMessages::ConferenceWallReceiver {
    explicit Wall(Xmpp::CommonInterface& xmpp)
        : ConferenceWallReceiver(kConference, xmpp, "pubsub.example.com", false) {}
    void messageStarted(const vn_guid&, const char* itemId, int64_t) override {
        if (itemId) (void)std::strlen(itemId);
        // A message cut by a disconnect is never completed; the next starts anew.
        open = true;
    }
    void messageText(const char* text, int length) override {
        if (!open || length < 0) std::abort();
        volatile char sink = 0;
        for (int i = 0; i < length; ++i) sink = sink + text[i];
    }
    void messageComplete() override {
        if (!open) std::abort();
        open = false;
    }
    bool open = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    char participantNode[256], wallNode[256];
    VnManagementClientMessages::conferenceNodeName(participantNode, sizeof participantNode,
                                                   kConference, "participantList");
    VnManagementClientMessages::conferenceNodeName(wallNode, sizeof wallNode, kConference,
                                                   "messageBoard");
    FuzzSupport::StreamHarness harness;
    harness.setReference('p', participantNode);
    harness.setReference('w', wallNode);
    Xmpp::Common* stream = harness.stream();
    {
        Participants participants(*stream);
        Wall wall(*stream);
        harness.feed(data, size);
        harness.close();
        participants.setSubscription(true);
        wall.setSubscription(true);
    }
    harness.end();
    return 0;
}
