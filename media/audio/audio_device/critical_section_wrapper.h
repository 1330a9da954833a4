// The critical section of the audio device layer: a recursive mutex (a
// thread may enter it again while holding it). Owner: the creator, through
// delete. Any thread. Code of our own locks it through CriticalSectionScoped.
#pragma once

#include "platform/annotations/thread_annotations.h"

namespace webrtc {
inline namespace vn {

class VN_CAPABILITY("mutex") CriticalSectionWrapper {
public:
    // A new recursive critical section, owned by the caller.
    static CriticalSectionWrapper* CreateCriticalSection();
    virtual ~CriticalSectionWrapper() = default;
    virtual void Enter() VN_ACQUIRE() = 0;
    virtual void Leave() VN_RELEASE() = 0;
};

// Holds a critical section for a scope.
class VN_SCOPED_CAPABILITY CriticalSectionScoped {
public:
    explicit CriticalSectionScoped(CriticalSectionWrapper* section) VN_ACQUIRE(section)
        : m_section(section) {
        m_section->Enter();
    }
    ~CriticalSectionScoped() VN_RELEASE() { m_section->Leave(); }
    CriticalSectionScoped(const CriticalSectionScoped&) = delete;
    CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

private:
    CriticalSectionWrapper* m_section;  // the caller's
};

}  // namespace vn
}  // namespace webrtc
