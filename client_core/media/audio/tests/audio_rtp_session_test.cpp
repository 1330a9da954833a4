// The audio halves over a real RTP session (its stream tables, SSRCs and
// readiness); the framework side is the recording environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/audio/rx_audio.h"
#include "client_core/media/audio/tests/audio_test_support.h"
#include "client_core/media/audio/tx_audio.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/loopback_environment.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/ice/ice_runtime.h"

namespace {

using namespace AudioTest;
using ClientMediaTesting::CountedKeying;
using ClientMediaTesting::destroyAndWait;
using ClientMediaTesting::LoopbackEnvironment;
using ::testing::Contains;

// Keys come in when the test says.
class GateKeying final : public RtpSessionKeying {
public:
    // The flag is borrowed and has to outlive the session that owns this object.
    explicit GateKeying(std::atomic<bool>* open) : m_open(open) {}
    void dtlsReceived(bool, const uint8_t*, size_t) override {}
    void transportReady() override {}
    void writeDump(TextWriter*) override {}
    // Opening the gate tells nobody. The session learns of it when it next asks, so the test must
    // prompt it after setting the flag.
    bool keysIn() override { return m_open->load(); }

private:
    std::atomic<bool>* m_open;  // the test's
};

TEST(AudioOverRtpSession, HalvesTakeTheSessionsStreamsAndStartWhenItIsReady) {
    ASSERT_TRUE(Ice::initialise(nullptr));
    LoopbackEnvironment environment;
    std::atomic<bool> keysIn{false};
    std::atomic<int> freed{0};
    RtpSessionCreationRecord record;
    // Without ICE no address is negotiated, so the test gives the far address by hand further
    // down.
    record.useIce = 0;
    RtpSessionHooks hooks;
    hooks.environment = &environment;
    hooks.makeKeying = [&](RtpSessionImplementation&) {
        // The gate is wrapped in a counter over freed, which destroyAndWait() is given at the end
        // to see that the session has let go of its keying.
        return std::make_unique<CountedKeying>(std::make_unique<GateKeying>(&keysIn), &freed);
    };
    RtpSessionImplementation* session = RtpSessionImplementation::create(record, &hooks);
    ASSERT_NE(nullptr, session);

    RecordingEnvironment env;
    AudioSide side(env);
    side.start();
    std::unique_ptr<RxAudio> rx(new RxAudio(makeRtpAudioLink(*session), side, env));
    std::unique_ptr<TxAudio> tx(new TxAudio(makeRtpAudioLink(*session), nullptr, side, env));
    const uint64_t encoder = tx->encoderHandle();
    // The encoder learnt the SSRC of the session's first transmit stream.
    char ssrcText[48];
    std::snprintf(ssrcText, sizeof ssrcText, "rtp_configure\nssrc %x\n", session->ssrc(0));
    EXPECT_NE(0u, session->ssrc(0));
    EXPECT_THAT(env.controls(encoder), Contains(std::string(ssrcText)));
    // Building the halves reserves the stream's SSRC but makes no transmit stream active.
    EXPECT_EQ(0u, session->activeTxStreamCount());

    tx->setActive(true);
    // The stream counts as active at once, while the encoder waits for both the transport and the
    // keys.
    EXPECT_EQ(1u, session->activeTxStreamCount());
    EXPECT_FALSE(tx->started());
    EXPECT_FALSE(tx->sendDtmf("5"));
    IpAddress loopback{};
    ip_address_parse(&loopback, "127.0.0.1", 9);
    session->configureRemoteAddress(&loopback, 40000, 40001);
    session->streamTransportReady();
    EXPECT_FALSE(tx->started());  // the keys are not in
    keysIn = true;
    // The same call as before now succeeds: the first found the transport up but the keys missing.
    // Setting the flag alone would have left the half waiting.
    session->streamTransportReady();
    EXPECT_TRUE(tx->started());
    EXPECT_TRUE(tx->sendDtmf("5"));
    EXPECT_EQ(encoder, side.connectedEncoder());

    // Received packets of the keyed stream go to the decoder once it receives.
    rx->setMultiplexId(0);
    // Receiving needs no keys or ready transport to claim a playback input; as the one receiver
    // here it gets input 0.
    EXPECT_EQ(rx->decoderHandle(), side.playbackInputs().decoderOn(0));

    tx->setActive(false);
    // Both halves hold links made from the session, so they are destroyed before it.
    tx.reset();
    rx.reset();
    EXPECT_EQ(0u, side.connectedEncoder());
    EXPECT_TRUE(destroyAndWait({session}, freed));
}

}  // namespace
