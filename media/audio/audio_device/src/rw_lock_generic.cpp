/*
 * Lets in several readers or one writer, with waiting writers ahead of new readers. Each acquire
 * call waits on its own condition until the counts allow entry, and the release calls choose whom
 * to wake. A thread that holds the lock shared must not take it again: a writer queued in between
 * would block it for good.
 */
#include <condition_variable>

#include "media/audio/audio_device/rw_lock_wrapper.h"
#include "platform/annotations/annotated_mutex.h"

namespace webrtc {
inline namespace vn {
namespace {

// Built from one mutex and two condition variables; the glibc rwlock would
// let new readers pass a waiting writer.
class RWLockGeneric final : public RWLockWrapper {
public:
    void AcquireLockExclusive() override VN_NO_THREAD_SAFETY_ANALYSIS {
        VnStdUniqueLock hold(m_lock);
        if (m_writerActive || m_readersActive > 0) {
            // Counted before the wait, so readers that arrive from now on queue behind this
            // writer.
            ++m_writersWaiting;
            m_writeCondition.wait(hold.native(), [this]() VN_NO_THREAD_SAFETY_ANALYSIS {
                return !m_writerActive && m_readersActive == 0;
            });
            --m_writersWaiting;
        }
        m_writerActive = true;
    }
    void ReleaseLockExclusive() override VN_NO_THREAD_SAFETY_ANALYSIS {
        VnStdLock hold(m_lock);
        m_writerActive = false;
        // Readers cannot pass while a writer waits, so waking them here would only send them back
        // to sleep.
        if (m_writersWaiting > 0) {
            m_writeCondition.notify_one();
        } else if (m_readersWaiting > 0) {
            m_readCondition.notify_all();
        }
    }
    void AcquireLockShared() override VN_NO_THREAD_SAFETY_ANALYSIS {
        VnStdUniqueLock hold(m_lock);
        if (m_writerActive || m_writersWaiting > 0) {
            ++m_readersWaiting;
            m_readCondition.wait(hold.native(), [this]() VN_NO_THREAD_SAFETY_ANALYSIS {
                return !m_writerActive && m_writersWaiting == 0;
            });
            --m_readersWaiting;
        }
        ++m_readersActive;
    }
    void ReleaseLockShared() override VN_NO_THREAD_SAFETY_ANALYSIS {
        VnStdLock hold(m_lock);
        --m_readersActive;
        // Only the last reader out wakes a writer: with two inside, the first release leaves
        // m_readersActive at 1 and wakes no one.
        if (m_readersActive == 0 && m_writersWaiting > 0) {
            m_writeCondition.notify_one();
        }
    }

private:
    VnStdMutex m_lock;
    std::condition_variable m_readCondition;
    std::condition_variable m_writeCondition;
    int m_readersActive VN_GUARDED_BY(m_lock) = 0;
    bool m_writerActive VN_GUARDED_BY(m_lock) = false;
    int m_readersWaiting VN_GUARDED_BY(m_lock) = 0;
    int m_writersWaiting VN_GUARDED_BY(m_lock) = 0;
};

}  // namespace

RWLockWrapper* RWLockWrapper::CreateRWLock() {
    return new RWLockGeneric();
}

}  // namespace vn
}  // namespace webrtc
