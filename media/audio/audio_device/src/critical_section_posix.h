// The POSIX critical section: std::recursive_mutex. The condition variable
// wrapper waits on the native mutex.
#pragma once

#include <mutex>

#include "media/audio/audio_device/critical_section_wrapper.h"

namespace webrtc {
inline namespace vn {

class CriticalSectionPosix final : public CriticalSectionWrapper {
public:
    void Enter() override VN_NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }
    void Leave() override VN_NO_THREAD_SAFETY_ANALYSIS { m_mutex.unlock(); }
    std::recursive_mutex& native() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

}  // namespace vn
}  // namespace webrtc
