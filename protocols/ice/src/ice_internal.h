// Internals shared by the agent, its components and the ICE timeout thread.
#pragma once

#include <cstdint>

#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/thread_annotations.h"

namespace Ice {

// The timeout thread's mutexes, made by initialise (null before) and kept
// until the process ends. Lock order: "ice_mutex" before every agent's
// "agent->m_mutex" (declared on the agent) before "ice_list_mutex"; nothing
// is locked while "ice_list_mutex" is held.
extern VnNamedMutex* g_iceMutex;
extern VnNamedMutex* g_iceListMutex;

// Something with timed work run by the ICE timeout thread (ice_runtime.cpp).
class RuntimeClient {
public:
    virtual void runDue() = 0;       // does the work due now
    virtual uint64_t nextDue() = 0;  // UINT64_MAX when none
protected:
    ~RuntimeClient() = default;
};

bool runtimeRegister(RuntimeClient* client);
void runtimeUnregister(RuntimeClient* client);  // caller holds no agent mutex
void runtimeWake();
// A deadline (ms since start) was set, on any thread: wakes the timeout
// thread when it would sleep past it.
void runtimeDeadlineSet(uint64_t due);
// Holds "ice_mutex" for a scope when `take` is set (the object is driven by
// the timeout thread): the thread is then not inside it. The timeout thread
// holds it while it runs its clients.
class RuntimeIceMutexHold {
public:
    explicit RuntimeIceMutexHold(bool take) VN_NO_THREAD_SAFETY_ANALYSIS;
    ~RuntimeIceMutexHold() VN_NO_THREAD_SAFETY_ANALYSIS;
    RuntimeIceMutexHold(const RuntimeIceMutexHold&) = delete;
    RuntimeIceMutexHold& operator=(const RuntimeIceMutexHold&) = delete;

private:
    bool m_taken;
};
bool runtimeInitialised();

}  // namespace Ice
