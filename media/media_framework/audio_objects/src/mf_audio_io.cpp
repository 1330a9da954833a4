// audio_io: the framework's door to the machine's audio devices, over the
// audio engine's host (device, device choice, processing).
#include "media/media_framework/audio_objects/mf_audio_io.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/audio/webrtc_stuff/audio_io_host.h"
#include "media/audio/webrtc_stuff/audio_io_system_devices.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_endpoint_feed.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/mf_message_table.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/pulse_endpoint_platform.h"

namespace {

// The marker starts as live and is changed to dead just before the struct is freed; live() turns
// away a struct whose marker is not the live one.
const uint32_t kLiveMarker = 0x0B00B135u;
const uint32_t kDeadMarker = 0xDEAD1234u;
// The longest a speaker test keeps the playback open (one plays for 1.2 s).
const uint64_t kTestHoldMs = 10000;

VnStdMutex platform_lock;
// Guarded by platform_lock.
mf_audio_io_platform& platform_setting() {
    // Never freed, so it remains usable while other static objects are destroyed at exit.
    static mf_audio_io_platform* const setting = new mf_audio_io_platform;
    return *setting;
}

// Hands out a copy, so the lock is not held while the caller uses the setting.
mf_audio_io_platform current_platform() {
    VnStdLock hold(platform_lock);
    return platform_setting();
}

// One connection for the process: devices and notifiers refer to it for
// their life. None while the sound server cannot be reached: each device
// creation attempt asks again, so a sound server that starts after the
// program is found.
VnStdMutex pulse_lock;
VnAudio::EndpointPlatform* pulse_connection VN_GUARDED_BY(pulse_lock) = nullptr;

VnAudio::EndpointPlatform* pulse_platform() {
    VnStdLock hold(pulse_lock);
    if (!pulse_connection) {
        int error = 0;
        // release() gives up ownership on purpose: the connection is never destroyed, as the
        // pointers handed out have no end date. A failed attempt leaves null, and the next call
        // tries again. The lock is held throughout, so two callers cannot make two connections.
        pulse_connection = VnAudio::createPulseEndpointPlatform("desko", &error).release();
    }
    return pulse_connection;
}

// State of one audio_io object, kept as the mf_object's context. reenumerate is atomic because the
// notifier's thread sets it; the other fields have no lock of their own. The bridges are made from
// connections of the host and the grab and have to be dropped before them.
struct audio_io_object {
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_object_handle_t handle = 0;
    std::unique_ptr<AudioIoHost> host;
    std::atomic<bool> reenumerate{false};
    bool devices_found = false;
    // Selected means asked for, not open: select_side sets these without a look at the result, and
    // enumerate asks the device status for what really runs.
    bool playback_selected = false;
    bool capture_selected = false;
    bool reported_muted = false;
    // Below zero means that nothing has been reported yet. A real volume differs from -1, so the
    // first successful poll always sends a report.
    float reported_volume = -1;
    bool diagnostics = false;
    bool report_level = false;
    hotswap_notify* notifier = nullptr;
    uint32_t marker = kLiveMarker;
    uint32_t runs = 0;
    // Outlives the grab: io_output uses it to refuse the index while the grab is off.
    uint32_t grab_index = 0;
    audio_grab* grab = nullptr;
    uint64_t last_enumeration_ms = 0;
    uint64_t test_until_ms = 0;  // 0: no speaker test holds the playback open
    mf_audio_io_platform platform;
    std::unique_ptr<mf_audio_input_bridge> inputs[AUDIO_IO_INPUTS];
    std::unique_ptr<mf_audio_output_bridge> output;
    std::unique_ptr<mf_audio_output_bridge> grab_output;
};

audio_io_object* io_of(mf_object* object) {
    return static_cast<audio_io_object*>(mf_object_get_context(object));
}

// A live object with its engine part, or none (with the marker text).
audio_io_object* live(mf_object* object) {
    audio_io_object* x = io_of(object);
    if (!x) return nullptr;
    if (!media_marker_is(&x->marker, kLiveMarker)) {
        std::printf("audio_io bad marker %x\n", x->marker);
        return nullptr;
    }
    // The host is missing when io_create could not make it; the object then exists but has no
    // inputs or outputs.
    return x->host ? x : nullptr;
}

// On the audio engine's threads: only wakes the consumers.
void data_ready(void* arg) {
    auto* x = static_cast<audio_io_object*>(arg);
    mf_notify_wake(x->context, x->object);
}

// On the notifier's thread: only notes the change.
void devices_changed(void* user) {
    static_cast<audio_io_object*>(user)->reenumerate.store(true);
}

void io_create(mf_context* context, mf_object* object) {
    auto* x = new audio_io_object;
    x->context = context;
    x->object = object;
    x->handle = mf_object_get_handle(object);
    // Copied once, so a later mf_audio_io_set_platform does not change an object that already
    // exists.
    x->platform = current_platform();
    mf_object_set_activity(object, "audio io created 1");
    vn_debugout_write("mf_audio_io create", 0, 0, 0, 0);
    AudioIoHostConfig config;
    config.io.notify = data_ready;
    config.io.notify_arg = x;
    config.factory = x->platform.device;
    // The function itself is passed, not its result, so the connection is asked for when a device
    // is created and not here. A platform with its own device factory does not need these kinds.
    if (!config.factory) config.kinds = audio_io_system_device_kinds(pulse_platform);
    config.diagnostics_owner = x->handle;
    config.creation_timeout_ms = x->platform.device_timeout_ms;
    mf_object_set_activity(object, "audio io created 1b");
    // The fields data_ready reads, context and object, are set by now, as the host is given x and
    // may call from its own threads.
    x->host = AudioIoHost::create(config);
    mf_object_set_activity(object, "audio io created 2");
    if (!x->host) mf_errorf(context, x->handle, "audio_io: the audio I/O could not be made");
    // The chosen speakers open when there is something to hear.
    if (x->host) x->host->setPlaybackStandby(true);
    // Set even when there is no host, so that io_message can answer with an error and io_destroy
    // can free the struct.
    mf_object_set_context(object, x);
}

void drop_grab(audio_io_object* x) {
    // The bridge goes before the grab whose output it was made from. grab_index stays as it is.
    mf_audio_output_bridge_drop(x->grab_output.get());
    x->grab_output.reset();
    audio_grab_destroy(x->grab);
    x->grab = nullptr;
}

void io_destroy(mf_context*, mf_object* object) {
    // io_of and not live, so that an object whose host could not be made is freed too.
    audio_io_object* x = io_of(object);
    if (!x) return;
    mf_object_set_activity(object, "audio io destroy1");
    mf_audio_output_bridge_drop(x->output.get());
    for (auto& input : x->inputs) mf_audio_input_bridge_drop(input.get());
    drop_grab(x);
    // The notifier first: its thread may set the flag until it is joined.
    hotswap_notify_destroy(x->notifier);
    // Only after the bridges have been dropped, since they were made from the host's connections.
    // x itself has to last longer, because data_ready gets it as its argument.
    x->host.reset();
    mf_object_set_activity(object, "audio io destroy2");
    media_marker_destroy_to(&x->marker, kDeadMarker);
    delete x;
    mf_object_set_context(object, nullptr);
}

mf_audio_input_connection* io_input(mf_context*, mf_object* object, uint16_t index) {
    audio_io_object* x = live(object);
    if (!x || index >= AUDIO_IO_INPUTS) return nullptr;
    if (!x->inputs[index])
        x->inputs[index] = mf_audio_input_bridge_make(audio_io_get_input(x->host->io(), index));
    return x->inputs[index] ? &x->inputs[index]->record : nullptr;
}

mf_audio_output_connection* io_output(mf_context*, mf_object* object, uint16_t index) {
    audio_io_object* x = live(object);
    if (!x) return nullptr;
    // Tested before the shared output, so an active grab wins even at index 0. With grab_index 2
    // and the grab on, index 2 gives the grab and 0 or 1 the shared output; with the grab off,
    // index 2 gives nothing.
    if (x->grab && index == x->grab_index) {
        if (!x->grab_output)
            x->grab_output = mf_audio_output_bridge_make(audio_io_get_grab_output(x->grab));
        return x->grab_output ? &x->grab_output->record : nullptr;
    }
    // The grab's own index while the grab is off has no output: a consumer
    // meant for the machine's sound never gets the microphone instead.
    if (index != 0 && index == x->grab_index) return nullptr;
    // The remaining indexes share one bridge, whatever their number.
    if (!x->output) x->output = mf_audio_output_bridge_make(audio_io_get_output(x->host->io()));
    return x->output ? &x->output->record : nullptr;
}

void enumerate(audio_io_object* x) {
    // Noted before the result is known, so an empty or failed listing also counts for the 500 ms
    // limit in io_periodic.
    x->last_enumeration_ms = media_time_ms();
    // Two passes: the first only asks for the number of devices, the second fills the list. The
    // second result is the one reported, so a listing that fails in between ends in the empty
    // report below.
    int count = x->host->enumerate(nullptr, 0);
    std::vector<audio_device_entry> list(static_cast<size_t>(count > 0 ? count : 1));
    if (count > 0) count = x->host->enumerate(list.data(), count);
    x->devices_found = count > 0;
    if (count <= 0) {
        // An empty list is reported too, so the receiver can tell it from a listing that has not
        // come yet.
        mf_send_report(x->context, x->handle, "AudioIODeviceEnumeration\nDevice 0/0\n");
        return;
    }
    AudioIoDevices::Status status;
    if (x->host->devices()) status = x->host->devices()->status();
    bool can_play = false;
    bool can_capture = false;
    for (int i = 0; i < count; ++i) {
        const audio_device_entry& d = list[static_cast<size_t>(i)];
        can_play |= d.playback != 0;
        can_capture |= d.capture != 0;
        // The star marks a device that is selected, running and named in the status. The index
        // counts from 0: the second of three devices, playing and unable to capture, reads "Device
        // 1/3", "Playback 1*" and "Capture 0".
        bool playing = d.playback && x->playback_selected && status.playout_running &&
                       status.playback_status == d.name;
        bool capturing = d.capture && x->capture_selected && status.capture_running &&
                         status.capture_status == d.name;
        char text[1024];
        int used = vn_snprintf(text, sizeof text,
                               "AudioIODeviceEnumeration\nDevice %d/%d\nName %s\nGuid %s\nPlayback "
                               "%d%s\nCapture %d%s\n",
                               i, count, d.name, d.guid, d.playback ? 1 : 0, playing ? "*" : "",
                               d.capture ? 1 : 0, capturing ? "*" : "");
        mf_report_overflow_check(x->context, static_cast<uint32_t>(used),
                                 "AudioIODeviceEnumeration");
        mf_send_report(x->context, x->handle, text);
    }
    (void)can_play;
    (void)can_capture;
}

void ensure_notifier(audio_io_object* x) {
    // One notifier serves both sides; it is made with the first selection and kept until
    // switch_off finds both sides off.
    if (x->notifier) return;
    // A platform with its own device factory is taken at its word, even when it has no endpoints:
    // the sound server is not asked, and the notifier works from the hotswap source alone.
    VnAudio::EndpointPlatform* endpoints =
        x->platform.device ? x->platform.endpoints : pulse_platform();
    x->notifier = hotswap_notify_create_with_sources(
        x, devices_changed, false,
        x->platform.hotswap ? x->platform.hotswap() : hotswap_udev_source(),
        endpoints ? mf_audio_endpoint_feed(*endpoints) : nullptr);
}

// The speakers are open only while something is to be heard: a producer
// connected to an input (a call's far end), or the speaker test (at most
// kTestHoldMs, should the device never play it). An open sound stream costs
// the sound server and this process a wake-up every few milliseconds.
void update_playback_standby(audio_io_object* x) {
    bool heard = false;
    for (int i = 0; i < AUDIO_IO_INPUTS; ++i) {
        audio_input_connection* input = audio_io_get_input(x->host->io(), i);
        heard = heard || (input && input->linked.load());
    }
    // A test started at 5000 ms holds the playback open until 15000 ms at the latest. It lets go
    // earlier once the engine says the test no longer runs; in both cases the time returns to 0,
    // and only a connected input counts from then on.
    if (x->test_until_ms) {
        if (media_time_ms() < x->test_until_ms && audio_io_test_result(x->host->io()).running)
            heard = true;
        else
            x->test_until_ms = 0;
    }
    x->host->setPlaybackStandby(!heard);
}

void send_mic_reports(audio_io_object* x) {
    AudioIoDevices* devices = x->host->devices();
    // Polled on every 16th run. Runs 16, 32 and 48 send a report only for a change, while run 64
    // sends one regardless, which also serves a receiver that missed the earlier ones.
    if (devices && x->runs % 16 == 0) {
        // Starts from the last reported values; the -1 of the first time becomes 0, so it cannot
        // get into a report.
        float volume = x->reported_volume < 0 ? 0 : x->reported_volume;
        bool muted = x->reported_muted;
        if (devices->pollMicState(&volume, &muted) &&
            (volume != x->reported_volume || muted != x->reported_muted || x->runs % 64 == 0)) {
            // The volume goes out in percent with the fraction cut off: 0.5 becomes 50. The volume
            // parameter of capture_device_control uses the same scale.
            mf_send_reportf(x->context, x->handle, "AudioIOReport\nMicMuted %d\nMicVolume %d\n",
                            muted ? 1 : 0, static_cast<int>(volume * 100));
            x->reported_volume = volume;
            x->reported_muted = muted;
        }
    }
    // Levels only of a microphone that is open: nothing to measure otherwise.
    float average = 0, peak = 0, floor = 0;
    if (x->report_level && x->capture_selected &&
        audio_io_get_report_counters(x->host->io(), &average, &peak, &floor)) {
        // A muted microphone shows one fixed low level in all three fields. The flag is the one
        // from the last report, so the levels follow a mute only after the next poll that sees it.
        if (x->reported_muted) average = peak = floor = -44.0f;
        mf_send_reportf(x->context, x->handle,
                        "MicrophoneLevel\nCurrLevel %4.1f\nPeakLevel %4.1f\nFloorLevel %4.1f\n",
                        static_cast<double>(average), static_cast<double>(peak),
                        static_cast<double>(floor));
    }
}

// Runs the object's regular work in a fixed order: list the devices if asked, settle the standby,
// let the host work, then report. The standby comes before periodicRun so that the host's run
// already goes by the current connections.
uint64_t io_periodic(mf_context*, mf_object* object, uint64_t) {
    audio_io_object* x = live(object);
    if (!x) return 4500;
    mf_object_set_activity(object, "audio io periodic run1");
    ++x->runs;
    // Two reasons to list: a change noted by the notifier, or no device found so far, which is
    // tried again on every 32nd run.
    bool wanted = x->reenumerate.load() || (!x->devices_found && x->runs % 32 == 0);
    // At least 500 ms lie between a listing and the next one started here, so a burst of changes
    // gives one listing. A change 200 ms after a listing is not lost: the flag stays set, and a
    // later run takes it up. An enumerate_devices message does not wait for this.
    if (wanted && media_time_ms() - x->last_enumeration_ms > 500) {
        mf_object_set_activity(object, "audio io reenumerate");
        // Cleared first: a change that comes during the listing asks again.
        x->reenumerate.store(false);
        enumerate(x);
    }
    update_playback_standby(x);
    x->host->periodicRun();
    mf_object_set_activity(object, "audio io periodic report");
    send_mic_reports(x);
    mf_object_set_activity(object, "audio io periodic run ok");
    return 4500;
}

// The values are indexes into io_messages and io_activity, so a new kind has to go to the same
// place in all three.
enum {
    IO_PLAYBACK,
    IO_PLAYBACK_GUID,
    IO_PLAYBACK_OFF,
    IO_CAPTURE,
    IO_CAPTURE_GUID,
    IO_CAPTURE_OFF,
    IO_ENUMERATE,
    IO_CONTROL,
    IO_EFFECTS,
    IO_ADJUST,
    IO_DIAGNOSTICS,
    IO_GRAB,
    IO_TEST,
    IO_TEST_PARAMETERS
};
// The position in each of these tables is the number that io_message passes to m.has, m.yes and
// m.number: here 0 is muted, 1 volume and 2 report_level. Changing the order changes the meaning
// without a compile error.
const mf_msg_parameter io_control_p[] = {
    {"muted", MF_MSG_YESNO}, {"volume", MF_MSG_U32}, {"report_level", MF_MSG_YESNO}};
// Counted from 0, mic_gain_bounder is 3, test0 is 4 and test1 is 5, the last two being what
// io_message passes on as the test flags.
const mf_msg_parameter io_effects_p[] = {{"echo_cancellation", MF_MSG_YESNO},
                                         {"noise_suppression", MF_MSG_YESNO},
                                         {"agc", MF_MSG_YESNO},
                                         {"mic_gain_bounder", MF_MSG_YESNO},
                                         {"test0", MF_MSG_YESNO},
                                         {"test1", MF_MSG_YESNO},
                                         {"test2", MF_MSG_YESNO},
                                         {"test3", MF_MSG_YESNO}};
const mf_msg_parameter io_adjust_p[] = {{"ecan_delay_adjust", MF_MSG_S32}, {"set_pan", MF_MSG_S32}};
const mf_msg_parameter io_enabled_p[] = {{"enabled", MF_MSG_YESNO}};
const mf_msg_parameter io_grab_p[] = {{"output_index", MF_MSG_U32}, {"enabled", MF_MSG_YESNO}};
const mf_msg_parameter io_test_p[] = {{"speaker_test", MF_MSG_YESNO},
                                      {"microphone_test", MF_MSG_YESNO},
                                      {"echo_delay_test", MF_MSG_YESNO}};
const mf_msg_parameter io_test_parameters_p[] = {{"updown_interval", MF_MSG_U32}};
const mf_msg_kind io_messages[] = {
    {"playback_device", nullptr, 0},
    {"playback_guid", nullptr, 0},
    {"playback_device_off", nullptr, 0},
    {"capture_device", nullptr, 0},
    {"capture_guid", nullptr, 0},
    {"capture_device_off", nullptr, 0},
    {"enumerate_devices", nullptr, 0},
    {"capture_device_control", io_control_p, 3},
    {"effects", io_effects_p, 8},
    {"adjust_parameters", io_adjust_p, 2},
    {"diagnostics", io_enabled_p, 1},
    {"audio_grab", io_grab_p, 2},
    {"test", io_test_p, 3},
    {"test_parameters", io_test_parameters_p, 1},
};

// What a message kind is doing, for a hang's trace; in io_messages' order.
const char* const io_activity[] = {
    "audio io set playback device",
    "audio io set playback guid",
    "audio io playback off",
    "audio io set capture device",
    "audio io set capture guid",
    "audio io capture off",
    "audio io enumerate devices",
    "audio io capture control",
    "audio io effects",
    "audio io adjust parameters",
    "audio io diagnostics",
    "audio io audio grab",
    "audio io test",
    "audio io test parameters",
};
// Compares only the lengths; two texts in the wrong order would still compile.
static_assert(sizeof io_activity / sizeof io_activity[0] ==
                  sizeof io_messages / sizeof io_messages[0],
              "one activity text per message kind");

void select_side(audio_io_object* x, int kind, const char* name) {
    // Before the device is chosen, so that a change arriving during the selection is already
    // noted.
    ensure_notifier(x);
    switch (kind) {
        case IO_PLAYBACK:
            x->host->setPlayback(name);
            x->playback_selected = true;
            break;
        case IO_PLAYBACK_GUID:
            x->host->setPlaybackGuid(name);
            x->playback_selected = true;
            break;
        case IO_CAPTURE:
            x->host->setCapture(name);
            x->capture_selected = true;
            break;
        // Stands for IO_CAPTURE_GUID, as io_message sends only the four selecting kinds here.
        default:
            x->host->setCaptureGuid(name);
            x->capture_selected = true;
            break;
    }
}

// Takes one side out of use by selecting a null name.
void switch_off(audio_io_object* x, bool playback) {
    if (playback) {
        x->host->setPlayback(nullptr);
        x->playback_selected = false;
    } else {
        x->host->setCapture(nullptr);
        x->capture_selected = false;
    }
    // The notifier goes only when neither side is in use: with capture still selected, switching
    // playback off leaves it running. Once destroyed it is made anew by the next selection.
    if (!x->playback_selected && !x->capture_selected) {
        hotswap_notify_destroy(x->notifier);
        x->notifier = nullptr;
    }
}

void audio_grab_message(audio_io_object* x, const mf_msg& m) {
    // Taken over before the on/off choice, so a message that switches the grab off also says which
    // index io_output refuses from then on.
    x->grab_index = static_cast<uint32_t>(m.number(0, 0));
    if (!m.yes(1)) {
        drop_grab(x);
        return;
    }
    // A grab that is already on is kept with its bridge; only its index may have moved.
    if (x->grab) return;
    std::unique_ptr<AudioGrabSource> source =
        x->platform.grab ? x->platform.grab() : audio_grab_pulse_playback_source("desko");
    x->grab = audio_grab_create(std::move(source), nullptr);
}

void io_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    audio_io_object* x = io_of(object);
    mf_object_handle_t handle = mf_object_get_handle(object);
    mf_msg m;
    mf_msg_parse(context, handle, "audio_io", io_messages,
                 static_cast<int>(sizeof io_messages / sizeof io_messages[0]), text, &m);
    // Only a recognised kind needs the host. Unrecognised text has a negative kind and goes on to
    // the default case, so it gets its own error even when there is no host.
    if (m.kind >= 0 && !live(object)) {
        mf_errorf(context, handle, "audio_io: no audio I/O");
        return;
    }
    mf_object_set_activity(object, "audio io process message");
    vn_debugout_write("mf audio io code", static_cast<uint32_t>(m.kind), 0, 0, 0);
    // The check keeps a negative kind from being used as an index.
    if (m.kind >= 0) mf_object_set_activity(object, io_activity[m.kind]);
    switch (m.kind) {
        case IO_PLAYBACK:
        case IO_PLAYBACK_GUID:
        case IO_CAPTURE:
        case IO_CAPTURE_GUID:
            select_side(x, m.kind, m.argument);
            break;
        case IO_PLAYBACK_OFF:
        case IO_CAPTURE_OFF:
            switch_off(x, m.kind == IO_PLAYBACK_OFF);
            break;
        case IO_ENUMERATE:
            enumerate(x);
            break;
        case IO_CONTROL:
            // Parameters left out of the message change nothing: one with only a volume leaves the
            // mute alone. With no devices object, mute and volume are dropped and not kept for
            // later.
            if (m.has(0) && x->host->devices()) x->host->devices()->setMute(m.yes(0));
            // Percent to fraction: 75 becomes about 0.75.
            if (m.has(1) && x->host->devices())
                x->host->devices()->setMicVolume(static_cast<float>(m.number(1, 0)) * 0.01f);
            if (m.has(2)) x->report_level = m.yes(2);
            break;
        case IO_EFFECTS:
            // Not asked for one by one with m.has, unlike the control message: each effects
            // message sets the whole group anew, so a sender should give the full state it wants.
            x->host->setEffects(m.yes(0), m.yes(1), m.yes(2));
            // mic_gain_bounder, test2 and test3 are accepted and do nothing.
            audio_io_set_test_flags(x->host->io(), m.yes(4), m.yes(5));
            break;
        case IO_ADJUST:
            if (m.has(0))
                audio_io_set_ecan_delay_adjust(x->host->io(), static_cast<int32_t>(m.number(0, 0)));
            if (m.has(1))
                audio_io_set_pan(x->host->io(),
                                 static_cast<int>(static_cast<int32_t>(m.number(1, 0))));
            break;
        case IO_DIAGNOSTICS:
            // The engine raises the device diagnostics under this object's
            // handle, given when it was made.
            x->diagnostics = m.yes(0);
            audio_io_set_diagnostics(x->host->io(), x->diagnostics);
            break;
        case IO_GRAB:
            audio_grab_message(x, m);
            break;
        case IO_TEST:
            // Started before the standby is updated, because update_playback_standby asks whether
            // the test is running and would otherwise clear the hold at once. The update is made
            // here so that the speakers need not wait for the next periodic run.
            audio_io_start_test(x->host->io());
            x->test_until_ms = media_time_ms() + kTestHoldMs;
            update_playback_standby(x);
            break;
        case IO_TEST_PARAMETERS:
            if (m.has(0))
                audio_io_set_updown_interval(x->host->io(), static_cast<uint32_t>(m.number(0, 0)));
            break;
        default:
            mf_errorf(context, handle, "Unrecognised audio I/O message.");
            break;
    }
    mf_object_set_activity(object, "audio io process message done");
}

}  // namespace

// Has to be called before the objects it is meant for are created, since io_create takes its copy
// then.
void mf_audio_io_set_platform(const mf_audio_io_platform& platform) {
    VnStdLock hold(platform_lock);
    platform_setting() = platform;
}

// Filled by position, so the entries have to follow the field order of mf_object_call_table; the
// null entries are calls this object does not supply.
const mf_object_call_table mf_audio_io_call_table = {
    "audio_io", 0x10A,     900,        io_message, nullptr,  nullptr, nullptr, io_periodic,
    nullptr,    io_create, io_destroy, io_output,  io_input, nullptr, nullptr, MF_KIND_AUDIO,
};
