/*
 * Keeps a ring of one-millisecond buckets and their running sum, so reading the rate needs no pass
 * over the window. m_oldestIndex is the slot of m_oldestTime, and eraseOld() moves both forward
 * before each accepted count and each reading.
 */
#include "modules/remote_bitrate_estimator/rate_statistics.h"

#include "media/media_common/media_debug.h"

// With 500 ms and scale 8000 the factor is 16: 1000 bytes in the window read as 16000 bit/s.
RateStatistics::RateStatistics(uint32_t window_ms, float scale)
    : m_numBuckets(window_ms + 1), m_buckets(window_ms + 1, 0), m_scale(scale / window_ms) {}

void RateStatistics::reset() {
    m_accumulatedCount = 0;
    m_oldestTime = 0;
    m_oldestIndex = 0;
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
}

void RateStatistics::eraseOld(int64_t now_ms) {
    int64_t new_oldest = now_ms - m_numBuckets + 1;
    if (new_oldest <= m_oldestTime) {
        return;
    }
    while (m_oldestTime < new_oldest) {
        uint32_t count = m_buckets[static_cast<size_t>(m_oldestIndex)];
        vn_media_assert(m_accumulatedCount >= count,
                        "accumulated_count_ >= count_in_oldest_bucket");
        m_accumulatedCount -= count;
        m_buckets[static_cast<size_t>(m_oldestIndex)] = 0;
        if (++m_oldestIndex >= m_numBuckets) {
            m_oldestIndex = 0;
        }
        ++m_oldestTime;
        // Once the sum is zero, every bucket is zero and the index may stay anywhere. This also
        // keeps the first call, with a large clock value, from stepping through each millisecond
        // since 0.
        if (m_accumulatedCount == 0) {
            break;
        }
    }
    m_oldestTime = new_oldest;
}

void RateStatistics::update(uint32_t count, int64_t now_ms) {
    // The bucket for this time has already left the window.
    if (now_ms < m_oldestTime) {
        return;
    }
    eraseOld(now_ms);
    int64_t offset = now_ms - m_oldestTime;
    vn_media_assert(offset < m_numBuckets, "now_offset < num_buckets_");
    int64_t index = (m_oldestIndex + offset) % m_numBuckets;
    m_buckets[static_cast<size_t>(index)] += count;
    m_accumulatedCount += count;
}

uint32_t RateStatistics::rate(int64_t now_ms) {
    eraseOld(now_ms);
    return static_cast<uint32_t>(static_cast<float>(m_accumulatedCount) * m_scale + 0.5f);
}
