// Bytes counted per millisecond over a sliding window; the rate is the sum
// scaled to bit/s. Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <vector>

class RateStatistics {
public:
    RateStatistics(uint32_t window_ms, float scale);
    void reset();
    void update(uint32_t count, int64_t now_ms);
    uint32_t rate(int64_t now_ms);

private:
    void eraseOld(int64_t now_ms);
    int64_t m_numBuckets;
    std::vector<uint32_t> m_buckets;
    uint32_t m_accumulatedCount = 0;
    int64_t m_oldestTime = 0;
    int64_t m_oldestIndex = 0;
    float m_scale;
};
