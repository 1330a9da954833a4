// Internals shared by the agent, its components and the ICE timeout thread.
#pragma once

#include <cstdint>

namespace Ice {

class AgentImplementation;

// Registered agents are driven by the ICE timeout thread (ice_runtime.cpp).
bool runtimeRegister(AgentImplementation* agent);
void runtimeUnregister(AgentImplementation* agent);  // caller holds no agent mutex
void runtimeWake();
// Held by the timeout thread while it runs agents, and by destroy.
void runtimeLockIceMutex();
void runtimeUnlockIceMutex();
bool runtimeInitialised();

}  // namespace Ice
