// The call's conference control and media: the media session's events on
// the call, the conference-control requests, the participation record, the
// active call's media participation and the video streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/media_sessions/media_session.h"
#include "client_core/models/call.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/models/video_stream.h"
#include "client_core/session_api/tests/fake_media_factory.h"
#include "client_core/xmpp/session_entry.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Pops a single event per processModelEvent() call and keeps just its kind, so the order of the
// vector is the order in which the call's events were delivered. nextEvent() may come back empty,
// hence the test before use.
class MediaCall : public Twin<Call> {
public:
    using Twin<Call>::Twin;
    void processModelEvent() override {
        std::unique_ptr<ServerObjectEvent> event = nextEvent();
        if (event) kinds.push_back(event->kind);
    }
    std::vector<uint32_t> kinds;
};

// Records the layouts before and after a change as one pair, first the old mask and then the new
// one. VideoStreamCarriesItsDisplayToTheMediaObject reads the pairs to tell one real change from a
// repeated one.
class TwinVideoStream : public Twin<VideoStream> {
public:
    using Twin<VideoStream>::Twin;
    void processModelEvent() override {
        std::unique_ptr<VideoStream::Event> event = nextEvent();
        if (event) events.push_back({event->getOldLayouts(), event->getLayouts()});
    }
    std::vector<std::pair<uint32_t, uint32_t>> events;
};

// Stands in for the services a call sends its conference requests through. The media block,
// remove, focus and publish requests become short text notes in the order they arrive, so a test
// can compare a whole sequence with one vector. Requests outside these tests leave no note and
// just return a fixed answer.
class ControlRecorder : public CallServices {
public:
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              CallCreationHandler*) override {
        return false;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            JoinConferenceResponseHandler*) override {
        return false;
    }
    bool sendResourceIgnore(const vn_guid&) override { return false; }
    bool sendResourceRinging(const vn_guid&) override { return false; }
    bool sendResourceCancel(const vn_guid&) override { return true; }
    bool sendDeinstantiate(const vn_guid&) override { return false; }
    bool sendConferenceDestroy(const vn_guid&) override { return false; }
    bool sendRxMediaBlock(RX_MEDIA_BLOCK kind, const vn_guid& conference, uint32_t audio,
                          uint32_t video, const vn_guid* participant) override {
        // The fields are kind, conference, audio, video and participant, with GUIDs cut down to
        // their first number and "-" for a null participant. Unblocking the audio of participant 5
        // in conference 11 thus reads "block 1 11 2 0 5".
        notes.push_back("block " + std::to_string(kind) + " " + std::to_string(conference.data1) +
                        " " + std::to_string(audio) + " " + std::to_string(video) + " " +
                        (participant ? std::to_string(participant->data1) : "-"));
        return true;
    }
    bool sendRemoveConferenceParticipant(const vn_guid& participation) override {
        notes.push_back("remove " + std::to_string(participation.data1));
        return true;
    }
    bool sendResourceSetFocus(const vn_guid& active, const vn_guid* participant) override {
        notes.push_back("focus " + std::to_string(active.data1) + " " +
                        (participant ? std::to_string(participant->data1) : "-"));
        return true;
    }
    void publishOwnParticipation(const OwnParticipation* participation) override {
        // A null participation means that the published record is withdrawn; it must be handled
        // before the address is read below.
        if (!participation) {
            notes.push_back("retract");
            return;
        }
        // The address goes to a list of its own, so that the notes stay comparable between tests
        // that run with different addresses.
        addresses.push_back(participation->address);
        // Flags are appended in a fixed order and a cleared one leaves no trace, so a given set of
        // flags has exactly one spelling: audio, video and phone without presenting give "publish
        // audio video phone".
        notes.push_back(std::string("publish") + (participation->audio ? " audio" : "") +
                        (participation->video ? " video" : "") +
                        (participation->presenting ? " presenting" : "") +
                        (participation->phone ? " phone" : ""));
    }
    std::vector<std::string> notes;
    std::vector<std::string> addresses;  // of the published participations
};

// A stream bound to a full address, as a signed-in client's is.
class BoundStream : public XmppTesting::FakeStream {
public:
    size_t getFullJid(char* buffer, size_t size) override {
        static const char kJid[] = "alice@vn.example/laptop";
        // sizeof counts the terminating zero, so a buffer of 24 bytes is just enough for the 23
        // characters. A smaller one gets nothing written and the result 0; on success the length
        // is returned without the terminator.
        if (size < sizeof kJid) return 0;
        std::memcpy(buffer, kJid, sizeof kJid);
        return sizeof kJid - 1;
    }
};

class CallMediaTest : public ModelsTest {
protected:
    // The call factory, the stream and the session entry are put in place before make() creates
    // the user, while the services and the media context need that user and come after it. The
    // factory matters to the tests themselves: they cast the calls they look up to MediaCall, and
    // a plain Call would turn that cast into null.
    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_TRUE(VnMessages::setBaseUri("http://vn.example/s"));
        registerCallFactory(
            [](UserModels* u, const CallCreation& c) -> Call* { return new MediaCall(u, c); });
        parameters.xmppClient = &stream;
        services.entry = &ClientCore::Xmpp::sessionLayerEntry();
        ASSERT_NE(make(), nullptr);
        setCallServices(user, &control);
        CallMediaContext context;
        context.module = &module;
        context.xmpp = &stream;
        context.bridgeJid = "bridge.vn.example";
        context.factory = &factory;
        // Differs from the address the bound stream reports, so a published participation shows
        // which of the two sources it was taken from.
        context.ownAddress = "alice@vn.example/desko";
        setCallMediaContext(user, &context);
        hub().processAll();
    }
    // Takes things down in the reverse order of their use: the media session first, then the
    // call's device entry, then the open requests, and the user's pointers to the fixture's
    // members last, before the base class ends the user.
    void TearDown() override {
        // Tests that never set the call member skip this part. A test that fails halfway may still
        // hold a media session, which has to be stopped and released while the call exists.
        if (call) {
            if (call->getMediaSession()) {
                call->stopMedia();
                call->releaseMediaSession();
            }
            deviceParticipationRemoved(user, numberedGuid(kActive));
            hub().processAll();
        }
        // The loop walks a copy, so requests that a handler sends in reaction to its time-out are
        // not visited. The indexes stay those of the stream's own list, which is what
        // deliverTimeout() takes.
        const std::vector<XmppTesting::SentIq> sent = stream.sent();
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].handler && !sent[i].answered) stream.deliverTimeout(i);
        setCallMediaContext(user, nullptr);
        setCallServices(user, nullptr);
        ModelsTest::TearDown();
    }
    // A call the device list reports, made the active call and in call.
    void activeCall() {
        // Reaches the in-call state in three steps, each processed before the next: the device
        // entry creates the call, the queued event makes it the active one, and the state
        // evaluation then finds both facts in place. The assertions end just this helper, which is
        // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        DeviceParticipationData entry;
        entry.activeGuid = numberedGuid(kActive);
        entry.instanceGuid = numberedGuid(kInstance);
        entry.audio.guid = numberedGuid(kAudioStream);
        entry.hasParticipation = true;
        // Muting others' video is left unset on purpose of contrast:
        // ConferenceControlNamesTheConferenceAndTheParticipant later reads these two permissions
        // as granted and that one as denied.
        entry.participation.canAudioMuteOthers = true;
        entry.participation.canEndConference = true;
        deviceParticipationAdded(user, entry);
        hub().processAll();
        // Lookup and queueing happen under the tree lock. It is given up before the assertion and
        // before the hub runs, and taken again for the state evaluation.
        TreeLock tree(*user);
        call = dynamic_cast<MediaCall*>(
            user->findByActiveGuid(numberedGuid(kActive), UserModels::REGISTRY_CALLS));
        if (call) user->queueEvent(UserModels::Event::activeCallChanged(call, true));
        tree.unlock();
        ASSERT_NE(nullptr, call);
        hub().processAll();
        tree.lock();
        call->queueStateEvaluation();
        tree.unlock();
        hub().processAll();
        ASSERT_EQ(CALL_STATE_IN_CALL, call->getState());
    }
    // Builds a stream of the active call under the tree lock, then gives it its pane size and
    // wanted layout after the lock is released. The layouts argument is a mask in which bit n
    // stands for layout n: 0x2 offers layout 1, and 0x18 offers layouts 3 and 4. TearDown() does
    // not know these streams, so a test that makes some has to end with dropStreams().
    TwinVideoStream* makeStream(uint32_t guid, uint32_t layouts, uint32_t width = 640,
                                uint32_t height = 360, uint32_t layout = 1) {
        MediaStreamDescriptor d;
        d.guid = numberedGuid(guid);
        d.layouts = layouts;
        TreeLock tree(*user);
        const vn_guid active = numberedGuid(kActive);
        auto* s = new TwinVideoStream(user, call, &active, d);
        tree.unlock();
        s->setDisplaySize(width, height);
        s->setLayout(layout);
        streams.push_back(s);
        return s;
    }
    void dropStreams() {
        // Streams are asked to destroy themselves rather than deleted here, and the hub pass below
        // lets that finish. The vector is cleared because its pointers must not be used after
        // that.
        for (TwinVideoStream* s : streams) s->detachAndDestroy();
        streams.clear();
        hub().processAll();
    }
    // The session's gathering, answer and ICE, as the media layer and the
    // bridge would report them.
    void connect() {
        // Needs a media session, since the RTP objects belong to one: participateWithMedia() has
        // to come first. Gathering is completed for audio and video before ICE is completed for
        // either.
        factory.audioRtp()->owner->candidateGatheringComplete(factory.audioRtp());
        factory.videoRtp()->owner->candidateGatheringComplete(factory.videoRtp());
        factory.audioRtp()->owner->iceComplete(factory.audioRtp());
        factory.videoRtp()->owner->iceComplete(factory.videoRtp());
        // The module's pass comes before the hub's, so that what the session reports to the call
        // in it has been delivered by the time connect() returns.
        module.runPass();
        hub().processAll();
    }

    // Small distinct numbers make the recorded notes readable: in them 10 is the call's active
    // GUID and 11 its instance GUID.
    static constexpr uint32_t kActive = 10, kInstance = 11, kAudioStream = 12;
    BoundStream stream;
    MediaTesting::FakeMediaFactory factory;
    VnControl::MediaSessionModule module{true, true, false};
    ControlRecorder control;
    MediaCall* call = nullptr;
    std::vector<TwinVideoStream*> streams;
};

TEST_F(CallMediaTest, SixteenStreamsMakeAtMostEightSelectionEntries) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    // A second vector is needed because buildStreamSelection() and participateWithMedia() take an
    // array of VideoStream pointers, and the fixture's array of TwinVideoStream pointers does not
    // convert to that.
    std::vector<VideoStream*> shown;
    for (uint32_t i = 0; i < 16; ++i) shown.push_back(makeStream(100 + i, 0x2));
    struct Row {
        bool receiveAudio;
        uint32_t entries;
        uint32_t videoEntries;
    } rows[] = {{true, 8, 7}, {false, 8, 8}};
    // Both rows fill the table to its limit of eight. With audio, the audio stream takes one entry
    // and seven videos fit; without it, eight do.
    for (const Row& row : rows) {
        StreamSelectionTable table;
        EXPECT_EQ(row.entries, buildStreamSelection(shown.data(), 16, row.receiveAudio,
                                                    numberedGuid(kAudioStream), &table));
        EXPECT_EQ(row.receiveAudio, table.audio);
        // Checks that the first streams win and keep their order. With audio the last video entry
        // is index 6 and holds stream 106; without audio it is index 7 and holds stream 107.
        EXPECT_EQ(numberedGuid(100 + row.videoEntries - 1),
                  table.entries[row.videoEntries - 1].streamGuid);
        if (row.receiveAudio) {
            // The audio stream sits behind the seven videos, in the last of the eight entries.
            EXPECT_EQ(numberedGuid(kAudioStream), table.entries[7].streamGuid);
        }
    }
    bool created = false;
    ASSERT_TRUE(
        participateWithMedia(user, call, shown.data(), 16, true, true, true, 0, &created, 0));
    // The out parameter tells a session made by this call from one that was already there; the
    // same request below succeeds as well but reports false.
    EXPECT_TRUE(created);
    ASSERT_NE(nullptr, call->getMediaSession());
    // A second call keeps the session.
    EXPECT_TRUE(
        participateWithMedia(user, call, shown.data(), 16, true, true, true, 0, &created, 0));
    EXPECT_FALSE(created);
    // Offering sixteen streams for eight places is an ordinary case: it is cut down without an
    // error being logged.
    EXPECT_TRUE(hub().takeErrors().empty());
    dropStreams();
}

TEST_F(CallMediaTest, SelectionFollowsTheDisplays) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    // A portrait pane on an overlaid stream that can be stacked asks for
    // stacked; a stream offering presentation marks the call as receiving it.
    VideoStream* portrait = makeStream(200, 0x18, 360, 640, 3);
    // Mask 0x20 is bit 5, so this stream offers layout 5 alone, which is also the one it asks for.
    VideoStream* presentation = makeStream(201, 0x20, 640, 360, 5);
    VideoStream* shown[] = {portrait, presentation};
    StreamSelectionTable table;
    // Three entries: the two videos, then the audio stream.
    ASSERT_EQ(3u, buildStreamSelection(shown, 2, true, numberedGuid(kAudioStream), &table));
    EXPECT_EQ(4u, table.entries[0].layout);
    // Building the table also writes to the streams: the layout put into the entry is remembered
    // as the configured one. That makes the function more than a query, and the two checks below
    // depend on it.
    EXPECT_EQ(4u, portrait->configuredLayout);
    // Size and layout are tracked apart. The size went out as wanted, so nothing is left to
    // configure there, while the layout still differs from the wish.
    EXPECT_FALSE(portrait->needsSizeConfiguration());
    EXPECT_TRUE(portrait->needsLayoutConfiguration());  // it wanted 3, 4 was sent
    EXPECT_TRUE(table.receivingPresentation);
    EXPECT_EQ(5u, table.videoLayout);
    dropStreams();
}

TEST_F(CallMediaTest, SessionEventsReachTheCall) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, true, true, true, 0, nullptr, 0));
    connect();
    // The state is read after connect() has run the hub, because the session's reports reach the
    // call as events.
    EXPECT_TRUE(call->isSessionConnected());
    // Connecting publishes the participation once, although audio and video complete separately.
    EXPECT_EQ(std::vector<std::string>{"publish audio video"}, control.notes);
    // Publishing the same record again sends nothing.
    call->publishOwnParticipation();
    EXPECT_EQ(1u, control.notes.size());
    // A refused request offers again; the call keeps its state.
    factory.log.clear();
    // The log was emptied just before, so the restart counts below cover this failure and not the
    // first connection.
    call->sessionFailed(24);
    hub().processAll();
    // Both audio RTP sessions (the main audio's and the content sound's).
    EXPECT_EQ(2u, factory.log.count("audioRtp restart"));
    EXPECT_EQ(1u, factory.log.count("videoRtp restart"));
    // While the session is offered again the own participation is withdrawn, so other devices do
    // not see a client whose media is down.
    EXPECT_EQ("retract", control.notes.back());
    EXPECT_FALSE(call->isSessionFailed());
    // No answer in time marks the session failed; a second changes nothing.
    call->sessionFailed(1);
    call->sessionFailed(1);
    hub().processAll();
    EXPECT_TRUE(call->isSessionFailed());
    // The failed session stays until it is released.
    call->stopMedia();
    EXPECT_NE(nullptr, call->getMediaSession());
    call->releaseMediaSession();
    // Releasing is the step that drops the session, and with it the last media object the factory
    // counts as live. TearDown() then finds no session and skips its own stop and release.
    EXPECT_EQ(nullptr, call->getMediaSession());
    EXPECT_EQ(0, factory.live);
    // Losing the media session does not end the call: its state is independent of the session's.
    EXPECT_EQ(CALL_STATE_IN_CALL, call->getState());
}

// The published participation names this client: by the media context's
// address, else (the program sets none) by the stream's full address, which
// the account's other devices compare with their own.
TEST_F(CallMediaTest, ThePublishedParticipationNamesThisClient) {
    CallMediaContext context;
    // The context is read back and only the address is changed, so the module, bridge and factory
    // set by SetUp() stay in force. This is done before the session exists and publishes anything.
    ASSERT_TRUE(getCallMediaContext(user, &context));
    context.ownAddress.clear();
    setCallMediaContext(user, &context);
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, true, true, true, 0, nullptr, 0));
    connect();
    // Stops the test before the index below would reach into an empty list.
    ASSERT_EQ(1u, control.addresses.size());
    EXPECT_EQ("alice@vn.example/laptop", control.addresses[0]);
}

// A client started as a phone says so in the participation it publishes.
class PhoneCallMediaTest : public CallMediaTest {
protected:
    void SetUp() override {
        // Has to be set before the base SetUp(), which creates the user from these parameters.
        parameters.phone = true;
        CallMediaTest::SetUp();
    }
};

TEST_F(PhoneCallMediaTest, TheOwnParticipationCarriesThePhoneFlag) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, true, true, true, 0, nullptr, 0));
    connect();
    EXPECT_EQ(std::vector<std::string>{"publish audio video phone"}, control.notes);
}

TEST_F(CallMediaTest, LeavingEndsTheMediaSessionWithAClose) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, true, true, true, 0, nullptr, 0));
    connect();
    // The count taken here lets the assertion further down prove that the last request was sent by
    // leave() and is not left over from connecting.
    const size_t before = stream.sent().size();
    call->leave();
    // No hub pass lies between leave() and these checks: the session is gone, the participation
    // withdrawn and the requests sent when leave() returns.
    EXPECT_EQ(nullptr, call->getMediaSession());
    EXPECT_EQ(0, factory.live);
    EXPECT_EQ("retract", control.notes.back());
    // The withdrawal of the streams, then the close (an offer without a
    // description).
    const std::vector<XmppTesting::SentIq> sent = stream.sent();
    ASSERT_LT(before, sent.size());
    EXPECT_NE(std::string::npos, sent.back().payload.find("<sessionOffer"));
    EXPECT_EQ(std::string::npos, sent.back().payload.find("sessionDescription"));
}

// A failure of the media itself is final for the session, unlike a refused request, which makes it
// offer again. Failed and connected exclude each other, and the participation is withdrawn here
// too.
TEST_F(CallMediaTest, MediaFailureFailsTheSession) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, false, true, true, 0, nullptr, 0));
    connect();
    call->mediaFailed(true);
    hub().processAll();
    EXPECT_TRUE(call->isSessionFailed());
    EXPECT_FALSE(call->isSessionConnected());
    EXPECT_EQ("retract", control.notes.back());
}

TEST_F(CallMediaTest, DtmfGoesThroughTheMediaSession) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    call->sendDtmf("1");  // no session yet: nothing
    EXPECT_EQ(0u, factory.log.count("audioTx sendDtmf 1"));
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, false, true, true, 0, nullptr, 0));
    call->sendDtmf("42");
    EXPECT_EQ(1u, factory.log.count("audioTx sendDtmf 42"));
    // Makes the fake transmitter refuse digits, which sends the call down its other path: the
    // digit travels to the bridge in a request instead of in the audio stream.
    factory.audio[0]->tx.acceptDtmf = false;
    call->sendDtmf("7");
    // One request in total shows that neither the digit without a session nor the accepted "42"
    // caused any, and that a session whose gathering has not completed has sent no offer. Index 0
    // below is therefore the digit's request.
    EXPECT_EQ(1u, stream.sent().size());
    EXPECT_NE(std::string::npos, stream.sent()[0].payload.find(">7</dtmfData>"));
}

TEST_F(CallMediaTest, ConferenceControlNamesTheConferenceAndTheParticipant) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    call->setConferenceAudioMuted(true);
    call->setConferenceVideoMuted(false);
    call->setParticipantAudioMuted(numberedGuid(5), false);
    call->setSelfVideoMuted(true);
    call->removeParticipant(numberedGuid(6));
    call->focusParticipant(numberedGuid(7));
    call->clearFocus();
    // Block kinds are 0 for the whole conference, 1 for one participant and 2 for the user. A
    // medium's value is 1 to block, 2 to unblock and 0 to leave it alone, so muting conference
    // audio gives "1 0" and unmuting its video "0 2". Block requests name the conference by
    // instance GUID 11, focus requests by active GUID 10.
    const std::vector<std::string> expected = {
        "block 0 11 1 0 -", "block 0 11 0 2 -", "block 1 11 2 0 5", "block 2 11 0 1 -",
        "remove 6",         "focus 10 7",       "focus 10 -"};
    EXPECT_EQ(expected, control.notes);
    EXPECT_TRUE(call->canAudioMuteOthers());
    EXPECT_FALSE(call->canVideoMuteOthers());
    EXPECT_TRUE(call->canEndConference());
}

// Runs one flag through set, cleared and repeated, and compares the times the getter hands out.
// The time is written whether the flag is set or not.
TEST_F(CallMediaTest, AParticipationRecordKeepsTheTimeOfTheLastChange) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    uint64_t first = 0;
    EXPECT_FALSE(call->isAudioRxMuted(&first));
    DeviceParticipationData entry;
    // The GUIDs repeat those from activeCall(), so the change is matched to the existing call
    // instead of describing another one.
    entry.activeGuid = numberedGuid(kActive);
    entry.instanceGuid = numberedGuid(kInstance);
    entry.audio.guid = numberedGuid(kAudioStream);
    entry.hasParticipation = true;
    entry.participation.mutedAudioRx = true;
    entry.participation.ringing = true;
    deviceParticipationChanged(user, entry);
    hub().processAll();
    uint64_t changed = 0;
    EXPECT_TRUE(call->isAudioRxMuted(&changed));
    EXPECT_TRUE(call->isRinging());
    entry.participation.mutedAudioRx = false;
    deviceParticipationChanged(user, entry);
    hub().processAll();
    uint64_t second = 0;
    EXPECT_FALSE(call->isAudioRxMuted(&second));
    // Equality is allowed because both changes can fall within one tick of the clock.
    EXPECT_GE(second, changed);
    // The same flag again is no change.
    deviceParticipationChanged(user, entry);
    hub().processAll();
    uint64_t third = 0;
    call->isAudioRxMuted(&third);
    // The third report carries the same flag, so the time stays that of the second; a time
    // refreshed by every report would be later or equal and hide when the flag really changed.
    EXPECT_EQ(second, third);
}

TEST_F(CallMediaTest, VideoStreamCarriesItsDisplayToTheMediaObject) {
    ASSERT_NO_FATAL_FAILURE(activeCall());
    ASSERT_TRUE(participateWithMedia(user, call, nullptr, 0, false, true, true, 0, nullptr, 0));
    TwinVideoStream* s = makeStream(300, 0x2);
    // Without a handle the format is kept, then attached with the handle.
    s->setFormat(7);
    // Without a media object to ask, the query answers 0 instead of failing.
    EXPECT_EQ(0u, s->rxVideoQuery4(1, 2, 3, 4));
    s->setMediaHandle(100);  // the main video session's receiver
    EXPECT_EQ(1u, factory.log.count("mainVideoRx attach 7"));
    // The stream attaches itself as the receiver's display, so the receiver holds a pointer to it
    // until the handle is taken away.
    EXPECT_EQ(s, factory.video[0]->rx.attached);
    EXPECT_EQ(10u, s->rxVideoQuery4(1, 2, 3, 4));
    s->rxVideoControl2(3, 4);
    EXPECT_EQ(1u, factory.log.count("mainVideoRx control 7"));
    // A handle of 0 detaches the stream, which has to happen before it is destroyed or the
    // receiver would keep a dangling pointer.
    s->setMediaHandle(0);
    EXPECT_EQ(nullptr, factory.video[0]->rx.attached);
    // Layouts 0x2 -> 0x12: one event with both.
    TreeLock tree(*user);
    // Mask 0x12 has bits 1 and 4 set, so layout 4 joins layout 1. The repeated call finds the mask
    // unchanged and queues no event.
    s->updateLayouts(0x12);
    s->updateLayouts(0x12);
    tree.unlock();
    hub().processAll();
    ASSERT_EQ(1u, s->events.size());
    EXPECT_EQ(0x2u, s->events[0].first);
    EXPECT_EQ(0x12u, s->events[0].second);
    StringWriter text;
    tree.lock();
    s->dump(&text);
    tree.unlock();
    // The dump writes the mask in hexadecimal without a prefix: "12" here is 0x12, not twelve.
    EXPECT_NE(std::string::npos, text.text.find("  Layouts: 12\n"));
    // Made without an active GUID, a stream dumps the nil GUID.
    tree.lock();
    auto* orphan = new TwinVideoStream(user, call, nullptr, MediaStreamDescriptor{});
    StringWriter nil;
    orphan->dump(&nil);
    tree.unlock();
    EXPECT_NE(std::string::npos, nil.text.find("active guid 00000000-0000-0000-0000-000000000000"));
    // This stream was not made by makeStream(), so dropStreams() does not know it and it is
    // detached by hand. The hub pass inside dropStreams() then finishes both.
    orphan->detachAndDestroy();
    dropStreams();
}

TEST_F(CallMediaTest, ConferenceInformationIsFollowedAndStored) {
    ConferenceEntryData entry;
    // A conference list entry is enough to create a call; no device has joined it. The fixture's
    // call member stays null, so TearDown() has no participation to remove.
    entry.configuredGuid = numberedGuid(40);
    entry.name = "Weekly";
    entry.pubSubServer = "pubsub.vn.example";
    conferenceEntryAdded(user, entry);
    hub().processAll();
    TreeLock tree(*user);
    Call* weekly = dynamic_cast<Call*>(
        user->findByConfiguredGuid(numberedGuid(40), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(nullptr, weekly);
    // A cleared record until the first item: the board is enabled.
    EXPECT_TRUE(weekly->getConferenceInfo().messageBoardEnabled);
    ASSERT_TRUE(weekly->hasConferenceInfoReceiver());
    // One subscription proves that the receiver was set up with the call, on the server the entry
    // names, and makes index 0 below valid.
    ASSERT_EQ(1u, stream.subscriptionCount());
    EXPECT_EQ("pubsub.vn.example", stream.subscription(0).server);
    EXPECT_NE(std::string::npos, stream.subscription(0).node.find("/info"));
    VnManagementClientMessages::ConferenceInfo info{};
    info.clear();
    std::strcpy(info.numericId, "4711");
    // Receiving queues the record and changes nothing yet, so readers see the old one until the
    // hub delivers the event.
    weekly->conferenceInfoReceived(info);
    EXPECT_STREQ("", weekly->getConferenceInfo().numericId);  // stored when popped
    hub().processAll();
    EXPECT_STREQ("4711", weekly->getConferenceInfo().numericId);
    // The conference leaves the list: the receiver goes with its GUID.
    conferenceEntryRemoved(user, numberedGuid(40));
    hub().processAll();
    // The call is not touched after the removal, as it may be gone; the stream's view of the
    // subscription is checked instead.
    EXPECT_FALSE(stream.subscription(0).active());
}

TEST(CallAvatar, NameGivesColourAndInitials) {
    struct Row {
        const char* name;
        uint32_t colour;
        const char* initials;
    } rows[] = {
        {"A", 0xffd98763u, "A"},         // sum 65: entry 1
        {"", 0xffb2b2b2u, ""},           // no name: grey, no initials
        {"bob", 0, "B"},                 // ASCII upper-cased
        {"\xc3\x89lan", 0, "\xc3\x89"},  // a whole two-byte character
    };
    // A colour of 0 marks a row whose exact colour is not checked. Such a row still has to be
    // fully opaque, which the alpha comparison demands of each of them.
    for (const Row& row : rows) {
        uint32_t colour = 0;
        char initials[8];
        avatarOfName(row.name, &colour, initials);
        if (row.colour) {
            EXPECT_EQ(row.colour, colour) << row.name;
        }
        EXPECT_EQ(0xff000000u, colour & 0xff000000u) << row.name;
        EXPECT_STREQ(row.initials, initials) << row.name;
    }
}

TEST_F(CallMediaTest, NameFallsBackToTheInviterAndDumpTellsTheCall) {
    DeviceParticipationData entry;
    entry.activeGuid = numberedGuid(kActive);
    entry.instanceGuid = numberedGuid(kInstance);
    entry.hasParticipation = true;
    // The entry gives the call an inviter but no name of its own, which forces the fallback. The
    // ringing flag accounts for the alert line in the dump.
    std::strcpy(entry.participation.inviterName, "Zed");
    entry.participation.ringing = true;
    deviceParticipationAdded(user, entry);
    hub().processAll();
    TreeLock tree(*user);
    // Stored in the fixture's member instead of a local, so that TearDown() reports the
    // participation as removed.
    call = dynamic_cast<MediaCall*>(
        user->findByActiveGuid(numberedGuid(kActive), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(nullptr, call);
    char name[16];
    // False says the call has no real name, yet the buffer is filled with the substitute. Sixteen
    // bytes hold the 15 characters of "Invitation from" and the terminator, so the inviter is lost
    // without overrunning.
    EXPECT_FALSE(call->getName(name, sizeof name));
    EXPECT_STREQ("Invitation from", name);  // cut at the buffer
    char full[64];
    call->getName(full, sizeof full);
    EXPECT_STREQ("Invitation from Zed", full);
    StringWriter text;
    tree.lock();
    call->dump(&text);
    tree.unlock();
    EXPECT_NE(std::string::npos, text.text.find("  Invitation from Zed\n"));
    EXPECT_NE(std::string::npos, text.text.find("  Server call\n"));
    EXPECT_NE(std::string::npos, text.text.find("  Conference will continue after leaving\n"));
    EXPECT_NE(std::string::npos, text.text.find("  Alerting the user!\n"));
    // A call without a huddlet shows the contacts the participant list names.
    const CallAvatar avatar = call->getAvatar();
    // Without initials the avatar is meant to be made of contacts, and as no participant has been
    // reported the first slot is null.
    EXPECT_FALSE(avatar.initials);
    EXPECT_EQ(nullptr, avatar.contacts[0]);
}

TEST_F(CallMediaTest, ParticipateWithMediaIsOnlyForTheActiveCallInCall) {
    DeviceParticipationData entry;
    // Stops where activeCall() would go on: the call exists but was neither made the active one
    // nor brought in call.
    entry.activeGuid = numberedGuid(kActive);
    deviceParticipationAdded(user, entry);
    hub().processAll();
    TreeLock tree(*user);
    call = dynamic_cast<MediaCall*>(
        user->findByActiveGuid(numberedGuid(kActive), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(nullptr, call);
    EXPECT_FALSE(participateWithMedia(user, call, nullptr, 0, true, true, true, 0, nullptr, 0));
    // The refusal is logged once as well as returned. The error is taken before its count and
    // origin are checked, and no session may be left behind.
    const auto errors = hub().takeErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("client_core/models/client_core_models_call", errors[0].file);
    EXPECT_EQ(nullptr, call->getMediaSession());
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
