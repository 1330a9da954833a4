// A thread that calls a run function until it answers false or the thread is
// told to end. Start returns once the body runs. Stop waits up to 2 s and
// answers false when the body has not ended by then; the destructor always
// joins, so nothing is freed under a running thread. Owner: the creator,
// through delete. Start, stop and delete on the owner's thread.
#pragma once

#include <cstdint>

namespace webrtc {
inline namespace vn {

typedef void* ThreadObj;
typedef bool (*ThreadRunFunction)(ThreadObj);

enum ThreadPriority {
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5
};

// How long Stop waits for the body.
constexpr unsigned kThreadStopTimeoutMs = 2000;

class ThreadWrapper {
public:
    // A stopped thread; name is copied (63 characters at most), may be null.
    static ThreadWrapper* CreateThread(ThreadRunFunction func, ThreadObj obj,
                                       ThreadPriority prio = kNormalPriority,
                                       const char* thread_name = nullptr);
    virtual ~ThreadWrapper() = default;
    // The body ends after the current call of the run function.
    virtual void SetNotAlive() = 0;
    virtual bool Start(unsigned int& id) = 0;
    virtual bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors);
    virtual bool Stop() = 0;
};

}  // namespace vn
}  // namespace webrtc

// The mask with the bit of every listed processor (numbers 0..63; others are
// left out).
uint64_t webrtc_affinity_mask(const int* processor_numbers, unsigned int count);
