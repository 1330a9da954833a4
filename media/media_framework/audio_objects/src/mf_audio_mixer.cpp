// audio_mixer: drives the engine's mixer every 20 ms, reports its state and
// forwards its loudest-speaker events.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/mixer/mixer.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/audio_objects/src/mf_audio_report_split.h"
#include "media/media_framework/mf_message_table.h"

namespace {

// State of one mixer object, reached through the framework object's context pointer. The maps hold
// only indexes that were asked for, and the unique_ptr keeps each bridge at a fixed address, since
// mixer_input and mixer_output hand out pointers to its record. A null mixer means that creation
// failed; the object lives on and its methods test for that.
struct mixer_object {
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_object_handle_t handle = 0;
    audio_mixer* mixer = nullptr;
    // Set at creation too, so the first MixerReport covers the time since the object was made.
    uint64_t last_report_ms = 0;
    std::map<uint16_t, std::unique_ptr<mf_audio_input_bridge>> inputs;
    std::map<uint16_t, std::unique_ptr<mf_audio_output_bridge>> outputs;
};

mixer_object* mixer_of(mf_object* object) {
    return static_cast<mixer_object*>(mf_object_get_context(object));
}

// The client's volume: the level's amplitude 0..1, in hundredths. The
// engine's mixer gives levels in dB full scale.
int volume_of(float level_db) {
    // Worked values: 0 dB gives 100, -6 dB gives 0.501 and so 50, and -46 dB gives 0.005, which
    // the cast cuts to 0. Levels above full scale are held at 100.
    double amplitude = std::pow(10.0, static_cast<double>(level_db) / 20.0);
    return static_cast<int>(std::min(1.0, std::max(0.0, amplitude)) * 100);
}

// Called by the engine's mixer with the mixer_object that mixer_create_object registered. Equal
// indexes give one Index/Volume pair; otherwise the local and the overall speaker get their own
// pairs, and a negative index leaves its pair out.
void loudest_speaker(void* user, int all_index, float all_level, int local_index,
                     float local_level) {
    auto* x = static_cast<mixer_object*>(user);
    char text[256];
    // The printed length is the offset of the next print. The header and both pairs together stay
    // far below 256 characters, so the offset remains inside the buffer.
    size_t used = static_cast<size_t>(vn_snprintf(text, sizeof text, "MixerLoudestSpeaker\n"));
    if (all_index == local_index) {
        vn_snprintf(text + used, sizeof text - used, "Index %d\nVolume %d\n", all_index,
                    volume_of(all_level));
    } else {
        // Local 2 and overall 5 give both pairs; local -1 and overall 5 give only the AllIndex
        // pair, written straight after the header because used has not moved.
        if (local_index >= 0)
            used += static_cast<size_t>(vn_snprintf(text + used, sizeof text - used,
                                                    "LocalIndex %d\nLocalVolume %d\n", local_index,
                                                    volume_of(local_level)));
        if (all_index >= 0)
            vn_snprintf(text + used, sizeof text - used, "AllIndex %d\nAllVolume %d\n", all_index,
                        volume_of(all_level));
    }
    mf_send_report(x->context, x->handle, text);
}

// Shape shared by the engine's per-input printers, so that one splitting routine serves both the
// full report and the status report. The iterator carries the position from one call to the next.
typedef int (*mix_text_printer)(audio_mixer* mixer, int* iterator, char* buffer, size_t size);

// Per-input text behind a header, split into further reports (each with the
// header) where one would pass the buffer; nothing is dropped.
void mix_send_split(mixer_object* x, const std::string& header, mix_text_printer print,
                    const char* end_line) {
    audio_mixer* mixer = x->mixer;
    // Binds the mixer to the printer, so mf_report_split needs to know nothing of the mixer.
    auto piece = [mixer, print](int* cursor, char* buffer, size_t size) {
        return print(mixer, cursor, buffer, size);
    };
    for (const std::string& report : mf_report_split(header, piece, end_line)) {
        // The header's first line, such as MixerReport, names the report in the check.
        mf_report_overflow_check(x->context, static_cast<uint32_t>(report.size()),
                                 header.substr(0, header.find('\n')).c_str());
        mf_send_report(x->context, x->handle, report.c_str());
    }
}

// The context pointer is set even when no mixer could be made, so that later calls find a
// mixer_object and can test its mixer field.
void mixer_create_object(mf_context* context, mf_object* object) {
    auto* x = new mixer_object;
    x->context = context;
    x->object = object;
    x->handle = mf_object_get_handle(object);
    x->mixer =
        mixer_create(mf_get_small_block_allocator(context), nullptr, mf_object_get_name(object));
    x->last_report_ms = media_time_ms();
    // The mixer keeps x as the callback's user pointer, so x has to outlive the mixer;
    // mixer_destroy_object keeps to that order.
    if (x->mixer)
        mixer_set_report_callback(x->mixer, x, loudest_speaker);
    else
        mf_errorf(context, x->handle, "audio_mixer: the mixer could not be made");
    mf_object_set_context(object, x);
}

// Order matters: the bridges were made on connections that the mixer gave out, so they are dropped
// while it still exists. The mixer goes before x, which its callbacks use, and clearing the
// context makes a second call return early.
void mixer_destroy_object(mf_context*, mf_object* object) {
    mixer_object* x = mixer_of(object);
    if (!x) return;
    for (auto& output : x->outputs) mf_audio_output_bridge_drop(output.second.get());
    for (auto& input : x->inputs) mf_audio_input_bridge_drop(input.second.get());
    mixer_destroy(x->mixer);
    delete x;
    mf_object_set_context(object, nullptr);
}

// Gives the connection record for one mixer input, making its bridge on first use. Without a
// mixer, or with an index of MIXER_NUM_INDICES or more, the answer is null and no map entry is
// made.
mf_audio_input_connection* mixer_input(mf_context*, mf_object* object, uint16_t index) {
    mixer_object* x = mixer_of(object);
    if (!x->mixer || index >= MIXER_NUM_INDICES) return nullptr;
    // A bridge forgotten at a disconnect is made again: the mixer drops an
    // entry that nothing connects.
    auto& bridge = x->inputs[index];
    // The slot is a reference into the map, so the assignment stores the new bridge there. A null
    // record.context marks a bridge that was forgotten and must be made anew.
    if (!bridge || !bridge->record.context)
        bridge = mf_audio_input_bridge_make(mixer_get_input(x->mixer, index), true);
    return bridge ? &bridge->record : nullptr;
}

// Output counterpart of mixer_input, with the same limits on mixer and index.
mf_audio_output_connection* mixer_output(mf_context*, mf_object* object, uint16_t index) {
    mixer_object* x = mixer_of(object);
    if (!x->mixer || index >= MIXER_NUM_INDICES) return nullptr;
    auto& bridge = x->outputs[index];
    // For an output the mark of a forgotten bridge is its null engine pointer, not the record's
    // context.
    if (!bridge || !bridge->engine)
        bridge = mf_audio_output_bridge_make(mixer_get_output(x->mixer, index), true);
    return bridge ? &bridge->record : nullptr;
}

// One mixing step. The loudest-speaker and trace callbacks can fire from within the run, so x must
// be fully set up by then. Without a mixer the object still keeps its rhythm.
uint64_t mixer_periodic(mf_context* context, mf_object* object, uint64_t) {
    mixer_object* x = mixer_of(object);
    vn_debugout_write("mf_audio_mixer run", 0, 0, 0, 0);
    if (x->mixer) audio_mixer_run(x->mixer);
    mf_notify_wake(context, object);
    vn_debugout_write("mixer periodic run done", 0, 0, 0, 0);
    // Time is counted in 90 ticks per millisecond: 1800 / 90 = 20 ms.
    return 1800;
}

// Sends the input status on each call and the fuller MixerReport less often. The return of 90000
// ticks is one second.
uint64_t mixer_report(mf_context*, mf_object* object, uint64_t) {
    mixer_object* x = mixer_of(object);
    if (!x->mixer) return 90000;
    uint64_t now = media_time_ms();
    uint64_t period = now - x->last_report_ms;
    // With calls a second apart, 4000 ms is too soon and about 5000 ms is due. The limit of 4500
    // leaves room for a call that comes a little early, which would otherwise push the report back
    // by a whole second.
    if (period > 4500) {
        char header[128];
        vn_snprintf(header, sizeof header, "MixerReport\nReportPeriod %d\nBypassMode %d\n",
                    static_cast<int>(period), mixer_bypass_mode(x->mixer));
        mix_send_split(x, header, mixer_print_inputs, "MixerReportEnd\n");
        // Takes the time read before sending, so the time spent on sending counts towards the next
        // period and none is lost.
        x->last_report_ms = now;
    }
    mix_send_split(x, "MixerInputStatusReport\n", mixer_print_input_status,
                   "MixerInputStatusReportEnd\n");
    return 90000;
}

// The values are row numbers in mix_messages, because m.kind is compared with them. A new message
// needs the same position in both lists.
enum {
    mix_MIN_DELAY,
    mix_AUDIO_LEVEL,
    mix_VOICE_SWITCHING,
    mix_USAGE_HINT,
    mix_TRACE,
    mix_STATS_RESET,
    mix_CONFIGURE
};
const mf_msg_parameter mix_delay_p[] = {{"index", MF_MSG_U32}, {"delay_ms", MF_MSG_U32}};
const mf_msg_parameter mix_level_p[] = {
    {"input_index", MF_MSG_U32}, {"output_index", MF_MSG_U32}, {"muted", MF_MSG_U32}};
const mf_msg_parameter mix_switching_p[] = {{"min_switch_time", MF_MSG_U32},
                                            {"sensitivity", MF_MSG_U32}};
const mf_msg_parameter mix_hint_p[] = {{"input_index", MF_MSG_U32},
                                       {"output_index", MF_MSG_U32},
                                       {"comfort_noise", MF_MSG_FLAG},
                                       {"is_peer", MF_MSG_FLAG},
                                       {"exclude_from_loudest_speaker", MF_MSG_FLAG}};
const mf_msg_parameter mix_trace_p[] = {{"enabled", MF_MSG_YESNO}};
const mf_msg_parameter mix_configure_p[] = {{"max_connections", MF_MSG_U32}};
// The last figure in each row is the length of its parameter array and has to change with it.
const mf_msg_kind mix_messages[] = {
    {"min_delay", mix_delay_p, 2},
    {"audio_level", mix_level_p, 3},
    {"voice_switching", mix_switching_p, 2},
    {"usage_hint", mix_hint_p, 5},
    {"trace", mix_trace_p, 1},
    {"stats_reset", nullptr, 0},
    {"configure", mix_configure_p, 1},
};

// On the object's worker, inside the mixer's run.
void mix_trace_to_client(void* user, const char* line) {
    auto* x = static_cast<mixer_object*>(user);
    // The line goes through "%s", so a percent sign in it is not read as a format.
    mf_object_tracef(x->context, x->handle, "%s", line);
}

// Indexes from a message: the engine keeps MIXER_NUM_INDICES entries.
bool mix_index_ok(mf_context* context, mixer_object* x, uint64_t index) {
    // Compared at the full 64 bits, before callers narrow the index to int, so a large value
    // cannot wrap into the valid range.
    if (index < MIXER_NUM_INDICES) return true;
    mf_errorf(context, x->handle, "audio_mixer: index %u out of range",
              static_cast<unsigned>(index));
    return false;
}

// Parses the text against mix_messages and applies it to the engine's mixer. Parameters that are
// left out take the default given in the call that reads them.
void mixer_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    mixer_object* x = mixer_of(object);
    mf_msg m;
    mf_msg_parse(context, x->handle, "audio_mixer", mix_messages,
                 static_cast<int>(sizeof mix_messages / sizeof mix_messages[0]), text, &m);
    vn_debugout_write("mf_mixer message", static_cast<uint32_t>(m.kind), 0, 0, 0);
    // Without a mixer the known messages are dropped silently. An unrecognised text and configure
    // pass on to the switch, where the default case answers them with an error.
    if (m.kind >= 0 && m.kind != mix_CONFIGURE && !x->mixer) return;
    switch (m.kind) {
        case mix_MIN_DELAY:
            if (mix_index_ok(context, x, m.number(0, 0)))
                mixer_set_min_delay(x->mixer, static_cast<int>(m.number(0, 0)),
                                    static_cast<float>(m.number(1, 0)));
            break;
        case mix_AUDIO_LEVEL:
            // Input and output are handled independently: input_index 1, output_index 1 and muted
            // 1 mutes both, and a bad index on one side does not stop the other. Leaving out muted
            // counts as 0, which unmutes.
            if (m.has(0) && mix_index_ok(context, x, m.number(0, 0)))
                mixer_set_input_muted(x->mixer, static_cast<int>(m.number(0, 0)),
                                      m.number(2, 0) != 0);
            if (m.has(1) && mix_index_ok(context, x, m.number(1, 0)))
                mixer_set_output_muted(x->mixer, static_cast<int>(m.number(1, 0)),
                                       m.number(2, 0) != 0);
            break;
        case mix_VOICE_SWITCHING:
            // Left-out parameters fall back to 200 and 5, so a bare voice_switching message sets
            // both values.
            mixer_set_voice_switching(x->mixer, static_cast<uint32_t>(m.number(0, 200)),
                                      static_cast<uint32_t>(m.number(1, 5)));
            break;
        case mix_USAGE_HINT:
            // Side 0 reads input_index and side 1 output_index, matching parameters 0 and 1. The
            // same three hints go to whichever sides the message names.
            for (int side = 0; side < 2; ++side) {
                if (m.has(side) && mix_index_ok(context, x, m.number(side, 0)))
                    mixer_set_usage_hint(x->mixer, side == 0, static_cast<int>(m.number(side, 0)),
                                         m.has(2), m.has(3), m.has(4));
            }
            break;
        case mix_TRACE:
            // The mixer's trace lines reach the client as debug texts.
            if (m.has(0)) {
                // When switching on, the sink is in place before tracing starts, so the first line
                // already has somewhere to go.
                mixer_set_trace_sink(x->mixer, m.yes(0) ? mix_trace_to_client : nullptr, x);
                mixer_set_trace(x->mixer, m.yes(0));
            }
            break;
        case mix_STATS_RESET:
            mixer_stats_reset(x->mixer);
            break;
        // Takes texts that match no row, and also configure, which the table knows but no case
        // handles.
        default:
            vn_debugout_write("bad mixer message", 0, 0, 0, 0);
            mf_errorf(context, x->handle, "Unrecognised audio mixer message.");
            break;
    }
}

}  // namespace

// The link between the framework and the functions above, which are otherwise private to this
// file. Entries are matched by position, with the output getter ahead of the input getter.
const mf_object_call_table mf_audio_mixer_call_table = {
    "audio_mixer",
    0x107,
    450,
    mixer_message,
    nullptr,
    nullptr,
    nullptr,
    mixer_periodic,
    mixer_report,
    mixer_create_object,
    mixer_destroy_object,
    mixer_output,
    mixer_input,
    nullptr,
    nullptr,
    MF_KIND_AUDIO,
};
