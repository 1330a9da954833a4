#include "media/media_common/rtp/transport/src/rtp_rx_hooks.h"

#include "media/media_common/media_debug.h"

bool rtp_rx_hooks_recording_enabled() {
    return media_recording_is_enabled();
}
void rtp_rx_hooks_record(rtp_packet*) {}
void rtp_rx_hooks_finish_recording() {}

void* rtp_rx_hooks_estimator_create() {
    return nullptr;
}
void rtp_rx_hooks_estimator_destroy(void*) {}
void rtp_rx_hooks_estimator_packet(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint32_t rtp_rx_hooks_estimator_process(void*) {
    return 0;
}
