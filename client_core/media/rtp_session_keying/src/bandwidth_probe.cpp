/*
 * Carries a bandwidth estimator's probes over SRTP in both directions. The estimator hands
 * outgoing probes to send, which adds the RTP header, protects the packet and passes it to the
 * transport; probeReceived undoes this and feeds the bare payload back. Results arrive through
 * estimateThunk, and their count sets how long the probe thread waits between periodic runs. That
 * thread starts with the first valid remote payload type, but nothing leaves until a transmit key
 * is installed too.
 */
#include "client_core/media/rtp_session_keying/bandwidth_probe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/network_bandwidth/network_bandwidth.h"
#include "common/vn_random/vn_random.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr size_t kHeader = 12;
// Room for the longer tag of the two profiles, 80 bits; the largest packet is thus 12 + 1504 + 10
// = 1526 bytes.
constexpr size_t kTag = 10;
constexpr size_t kMaxPayload = 1504;
// Lies outside the 7-bit payload type range, so no received packet can match it.
constexpr uint8_t kNone = 255;

int profileOf(uint32_t suite) {
    if (suite == CRYPTO_AES_CM_128_HMAC_SHA1_80) return VN_SRTP_AES_128_CM_SHA1_80;
    if (suite == CRYPTO_AES_CM_128_HMAC_SHA1_32) return VN_SRTP_AES_128_CM_SHA1_32;
    return VN_SRTP_NONE;
}

// The old key goes before the new one is examined, so a null key or unknown suite leaves the
// direction unkeyed. The answer becomes the flag that send and probeReceived test.
bool install(vn_srtp* srtp, const CryptoAttribute* key) {
    vn_srtp_clear_key(srtp);
    if (!srtp || !key || profileOf(key->suite) == VN_SRTP_NONE) return false;
    return vn_srtp_set_key(srtp, 0, true, profileOf(key->suite), key->keySalt,
                           static_cast<int>(CRYPTO_KEY_SALT_SIZE)) == VN_SRTP_OK;
}

uint64_t steadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The estimator's clocks: the steady clock, so that it needs no process clock
// set up before it.
const BandwidthCalc::Timing kSteadyTiming = {
    [](void*) { return steadyUs() / 1000; },
    [](void*) { return steadyUs(); },
    [](void*, uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
    nullptr,
};

uint64_t steadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The estimator holds a raw pointer to this object for its callbacks, so it must be destroyed
// before the members those callbacks use.
class Prober final : public RtpBandwidthProber {
public:
    Prober(const RtpBandwidthProbeConfig& config, RtpProbeTransport& transport)
        : m_config(config),
          m_transport(transport),
          m_sender(vn_srtp_create(1, nullptr)),
          m_receiver(vn_srtp_create(0, nullptr)),
          m_sequence(vn_random_u16()),
          m_ssrc(vn_random_u32()) {}

    // Separate from the constructor because it can fail; the factory then drops the object and the
    // destructor cleans up.
    bool start() {
        m_calc = BandwidthCalc::create(&Prober::sendThunk, this, true, &Prober::estimateThunk,
                                       m_config.reportIntervalSeconds, 0);
        if (m_calc) m_calc->setTiming(kSteadyTiming);
        VnStdLock hold(m_mutex);
        return m_calc && m_sender && m_receiver;
    }

    ~Prober() override {
        std::thread thread;
        {
            // Setting the flag and taking the thread under one lock keeps setRemotePayloadType
            // from starting another thread afterwards.
            VnStdLock hold(m_threadMutex);
            m_stopping = true;
            thread = std::move(m_thread);
        }
        m_wake.notify_all();
        // Joined without m_threadMutex, which run needs to wake and see the flag; holding it here
        // would deadlock.
        if (thread.joinable()) thread.join();
        // Only after the join, since the probe thread calls the estimator, and before the SRTP
        // contexts that send uses.
        BandwidthCalc::destroy(m_calc);
        VnStdLock hold(m_mutex);
        vn_srtp_destroy(m_sender);
        vn_srtp_destroy(m_receiver);
    }

    void setKeys(const CryptoAttribute* transmit, const CryptoAttribute* receive) override {
        VnStdLock hold(m_mutex);
        m_sendKeyed = install(m_sender, transmit);
        m_receiveKeyed = install(m_receiver, receive);
    }

    void setRemotePayloadType(uint8_t payloadType) override {
        // The type is stored before the thread starts, so the first periodic run finds it. Later
        // valid calls only change the type, as the thread is already joinable.
        const bool valid = payloadType < 128;
        m_remotePayloadType = valid ? payloadType : kNone;
        if (!valid) return;  // probing keeps running; probes stop leaving
        VnStdLock hold(m_threadMutex);
        if (!m_thread.joinable() && !m_stopping) m_thread = std::thread([this] { run(); });
    }

    void setLocalPayloadType(uint8_t payloadType) override {
        m_localPayloadType = payloadType < 128 ? payloadType : kNone;
    }
    uint8_t localProbePayloadType() const override { return m_localPayloadType; }

    void probeReceived(uint8_t* packet, size_t length) override {
        // Accepts 22 to 1526 bytes, so the fixed header can be read below.
        if (!packet || length < kHeader + kTag || length > kHeader + kMaxPayload + kTag) return;
        int plain = static_cast<int>(length);
        {
            VnStdLock hold(m_mutex);
            if (!m_receiveKeyed ||
                vn_srtp_process(m_receiver, packet, &plain, static_cast<int>(length), 0) != 0)
                return;
        }
        // Checked after SRTP processing has accepted the packet: version 2 and our own payload
        // type, with the marker bit masked off.
        if ((packet[0] & 0xC0) != 0x80 || (packet[1] & 0x7F) != m_localPayloadType) return;
        // Each contributing source adds four bytes: two of them move the payload from 12 to 20.
        size_t offset = kHeader + 4u * (packet[0] & 0x0F);
        if (packet[0] & 0x10) {
            if (static_cast<size_t>(plain) < offset + 4) return;
            // The extension's length field counts 32-bit words after its four-byte header: length
            // 2 and no contributing sources give 12 + 4 + 8 = 24.
            offset += 4 + 4u * (static_cast<size_t>(packet[offset + 2]) << 8 | packet[offset + 3]);
        }
        // Drops empty payloads and also extension lengths that point past the packet's end.
        if (static_cast<size_t>(plain) <= offset) return;
        // Outside the SRTP lock: the estimator may answer at once through send.
        VnStdLock calc(m_calcMutex);
        BandwidthCalc::receivePacket(m_calc, packet + offset, plain - static_cast<int>(offset), 0);
    }

    const BandwidthEstimates& estimates() const override { return m_estimates; }
    bool currentEstimate(uint64_t* transmit, uint64_t* receive) override {
        VnStdLock calc(m_calcMutex);
        return BandwidthCalc::getEstimate(m_calc, transmit, receive, nullptr);
    }

private:
    static int sendThunk(void* user, const uint8_t* data, int32_t length) {
        return static_cast<Prober*>(user)->send(data, length);
    }
    static int estimateThunk(void* user, uint64_t transmit, uint64_t receive, int32_t mtu) {
        auto* self = static_cast<Prober*>(user);
        char line[128];
        std::snprintf(line, sizeof line,
                      "Estimated bandwidth as tx %llubps; rx %llu bps (MTU %d)\n",
                      static_cast<unsigned long long>(transmit),
                      static_cast<unsigned long long>(receive), mtu);
        self->m_transport.logLine(line);
        self->m_estimates.estimateArrived(transmit, mtu);
        return 0;
    }

    // Answers the payload length once the packet is handed over, or -1 when nothing was sent.
    int send(const uint8_t* data, int32_t length) {
        // Read once, so the check and the header use the same value even if a description changes
        // it meanwhile.
        const uint8_t payloadType = m_remotePayloadType;
        if (!data || length <= 0 || static_cast<size_t>(length) > kMaxPayload ||
            payloadType == kNone)
            return -1;
        uint8_t packet[kHeader + kMaxPayload + kTag];
        size_t built = 0;
        int wire = 0;
        {
            VnStdLock hold(m_mutex);
            if (!m_sendKeyed) return -1;  // never in the clear
            // The builder is not given the last 10 bytes, which stay free for the tag. Timestamps
            // tick at 90 per millisecond and wrap at 32 bits.
            if (!buildProbePacket(packet, kHeader + kMaxPayload, payloadType, m_sequence,
                                  static_cast<uint32_t>(steadyMs() * 90), m_ssrc, data,
                                  static_cast<size_t>(length), &built))
                return -1;
            wire = static_cast<int>(built);
            if (vn_srtp_process(m_sender, packet, &wire, sizeof packet, 0) != 0) return -1;
            // Advances only after protection succeeded, and under the lock, so two probes never
            // share a number by racing; 65535 is followed by 0.
            ++m_sequence;
        }
        // Called after m_mutex is released, so the transport does not hold up key changes.
        m_transport.sendProbe(packet, static_cast<size_t>(wire));
        return length;
    }

    void run() {
        uint32_t wait = m_config.firstDelayMs;
        for (;;) {
            {
                VnStdUniqueLock hold(m_threadMutex);
                // The predicate ignores spurious wakeups and catches a stop set before the wait
                // began, so destruction need not sit out a 30-second interval.
                m_wake.wait_for(hold.native(), std::chrono::milliseconds(wait),
                                [this]() VN_REQUIRES(m_threadMutex) { return m_stopping; });
                if (m_stopping) return;
            }
            {
                // Held through the whole run, including the sends it makes; m_threadMutex is
                // already released, so a stop can be set meanwhile.
                VnStdLock calc(m_calcMutex);
                BandwidthCalc::periodic(m_calc);
            }
            // With the defaults, runs follow 5000 ms after the start, then 1000 ms apart until the
            // fourth counted estimate, then 30,000 ms apart.
            wait = m_estimates.count() < 4 ? m_config.fastIntervalMs : m_config.slowIntervalMs;
        }
    }

    const RtpBandwidthProbeConfig m_config;
    RtpProbeTransport& m_transport;  // the session; outlives us
    BandwidthCalc* m_calc = nullptr;
    BandwidthEstimates m_estimates;
    // Atomic because description threads write both types while send and probeReceived read them
    // without a lock.
    std::atomic<uint8_t> m_remotePayloadType{kNone};
    std::atomic<uint8_t> m_localPayloadType{kNone};

    // The estimator is not thread-safe: its periodic run (the probe thread),
    // received probes (the session's receive thread) and estimate reads take
    // turns. It sends through send, which takes m_mutex.
    VnStdMutex m_calcMutex VN_ACQUIRED_BEFORE(m_mutex);
    VnStdMutex m_mutex;  // the SRTP contexts and the probe header
    vn_srtp* m_sender VN_GUARDED_BY(m_mutex);
    vn_srtp* m_receiver VN_GUARDED_BY(m_mutex);
    bool m_sendKeyed VN_GUARDED_BY(m_mutex) = false;
    bool m_receiveKeyed VN_GUARDED_BY(m_mutex) = false;
    uint16_t m_sequence VN_GUARDED_BY(m_mutex);
    uint32_t m_ssrc VN_GUARDED_BY(m_mutex);

    VnStdMutex m_threadMutex;
    std::condition_variable m_wake;
    // Never reset: once stopping, the prober cannot start a thread again.
    bool m_stopping VN_GUARDED_BY(m_threadMutex) = false;
    std::thread m_thread VN_GUARDED_BY(m_threadMutex);
};

}  // namespace

std::unique_ptr<RtpBandwidthProber> createRtpBandwidthProber(const RtpBandwidthProbeConfig& config,
                                                             RtpProbeTransport& transport) {
    auto prober = std::make_unique<Prober>(config, transport);
    if (!prober->start()) return nullptr;
    return prober;
}

}  // namespace Media
}  // namespace ClientCore
