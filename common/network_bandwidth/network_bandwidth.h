// Path bandwidth of both directions by packet pairs. Each side sends pairs
// of equal probes back to back; the receiver answers with the gap between
// the two arrivals and its own transmit estimate; the sender turns size and
// gap into a rate sample and keeps the median of its last 32 samples.
//
// Owner: the caller of create, until destroy. receivePacket and getEstimate
// run on the owner's receive thread; periodic blocks its caller for about
// 80 ms and is meant for a thread of its own (it reads only the MTU and the
// probing switch). No locks.
//
// Probe payloads (first byte = kind): 0 first of a pair, 1 second of a pair
// (then filler up to the probe length); 2 reply of 17 bytes: gap in us
// (32-bit LE), the replier's transmit estimate (64-bit LE, bit/s), length of
// the second packet as received (32-bit LE).
#pragma once

#include <cstdint>

class BandwidthCalc {
public:
    using SendFunction = int (*)(void* user, const uint8_t* data, int32_t length);
    using EstimateFunction = int (*)(void* user, uint64_t transmit, uint64_t receive, int32_t mtu);

    // Time and sleep; tests replace them. Defaults: the process clocks and vn_sleep.
    struct Timing {
        uint64_t (*nowMs)(void* user);
        uint64_t (*nowUs)(void* user);
        void (*sleepMs)(void* user, uint32_t milliseconds);
        void* user;
    };

    // Types 0 and 2: packet pairs; 1: a constant estimate; others: null.
    static BandwidthCalc* create(SendFunction send, void* user, bool probing,
                                 EstimateFunction estimate, int32_t reportIntervalSeconds,
                                 int type);
    static void destroy(BandwidthCalc* calc);  // null is fine
    // arrivalUs 0 = now.
    static void receivePacket(BandwidthCalc* calc, const uint8_t* data, int32_t length,
                              uint64_t arrivalUs);
    // Any output may be null.
    static bool getEstimate(BandwidthCalc* calc, uint64_t* transmit, uint64_t* receive,
                            int32_t* mtu);
    static void periodic(BandwidthCalc* calc);

    void setTiming(const Timing& timing) { m_timing = timing; }

    virtual void receivePacket(const uint8_t* data, int32_t length, uint64_t arrivalUs) = 0;
    virtual bool getEstimate(uint64_t* transmit, uint64_t* receive, int32_t* mtu) = 0;
    virtual void periodic() = 0;
    virtual ~BandwidthCalc() = default;

protected:
    BandwidthCalc(SendFunction send, void* user, EstimateFunction estimate, int32_t interval);
    uint64_t nowMs();
    uint64_t nowUs();
    void sleepMs(uint32_t milliseconds);

    SendFunction m_send;
    EstimateFunction m_estimate;  // may be null
    void* m_user;
    int32_t m_reportInterval;  // seconds
    uint64_t m_lastReport = 0;
    Timing m_timing;
};

constexpr uint64_t BANDWIDTH_MAX_ESTIMATE = 104857600;
constexpr int BANDWIDTH_WINDOW = 32;
constexpr int BANDWIDTH_MIN_SAMPLES = 5;
constexpr int BANDWIDTH_REPLY_LENGTH = 17;
constexpr int BANDWIDTH_MAX_PROBE = 1420;
