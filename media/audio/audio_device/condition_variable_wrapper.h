// A condition variable over a critical section of this layer. Owner: the
// creator, through delete. Any thread; SleepCS is called with the section
// held and returns with it held.
#pragma once

#include "media/audio/audio_device/critical_section_wrapper.h"

namespace webrtc {
inline namespace vn {

class ConditionVariableWrapper {
public:
    static ConditionVariableWrapper* CreateConditionVariable();
    virtual ~ConditionVariableWrapper() = default;
    // False when max_ms passed without a wake.
    virtual bool SleepCS(CriticalSectionWrapper& crit_sect, unsigned long max_ms)
        VN_REQUIRES(crit_sect) = 0;
    virtual void SleepCS(CriticalSectionWrapper& crit_sect) VN_REQUIRES(crit_sect) = 0;
    virtual void Wake() = 0;
    virtual void WakeAll() = 0;
};

}  // namespace vn
}  // namespace webrtc
