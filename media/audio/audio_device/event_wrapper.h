// An auto-reset event that a timer can drive: set() releases one wait(),
// a one-shot timer sets the event once, a periodic timer pulses it (releases
// a thread already waiting, leaves it unset otherwise). Owner: the creator,
// through delete (which stops the timer). Any thread.
#pragma once

namespace webrtc {
inline namespace vn {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

// Waits without a limit.
constexpr unsigned long WEBRTC_EVENT_INFINITE = 0xffffffff;

class EventWrapper {
public:
    static EventWrapper* Create();
    virtual ~EventWrapper() = default;
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    virtual EventTypeWrapper Wait(unsigned long max_ms) = 0;
    // Stops a running timer, then starts one of ms milliseconds (ms >= 1).
    virtual bool StartTimer(bool periodic, unsigned long ms) = 0;
    virtual bool StopTimer() = 0;
};

}  // namespace vn
}  // namespace webrtc

// Sleeps ms milliseconds on the calling thread.
void webrtc_sleep_ms(unsigned long ms);
