// The media factory's RTP sessions: every field of the caller's parameters
// reaches the session's creation record, and a session the factory makes
// runs with them (the bandwidth probe, the announced receive bandwidth, the
// transmit limit).
#include "client_core/media/rtp_session/rtp_session_factory.h"

#include <gtest/gtest.h>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/tests/rtp_session_test_support.h"
#include "common/vn_ssl/vn_ssl.h"

namespace {

using namespace RtpSessionTest;

// One row of the table: what a caller asks for and the record it must become. The owner is left
// out of the expected record and compared separately.
struct RecordCase {
    const char* name;
    RtpSessionParameters parameters;
    RtpSessionCreationRecord expected;
};

// Untouched parameters, so the first row also pins their defaults: ICE on, audio, no limits, no
// sockets and each other switch off.
RtpSessionParameters audioDefaults() {
    return RtpSessionParameters{};
}

// The two bandwidths differ so that a mix-up of transmit and receive would show. The factory test
// below starts from these values too.
RtpSessionParameters videoCall() {
    RtpSessionParameters p;
    p.video = true;
    p.estimateBandwidth = true;
    p.transmitBandwidth = 1500000;
    p.receiveBandwidth = 2500000;
    return p;
}

// Turns each switch away from its default, which for ICE means off. The bandwidths 7 and 11 are
// small distinct markers.
RtpSessionParameters everySwitch() {
    RtpSessionParameters p;
    p.useIce = false;
    p.lyncCompatibility = true;
    p.estimateBandwidth = true;
    p.transmitBandwidth = 7;
    p.receiveBandwidth = 11;
    p.rtcpReducedSize = true;
    p.rtcpImmediateReports = true;
    p.video = true;
    // Made-up pointer values that are compared and not followed. Parameters holding them must not
    // be used to create a real session.
    p.mediaSocket = reinterpret_cast<NetworkSocketUdp*>(0x1000);
    p.controlSocket = reinterpret_cast<NetworkSocketUdp*>(0x2000);
    return p;
}

// The arguments are positional, with receive before transmit: the video row passes 2500000, then
// 1500000. A zero for media or control becomes a null socket, and video is expected as media kind
// 1.
RtpSessionCreationRecord expectRecord(uint8_t useIce, uint8_t lync, uint8_t estimate, uint32_t kind,
                                      uint32_t receive, uint32_t transmit, uint8_t reduced,
                                      uint8_t immediate, uintptr_t media, uintptr_t control) {
    RtpSessionCreationRecord r;
    r.useIce = useIce;
    r.agentFlag = 1;
    r.lyncCompatibility = lync;
    r.estimateBandwidth = estimate;
    r.mediaKind = kind;
    r.receiveBandwidth = receive;
    r.transmitBitrateLimit = transmit;
    r.rtcpReducedSize = reduced;
    r.rtcpImmediateReports = immediate;
    r.mediaSocket = reinterpret_cast<NetworkSocketUdp*>(media);
    r.controlSocket = reinterpret_cast<NetworkSocketUdp*>(control);
    return r;
}

TEST(RtpSessionFactoryRecord, EveryParameterReachesTheCreationRecord) {
    FakeOwner owner;
    const RecordCase cases[] = {
        {"audio defaults", audioDefaults(), expectRecord(1, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"video call", videoCall(), expectRecord(1, 0, 1, 1, 2500000, 1500000, 0, 0, 0, 0)},
        {"every switch", everySwitch(), expectRecord(0, 1, 1, 1, 11, 7, 1, 1, 0x1000, 0x2000)},
    };
    for (const RecordCase& c : cases) {
        // Names the row in a failure message, since the checks below are shared by all three.
        SCOPED_TRACE(c.name);
        const RtpSessionCreationRecord r = rtpSessionRecordFor(c.parameters, &owner);
        EXPECT_EQ(r.useIce, c.expected.useIce);
        EXPECT_EQ(r.agentFlag, 1);  // whatever the caller asks
        EXPECT_EQ(r.lyncCompatibility, c.expected.lyncCompatibility);
        EXPECT_EQ(r.estimateBandwidth, c.expected.estimateBandwidth);
        EXPECT_EQ(r.mediaKind, c.expected.mediaKind);
        EXPECT_EQ(r.receiveBandwidth, c.expected.receiveBandwidth);
        EXPECT_EQ(r.transmitBitrateLimit, c.expected.transmitBitrateLimit);
        EXPECT_EQ(r.rtcpReducedSize, c.expected.rtcpReducedSize);
        EXPECT_EQ(r.rtcpImmediateReports, c.expected.rtcpImmediateReports);
        EXPECT_EQ(r.mediaSocket, c.expected.mediaSocket);
        EXPECT_EQ(r.controlSocket, c.expected.controlSocket);
        EXPECT_EQ(r.owner, &owner);
    }
}

// A video session made by the factory answers the bandwidths it was given
// and probes the path.
TEST(RtpSessionFactoryRecord, AFactorySessionRunsWithTheGivenParameters) {
    ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    // Comes before the factory is asked for a session; the cast below then proves which
    // implementation it made.
    installRtpSessions();
    RtpSessionParameters parameters = videoCall();
    // ICE is on in videoCall, so it is switched off here to run the session without it.
    parameters.useIce = false;
    FakeOwner owner;
    MediaFactoryInterface* factory = defaultMediaFactory();
    RtpSessionInterface* made = factory->createRtpSession(parameters, &owner, 0);
    // The cast gives null for a null result as well as for another implementation, so the one
    // ASSERT covers both before the session is used.
    auto* session = dynamic_cast<RtpSessionImplementation*>(made);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->mediaKind(), 1u);
    EXPECT_EQ(session->receiveBandwidth(), 2500000u);
    EXPECT_EQ(session->transmitBitrateLimit(), 1500000u);
    EXPECT_TRUE(session->hasBandwidthProbe());
    // The session goes back through the factory that made it, by its interface pointer, while the
    // owner is still alive. The cast pointer is not used after this.
    factory->destroyRtpSession(made);
}

}  // namespace
