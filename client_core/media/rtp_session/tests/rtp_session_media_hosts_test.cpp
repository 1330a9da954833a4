#include "client_core/media/rtp_session/rtp_session_media_hosts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/network_interface/network_interface.h"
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

class Viewer final : public RxMedia {
public:
    Viewer(RxMediaHost& host, MediaControlChannel& control) : RxMedia(host, control) {
        setDecoder(77);
    }
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(data, data + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> packets() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packets;
};

class Sharer final : public TxMedia {
public:
    Sharer(TxMediaHost& host, MediaControlChannel& control) : TxMedia(host, control) {}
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

void exchange(RtpSessionImplementation* from, RtpSessionImplementation* to) {
    char credentials[512];
    ASSERT_TRUE(from->localIceCredentials(credentials));
    ASSERT_TRUE(to->setRemoteIceCredentials(credentials));
    for (bool isMedia : {true, false}) {
        Ice::Candidate candidates[Ice::MAX_CANDIDATES];
        const uint32_t count =
            from->localCandidates(isMedia, candidates, Ice::MAX_CANDIDATES, nullptr, nullptr);
        ASSERT_GT(count, 0u);
        ASSERT_TRUE(to->configureRemoteCandidates(isMedia, candidates, count));
    }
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
    RtpSessionImplementation* a = makeSecureSession(&environment, &ownerA, 1, &freedA);
    RtpSessionImplementation* b = makeSecureSession(&environment, &ownerB, 0, &freedB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    LockedControl control;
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
        exchange(a, b);
        exchange(b, a);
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
    EXPECT_TRUE(destroyAndWait({a}, freedA));
    EXPECT_TRUE(destroyAndWait({b}, freedB));
}

}  // namespace
