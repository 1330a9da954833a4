// A reader-writer lock that prefers writers: a reader arriving while a writer
// waits blocks until that writer has had the lock. Owner: the creator,
// through delete. Any thread.
#pragma once

#include "platform/annotations/thread_annotations.h"

namespace webrtc {
inline namespace vn {

class VN_CAPABILITY("mutex") RWLockWrapper {
public:
    static RWLockWrapper* CreateRWLock();
    virtual ~RWLockWrapper() = default;
    virtual void AcquireLockExclusive() VN_ACQUIRE() = 0;
    virtual void ReleaseLockExclusive() VN_RELEASE() = 0;
    virtual void AcquireLockShared() VN_THREAD_ANNOTATION(acquire_shared_capability()) = 0;
    virtual void ReleaseLockShared() VN_THREAD_ANNOTATION(release_shared_capability()) = 0;
};

}  // namespace vn
}  // namespace webrtc
