#include "client_core/media/rtp_session/rtp_session_media_hosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace RtpSessionTest;

// Control messages from the media thread and the keying threads.
class LockedControl final : public MediaControlChannel {
public:
    int control(uint64_t, const char* text, const void*, uint32_t) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_texts.emplace_back(text);
        return 0;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// A receive base whose decoder (a handle with no framework behind it) is
// replaced by a record of what the base would have handed to it. It leaves
// the session's table before it goes, also when a failed check ends the
// test while it is entered.
class Viewer final : public RxMedia {
public:
    Viewer(RtpSessionRxHost& host, MediaControlChannel& control)
        : RxMedia(host, control), m_host(host) {
        setDecoder(77);
    }
    ~Viewer() override { m_host.unregisterMedia(); }
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override {
        if (!RxMedia::packetArrived(data, length)) return 0;
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(data, data + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> packets() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }
    // The RTP sequence numbers of the packets.
    std::vector<int> sequences() {
        std::vector<int> out;
        for (const std::vector<uint8_t>& p : packets()) out.push_back(p[2] << 8 | p[3]);
        return out;
    }

private:
    RtpSessionRxHost& m_host;  // outlives the viewer
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packets;
};

class Sharer final : public TxMedia {
public:
    Sharer(RtpSessionTxHost& host, MediaControlChannel& control)
        : TxMedia(host, control), m_host(host) {}
    ~Sharer() override { m_host.unregisterMedia(); }
    void remoteInputEvent(const RemoteControl::RemoteInputEvent& event) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(event);
    }
    void refreshRequested() override { ++refreshes; }
    std::vector<RemoteControl::RemoteInputEvent> events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::atomic<int> refreshes{0};

private:
    RtpSessionTxHost& m_host;  // outlives the sharer
    std::mutex m_lock;
    std::vector<RemoteControl::RemoteInputEvent> m_events;
};

Description remoteInputDescription() {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    MediaCodec* codec = MediaCodec::create(118);
    MediaCodec::setType(codec, CODEC_X_IO);
    codec->clockRate = 90000;
    EXPECT_TRUE(MediaDescription::addCodec(d.get(), codec));
    return d;
}

class MediaHosts : public ::testing::Test {
protected:
    void SetUp() override {
        vn_random_initialise();
        ASSERT_TRUE(Ice::initialise(nullptr));
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        m_host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
    }
    IpAddress m_host{};
};

// A viewer's receive base on session a and a sharer's transmit base on
// session b, each registered through its host: b's media reaches the viewer,
// the viewer's remote input reaches the sharer through a's socket, and a PLI
// sent through the viewer's host reaches the sharer.
TEST_F(MediaHosts, BasesRegisteredOnSessionsReceiveTheirPacketsAndSendThroughThem) {
    TestEnvironment environment;
    environment.addInterface(m_host, false);
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    LockedControl control;
    SessionGuard sessions;
    RtpSessionImplementation* a =
        sessions.keep(makeSecureSession(&environment, &ownerA, 1, &freedA), freedA);
    RtpSessionImplementation* b =
        sessions.keep(makeSecureSession(&environment, &ownerB, 0, &freedB), freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        RtpSessionRxHost rxHost(*a);
        RtpSessionTxHost txHost(*b);
        Viewer viewer(rxHost, control);
        Sharer sharer(txHost, control);
        ASSERT_TRUE(rxHost.registerMedia(viewer));
        ASSERT_TRUE(txHost.registerMedia(sharer));
        EXPECT_FALSE(rxHost.registerMedia(viewer)) << "entered once";
        EXPECT_EQ(a->rxStreamIndex(rxHost.source()), 0);
        viewer.receiveUnkeyed();
        const Description description = remoteInputDescription();
        viewer.setRemoteMediaDescription(description.get());
        viewer.setRemoteInputKey(0xCAFE);
        sharer.setRemoteInputKey(0xCAFE);
        RemoteControl::RemoteInputEvent event;
        *RemoteControl::input_event_init_kind0(&event) = {0x9000, 100, 50};
        EXPECT_FALSE(viewer.sendRemoteInput(event)) << "never before the keys";

        describeDtls(a->keying()->engine(), b->keying()->engine());
        ASSERT_TRUE(waitFor([&] { return ownerA.gathered > 0 && ownerB.gathered > 0; }));
        exchangeIce(a, b);
        exchangeIce(b, a);
        ASSERT_TRUE(waitFor(
            [&] { return a->keying()->engine()->ready() && b->keying()->engine()->ready(); },
            std::chrono::seconds(20)));

        const std::vector<uint8_t> packet = rtpPacket(7);
        ASSERT_TRUE(waitFor([&] {
            b->sendMedia(packet.data(), static_cast<uint32_t>(packet.size()));
            return !viewer.packets().empty();
        }));
        EXPECT_EQ(viewer.packets()[0], packet);

        ASSERT_TRUE(waitFor([&] {
            EXPECT_TRUE(viewer.sendRemoteInput(event));
            return !sharer.events().empty();
        }));
        const RemoteControl::RemoteInputEvent received = sharer.events()[0];
        EXPECT_EQ(received.pointer.x, 100);
        EXPECT_EQ(received.pointer.y, 50);

        const uint32_t sharerSsrc = b->txSsrc(txHost.source());
        ASSERT_NE(sharerSsrc, 0u);
        ASSERT_TRUE(waitFor([&] {
            rxHost.sendPli(sharerSsrc);
            return sharer.refreshes > 0;
        }));

        rxHost.unregisterMedia();
        txHost.unregisterMedia();
        EXPECT_EQ(rxHost.source(), nullptr);
        EXPECT_EQ(b->txSsrc(txHost.source()), 0u);
    }
    EXPECT_EQ(a->strangersDropped() + b->strangersDropped(), 0u);
    EXPECT_TRUE(sessions.destroyAndWait(a));
    EXPECT_TRUE(sessions.destroyAndWait(b));
}

// Before ICE has selected the far end and before the keys are in, a
// stranger's datagrams reach nothing: two ICE sessions keyed by DTLS-SRTP,
// the receiving one with its receive entries open from the start (as the
// session layer opens them when the stream selection comes, on the media
// bases with their session hosts), and a stranger's socket that sends clear
// RTP for both entries and clear RTCP feedback (a PLI for SSRC 0, a FIR
// naming the transmitter and an unknown SSRC, application feedback) before
// the descriptions are even traded. The peer's own media and feedback sent
// afterwards arrive; they come behind the stranger's on the same sockets, so
// once they are in, the stranger's were seen and dropped.
TEST_F(MediaHosts, AStrangersRtpAndRtcpBeforeIceAndKeysAreNeitherDecodedNorActedOn) {
    TestEnvironment environment;
    environment.addInterface(m_host, false);
    FakeOwner ownerA, ownerB;
    std::atomic<int> freedA{0}, freedB{0};
    LockedControl control;
    FakeTx sharer;
    FakeRx viewer;  // gives a's RTCP session a source to send feedback from
    SessionGuard sessions;
    RtpSessionImplementation* a =
        sessions.keep(makeSecureSession(&environment, &ownerA, 1, &freedA), freedA);
    RtpSessionImplementation* b =
        sessions.keep(makeSecureSession(&environment, &ownerB, 0, &freedB), freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint32_t streamKey = 0x5E1EC7ED;
    Rtcp::ReceiveSource* viewerSource = a->addRxMedia(&viewer);
    ASSERT_NE(viewerSource, nullptr);
    {
        RtpSessionRxHost keyedHost(*b), unkeyedHost(*b);
        Viewer keyed(keyedHost, control), unkeyed(unkeyedHost, control);
        ASSERT_TRUE(keyedHost.registerMedia(keyed));
        ASSERT_TRUE(unkeyedHost.registerMedia(unkeyed));
        keyed.setReceiveKey(streamKey);
        unkeyed.receiveUnkeyed();
        Rtcp::SendSource* source = b->addTxMedia(&sharer);
        ASSERT_NE(source, nullptr);
        const uint32_t sharerSsrc = b->txSsrc(source);
        ASSERT_TRUE(waitFor([&] { return ownerA.gathered > 0 && ownerB.gathered > 0; }));

        const std::vector<RtpSocketPair> pairs = b->socketPairs();
        ASSERT_EQ(pairs.size(), 1u);
        const IpAddress address = pairs[0].address;
        const uint16_t mediaPort = pairs[0].mediaPort, controlPort = pairs[0].controlPort;
        NetworkSocketUdp* stranger = network_socket_create_udp(0, m_host);
        ASSERT_NE(stranger, nullptr);
        const std::vector<std::vector<uint8_t>> media = {rtpPacket(1, &streamKey), rtpPacket(2)};
        const std::vector<std::vector<uint8_t>> feedback = {
            rtcpPli(0), rtcpFir({sharerSsrc, 0x0BADCAFE}),
            rtcpApplicationFeedback(sharerSsrc, "stranger")};
        for (const std::vector<uint8_t>& packet : media) {
            EXPECT_GT(stranger->sendTo(packet.data(), static_cast<int>(packet.size()), address,
                                       mediaPort, 0),
                      0);
        }
        for (const std::vector<uint8_t>& packet : feedback) {
            EXPECT_GT(stranger->sendTo(packet.data(), static_cast<int>(packet.size()), address,
                                       controlPort, 0),
                      0);
        }

        describeDtls(a->keying()->engine(), b->keying()->engine());
        exchangeIce(a, b);
        exchangeIce(b, a);
        ASSERT_TRUE(waitFor([&] { return a->keying()->keysIn() && b->keying()->keysIn(); },
                            std::chrono::seconds(20)));

        // The peer's packet for the keyed entry, and its feedback (protected
        // by its RTCP session), until they are in.
        const std::vector<uint8_t> permitted = rtpPacket(9, &streamKey);
        ASSERT_TRUE(waitFor([&] {
            a->sendMedia(permitted.data(), static_cast<uint32_t>(permitted.size()));
            return !keyed.sequences().empty();
        }));
        ASSERT_TRUE(waitFor([&] {
            a->sendApplicationFeedback(sharerSsrc, "selected", 8);
            return !sharer.feedback().empty();
        }));
        for (int sequence : keyed.sequences()) EXPECT_EQ(sequence, 9) << "the stranger's played";
        EXPECT_TRUE(unkeyed.sequences().empty()) << "the stranger's played";
        for (const std::string& text : sharer.feedback()) EXPECT_EQ(text, "selected");
        EXPECT_EQ(sharer.refreshes.load(), 0) << "the stranger's PLI or FIR was acted on";
        EXPECT_GE(b->earlyDropped(), media.size() + feedback.size());
        keyedHost.unregisterMedia();
        unkeyedHost.unregisterMedia();
        b->removeTxMedia(source);
        ASSERT_TRUE(b->waitForStreamCalls(std::chrono::seconds(20)))
            << "a keying thread's call into the stream media did not return in 20 s";
        stranger->release();
    }
    a->removeRxMedia(viewerSource);
    EXPECT_TRUE(sessions.destroyAndWait(a));
    EXPECT_TRUE(sessions.destroyAndWait(b));
}

}  // namespace
