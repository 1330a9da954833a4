// Far-end media-control messages: any bytes are taken or ignored without
// harm; a taken message has the type-6 header, the right length byte and
// check value, and an ignored one leaves the state as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/video/video_compose/compose_media_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compose_media_control_state state;
    compose_media_control_init(&state);
    const compose_media_control_state before = state;
    const compose_media_control_result r = compose_media_control_take(data, size, &state);
    if (r != COMPOSE_MEDIA_CONTROL_TAKEN) {
        if (std::memcmp(&before, &state, sizeof state) != 0) abort();
        return 0;
    }
    const size_t length = data[9];
    if (length != 16 && length != 48) abort();
    if (data[0] != 18 || data[1] != 6 || (data[2] << 8 | data[3]) + 8 != static_cast<int>(length))
        abort();
    if ((data[10] | data[11] << 8) != compose_media_control_check(data, length)) abort();
    compose_media_control_clamp_view(&state, state.source_width, state.source_height);
    if (state.x0 < 0 || state.x1 < state.x0 || state.y0 < 0 || state.y1 < state.y0) abort();
    compose_zoom_pane pane{true, state.uid, true, state.source_width, state.source_height};
    compose_media_control_zoom_holds(&state, pane, state.display_width, state.display_height, true);
    return 0;
}
