/*
 * Keeps engine connections in step with the framework's by hanging a change callback on each
 * record. The output side does the joining: once the records are connected, bridge_change takes
 * the engine input from the peer record and connects it to its own engine output, and it parts
 * them again before the records are parted. The input side only supplies that pointer and, with
 * forget set, clears it afterwards. An owner makes a bridge per connection and must drop it before
 * destroying the engine component behind it.
 */
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"

namespace {

// Called by the framework around its own connect and disconnect: the engine
// components join after the records did and leave before they do.
void bridge_change(void* user, int connected, int phase) {
    auto* bridge = static_cast<mf_audio_output_bridge*>(user);
    if (connected && phase == 1) {
        auto* input = static_cast<audio_input_connection*>(bridge->record.input_context);
        // Both ends must be free, so a repeated notification does not connect twice.
        if (input && !audio_output_is_connected(bridge->engine) && !audio_input_is_connected(input))
            audio_connect(bridge->engine, input);
    } else if (!connected && phase == 0 && bridge->engine) {
        if (audio_output_is_connected(bridge->engine)) audio_disconnect(bridge->engine);
        if (bridge->forget) bridge->engine = nullptr;
    }
}

void input_change(void* user, int connected, int phase) {
    auto* bridge = static_cast<mf_audio_input_bridge*>(user);
    // Cleared only in phase 1, after the records have parted.
    if (!connected && phase == 1 && bridge->forget) bridge->record.context = nullptr;
}

}  // namespace

std::unique_ptr<mf_audio_output_bridge> mf_audio_output_bridge_make(audio_output_connection* engine,
                                                                    bool forget) {
    if (!engine) return nullptr;
    auto bridge = std::make_unique<mf_audio_output_bridge>();
    mf_audio_output_connection_init(&bridge->record);
    bridge->engine = engine;
    bridge->forget = forget;
    bridge->record.change = bridge_change;
    // The record points back at its own bridge, so the struct must stay at this address: move the
    // unique_ptr, never copy the struct.
    bridge->record.change_user = bridge.get();
    return bridge;
}

std::unique_ptr<mf_audio_input_bridge> mf_audio_input_bridge_make(audio_input_connection* engine,
                                                                  bool forget) {
    if (!engine) return nullptr;
    auto bridge = std::make_unique<mf_audio_input_bridge>();
    mf_audio_input_connection_init(&bridge->record);
    bridge->record.context = engine;
    bridge->forget = forget;
    bridge->record.change = input_change;
    bridge->record.change_user = bridge.get();
    return bridge;
}

void mf_audio_output_bridge_drop(mf_audio_output_bridge* bridge) {
    if (bridge && bridge->engine && audio_output_is_connected(bridge->engine))
        audio_disconnect(bridge->engine);
}

void mf_audio_input_bridge_drop(mf_audio_input_bridge* bridge) {
    if (!bridge || !bridge->record.context) return;
    auto* input = static_cast<audio_input_connection*>(bridge->record.context);
    audio_output_connection* output = nullptr;
    {
        // The lock covers just the read of connected_to and is released before audio_disconnect
        // runs.
        VnStdLock hold(input->lock);
        output = input->connected_to;
    }
    // Connect and disconnect run on the framework's control path only, so
    // the output cannot change between the look and the disconnect.
    if (output) audio_disconnect(output);
}
