// The session layer's receivers of the service's pubsub items and its
// management request handler, fed as on a client: on an established XMPP
// stream the fuzzer plays the server. Subscribed are the participant list of
// a conference (with its three extras nodes), the conference's information
// node (configured), a huddlet's member list and a conference wall; the
// management-client handler is registered with a URI, a branding and a
// directory lookup waiting for session $G from bridge.example.com.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent, "$a"-"$j" for the
//   pubsub nodes it named in the order it first named them (participant
//   list, information, member list, wall, then the extras), "$G" for the
//   conference GUID. VN_FUZZ_TRACE=1 shows what the client sent.
// The handlers check that every text they are handed is terminated within
// its field and read every entry they are given.
#include <cstdlib>
#include <cstring>

#include "client_core/vn_control/conference_info_receiver.h"
#include "client_core/vn_control/conference_wall.h"
#include "client_core/vn_control/huddlet_member_list.h"
#include "client_core/vn_control/message_handlers.h"
#include "client_core/vn_control/participant_list_receiver.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/checks.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

namespace Mc = VnManagementClientMessages;
using namespace ClientCore::VnControl;
using FuzzSupport::terminated;

constexpr char kPubsub[] = "pubsub.example.com";
constexpr char kBridge[] = "bridge.example.com";
const vn_guid kConference = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

// Reads a text through a getter into a small buffer and a large one: the
// answer must never exceed the room given.
template <typename Get>
void readText(Get get) {
    char small[4], large[512];
    std::memset(small, 'x', sizeof small);
    std::memset(large, 'x', sizeof large);
    get(small, sizeof small);
    get(large, sizeof large);
    terminated(small);
    terminated(large);
}

struct Participants : ParticipantListEventHandler {
    void entryAdded(const ParticipantListEntryInterface* e) override { read(e); }
    void entryRemoved(const ParticipantListEntryInterface* e) override { read(e); }
    void entryChanged(const ParticipantListEntryInterface* e) override { read(e); }
    static void read(const ParticipantListEntryInterface* e) {
        if (!e) std::abort();
        size_t named = 0;
        readText([&](char* b, size_t n) {
            named = e->getName(b, n);
            if (named >= n) std::abort();
        });
        readText([&](char* b, size_t n) { e->getUri(b, n); });
        readText([&](char* b, size_t n) { e->getJid(b, n); });
        vn_guid g;
        e->getGuid(&g);
        volatile int flags = e->isGuest() + e->isActiveSpeaker() + e->isActivePresenter() +
                             e->isFocused() + e->isAudioMuted() + e->isRxAudioRemoteMuted() +
                             e->isRxVideoRemoteMuted() + e->isAudioBad() + e->getState() +
                             int(e->getEncryption());
        (void)flags;
    }
};

struct Info : ConferenceInfoEventHandler {
    void conferenceInfoReceived(const Mc::ConferenceInfo& i) override {
        terminated(i.name);
        terminated(i.ownerName);
        terminated(i.ownerJid);
        terminated(i.uri);
        terminated(i.numericId);
        terminated(i.dialIn);
        terminated(i.webbridgeUrl);
        terminated(i.hyperlink);
        terminated(i.passcode);
    }
};

struct Members : HuddletMemberListEventHandler {
    void entryAdded(const HuddletMemberListEntryInterface* e) override { read(e); }
    void entryRemoved(const HuddletMemberListEntryInterface* e) override { read(e); }
    void entryChanged(const HuddletMemberListEntryInterface* e) override { read(e); }
    static void read(const HuddletMemberListEntryInterface* e) {
        if (!e) std::abort();
        readText([&](char* b, size_t n) {
            if (e->getName(b, n) >= n) std::abort();
        });
        readText([&](char* b, size_t n) { e->getJid(b, n); });
        volatile bool flags = e->isMember() || e->isAdministrator();
        (void)flags;
    }
};

struct Wall : ConferenceWallEventHandler {
    void messageReceived(const vn_guid&, const char* itemId, int64_t, const char* text) override {
        if (!itemId) std::abort();
        terminated(itemId);
        terminated(text);
    }
};

struct Lookup : PendingLookup {
    void uriLookupResult(const Mc::ConferenceUriLookupResultRequest& r) override {
        terminated(r.name);
    }
    void brandingLookupResult(const Mc::BrandingResourceLocationLookupResult& r) override {
        terminated(r.location);
    }
    void directoryHeader(const Mc::DirectoryResultsHeader&) override {
        if (open) std::abort();  // a second header inside one batch
        open = true;
    }
    void directoryRecord(const Mc::DirectoryServiceRecord& r) override {
        if (!open) std::abort();  // a record before its header
        terminated(r.name);
        terminated(r.jid);
        terminated(r.display);
        terminated(r.email);
    }
    void directoryResultsEnded(bool) override { open = false; }
    bool open = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kNodes);
    harness.setReference('G', kConference);
    Xmpp::Common* stream = harness.stream();
    {
        Participants participants;
        Info info;
        Members members;
        Wall wall;
        Lookup uri, branding, directory;
        ParticipantListInterface* list =
            createParticipantList(&participants, kConference, stream, kPubsub, false);
        ConferenceInfoReceiverInterface* conferenceInfo =
            createConferenceInfoReceiver(kConference, true, &info, stream, kPubsub, false);
        HuddletMemberListInterface* memberList =
            createHuddletMemberList(&members, kConference, stream, kPubsub, false);
        ConferenceWallInterface* board =
            createConferenceWall(&wall, kConference, stream, kPubsub, false);
        list->setExtrasEnabled(true);
        MessageHandlers* handlers = registerMessageHandlers(stream);
        addPendingLookup(LOOKUP_KIND_URI, kConference, kBridge, &uri);
        addPendingLookup(LOOKUP_KIND_BRANDING, kConference, kBridge, &branding);
        addPendingLookup(LOOKUP_KIND_DIRECTORY, kConference, kBridge, &directory);

        harness.feed(data, size);
        harness.close();
        removePendingLookup(&uri);
        removePendingLookup(&branding);
        removePendingLookup(&directory);
        unregisterMessageHandlers(handlers);
        delete board;
        memberList->setLowTraffic(true);
        delete memberList;
        destroyConferenceInfoReceiver(conferenceInfo);
        list->release();
    }
    harness.end();
    return 0;
}
