// Where the models read the time: the monotonic milliseconds of the common
// time base and the wall-clock seconds. One clock per user models (given in
// UserModelsParameters; the system clock when none is); the models never
// read the time any other way. Every call may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "common/vn_environment/vn_clock.h"

namespace ClientCore {
namespace Models {

class ModelClock {
public:
    virtual ~ModelClock() = default;
    // Milliseconds since start-up; never goes back.
    virtual uint64_t msSinceStart() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t wallSeconds() = 0;
};

// The process's clocks. A static object: it outlives every user models.
class SystemModelClock : public ModelClock {
public:
    uint64_t msSinceStart() override { return vn_clock_ms_since_start(); }
    int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    static SystemModelClock& instance() {
        static SystemModelClock clock;
        return clock;
    }
};

// A clock that stands still until the test moves it.
class ManualModelClock : public ModelClock {
public:
    ManualModelClock(uint64_t msSinceStart, int64_t wallSeconds)
        : m_ms(msSinceStart), m_wall(wallSeconds) {}
    uint64_t msSinceStart() override { return m_ms.load(); }
    int64_t wallSeconds() override { return m_wall.load(); }
    // Moves both clocks on by milliseconds (the wall clock by whole seconds
    // as they are passed).
    void advance(uint64_t milliseconds) {
        const uint64_t before = m_ms.fetch_add(milliseconds);
        m_wall.fetch_add(static_cast<int64_t>((before + milliseconds) / 1000 - before / 1000));
    }

private:
    std::atomic<uint64_t> m_ms;
    std::atomic<int64_t> m_wall;
};

}  // namespace Models
}  // namespace ClientCore
