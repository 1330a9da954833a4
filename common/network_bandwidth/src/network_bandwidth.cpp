/*
 * Estimates bandwidth from the spacing of probe pairs, with a second estimator that returns fixed
 * numbers. periodic sends the pairs; on the other side receivePacket times the two arrivals and
 * sends back a reply. That reply, arriving here, goes through takeReply into a ring of samples,
 * from which recompute derives the median rate and the MTU. From the fifth sample on, getEstimate
 * succeeds and report may call the estimate callback. The MTU found this way steers the probe
 * sizes of the next periodic call.
 */
#include "common/network_bandwidth/network_bandwidth.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"

namespace {

uint64_t default_now_ms(void*) {
    return vn_clock_ms_since_start();
}
// Whole clock ticks per microsecond; a clock slower than 1 MHz gives 0 here, and then the time is
// 0. receivePacket takes a zero time as no clock and drops the packet.
uint64_t default_now_us(void*) {
    const uint64_t perUs = vn_clock_frequency() / 1000000;
    return perUs == 0 ? 0 : vn_clock_ticks() / perUs;
}
void default_sleep(void*, uint32_t ms) {
    vn_sleep(ms);
}

// Low byte first, whatever the machine's byte order: 0x1234 with n = 2 becomes 34 12. get_le
// reverses it.
void put_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t get_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

class BandwidthConst final : public BandwidthCalc {
public:
    using BandwidthCalc::BandwidthCalc;
    // Ends the process, so a caller that made type 1 must not pass packets on.
    void receivePacket(const uint8_t*, int32_t, uint64_t) override {
        // Callers feed no probes to a constant estimator.
        std::fprintf(stderr, "network_bandwidth assertion failed: false\n");
        std::abort();
    }
    bool getEstimate(uint64_t* transmit, uint64_t* receive, int32_t* mtu) override {
        if (transmit) *transmit = 1048576;
        if (receive) *receive = 1048576;
        if (mtu) *mtu = 1420;
        return true;
    }
    void periodic() override {}
};

class BandwidthPacketPair final : public BandwidthCalc {
public:
    BandwidthPacketPair(SendFunction send, void* user, bool probing, EstimateFunction estimate,
                        int32_t interval)
        : BandwidthCalc(send, user, estimate, interval), m_probing(probing) {}

    void receivePacket(const uint8_t* data, int32_t length, uint64_t arrival) override {
        if (!data || length < 1) {
            vn_stdout_printf("packet pair: empty packet\n");
            return;
        }
        if (arrival == 0) {
            arrival = nowUs();
            if (arrival == 0) return;
        }
        switch (data[0]) {
            // A new first probe replaces an unanswered one, so a lost second probe does not block
            // later pairs.
            case 0:
                m_firstArrival = arrival;
                m_waiting = true;
                break;
            case 1: {
                // One reply per first probe: a second probe without a first, or a duplicate, is
                // ignored.
                if (!m_waiting) break;
                const uint32_t gap = uint32_t(arrival - m_firstArrival);
                m_waiting = false;
                uint8_t reply[BANDWIDTH_REPLY_LENGTH];
                reply[0] = 2;
                put_le(reply + 1, gap, 4);
                // Still 0 until this side has a sample of its own. The peer stores it as its
                // receive estimate.
                put_le(reply + 5, m_transmit, 8);
                put_le(reply + 13, uint32_t(length), 4);
                if (m_send) m_send(m_user, reply, sizeof reply);
                break;
            }
            case 2:
                // takeReply reads up to byte 16 without checks of its own, so shorter replies must
                // stop here.
                if (length < BANDWIDTH_REPLY_LENGTH) {
                    vn_stdout_printf("packet pair: short reply of %d bytes\n", int(length));
                    break;
                }
                takeReply(data);
                break;
            default:
                vn_stdout_printf("packet pair: bad header byte %x\n", unsigned(data[0]));
                break;
        }
    }

    bool getEstimate(uint64_t* transmit, uint64_t* receive, int32_t* mtu) override {
        // Receive and MTU are written even when the call returns false; transmit is left untouched
        // until there are five samples.
        if (receive) *receive = m_receive;
        if (mtu) *mtu = m_mtu;
        if (m_count < BANDWIDTH_MIN_SAMPLES) return false;
        if (transmit) *transmit = m_transmit;
        return true;
    }

    // Sends eight pairs with 10 ms after each. When the list is shorter, its last size repeats: an
    // MTU of 1000 gives 800, 1000, 1000, 1001 and then 1010 four times.
    void periodic() override {
        int32_t list[6];
        int n;
        const int32_t mtu = m_mtu;
        if (!m_probing) {
            list[0] = 1000;
            n = 1;
        } else if (mtu <= 0) {
            const int32_t sizes[6] = {800, 1420, 1110, 955, 1265, 1000};
            std::copy(sizes, sizes + 6, list);
            n = 6;
        } else {
            const int32_t sizes[5] = {800, 1000, mtu, mtu + 1, int32_t(int64_t(mtu) * 101 / 100)};
            std::copy(sizes, sizes + 5, list);
            n = 5;
        }
        uint8_t probe[BANDWIDTH_MAX_PROBE];
        for (int pair = 0; pair < 8; ++pair) {
            int32_t size = list[pair < n ? pair : n - 1];
            // Larger sizes would overrun the buffer: an MTU of 1420 asks for 1421 and 1434, and
            // both go out as 1420.
            if (size > BANDWIDTH_MAX_PROBE) size = BANDWIDTH_MAX_PROBE;
            if (size < 1) size = 1;
            // Filled before the first send so that nothing but the kind byte changes between the
            // two probes, which keeps them close together.
            for (int32_t i = 1; i < size; ++i) probe[i] = nextFiller();
            probe[0] = 0;
            if (m_send) m_send(m_user, probe, size);
            probe[0] = 1;
            if (m_send) m_send(m_user, probe, size);
            sleepMs(10);
        }
    }

private:
    void takeReply(const uint8_t* data) {
        m_receive = get_le(data + 5, 8);
        const uint32_t gap = uint32_t(get_le(data + 1, 4));
        const uint32_t size = uint32_t(get_le(data + 13, 4));
        // Bytes times 8 bits times 1000000 us, over the gap: 1000 bytes in 500 us give 16000000
        // bit/s. The 64-bit product cannot overflow for a 32-bit size. A zero gap cannot be
        // divided by and counts as the maximum.
        const uint64_t rate = gap == 0 ? BANDWIDTH_MAX_ESTIMATE : uint64_t(size) * 8000000 / gap;
        m_rates[m_next] = rate;
        m_sizes[m_next] = int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
        m_next = (m_next + 1) % BANDWIDTH_WINDOW;
        // Once the ring is full, the write above has replaced the oldest sample, so m_oldest moves
        // on and the count stays at 32.
        if (m_count == BANDWIDTH_WINDOW)
            m_oldest = (m_oldest + 1) % BANDWIDTH_WINDOW;
        else
            ++m_count;
        recompute();
        if (m_count >= BANDWIDTH_MIN_SAMPLES) report();
    }

    // The MTU is the largest size in the window, so it falls again once the large samples have
    // left.
    void recompute() {
        uint64_t copy[BANDWIDTH_WINDOW];
        int copied = 0;
        int32_t mtu = 0;
        for (int i = m_oldest; copied < m_count; i = (i + 1) % BANDWIDTH_WINDOW) {
            copy[copied++] = m_rates[i];
            mtu = std::max(mtu, m_sizes[i]);
        }
        m_mtu = mtu;
        if (copied == 0) return;
        // Sorts a copy, as the ring itself must stay in order of age. With an even count the upper
        // of the two middle values is taken: index 2 of 4.
        std::sort(copy, copy + copied);
        const uint64_t median = copy[copied / 2];
        m_transmit =
            (median == 0 || median > BANDWIDTH_MAX_ESTIMATE) ? BANDWIDTH_MAX_ESTIMATE : median;
    }

    void report() {
        if (!m_estimate) return;
        const uint64_t now = nowMs();
        // Zero means that nothing was reported yet, so the first report goes out at once. Later
        // ones must be strictly past the interval: with 5 seconds and a last report at 1000 ms,
        // 6001 is the first that passes.
        if (m_lastReport != 0 && now <= m_lastReport + uint64_t(m_reportInterval) * 1000) return;
        m_estimate(m_user, m_transmit, m_receive, m_mtu);
        m_lastReport = now;
    }

    // A xorshift generator: a nonzero state never turns into zero, so it needs the nonzero start
    // value. That value is fixed, so each instance produces the same sequence.
    uint8_t nextFiller() {
        m_filler ^= m_filler << 13;
        m_filler ^= m_filler >> 17;
        m_filler ^= m_filler << 5;
        return uint8_t(m_filler);
    }

    bool m_waiting = false;
    uint64_t m_firstArrival = 0;
    uint64_t m_rates[BANDWIDTH_WINDOW] = {};
    int32_t m_sizes[BANDWIDTH_WINDOW] = {};
    int m_next = 0;
    int m_oldest = 0;
    int m_count = 0;
    uint64_t m_transmit = 0;
    uint64_t m_receive = 0;
    int32_t m_mtu = 0;
    bool m_probing;
    uint32_t m_filler = 0x9E3779B9;
};

}  // namespace

// The default clocks ignore their user argument, so null is enough until setTiming replaces the
// whole set.
BandwidthCalc::BandwidthCalc(SendFunction send, void* user, EstimateFunction estimate,
                             int32_t interval)
    : m_send(send),
      m_estimate(estimate),
      m_user(user),
      m_reportInterval(interval),
      m_timing{default_now_ms, default_now_us, default_sleep, nullptr} {}

uint64_t BandwidthCalc::nowMs() {
    return m_timing.nowMs(m_timing.user);
}
uint64_t BandwidthCalc::nowUs() {
    return m_timing.nowUs(m_timing.user);
}
void BandwidthCalc::sleepMs(uint32_t ms) {
    m_timing.sleepMs(m_timing.user, ms);
}

// Null means either an unknown type or no memory. Type 1 has no use for probing.
BandwidthCalc* BandwidthCalc::create(SendFunction send, void* user, bool probing,
                                     EstimateFunction estimate, int32_t interval, int type) {
    switch (type) {
        case 0:
        case 2:
            return new (std::nothrow) BandwidthPacketPair(send, user, probing, estimate, interval);
        case 1:
            return new (std::nothrow) BandwidthConst(send, user, estimate, interval);
        default:
            return nullptr;
    }
}

void BandwidthCalc::destroy(BandwidthCalc* calc) {
    delete calc;
}

void BandwidthCalc::receivePacket(BandwidthCalc* calc, const uint8_t* data, int32_t length,
                                  uint64_t arrival) {
    if (calc) calc->receivePacket(data, length, arrival);
}

// A null calc gives false and leaves the outputs untouched.
bool BandwidthCalc::getEstimate(BandwidthCalc* calc, uint64_t* transmit, uint64_t* receive,
                                int32_t* mtu) {
    return calc && calc->getEstimate(transmit, receive, mtu);
}

void BandwidthCalc::periodic(BandwidthCalc* calc) {
    if (calc) calc->periodic();
}
