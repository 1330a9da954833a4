#include "media/video/video_compose/compose_framework_bridge.h"

#include "media/records/video/video_connection.h"
#include "media/video/video_compose/composer.h"

// The composer's output and pane inputs are the framework's records
// themselves; the bridge only names them for the framework object.
struct compose_framework_bridge {
    video_compose* composer = nullptr;  // the creator's
};

compose_framework_bridge* compose_framework_bridge_create(video_compose* composer) {
    if (!video_compose_get_output(composer)) return nullptr;
    auto* b = new compose_framework_bridge;
    b->composer = composer;
    return b;
}

void compose_framework_bridge_destroy(compose_framework_bridge* b) {
    delete b;
}

mf_video_input_connection* compose_framework_bridge_input(compose_framework_bridge* b,
                                                          int input_index) {
    return b ? video_compose_get_input(b->composer, input_index) : nullptr;
}

void compose_framework_bridge_drop_input(compose_framework_bridge*, int) {}

mf_video_output_connection* compose_framework_bridge_output(compose_framework_bridge* b) {
    return b ? video_compose_get_output(b->composer) : nullptr;
}
