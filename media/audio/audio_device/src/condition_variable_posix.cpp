/*
 * Puts a caller to sleep on a condition variable while its critical section is given up, and takes
 * the section back before returning. Both SleepCS forms adopt the lock the caller already holds.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media/audio/audio_device/condition_variable_wrapper.h"
#include "media/audio/audio_device/src/critical_section_posix.h"

namespace webrtc {
inline namespace vn {
namespace {

// Waits on the section's recursive mutex; the section must be held once.
class ConditionVariablePosix final : public ConditionVariableWrapper {
public:
    bool SleepCS(CriticalSectionWrapper& section, unsigned long max_ms) override {
        std::recursive_mutex& mutex = static_cast<CriticalSectionPosix&>(section).native();
        std::unique_lock<std::recursive_mutex> hold(mutex, std::adopt_lock);
        const auto status = m_condition.wait_for(hold, std::chrono::milliseconds(max_ms));
        // Lets go of the mutex without unlocking it, so the caller still holds the section on
        // return; otherwise the destructor of hold would unlock it.
        hold.release();
        // A spurious wake also gives true, so callers must recheck their own condition.
        return status == std::cv_status::no_timeout;
    }
    void SleepCS(CriticalSectionWrapper& section) override {
        std::recursive_mutex& mutex = static_cast<CriticalSectionPosix&>(section).native();
        std::unique_lock<std::recursive_mutex> hold(mutex, std::adopt_lock);
        m_condition.wait(hold);
        hold.release();
    }
    void Wake() override { m_condition.notify_one(); }
    void WakeAll() override { m_condition.notify_all(); }

private:
    // The _any form is needed because std::condition_variable takes only std::mutex.
    std::condition_variable_any m_condition;
};

}  // namespace

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() {
    return new ConditionVariablePosix();
}

}  // namespace vn
}  // namespace webrtc
