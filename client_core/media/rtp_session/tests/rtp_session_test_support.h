// Fakes for the RTP session's tests: an environment with a chosen interface
// list and its own media lock, stream media that record what reaches them, a
// keying that records its destruction, and an owner that records ICE events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/receive_flush.h"
#include "common/text_utils/text_writer.h"
#include "tools/test_support/wait_for.h"

namespace RtpSessionTest {

using namespace ClientCore::Media;

using ClientMediaTesting::CountedKeying;
using ClientMediaTesting::destroyAndWait;
using ClientMediaTesting::flushMediaReceive;
using ClientMediaTesting::SessionGuard;
using TestSupport::waitFor;

IpAddress address(const char* text);
// The first non-loopback IPv4 address of the machine, or invalid.

class TestEnvironment final : public RtpSessionEnvironment {
public:
    void setInterfaces(const std::vector<RtpLocalInterface>& list);
    void addInterface(const IpAddress& address, bool preferred);
    void setCredentials(const TurnCredentials& credentials);

    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override;
    bool turnCredentials(const vn_guid& server, TurnCredentials* out) override;
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override { ++registered; }
    void unregisterSession(RtpSessionImplementation*) override { ++unregistered; }

    std::atomic<int> registered{0};
    std::atomic<int> unregistered{0};

private:
    std::mutex m_lock;
    std::vector<RtpLocalInterface> m_interfaces;
    bool m_hasCredentials = false;
    TurnCredentials m_credentials{};
    std::recursive_mutex m_media;
};

// Records every packet; answers `handle` for each.
class FakeRx final : public RtpRxStreamMedia {
public:
    explicit FakeRx(mf_object_handle_t answer = 0) : handle(answer) {}
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override;
    size_t count();
    std::vector<uint8_t> last();

    const mf_object_handle_t handle;

private:
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packets;
};

class FakeTx final : public RtpTxStreamMedia {
public:
    void remoteInputPacket(const uint8_t*, size_t) override { ++remoteInput; }
    void refreshRequested() override { ++refreshes; }
    void applicationFeedback(const uint8_t* data, size_t length) override;
    void sendControl(const char* text) override;
    std::vector<std::string> controls();
    // The application feedback that came, each as text.
    std::vector<std::string> feedback();

    std::atomic<int> remoteInput{0};
    std::atomic<int> refreshes{0};

private:
    std::mutex m_lock;
    std::vector<std::string> m_controls;
    std::vector<std::string> m_feedback;
};

class FakeKeying final : public RtpSessionKeying {
public:
    explicit FakeKeying(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~FakeKeying() override { ++*m_destroyed; }
    void dtlsReceived(bool, const uint8_t*, size_t) override { ++dtls; }
    void transportReady() override { ++ready; }
    void writeDump(TextWriter* writer) override {
        writer->writeString("DTLS not started media complete 0 control complete 0\n");
    }
    std::atomic<int> dtls{0};
    std::atomic<int> ready{0};

private:
    std::atomic<int>* m_destroyed;  // the test's
};

// A keying that asks for security; its keys are in once the test says so.
class ScriptedKeying final : public RtpSessionKeying {
public:
    explicit ScriptedKeying(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~ScriptedKeying() override { ++*m_destroyed; }
    void dtlsReceived(bool, const uint8_t*, size_t) override {}
    void transportReady() override {}
    void writeDump(TextWriter*) override {}
    bool securityRequired() override { return true; }
    bool keysIn() override { return keys.load(); }
    std::atomic<bool> keys{false};

private:
    std::atomic<int>* m_destroyed;  // the test's
};

class FakeOwner final : public RtpSessionOwner {
public:
    void candidateGatheringRestart(RtpSessionInterface*) override {}
    void candidateGatheringComplete(RtpSessionInterface*) override { ++gathered; }
    void iceComplete(RtpSessionInterface*) override { ++completed; }
    void lipSyncData(RtpSessionInterface*, const uint8_t*, uint32_t) override {}
    std::atomic<int> gathered{0};
    std::atomic<int> completed{0};
};

class StringWriter final : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// An ICE session keyed by the engine (Ssl::initialise must have run).
RtpSessionImplementation* makeSecureSession(RtpSessionEnvironment* environment,
                                            RtpSessionOwner* owner, uint8_t agentFlag,
                                            std::atomic<int>* freed);

// Hands from's ICE credentials and local candidates of both components to
// to (a failure fails the test).
void exchangeIce(RtpSessionImplementation* from, RtpSessionImplementation* to);

struct DescriptionDeleter {
    void operator()(MediaDescription* m) const { MediaDescription::destroy(m); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;
// A DTLS description of this process's certificate in that setup role.
Description dtlsDescription(uint32_t role);
// Offer actpass from a, answer passive from b, each with a candidate: the
// engines wait for their sessions' transport (ICE, or transportReady()).
void describeDtls(RtpSessionKeyingEngine* a, RtpSessionKeyingEngine* b);
// Both engines report the other's transmit keys as their receive keys.
bool keyedEqually(RtpSessionKeyingEngine* a, RtpSessionKeyingEngine* b);

// A 12-byte RTP header (payload type 96) with, when key is given, the
// one-byte header extension element 1 carrying it, and a few payload bytes.
std::vector<uint8_t> rtpPacket(uint16_t sequence, const uint32_t* key = nullptr,
                               uint8_t payloadType = 96);
// RTCP payload-specific feedback from SSRC 0x11223344: a PLI for mediaSsrc
// (0: any), a FIR asking each of firSsrcs, application feedback (format 15)
// for mediaSsrc carrying text.
std::vector<uint8_t> rtcpPli(uint32_t mediaSsrc);
std::vector<uint8_t> rtcpFir(const std::vector<uint32_t>& firSsrcs);
std::vector<uint8_t> rtcpApplicationFeedback(uint32_t mediaSsrc, const std::string& text);
// The datagram inside a TURN ChannelData frame (padded to 4 bytes).
std::vector<uint8_t> channelData(uint16_t channel, const std::vector<uint8_t>& inner);

}  // namespace RtpSessionTest
