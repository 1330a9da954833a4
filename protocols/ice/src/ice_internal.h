// Internals shared by the agent, its components and the ICE timeout thread.
#pragma once

#include <cstdint>

namespace Ice {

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
// Held by the timeout thread while it runs agents, and by destroy.
void runtimeLockIceMutex();
void runtimeUnlockIceMutex();
bool runtimeInitialised();

}  // namespace Ice
