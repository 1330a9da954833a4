/*
 * Runs two call stacks against each other in one process and checks the IQs they send, the events
 * they report and the state of their calls. A Pair connects two memory streams, so a call made on
 * the test thread reaches the other stack on that stream's delivery thread. Because of this the
 * tests first wait, for a provider event, a sent IQ or an idle stream, and then look at results.
 * Some tests bypass Alice and deliver hand-written stanzas straight to Bob's stream. Offers come
 * from makeOffer and stay owned by the test, which frees them through SessionDescription::destroy.
 */
#include "protocols/jingle/jingle_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/vn_random/vn_random.h"
#include "protocols/jingle/tests/jingle_test_support.h"

namespace {

using JingleTest::MemoryStream;
using JingleTest::RecordingProvider;
using JingleTest::SentIq;
using Xmpp::Jingle::CallInformation;
using Xmpp::Jingle::JingleStack;

const char kAlice[] = "alice@example.com/desk";
const char kBob[] = "bob@example.com/desk";
// This text is expected in the initiate that goes out and must be absent from the printed log. It
// belongs to the key bytes makeOffer fills in, so the two have to change together.
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

const char kIcePassword[] = "IcePasswordNotForLogs";

// Builds an audio and a video media line on loopback, the video one cloned from the audio one. The
// caller owns the result and has to pass it to SessionDescription::destroy. RTCP gets the port
// after RTP, so 5004 gives 5005.
SessionDescription* makeOffer(uint16_t port) {
    SessionDescription* d = SessionDescription::create();
    MediaDescription* m = MediaDescription::create();
    m->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    std::strcpy(m->label, "audio");
    ip_address_parse(&m->address, "127.0.0.1", 9);
    m->port = port;
    m->block.rtp.rtcpPort = uint16_t(port + 1);
    CryptoAttribute::init(&m->block.rtp.crypto[0]);
    m->block.rtp.crypto[0].tag = 1;
    m->block.rtp.crypto[0].suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    for (uint8_t i = 0; i < 30; ++i) m->block.rtp.crypto[0].keySalt[i] = i;
    m->block.rtp.cryptoCount = 1;
    std::strcpy(m->iceUfrag, "ufrag");
    std::strcpy(m->icePwd, kIcePassword);
    IceCandidate candidate{};
    std::strcpy(candidate.foundation, "1");
    candidate.address = m->address;
    candidate.port = port;
    candidate.priority = 2130706431;
    ip_address_set_invalid(&candidate.relatedAddress);
    MediaDescription::addCandidate(m, 1, &candidate);
    MediaDescription::addCodec(m, MediaCodec::create(0));
    SessionDescription::addMedia(d, m);
    MediaDescription* v = MediaDescription::clone(m, false);
    v->mediaType = MEDIA_TYPE_VIDEO;
    std::strcpy(v->label, "video");
    SessionDescription::addMedia(d, v);
    return d;
}

CallInformation info(const char* local) {
    CallInformation i{};
    std::strncpy(i.localJid, local, sizeof(i.localJid) - 1);
    return i;
}

// The payload of the last IQ set sent (results may interleave).
std::string lastSet(const std::vector<SentIq>& sent) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->type == Xmpp::IQ_SET) return it->payload;
    }
    // With no set sent, the empty text makes a later find return npos, so the caller's expectation
    // fails instead of reading a missing element.
    return "";
}

size_t countSets(const std::vector<SentIq>& sent) {
    size_t n = 0;
    for (const SentIq& iq : sent) n += iq.type == Xmpp::IQ_SET;
    return n;
}

// Two stacks joined in memory.
struct Pair {
    // Connects the streams and fills the allow lists before either stack exists, so that no
    // request can meet a half-built pair. calls is the number of call objects each stack gets.
    explicit Pair(uint32_t calls = 4) : aliceStream(kAlice), bobStream(kBob) {
        aliceStream.connectTo(&bobStream);
        bobStream.connectTo(&aliceStream);
        bobProvider.allowedPeers.push_back(kAlice);
        aliceProvider.allowedPeers.push_back(kBob);
        alice.reset(new JingleStack(&aliceStream, &aliceProvider, calls, 4, nullptr, nullptr));
        bob.reset(new JingleStack(&bobStream, &bobProvider, calls, 4, nullptr, nullptr));
    }
    // Drains both delivery threads before the stacks go, since a handler still running would be
    // using a stack. The stacks are then reset by hand, ahead of the streams and providers they
    // point to. waitIdle gives up after 10 seconds.
    ~Pair() {
        aliceStream.waitIdle();
        bobStream.waitIdle();
        alice.reset();
        bob.reset();
    }
    MemoryStream aliceStream, bobStream;
    RecordingProvider aliceProvider, bobProvider;
    std::unique_ptr<JingleStack> alice, bob;
};

TEST(JingleStack, InitiateAcceptTerminateBetweenTwoClients) {
    Pair p;
    ASSERT_TRUE(p.alice->ok());
    ASSERT_TRUE(p.bob->ok());
    EXPECT_EQ(p.aliceStream.services().size(), 6u);
    EXPECT_EQ(p.aliceStream.services()[0], "urn:xmpp:jingle:1");

    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    testing::internal::CaptureStdout();
    uint32_t aliceCall = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_NE(aliceCall, 0u);
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription"));
    // The event is recorded from inside Bob's handler, so the handler may still be printing;
    // waiting for idle lets its last lines reach the capture.
    p.bobStream.waitIdle();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find(kKeyBase64), std::string::npos) << "keys must not be printed";
    EXPECT_EQ(printed.find(kIcePassword), std::string::npos) << "nor ICE passwords";
    EXPECT_NE(
        printed.find("Generated session initiate <jingle xmlns=\"urn:xmpp:jingle:1\" "
                     "action=\"session-initiate\" initiator=\"alice@example.com/desk\" sid=\""),
        std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Got a 8 Jingle command for session ID "), std::string::npos);
    EXPECT_NE(printed.find("with 2 media lines"), std::string::npos);
    EXPECT_NE(printed.find("Handling message succeeded"), std::string::npos);
    // The initiate on the wire carries the real key for the peer.
    EXPECT_NE(p.aliceStream.sent()[0].payload.find(kKeyBase64), std::string::npos);
    EXPECT_NE(p.aliceStream.sent()[0].payload.find(kIcePassword), std::string::npos);

    EXPECT_EQ(p.bobProvider.events(),
              (std::vector<std::string>{"incomingCall", "callInformationChanged",
                                        "newSessionDescription"}));
    EXPECT_EQ(p.bobProvider.lastMediaCount(), 2u);
    uint32_t bobCall = p.bobProvider.lastIncomingHandle();
    CallInformation bobInfo;
    // Starts as true so that the false expected below must have been written by the call.
    bool outgoing = true;
    ASSERT_TRUE(p.bob->getCallInformation(bobCall, &bobInfo, &outgoing));
    EXPECT_STREQ(bobInfo.localJid, kBob);     // the stanza's "to"
    EXPECT_STREQ(bobInfo.remoteJid, kAlice);  // its "from"
    EXPECT_FALSE(outgoing);
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_INCOMING);
    EXPECT_EQ(p.alice->callState(aliceCall), Xmpp::Jingle::CALL_INITIATED);
    // Bob answered the initiate with an IQ result.
    ASSERT_TRUE(p.bobStream.waitSent([](const std::vector<SentIq>& s) {
        // This looks at Bob's last IQ, so it has to run before he accepts: the accept is a set and
        // would take the last place.
        return !s.empty() && s.back().type == Xmpp::IQ_RESULT && s.back().to == kAlice;
    }));

    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> answer(
        makeOffer(6004), SessionDescription::destroy);
    // Giving an incoming call a description accepts it: Bob is active as soon as this returns,
    // while Alice follows once the accept has been delivered to her.
    ASSERT_TRUE(p.bob->setSessionDescription(bobCall, answer.get()));
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_ACTIVE);
    ASSERT_TRUE(p.aliceProvider.waitFor("callAccepted"));
    EXPECT_EQ(p.aliceProvider.events(),
              (std::vector<std::string>{"callInformationChanged", "newSessionDescription",
                                        "callAccepted"}));
    EXPECT_EQ(p.alice->callState(aliceCall), Xmpp::Jingle::CALL_ACTIVE);
    EXPECT_NE(lastSet(p.bobStream.sent())
                  .find("action=\"session-accept\" initiator=\"alice@example.com/desk\""),
              std::string::npos);

    ASSERT_TRUE(p.alice->endCall(aliceCall, Xmpp::Jingle::REASON_SUCCESS));
    EXPECT_FALSE(p.alice->getCallInformation(aliceCall, &bobInfo, &outgoing));
    EXPECT_NE(lastSet(p.aliceStream.sent()).find("<reason><success/></reason>"), std::string::npos);
    ASSERT_TRUE(p.bobProvider.waitFor("callEnded 13"));
    // The side that was hung up on keeps its call in the ended state until it calls endCall
    // itself, which then frees the call object and sends no further set.
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_ENDED);
    p.bobStream.waitIdle();
    size_t bobSets = countSets(p.bobStream.sent());
    ASSERT_TRUE(p.bob->endCall(bobCall, Xmpp::Jingle::REASON_SUCCESS));
    EXPECT_EQ(countSets(p.bobStream.sent()), bobSets);  // nothing more to say after the peer ended
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_UNUSED);
}

TEST(JingleStack, RefusesAnInitiateFromAStranger) {
    Pair p;
    // The list is read on the delivery thread without a lock, so it is changed before the first IQ
    // goes out.
    p.bobProvider.allowedPeers.clear();
    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    uint32_t aliceCall = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    // The initiate itself succeeds, since it was sent; the refusal shows up only as Bob's error,
    // which the memory stream records but does not carry back to Alice.
    ASSERT_NE(aliceCall, 0u);
    ASSERT_TRUE(p.bobStream.waitSent([](const std::vector<SentIq>& s) {
        return !s.empty() && s.back().type == Xmpp::IQ_ERROR;
    }));
    EXPECT_EQ(p.bobStream.sent().back().errorCondition, uint32_t(Xmpp::STANZA_ERROR_FORBIDDEN));
    EXPECT_TRUE(p.bobProvider.events().empty());
}

TEST(JingleStack, OnlyTheCallsPeerMayEndIt) {
    Pair p;
    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    ASSERT_NE(p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get()), 0u);
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription"));
    uint32_t bobCall = p.bobProvider.lastIncomingHandle();
    std::string sid = JingleTest::SentIq(p.aliceStream.sent()[0]).payload;
    // Skips the 5 characters of the match itself and takes the 36 of the session id after it, so
    // the terminate names the real call.
    sid = sid.substr(sid.find("sid=\"") + 5, 36);
    p.bobStream.deliver("mallory@example.com/x", kBob, "m1", Xmpp::IQ_SET,
                        "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='" + sid +
                            "'><reason><gone/></reason></jingle>");
    ASSERT_TRUE(p.bobStream.waitSent([](const std::vector<SentIq>& s) {
        return !s.empty() && s.back().type == Xmpp::IQ_ERROR && s.back().id == "m1";
    }));
    // An unknown sid gets resource-constraint in RejectsOtherActionsAndUnknownSessions; here the
    // sid is right and the sender is wrong, which has its own condition.
    EXPECT_EQ(p.bobStream.sent().back().errorCondition,
              uint32_t(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND));
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_INCOMING);
}

// Checks that the state of the call can override the reason asked for. Before the answer, the
// caller's endCall goes out as cancel and the called side's as decline; once the call is active,
// the requested reason is written.
TEST(JingleStack, EndReasonFollowsTheCallState) {
    Pair p;
    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    // State 1 (initiated): cancel.
    uint32_t first = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription"));
    ASSERT_TRUE(p.alice->endCall(first, Xmpp::Jingle::REASON_SUCCESS));
    EXPECT_NE(lastSet(p.aliceStream.sent()).find("<reason><cancel/></reason>"), std::string::npos);
    ASSERT_TRUE(p.bobProvider.waitFor("callEnded 2"));

    // State 2 (incoming): decline.
    uint32_t second = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_NE(second, 0u);
    // waitFor counts from the start of the test. Without the 2 it would return on the first call's
    // event, and lastIncomingHandle might still give the old call.
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription", 2));
    uint32_t bobCall = p.bobProvider.lastIncomingHandle();
    ASSERT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_INCOMING);
    ASSERT_TRUE(p.bob->endCall(bobCall, Xmpp::Jingle::REASON_BUSY));
    EXPECT_NE(lastSet(p.bobStream.sent()).find("<reason><decline/></reason>"), std::string::npos);
    ASSERT_TRUE(p.aliceProvider.waitFor("callEnded 4"));
    EXPECT_EQ(p.alice->callState(second), Xmpp::Jingle::CALL_ENDED);
    ASSERT_TRUE(p.alice->endCall(second, 0));

    // Reason 0 carries a sid child; an unknown reason writes an empty reason.
    uint32_t third = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription", 3));
    ASSERT_TRUE(p.bob->setSessionDescription(p.bobProvider.lastIncomingHandle(), offer.get()));
    // Alice has to be active first; in the initiated state the alternative-session reason would be
    // replaced by cancel, as with the first call.
    ASSERT_TRUE(p.aliceProvider.waitFor("callAccepted"));
    ASSERT_TRUE(p.alice->endCall(third, Xmpp::Jingle::REASON_ALTERNATIVE_SESSION));
    EXPECT_NE(
        lastSet(p.aliceStream.sent())
            .find("<reason><alternative-session><sid>todo</sid></alternative-session></reason>"),
        std::string::npos);
}

TEST(JingleStack, PoolExhaustionAndHandleGenerations) {
    Pair p(1);
    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    uint32_t first = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get()),
              0u);  // no call object left
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription"));

    // Bob's only call object is in use: a second initiate gets resource-constraint.
    p.bobStream.deliver(
        kAlice, kBob, "x2", Xmpp::IQ_SET,
        "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='other'/>");
    ASSERT_TRUE(p.bobStream.waitSent(
        [](const std::vector<SentIq>& s) { return !s.empty() && s.back().id == "x2"; }));
    EXPECT_EQ(p.bobStream.sent().back().type, uint32_t(Xmpp::IQ_ERROR));
    EXPECT_EQ(p.bobStream.sent().back().errorCondition,
              uint32_t(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT));

    ASSERT_TRUE(p.alice->endCall(first, Xmpp::Jingle::REASON_SUCCESS));
    uint32_t reused = p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get());
    ASSERT_NE(reused, 0u);
    // The low 16 bits name the slot and the rest tells its uses apart: handles such as 0x10001 and
    // 0x20001 would share a slot but not be equal.
    EXPECT_EQ(reused & 0xFFFF, first & 0xFFFF);  // same slot
    EXPECT_NE(reused, first);                    // new generation
    CallInformation out;
    bool outgoing;
    // The old handle must not reach the new call in the same slot, neither to read it nor, below,
    // to end it.
    EXPECT_FALSE(p.alice->getCallInformation(first, &out, &outgoing));
    EXPECT_TRUE(p.alice->getCallInformation(reused, &out, &outgoing));
    EXPECT_TRUE(outgoing);
    EXPECT_FALSE(p.alice->endCall(first, 0));
}

TEST(JingleStack, RejectsOtherActionsAndUnknownSessions) {
    Pair p;
    // Servers use ids far longer than ours; the answer carries the whole id.
    const std::string longId = "r2-" + std::string(Xmpp::kMaxIqIdLength - 3, 'q');
    // The third id is the 3 characters of r2- plus kMaxIqIdLength - 3 fillers, so it is exactly as
    // long as the limit. That case also has no action attribute.
    struct Case {
        const char* payload;
        uint32_t condition;
        std::string id;
    } const cases[] = {
        {"<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' "
         "sid='nope'><reason><busy/></reason></jingle>",
         Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT, "r0"},
        {"<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='nope'/>",
         Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT, "r1"},
        {"<jingle xmlns='urn:xmpp:jingle:1' sid='nope'/>", Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT,
         longId},
    };
    for (const Case& c : cases) {
        const std::string& id = c.id;
        p.bobStream.deliver(kAlice, kBob, id, Xmpp::IQ_SET, c.payload);
        ASSERT_TRUE(p.bobStream.waitSent(
            [&](const std::vector<SentIq>& s) { return !s.empty() && s.back().id == id; }));
        EXPECT_EQ(p.bobStream.sent().back().type, uint32_t(Xmpp::IQ_ERROR)) << c.payload;
        EXPECT_EQ(p.bobStream.sent().back().errorCondition, c.condition) << c.payload;
    }
    EXPECT_TRUE(p.bobProvider.events().empty());
}

TEST(JingleStack, AnotherThreadWaitsWhileTheCallIsInUse) {
    Pair p;
    p.bobProvider.holdIncoming = true;
    std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
        makeOffer(5004), SessionDescription::destroy);
    CallInformation aliceInfo = info(kAlice);
    ASSERT_NE(p.alice->initiateCall(kBob, &aliceInfo, nullptr, offer.get()), 0u);
    ASSERT_TRUE(p.bobProvider.waitFor("incomingCall"));  // the receive thread now holds the call
    uint32_t bobCall = p.bobProvider.lastIncomingHandle();
    // Only the flag is read while the reader runs, so only it is atomic; seen and found are read
    // after the join.
    std::atomic<bool> returned{false};
    CallInformation seen{};
    bool found = false;
    std::thread reader([&] {
        bool outgoing = true;
        found = p.bob->getCallInformation(bobCall, &seen, &outgoing);
        returned = true;
    });
    EXPECT_FALSE(returned.load());  // cannot finish while the call is held
    // Releasing has to come before the join. The reader waits for the held call, so the other
    // order would last until the 10-second limit in incomingCall ran out.
    p.bobProvider.releaseIncoming();
    reader.join();
    EXPECT_TRUE(found);
    EXPECT_STREQ(seen.remoteJid, kAlice);
    ASSERT_TRUE(p.bobProvider.waitFor("newSessionDescription"));
    EXPECT_EQ(p.bob->callState(bobCall), Xmpp::Jingle::CALL_INCOMING);
}

TEST(JingleStack, ServiceMasks) {
    Pair p;
    // The memory stream hands out bits in order: jingle, rtp, audio, video, ice-udp, raw-udp.
    EXPECT_EQ(p.alice->audioServices(), 0x07u);
    // Bits 0x01, 0x02 and 0x04 give 0x07 for audio; video takes 0x08 in place of 0x04, so 0x01 +
    // 0x02 + 0x08 = 0x0B.
    EXPECT_EQ(p.alice->videoServices(), 0x0Bu);
    EXPECT_TRUE(p.alice->peerSupportsAudio(0x07 | 0x10));
    // The media bits alone are not enough: the peer needs a transport bit too, such as the 0x10
    // and 0x20 in the neighbouring checks.
    EXPECT_FALSE(p.alice->peerSupportsAudio(0x07));
    EXPECT_TRUE(p.alice->peerSupportsVideo(0x0B | 0x20));
    EXPECT_FALSE(p.alice->peerSupportsVideo(0x07 | 0x20));
    EXPECT_TRUE(p.alice->peerSupportsIceUdp(0x10));
    EXPECT_FALSE(p.alice->peerSupportsRawUdp(0x10));
}

}  // namespace
