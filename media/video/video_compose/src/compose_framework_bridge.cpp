#include "media/video/video_compose/compose_framework_bridge.h"

#include <map>
#include <memory>

#include "media/media_common/media_debug.h"
#include "media/media_framework/mf_connection.h"
#include "media/video/video_compose/composer.h"

namespace {

// One pane input: the framework's record and the composer's connection it
// feeds (the pane's own, valid while the pane lives).
struct bridged_input {
    mf_video_input_connection record{};
    video_compose_connection* pane = nullptr;
};

void input_frame(void* consumer, void* surface) {
    auto* pane = static_cast<video_compose_connection*>(consumer);
    if (pane && pane->deliver && surface)
        pane->deliver(pane->context, static_cast<videosurface*>(surface));
}

void input_requirements(void* consumer, void* requirements) {
    auto* pane = static_cast<video_compose_connection*>(consumer);
    if (pane && pane->backchannel && requirements)
        pane->backchannel(pane->context, static_cast<video_backchannel*>(requirements));
}

// The pane counts as connected between the two halves of the change.
void input_change(void* user, int connected, int phase) {
    auto* pane = static_cast<video_compose_connection*>(user);
    if (connected && phase == 1) pane->connected = true;
    if (!connected && phase == 0) pane->connected = false;
}

}  // namespace

struct compose_framework_bridge {
    video_compose* composer = nullptr;  // the creator's
    mf_video_output_connection output{};
    std::map<int, std::unique_ptr<bridged_input>> inputs;
};

namespace {

void output_deliver(void* context, videosurface* surface) {
    auto* b = static_cast<compose_framework_bridge*>(context);
    const mf_video_output_connection& o = b->output;
    if (o.connected_to && o.frame_entry) o.frame_entry(o.input_user, surface);
}

void output_backchannel(void* context, video_backchannel* destination) {
    auto* b = static_cast<compose_framework_bridge*>(context);
    const mf_video_output_connection& o = b->output;
    if (o.connected_to && o.requirements)
        mf_video_ask_requirements(o.requirements, o.input_user, destination, sizeof *destination);
}

void output_change(void* user, int connected, int phase) {
    auto* b = static_cast<compose_framework_bridge*>(user);
    video_compose_connection* out = video_compose_get_output(b->composer);
    if (!out) return;
    if (connected && phase == 1) {
        out->context = b;
        out->deliver = output_deliver;
        out->backchannel = output_backchannel;
        out->connected = true;
    } else if (!connected && phase == 0) {
        out->connected = false;
    }
}

}  // namespace

compose_framework_bridge* compose_framework_bridge_create(video_compose* composer) {
    if (!video_compose_get_output(composer)) return nullptr;
    auto b = std::make_unique<compose_framework_bridge>();
    b->composer = composer;
    mf_video_output_connection_init(&b->output);
    b->output.change = output_change;
    b->output.change_user = b.get();
    return b.release();
}

void compose_framework_bridge_destroy(compose_framework_bridge* b) {
    if (!b) return;
    for (auto& entry : b->inputs) mf_video_input_connection_release(&entry.second->record);
    mf_video_output_connection_release(&b->output);
    delete b;
}

mf_video_input_connection* compose_framework_bridge_input(compose_framework_bridge* b,
                                                          int input_index) {
    if (!b) return nullptr;
    video_compose_connection* pane = video_compose_get_input(b->composer, input_index);
    if (!pane) return nullptr;
    std::unique_ptr<bridged_input>& in = b->inputs[input_index];
    if (in && in->pane == pane) return &in->record;
    if (in) {
        // The pane was made again without its record being dropped.
        media_trace_printf("compose bridge: input %d had a stale record\n", input_index);
        mf_video_input_connection_release(&in->record);
    }
    in = std::make_unique<bridged_input>();
    in->pane = pane;
    mf_video_input_connection_init(&in->record);
    in->record.user = pane;
    in->record.frame_entry = input_frame;
    in->record.requirements = input_requirements;
    in->record.change = input_change;
    in->record.change_user = pane;
    return &in->record;
}

void compose_framework_bridge_drop_input(compose_framework_bridge* b, int input_index) {
    if (!b) return;
    auto it = b->inputs.find(input_index);
    if (it == b->inputs.end()) return;
    mf_video_input_connection_release(&it->second->record);
    b->inputs.erase(it);
}

mf_video_output_connection* compose_framework_bridge_output(compose_framework_bridge* b) {
    return b ? &b->output : nullptr;
}
