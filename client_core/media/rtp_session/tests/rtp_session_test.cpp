/*
 * Drives an RTP session through its public calls while the environment, owner, keying and stream
 * media around it are mostly fakes. A typical test attaches fake receivers and transmitters,
 * selects a remote address directly or through an ICE result, then feeds datagrams in and checks
 * the returned handle, the fakes' counters and the session's drop counters. Selecting the address
 * comes before delivery: until then datagrams are dropped, and afterwards the sender has to match.
 * The socket tests use real loopback sockets, where packets arrive on another thread, so they wait
 * for a counter before checking results. Teardown is observed through an atomic count handed to
 * the keying, which has to outlive the session.
 */
#include "client_core/media/rtp_session/rtp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/ice_component.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace RtpSessionTest;

// A session with fake keying (with security asked for: scripted keying);
// destroy() and a wait for the one free.
class Session {
public:
    // Fills in the creation record and hooks, then creates the session. The keying hook captures
    // `this` and stores raw pointers into members, so the object has to stay where it was built;
    // its atomic member already rules out copying.
    Session(TestEnvironment* environment, bool useIce, RtpSessionOwner* owner = nullptr,
            uint8_t agentFlag = 1, bool security = false) {
        RtpSessionCreationRecord record;
        record.useIce = useIce ? 1 : 0;
        record.agentFlag = agentFlag;
        record.owner = owner;
        RtpSessionHooks hooks;
        hooks.environment = environment;
        std::atomic<int>* freed = &m_freed;
        hooks.makeKeying = [this, freed, security](
                               RtpSessionImplementation&) -> std::unique_ptr<RtpSessionKeying> {
            // With security the scripted keying is made and m_keying stays null; without it
            // m_scripted stays null. A test may therefore use only the accessor that fits its
            // constructor argument. Ownership goes to the session, so the stored pointer is good
            // only as long as the session lives.
            if (security) {
                auto keying = std::make_unique<ScriptedKeying>(freed);
                m_scripted = keying.get();
                return keying;
            }
            auto keying = std::make_unique<FakeKeying>(freed);
            m_keying = keying.get();
            return keying;
        };
        m_session = RtpSessionImplementation::create(record, &hooks);
    }
    ~Session() { destroyAndWait(); }
    // Can be called early by a test and again by the destructor: the second call finds m_session
    // null and returns. Waiting here also keeps m_freed alive until the keying has counted its own
    // end.
    void destroyAndWait() {
        if (!m_session) return;
        EXPECT_TRUE(RtpSessionTest::destroyAndWait({m_session}, m_freed)) << "freed once";
        m_session = nullptr;
    }
    RtpSessionImplementation* operator->() { return m_session; }
    RtpSessionImplementation* get() { return m_session; }
    FakeKeying* keying() { return m_keying; }
    ScriptedKeying* scripted() { return m_scripted; }
    int freed() const { return m_freed.load(); }

private:
    RtpSessionImplementation* m_session = nullptr;
    FakeKeying* m_keying = nullptr;
    ScriptedKeying* m_scripted = nullptr;
    std::atomic<int> m_freed{0};
};

// kLoopback is the local address given for datagrams routed by hand, and the address the socket
// tests bind. kStranger is the sender to be refused, except in the hostile datagram test, which
// selects it as the peer.
const IpAddress kLoopback = address("127.0.0.1");
const IpAddress kStranger = address("127.0.0.9");

// Hands one datagram to the media route as if it had arrived on local port 5000. The result is the
// handle given back by the receiver that took the packet, or 0 when no receiver did.
mf_object_handle_t routeMedia(RtpSessionImplementation* session, const std::vector<uint8_t>& data,
                              const IpAddress& from, uint16_t port) {
    return session->routeMediaDatagram(data.data(), data.size(), kLoopback, 5000, from, port);
}

// Builds a well-formed ICE result that tests can then spoil in one place. All entries are filled
// whatever `count` says, so changing `count` alone gives a wrong number of otherwise valid
// entries.
Ice::IceResult iceResult(uint16_t count, const IpAddress& remote, bool relayed) {
    Ice::IceResult result{};
    result.count = count;
    for (uint32_t i = 0; i < Ice::MAX_COMPONENTS_PER_AGENT; ++i) {
        Ice::IceResultEntry& entry = result.entries[i];
        // Component ids start at 1. A direct result gives component 1 port 6000 and component 2
        // port 6001; a relayed one gives both port 3478 and tells them apart by channel, 0x4000
        // and 0x4001.
        entry.componentId = i + 1;
        entry.localBaseAddress = kLoopback;
        entry.destinationAddress = remote;
        entry.destinationPort = relayed ? 3478 : static_cast<uint16_t>(6000 + i);
        entry.throughChannel = relayed ? 1 : 0;
        entry.channelNumber = static_cast<uint16_t>(relayed ? 0x4000 + i : 0);
        entry.peerAddress = address("127.0.0.7");
        entry.peerPort = static_cast<uint16_t>(7000 + i);
    }
    return result;
}

// Sends a table of datagrams from the selected peer and checks which receiver's handle comes back,
// then checks that a relayed packet is handed over without its framing. The inactive receiver is
// added first and given neither a key nor the unkeyed role, so a fallback to the first entry would
// show up in its count.
TEST(RtpSessionRouting, TableOfDatagramsReachesTheRightObject) {
    TestEnvironment environment;
    Session session(&environment, false);
    FakeRx unkeyed(0x101), keyed(0x102), inactive(0x103);
    FakeTx transmitter;
    Rtcp::ReceiveSource* unkeyedSource = session->addRxMedia(&inactive);
    ASSERT_NE(unkeyedSource, nullptr);  // index 0, left inactive
    Rtcp::ReceiveSource* keyedSource = session->addRxMedia(&keyed);
    Rtcp::ReceiveSource* plainSource = session->addRxMedia(&unkeyed);
    ASSERT_NE(keyedSource, nullptr);
    ASSERT_NE(plainSource, nullptr);
    session->setRxKey(keyedSource, 0xAABBCCDD);
    session->setRxUnkeyed(plainSource);
    Rtcp::SendSource* txSource = session->addTxMedia(&transmitter);
    ASSERT_NE(txSource, nullptr);
    // This key belongs to the transmitter and to no receiver. A packet carrying it is reported to
    // the transmitter and still goes on to the unkeyed receiver, hence the 0x101 in its table row
    // and the single remoteInput counted at the end.
    session->setTxRemoteInputKey(txSource, 0x9000);
    const IpAddress peer = address("127.0.0.5");
    session->configureRemoteAddress(&peer, 7, 8);

    const uint32_t matching = 0xAABBCCDD, other = 0x11111111, input = 0x9000;
    // The key 0xAABBCCDD stands in network byte order right after the first byte, with four bytes
    // of an RTP header behind it. The datagram is too short for a whole 12-byte RTP header, so it
    // has to be routed by the key in front.
    std::vector<uint8_t> prefixed = {0xC0, 0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x60, 0, 1};
    // ChannelData starts with a 4-byte header holding channel and length. Cutting the datagram to
    // 10 bytes leaves 6 bytes of payload, less than the length field announces.
    std::vector<uint8_t> truncated = channelData(0x4001, rtpPacket(1));
    truncated.resize(10);
    const std::vector<uint8_t> junk = {0x07, 0x01, 0x02};
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        mf_object_handle_t expected;
    } cases[] = {
        {"unkeyed RTP", rtpPacket(1), 0x101},
        {"keyed RTP", rtpPacket(2, &matching), 0x102},
        {"unknown key goes to the unkeyed receiver", rtpPacket(3, &other), 0x101},
        {"prefixed with the key", prefixed, 0x102},
        {"truncated ChannelData", truncated, 0},
        {"remote input key also reaches a receiver", rtpPacket(5, &input), 0x101},
        {"junk", junk, 0},
        {"empty", {}, 0},
    };
    // All rows come from peer port 7, the media port configured above, so a 0 is due to the
    // datagram's contents and not to its sender.
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        EXPECT_EQ(routeMedia(session.get(), one.datagram, peer, 7), one.expected);
    }
    // The object gets the packet alone: a relayed one without its channel
    // header (no decoder reads one).
    const std::vector<uint8_t> inner = rtpPacket(6);
    const std::vector<uint8_t> relayed = channelData(0x4000, inner);
    const IpAddress turn = address("127.0.0.3");
    for (const std::vector<uint8_t>* datagram : {&inner, &relayed}) {
        if (datagram == &relayed) session->iceComplete(iceResult(2, turn, true));
        // These start values make the test fail if routing leaves the outputs unwritten: a length
        // of 0 gives an empty range, which can't equal the packet, and an offset of 99 may already
        // lie past the end.
        size_t offset = 99, length = 0;
        // The direct packet has to go first. Completing ICE moves the selected address from peer
        // port 7 to the TURN server's port 3478 with channel 0x4000, so the sender and port have
        // to follow the datagram. For the relayed one the expected offset is 4, the size of the
        // channel header.
        const bool relayedPath = datagram == &relayed;
        EXPECT_EQ(session->routeMediaDatagram(datagram->data(), datagram->size(), kLoopback, 5000,
                                              relayedPath ? turn : peer, relayedPath ? 3478 : 7,
                                              &offset, &length),
                  0x101u);
        ASSERT_LE(offset + length, datagram->size());
        EXPECT_EQ(
            std::vector<uint8_t>(datagram->begin() + static_cast<std::ptrdiff_t>(offset),
                                 datagram->begin() + static_cast<std::ptrdiff_t>(offset + length)),
            inner);
    }
    EXPECT_EQ(inactive.count(), 0u);
    EXPECT_EQ(transmitter.remoteInput.load(), 1);
    session->removeRxMedia(keyedSource);
    session->removeRxMedia(plainSource);
    session->removeRxMedia(unkeyedSource);
    session->removeTxMedia(txSource);
    // The sender, port and channel are the selected ones here, so the 0 shows that no receiver is
    // left after the removals.
    EXPECT_EQ(routeMedia(session.get(), channelData(0x4000, rtpPacket(9)), turn, 3478), 0u);
}

// Follows the two drop counters across the moment the remote address is set. Without an address,
// RTP counts as early and DTLS as a stranger's; with one, whatever doesn't match it counts as a
// stranger's.
TEST(RtpSessionRouting, OnceTheRemoteAddressIsSetStrangersAreDroppedAndCounted) {
    TestEnvironment environment;
    Session session(&environment, false);
    FakeRx receiver(0x201);
    session->setRxUnkeyed(session->addRxMedia(&receiver));
    const IpAddress peer = address("127.0.0.5");
    // Before: media from no one (dropped early), DTLS from no one (no ICE,
    // no address).
    const std::vector<uint8_t> dtls = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(1), kStranger, 9), 0u);
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(1), peer, 4000), 0u);
    routeMedia(session.get(), dtls, peer, 4000);
    EXPECT_EQ(session.keying()->dtls.load(), 0);
    EXPECT_EQ(session->strangersDropped(), 1u);
    EXPECT_EQ(session->earlyDropped(), 2u);

    session->configureRemoteAddress(&peer, 4000, 4001);
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(2), peer, 4000), 0x201u);
    // Right address, wrong port: the sender matches only when both agree, and the control port is
    // not what this packet uses either.
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(3), peer, 4002), 0u);
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(4), kStranger, 4000), 0u);
    // Right address and port, but framed for a TURN channel. The address was configured directly,
    // so no channel is selected and the framed packet is refused.
    EXPECT_EQ(routeMedia(session.get(), channelData(0x4000, rtpPacket(5)), peer, 4000), 0u);
    routeMedia(session.get(), dtls, peer, 4000);
    routeMedia(session.get(), dtls, kStranger, 4000);
    EXPECT_EQ(session.keying()->dtls.load(), 1);
    // One from the DTLS record before the address was set, and four since: the wrong port, the
    // stranger's RTP, the channel framing and the stranger's DTLS. The early count stays at 2
    // because an address is now known.
    EXPECT_EQ(session->strangersDropped(), 5u);
    EXPECT_EQ(session->earlyDropped(), 2u);
    EXPECT_EQ(receiver.count(), 1u);
}

// Feeds malformed datagrams through both routes from the selected address, so the sender check
// lets them by and the parsing itself has to cope with them.
TEST(RtpSessionRouting, HostileDatagramsAreDroppedOrCounted) {
    TestEnvironment environment;
    Session session(&environment, false);
    FakeRx receiver(0x401);
    session->setRxUnkeyed(session->addRxMedia(&receiver));
    // From the selected peer: a hostile peer is one.
    session->configureRemoteAddress(&kStranger, 9, 9);
    // A STUN binding request with the right magic cookie whose length field claims 0xFFFF bytes,
    // while the whole datagram is 40 bytes long.
    std::vector<uint8_t> junkStun = {0x00, 0x01, 0xFF, 0xFF, 0x21, 0x12, 0xA4, 0x42};
    junkStun.resize(40, 0xEE);
    // ChannelData for channel 0x4000 that announces 0x0040, or 64, bytes of payload and carries
    // one.
    std::vector<uint8_t> shortChannel = {0x40, 0x00, 0x00, 0x40, 0x80};
    std::vector<uint8_t> channelClaimingTooMuch = channelData(0x4000, rtpPacket(1));
    // Byte 3 is the low byte of the ChannelData length, so the header now claims at least 255
    // bytes.
    channelClaimingTooMuch[3] = 0xFF;
    std::vector<uint8_t> shortRtp = rtpPacket(2);
    // One byte less than the fixed 12-byte RTP header.
    shortRtp.resize(11);
    std::vector<uint8_t> badExtension = rtpPacket(3);
    badExtension[0] |= 0x10;  // claims an extension it does not carry whole
    const std::vector<std::vector<uint8_t>> datagrams = {
        junkStun, shortChannel, channelClaimingTooMuch, shortRtp, {0x01}, {0x16, 0xFE},
    };
    // Each datagram takes the media route and then the control route. The two-byte {0x16, 0xFE}
    // looks like the start of a DTLS record both times, which accounts for the two DTLS calls
    // counted below.
    for (const std::vector<uint8_t>& datagram : datagrams) {
        EXPECT_EQ(routeMedia(session.get(), datagram, kStranger, 9), 0u);
        session->routeControlDatagram(datagram.data(), datagram.size(), kLoopback, 5001, kStranger,
                                      9);
    }
    EXPECT_EQ(receiver.count(), 0u);
    // Without a readable key it is plain RTP for the unkeyed receiver, whose
    // decoder judges the header.
    EXPECT_EQ(routeMedia(session.get(), badExtension, kStranger, 9), 0x401u);
    EXPECT_EQ(receiver.count(), 1u);
    // The short DTLS records go to the keying, whose DTLS endpoint judges them.
    EXPECT_EQ(session.keying()->dtls.load(), 2);
    // Neither the STUN-like junk nor selecting the address directly marks ICE as complete.
    EXPECT_FALSE(session->iceComplete());
}

// RTP and RTCP are looked at only from the selected remote address, and,
// when the session asks for security, only once the keys are in (RTCP once
// the RTCP session unprotects what it receives, which then refuses clear
// feedback). Receive entries are open from the start, keyed and unkeyed, as
// the session layer opens them when the stream selection comes. Nothing from
// a stranger is ever delivered or acted on: clear RTP for either entry, a
// PLI for SSRC 0, a FIR naming the transmitter and an unknown SSRC,
// application feedback.
TEST(RtpSessionRouting, OnlyTheSelectedPeerGetsInAndWithSecurityOnlyOnceTheKeysAre) {
    struct Case {
        const char* name;
        bool security;
        bool selected;  // a remote address is configured (ICE completion)
        bool keys;
        bool rtcpKey;
        bool peerMedia;     // the peer's RTP reaches its receivers
        bool peerFeedback;  // the peer's clear feedback reaches the transmitter
    };
    // The rows differ in which conditions are met. The last two show that RTP needs an address and
    // the keys, while the RTCP key decides only where clear feedback is stopped: before that key
    // by the check, after it by the failing unprotect. The peer's clear feedback is acted on in
    // neither.
    const Case cases[] = {
        {"no security, nothing selected", false, false, false, false, false, false},
        {"no security, peer selected", false, true, false, false, true, true},
        {"security, nothing selected", true, false, false, false, false, false},
        {"security, keys but nothing selected", true, false, true, true, false, false},
        {"security, peer selected, no keys", true, true, false, false, false, false},
        {"security, keys, RTCP without its key", true, true, true, false, true, false},
        {"security, keys, RTCP keyed", true, true, true, true, true, false},
    };
    const IpAddress peer = address("127.0.0.5");
    const uint32_t key = 0x0A0B0C0D;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        Session session(&environment, false, nullptr, 1, c.security);
        FakeRx keyed(0x501), unkeyed(0x502);
        FakeTx transmitter;
        session->setRxKey(session->addRxMedia(&keyed), key);
        session->setRxUnkeyed(session->addRxMedia(&unkeyed));
        Rtcp::SendSource* source = session->addTxMedia(&transmitter);
        ASSERT_NE(source, nullptr);
        const uint32_t ssrc = session->txSsrc(source);
        if (c.selected) session->configureRemoteAddress(&peer, 4000, 4001);
        // scripted() is null in a session without security, so the guard is needed. The flag is
        // set after the receivers were opened, which keeps the entries in place before the keys
        // are.
        if (c.security) session.scripted()->keys = c.keys;
        if (c.rtcpKey) {
            CryptoAttribute rtcpKey;
            CryptoAttribute::init(&rtcpKey);
            rtcpKey.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
            std::memset(rtcpKey.keySalt, 0x5A, sizeof rtcpKey.keySalt);
            session->setRtcpReceiveKey(rtcpKey);
        }
        // The PLI names SSRC 0 and still has to refresh the transmitter when the peer is let in.
        // The FIR also lists an SSRC nobody has; that entry must add no refresh, so PLI and FIR
        // together make two.
        const std::vector<std::vector<uint8_t>> feedback = {
            rtcpPli(0), rtcpFir({ssrc, 0x0BADCAFE}), rtcpApplicationFeedback(ssrc, "feedback")};
        // The stranger has to go first. The transmitter's counters add up over both passes, so
        // after the peer's turn the stranger's expected 0 could no longer hold.
        for (const IpAddress* from : {&kStranger, &peer}) {
            const bool fromPeer = from == &peer;
            EXPECT_EQ(routeMedia(session.get(), rtpPacket(1, &key), *from, 4000),
                      fromPeer && c.peerMedia ? 0x501u : 0u);
            EXPECT_EQ(routeMedia(session.get(), rtpPacket(2), *from, 4000),
                      fromPeer && c.peerMedia ? 0x502u : 0u);
            for (const std::vector<uint8_t>& packet : feedback) {
                session->routeControlDatagram(packet.data(), packet.size(), kLoopback, 5001, *from,
                                              4001);
            }
            const bool acted = fromPeer && c.peerFeedback;
            EXPECT_EQ(transmitter.refreshes.load(), acted ? 2 : 0) << "PLI and FIR";
            EXPECT_EQ(transmitter.feedback(),
                      acted ? std::vector<std::string>{"feedback"} : std::vector<std::string>{});
        }
        EXPECT_EQ(keyed.count() + unkeyed.count(), c.peerMedia ? 2u : 0u);
        // The stranger's five datagrams, and the peer's that the check
        // stopped (keyed RTCP passes it and fails to unprotect).
        const bool rtcpChecked = c.selected && (!c.security || (c.keys && c.rtcpKey));
        // The two counters are summed because the state decides which one a drop goes to. With
        // nothing selected all ten datagrams are dropped: 5 + 2 + 3. With keys but no RTCP key it
        // is 5 + 0 + 3 = 8, and with both it is 5, although the peer's feedback still has no
        // effect.
        EXPECT_EQ(session->strangersDropped() + session->earlyDropped(),
                  5u + (c.peerMedia ? 0u : 2u) + (rtcpChecked ? 0u : 3u))
            << "strangers " << session->strangersDropped() << " early " << session->earlyDropped();
        session->removeTxMedia(source);
    }
}

// Two transmitters are attached so that feedback sent to all of them, instead of to the one whose
// SSRC it names, would be noticed.
TEST(RtpSessionRtcp, RefreshRequestsReachTheTransmitterOfTheirSsrc) {
    TestEnvironment environment;
    Session session(&environment, false);
    FakeTx transmitter, other;
    Rtcp::SendSource* source = session->addTxMedia(&transmitter);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(session->addTxMedia(&other), nullptr);
    const uint32_t ssrc = session->txSsrc(source);
    ASSERT_NE(ssrc, 0u);
    const std::vector<uint8_t> pli = rtcpPli(ssrc);
    const std::vector<uint8_t> fir = rtcpFir({ssrc});
    const std::vector<uint8_t> relayedPli = channelData(0x4001, pli);
    const IpAddress peer = address("127.0.0.5");
    session->configureRemoteAddress(&peer, 4000, 4001);
    for (const std::vector<uint8_t>* packet : {&pli, &fir}) {
        session->routeControlDatagram(packet->data(), packet->size(), kLoopback, 5001, peer, 4001);
    }
    EXPECT_EQ(transmitter.refreshes.load(), 2);
    EXPECT_EQ(other.refreshes.load(), 0);
    // Feedback from elsewhere is dropped.
    session->routeControlDatagram(pli.data(), pli.size(), kLoopback, 5001, kStranger, 4001);
    session->routeControlDatagram(relayedPli.data(), relayedPli.size(), kLoopback, 5001, peer,
                                  4001);
    EXPECT_EQ(transmitter.refreshes.load(), 2);
    // The same PLI works again after the two refused ones, so a drop doesn't block the peer. Those
    // two are the stranger's PLI and the one framed for a channel that was never selected; both
    // count as strangers'.
    session->routeControlDatagram(pli.data(), pli.size(), kLoopback, 5001, peer, 4001);
    EXPECT_EQ(transmitter.refreshes.load(), 3);
    EXPECT_EQ(session->strangersDropped(), 2u);
}

// Each result breaks one rule of a usable pair: the number of components, one common destination
// address, or distinct component ids. `split` sends media and control to different hosts, and
// `twins` has two entries for component 1 and none for component 2.
TEST(RtpSessionIce, MalformedResultsLeaveTheSessionIncomplete) {
    TestEnvironment environment;
    FakeOwner owner;
    Session session(&environment, false, &owner);
    const IpAddress peer = address("127.0.0.5");
    Ice::IceResult one = iceResult(1, peer, false);
    Ice::IceResult three = iceResult(2, peer, false);
    three.count = 3;
    Ice::IceResult split = iceResult(2, peer, false);
    split.entries[1].destinationAddress = kStranger;
    Ice::IceResult twins = iceResult(2, peer, false);
    twins.entries[1].componentId = 1;
    for (const Ice::IceResult* result : {&one, &three, &split, &twins}) {
        // The overload with an argument applies a result; the one without only asks whether ICE
        // has completed.
        session->iceComplete(*result);
        EXPECT_FALSE(session->iceComplete());
    }
    // A refused result leaves no partial state behind: no remote address is set and the owner
    // hears nothing. The outputs may be null when only the answer matters.
    EXPECT_FALSE(session->remoteAddress(nullptr, nullptr, nullptr));
    EXPECT_EQ(owner.completed.load(), 0);
}

// Completes ICE through a TURN server and checks who is told (owner, keying and transmitter, the
// first two once each), then that only the selected channel from that server gets in.
TEST(RtpSessionIce, RelayedCompletionFramesEverythingOnTheSelectedChannel) {
    TestEnvironment environment;
    FakeOwner owner;
    Session session(&environment, false, &owner);
    FakeRx receiver(0x301);
    FakeTx transmitter;
    session->setRxUnkeyed(session->addRxMedia(&receiver));
    ASSERT_NE(session->addTxMedia(&transmitter), nullptr);
    const IpAddress turn = address("127.0.0.3");
    session->iceComplete(iceResult(2, turn, true));
    EXPECT_TRUE(session->iceComplete());
    EXPECT_EQ(owner.completed.load(), 1);
    EXPECT_EQ(session.keying()->ready.load(), 1);
    // The media component's channel is the selected one, not the 0x4001 of the control component.
    // The transmitter receives it in decimal: 0x4000 is 16384.
    EXPECT_EQ(session->turnChannel(), 0x4000);
    ASSERT_FALSE(transmitter.controls().empty());
    EXPECT_EQ(transmitter.controls().back(), "turn_data\nchannel_number 16384");
    IpAddress remote{};
    uint16_t mediaPort = 0, controlPort = 0;
    ASSERT_TRUE(session->remoteAddress(&remote, &mediaPort, &controlPort));
    EXPECT_TRUE(ip_address_equal(&remote, &turn));
    // Both components go to the same server port, so the port can't tell media from control; the
    // channel number does.
    EXPECT_EQ(mediaPort, 3478);
    EXPECT_EQ(controlPort, 3478);

    EXPECT_EQ(routeMedia(session.get(), channelData(0x4000, rtpPacket(1)), turn, 3478), 0x301u);
    EXPECT_EQ(routeMedia(session.get(), channelData(0x4001, rtpPacket(2)), turn, 3478), 0u);
    EXPECT_EQ(routeMedia(session.get(), rtpPacket(3), turn, 3478), 0u);
    EXPECT_EQ(routeMedia(session.get(), channelData(0x4000, rtpPacket(4)), kStranger, 3478), 0u);
    EXPECT_EQ(receiver.count(), 1u);
    // The three refused packets are the one on the control component's channel, the one without
    // framing and the one from another address.
    EXPECT_EQ(session->strangersDropped(), 3u);
}

// Sends a packet between two sessions over real sockets, then another from a socket that neither
// session selected.
TEST(RtpSessionSockets, TwoSessionsExchangeMediaAndAThirdSocketIsDropped) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    Session a(&environment, false), b(&environment, false);
    FakeRx receiverB;
    b->setRxUnkeyed(b->addRxMedia(&receiverB));
    IpAddress addressA{}, addressB{};
    uint16_t mediaA = 0, controlA = 0, mediaB = 0, controlB = 0;
    // The ports are picked when the sessions bind, so both pairs have to be read before either
    // session can be pointed at the other.
    ASSERT_TRUE(a->activePair(&addressA, &mediaA, &controlA));
    ASSERT_TRUE(b->activePair(&addressB, &mediaB, &controlB));
    EXPECT_EQ(mediaA % 2, 0);
    EXPECT_EQ(controlA, mediaA + 1);
    a->configureRemoteAddress(&addressB, mediaB, controlB);
    b->configureRemoteAddress(&addressA, mediaA, controlA);

    const std::vector<uint8_t> packet = rtpPacket(7);
    EXPECT_EQ(a->sendMedia(packet.data(), static_cast<uint32_t>(packet.size())),
              static_cast<int>(packet.size()));
    // The packet arrives on the receiving session's own thread, so its count has to be waited for
    // before last() is compared.
    ASSERT_TRUE(waitFor([&] { return receiverB.count() == 1; }));
    EXPECT_EQ(receiverB.last(), packet);

    // This socket shares the loopback address with session a, so its port is all that gives it
    // away.
    NetworkSocketUdp* third = network_socket_create_udp(0, kLoopback);
    ASSERT_NE(third, nullptr);
    EXPECT_GT(third->sendTo(packet.data(), static_cast<int>(packet.size()), addressB, mediaB, 0),
              0);
    // Waiting for the drop first makes the next check meaningful: before the packet had arrived,
    // the receiver's count would be 1 whatever the session did with it.
    EXPECT_TRUE(waitFor([&] { return b->strangersDropped() == 1; }));
    EXPECT_EQ(receiverB.count(), 1u);
    third->release();
}

// A restart has to give all streams a new nonzero SSRC while keeping the bound socket pair, and
// the attached transmitter has to learn its new SSRC, that of stream 0, as lowercase hex in a
// control text.
TEST(RtpSessionSockets, RestartRenewsEverySsrcAndTellsTheTransmitters) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    Session session(&environment, false);
    FakeTx transmitter;
    ASSERT_NE(session->addTxMedia(&transmitter), nullptr);
    uint32_t before[kRtpStreams];
    for (uint32_t i = 0; i < kRtpStreams; ++i) before[i] = session->ssrc(i);
    EXPECT_NE(before[0], 0u);
    session->restart();
    for (uint32_t i = 0; i < kRtpStreams; ++i) {
        EXPECT_NE(session->ssrc(i), 0u);
        EXPECT_NE(session->ssrc(i), before[i]);
    }
    char expected[48];
    std::snprintf(expected, sizeof expected, "rtp_configure\nssrc %x\n", session->ssrc(0));
    ASSERT_FALSE(transmitter.controls().empty());
    EXPECT_EQ(transmitter.controls().back(), expected);
    EXPECT_EQ(session->socketPairs().size(), 1u);
}

// The session compares its pairs with the environment's list when interfacesChanged() is called,
// so the tests edit the list first and then make that call.
TEST(RtpSessionSockets, InterfaceChangesDropAndBindPairs) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    Session session(&environment, false);
    ASSERT_EQ(session->socketPairs().size(), 1u);
    environment.setInterfaces({});
    session->interfacesChanged();
    EXPECT_EQ(session->socketPairs().size(), 0u);
    EXPECT_FALSE(session->activePair(nullptr, nullptr, nullptr));
    const std::vector<uint8_t> packet = rtpPacket(1);
    // With no pair left, sending reports 0 bytes rather than an error.
    EXPECT_EQ(session->sendMedia(packet.data(), static_cast<uint32_t>(packet.size())), 0);
    environment.addInterface(address("127.0.0.2"), false);
    environment.addInterface(kLoopback, false);
    session->interfacesChanged();
    EXPECT_EQ(session->socketPairs().size(), 2u);
}

// Covers who owns the sockets. The pair passed in the record is used but not freed by the session,
// while pairs it binds later are its own. The session is created by hand because the Session
// helper has no way to pass sockets.
TEST(RtpSessionSockets, ReadyMadeSocketsStayTheCallersAndLaterPairsTheSessions) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, false);
    NetworkSocketUdp* media = nullptr;
    NetworkSocketUdp* control = nullptr;
    ASSERT_TRUE(network_socket_create_udp_pair(&media, &control, kLoopback));
    RtpSessionCreationRecord record;
    record.useIce = 0;
    record.mediaSocket = media;
    record.controlSocket = control;
    std::atomic<int> freed{0};
    RtpSessionHooks hooks;
    hooks.environment = &environment;
    hooks.makeKeying = [&freed](RtpSessionImplementation&) {
        return std::make_unique<FakeKeying>(&freed);
    };
    RtpSessionImplementation* session = RtpSessionImplementation::create(record, &hooks);
    ASSERT_NE(session, nullptr);
    uint16_t mediaPort = 0;
    ASSERT_TRUE(session->activePair(nullptr, &mediaPort, nullptr));
    EXPECT_EQ(mediaPort, media->localPort());
    // Restart leaves the given pair alone.
    session->restart();
    ASSERT_EQ(session->socketPairs().size(), 1u);
    EXPECT_EQ(session->socketPairs()[0].mediaSocket, media);
    // An interface change drops it when its address is gone and binds the
    // listed ones (which the session then owns and frees).
    environment.setInterfaces({});
    environment.addInterface(address("127.0.0.2"), false);
    session->interfacesChanged();
    const std::vector<RtpSocketPair> pairs = session->socketPairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(pairs[0].owned);
    EXPECT_NE(pairs[0].mediaSocket, media);
    EXPECT_TRUE(destroyAndWait({session}, freed));
    // Still the caller's: usable after the session is gone.
    const std::vector<uint8_t> packet = rtpPacket(1);
    EXPECT_EQ(media->sendTo(packet.data(), static_cast<int>(packet.size()), kLoopback,
                            control->localPort(), 0),
              static_cast<int>(packet.size()));
    // The caller's references are given back only after the send above has shown that the
    // session's end left both sockets open.
    media->release();
    control->release();
}

// Creation registers with the environment once and destruction unregisters once. The explicit
// destroy lets the counts be checked while the helper still exists; its destructor then has
// nothing left to do.
TEST(RtpSessionTeardown, WithoutIceTheSessionFreesItselfOnce) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    Session session(&environment, false);
    EXPECT_EQ(environment.registered.load(), 1);
    session.destroyAndWait();
    EXPECT_EQ(environment.unregistered.load(), 1);
    EXPECT_EQ(session.freed(), 1);
}

// A receiver that destroys its session from inside the receive thread's
// routing, with "mediaMutex" held.
class DestroyingRx final : public RtpRxStreamMedia {
public:
    mf_object_handle_t packetArrived(const uint8_t*, size_t) override {
        // The exchange lets one packet at most trigger destroy(), even if more arrive before the
        // thread stops. `target` is set before `session` is stored, so a thread that sees the
        // latter also sees the former.
        if (session.exchange(nullptr) != nullptr) target->destroy();
        return 0;
    }
    std::atomic<RtpSessionImplementation*> session{nullptr};
    RtpSessionImplementation* target = nullptr;
};

// The Session helper isn't used because its destructor would destroy the session a second time;
// here the receiver does it.
TEST(RtpSessionTeardown, DestroyFromInsideTheReceiveThreadFreesOnce) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    std::atomic<int> freed{0};
    RtpSessionCreationRecord record;
    record.useIce = 0;
    RtpSessionHooks hooks;
    hooks.environment = &environment;
    hooks.makeKeying = [&freed](RtpSessionImplementation&) {
        return std::make_unique<FakeKeying>(&freed);
    };
    RtpSessionImplementation* session = RtpSessionImplementation::create(record, &hooks);
    ASSERT_NE(session, nullptr);
    DestroyingRx receiver;
    receiver.target = session;
    session->setRxUnkeyed(session->addRxMedia(&receiver));
    receiver.session = session;
    IpAddress local{};
    uint16_t mediaPort = 0;
    ASSERT_TRUE(session->activePair(&local, &mediaPort, nullptr));
    NetworkSocketUdp* sender = network_socket_create_udp(0, kLoopback);
    ASSERT_NE(sender, nullptr);
    // Without this the packet would be dropped early and the receiver would never run. Only media
    // is sent, so the sender's one port serves for control as well.
    session->configureRemoteAddress(&kLoopback, sender->localPort(), sender->localPort());
    const std::vector<uint8_t> packet = rtpPacket(1);
    sender->sendTo(packet.data(), static_cast<int>(packet.size()), local, mediaPort, 0);
    // One keying, so one count at most: once it came, the session is gone.
    EXPECT_TRUE(waitFor([&] { return freed.load() > 0; }));
    EXPECT_EQ(freed.load(), 1);
    // Read without a wait, so unregistering has to come before the keying's count rises.
    EXPECT_EQ(environment.unregistered.load(), 1);
    sender->release();
}

// A transmitter whose start holds the keying thread's call until let go.
class HeldTx final : public RtpTxStreamMedia {
public:
    // Works for one call per object: setting the promise again, or taking its future again, would
    // throw.
    void transportReady() override {
        entered.set_value();
        letGo.get_future().wait();
    }
    std::promise<void> entered, letGo;
};

// The owner's wait for the keying threads' calls into the stream media lasts
// while one runs, and ends when it returns; one that never returns ends the
// wait at its limit with false, so that the owner can say so instead of
// hanging without a word.
TEST(RtpSessionTeardown, TheWaitForStreamCallsLastsWhileOneRunsAndEndsAtItsLimit) {
    // A second thread plays the keying thread and is held inside transportReady(), so the wait can
    // be checked before, during and after the call.
    TestEnvironment environment;
    Session session(&environment, false);
    HeldTx held;
    Rtcp::SendSource* source = session->addTxMedia(&held);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(session->waitForStreamCalls(std::chrono::milliseconds(0))) << "none runs";
    std::future<void> entered = held.entered.get_future();
    std::thread keying([&session] { session->streamTransportReady(); });
    // Makes sure the call is under way. Otherwise the removal could come first, the transmitter
    // would not be called, and the timed wait would find nothing to wait for.
    entered.wait();
    session->removeTxMedia(source);  // the call already holds it
    EXPECT_FALSE(session->waitForStreamCalls(std::chrono::milliseconds(100)));
    // Has to come before join(), since the thread can't finish until it is let go. The generous
    // limit in the next wait is only reached on failure.
    held.letGo.set_value();
    EXPECT_TRUE(session->waitForStreamCalls(std::chrono::seconds(20)))
        << "the call returned, the wait did not end";
    keying.join();
}

// The dump shows the current remote address and, apart from it, a history entry with its age. "Ice
// complete: 0" stands because the address was configured directly.
TEST(RtpSessionDump, ListsAddressesHistoryAndInterfaces) {
    TestEnvironment environment;
    environment.addInterface(kLoopback, true);
    Session session(&environment, false);
    const IpAddress peer = address("127.0.0.5");
    session->configureRemoteAddress(&peer, 4000, 4001);
    StringWriter writer;
    session->dump(&writer);
    EXPECT_NE(writer.text.find("Remote media: 127.0.0.5:4000; control: 127.0.0.5:4001\n"),
              std::string::npos)
        << writer.text;
    EXPECT_NE(writer.text.find("seconds ago: media 127.0.0.5:4000"), std::string::npos);
    EXPECT_NE(writer.text.find("Estimated bandwidth: Unknown\n"), std::string::npos);
    EXPECT_NE(writer.text.find("Interfaces:\n  127.0.0.1 media "), std::string::npos);
    EXPECT_NE(writer.text.find("Ice complete: 0\n"), std::string::npos);
}

TEST(RtpSessionDump, KeepsOnlyEightAddressConfigurations) {
    TestEnvironment environment;
    Session session(&environment, false);
    // Configures media ports 4000, 4002 and so on up to 4016, one more configuration than the
    // history holds.
    for (uint16_t i = 0; i < 9; ++i) {
        const IpAddress peer = address("127.0.0.5");
        session->configureRemoteAddress(&peer, static_cast<uint16_t>(4000 + 2 * i),
                                        static_cast<uint16_t>(4001 + 2 * i));
    }
    uint16_t mediaPort = 0;
    session->remoteAddress(nullptr, &mediaPort, nullptr);
    EXPECT_EQ(mediaPort, 4016);  // the ninth is applied
    StringWriter writer;
    session->dump(&writer);
    size_t entries = 0;
    // Each history entry contains "seconds ago" once; searching on from `at + 1` steps past the
    // match just counted.
    for (size_t at = writer.text.find("seconds ago"); at != std::string::npos;
         at = writer.text.find("seconds ago", at + 1))
        ++entries;
    EXPECT_EQ(entries, 8u);
    // The history keeps the first eight and leaves out the ninth. The line for the current address
    // doesn't match this search, because it has a colon after "media".
    EXPECT_EQ(writer.text.find("media 127.0.0.5:4016"), std::string::npos);
}

// Goes through the public factory with no hooks, so the session gets its regular keying with an
// engine. SSL is initialised and the RTP sessions are installed before the factory is asked for
// one.
TEST(RtpSessionFactory, TheDefaultFactoryMakesAndDestroysSessions) {
    ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    MediaFactoryInterface* factory = defaultMediaFactory();
    RtpSessionParameters parameters;
    parameters.video = true;
    parameters.transmitBandwidth = 300000;
    parameters.useIce = false;
    installRtpSessions();
    FakeOwner owner;
    RtpSessionInterface* made = factory->createRtpSession(parameters, &owner, 0);
    auto* session = dynamic_cast<RtpSessionImplementation*>(made);
    ASSERT_NE(session, nullptr);
    // Kind 1 comes from `video` being true. The bandwidth given at creation and the one set later
    // end up in the same transmit limit.
    EXPECT_EQ(session->mediaKind(), 1u);
    EXPECT_EQ(session->transmitBitrateLimit(), 300000u);
    ASSERT_NE(session->keying(), nullptr);
    EXPECT_NE(session->keying()->engine(), nullptr);
    factory->setTransmitBandwidth(made, 500000);
    EXPECT_EQ(session->transmitBitrateLimit(), 500000u);
    StringWriter writer;
    factory->writeRtpDiagnostics(&writer, made);  // no media state: nothing
    EXPECT_TRUE(writer.text.empty());
    factory->destroyRtpSession(made);
}

}  // namespace
