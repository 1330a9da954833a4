// Process-wide ICE machinery: the ICE log and the ICE timeout thread that
// runs the timer work of every agent made without its own clock.
//
// Ice::initialise runs once at start-up, before any such agent exists; the
// thread lives until the process ends. Lock order: "ice_mutex" (held by the
// timeout thread while it runs agents, and by destroy) before an agent's
// "agent->m_mutex" before "ice_list_mutex".
#pragma once

class LoggingInterface;

namespace Ice {

// logger may be null. False when the thread could not start.
bool initialise(LoggingInterface* logger);
LoggingInterface* logger();  // null until initialise

}  // namespace Ice
