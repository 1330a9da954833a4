#include "common/vn_timer/vn_timer.h"

VnTimerSystem* vn_timer_system_create(MemoryAllocator*) {
    return nullptr;
}
VnTimerSystem* vn_timer_system_create_with_clock(MemoryAllocator*, VnTimerClock, void*) {
    return nullptr;
}
