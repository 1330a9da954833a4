// The media framework's client entry points: framework instances, control
// messages and data delivery. An instance starts with mf_init and announces
// its framework handle through the status callback ("Register", type 1).
// Objects live in the instance's slots under 64-bit handles the client picks;
// handle 0 is the global object that creates, destroys and joins the others.
//
// Threads: any client thread may call mf_control_message and mf_send_data at
// any time; global messages are carried out on the caller's thread. Both
// callbacks are called on worker threads, the monitor thread and the caller's
// own thread, possibly at the same time, and must not block for long.
//
// The framework around these entry points: instances, object slots, workers
// and run lists, control messages and data queues, the global object,
// barriers, configuration groups, the debug console (mf_debug.h) and the
// client helper (mf_helper.h); host routing of framework calls (host 0
// local, others through a stub link that checks every record, mf_remote.h);
// the process-wide blob table (512 entries, copy chains, image, WAV and PCM16
// parts, mf_blob.h). Its once-a-second housekeeping trims the RTP packet,
// picture, layout and audio-frame pools: a superblock free for over 4 s is
// given back, so a long call's heap falls back after each burst.
// The eighteen object types, registered once per process by mf_objects_init
// and media_framework_io_init (registry/mf_registry.h), by test label:
// audio_objects: audio_decoder, audio_encoder, audio_mixer, audio_file,
// audio_streamer, audio_io (mf_audio_io_set_platform sets its device,
// hot-swap feed and grab source); video_objects: video_encoder and
// video_decoder (the codec table, SRTP with ROC, FEC, pacing auto-tune,
// snapshots, reports), video_compose, video_io over the camera capture and a
// display (mf_video_io.h), video_bitmapifier with
// mf_helper_bitmapifier_get_surface; media_objects: video_scaler,
// video_screen_grab, video_canvas, video_file, the analysis object
// (video_misc/mf_analysis.h: its comparison program comes from the key
// "audio_analysis_exe", run without a shell), and pipe_source/pipe_sink with
// the pipe manager (pipes/: producers joined to consumers in other
// instances). The object tests drive an instance by control messages
// through testing/ (MfTestClient).
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;

typedef uint64_t mf_framework_handle_t;
typedef uint64_t mf_object_handle_t;

enum : uint32_t {
    MAX_MEDIA_FRAMEWORK_INSTANCES = 8,
    MF_MAX_OBJECTS = 4096,
    MF_MESSAGE_QUEUE_LENGTH = 128,
    MF_DATA_QUEUE_LENGTH = 128,
    MF_MAX_OBJECT_TYPES = 32,
    MF_MAX_MESSAGE_LENGTH = 0x10000000u,
    MF_MAX_APPLICATION_DATA_LENGTH = 250,
};

// Status callback types.
enum : uint32_t {
    MF_STATUS_DOWN = 0,
    MF_STATUS_REGISTER = 1,  // "Register" once, "KeepAlive\n" each second
    MF_STATUS_STATUS = 2,    // "Report" and per-object "Profile"
    MF_STATUS_ERROR = 3,
    MF_STATUS_PLEA = 4,
    MF_STATUS_REPORT = 5,
    MF_STATUS_DEBUG = 6,
};

// Results of the entry points: 0 done, negative refused. The framework's
// codes lie in -100..-119 (common/vn_error_codes/vn_error_ranges.h).
enum : int {
    MF_OK = 0,
    MF_E_BAD_HANDLE = -101,      // not a handle of a running instance
    MF_E_BAD_ARGUMENT = -102,    // null text, or text and data too long
    MF_E_QUEUE_FULL = -103,      // the object did not drain its message queue in time
    MF_E_UNKNOWN_OBJECT = -104,  // no live object has the handle
    MF_E_REFUSED = -105,         // the object-handle check or the message itself refused it
};
// A fixed text for each code above ("unknown error" for any other).
const char* mf_error_text(int code);

typedef void (*mf_status_callback)(mf_framework_handle_t framework, mf_object_handle_t object,
                                   uint32_t type, const char* text);
// kind: first line names the kind ("RTP\nSsrc %x", "Blob %L64x", ...).
typedef void (*mf_data_callback)(mf_framework_handle_t framework, mf_object_handle_t object,
                                 const char* kind, const void* data, uint32_t length);

// Starts one instance (at most eight per process, never shut down). Nothing
// is returned: the "Register" status text carries the framework handle; a
// failure is a type-0 text with framework handle 0. The status callback is
// required.
void mf_init(MemoryAllocatorProvider* provider, mf_status_callback status, mf_data_callback data,
             const char* tag);

// One control message (text plus optional data, copied before return).
// Object handle 0 is the global object. Waits while the object's queue of
// 128 messages is full, at most about 10 s, then gives MF_E_QUEUE_FULL.
int mf_control_message(mf_framework_handle_t framework, mf_object_handle_t object, const char* text,
                       uint32_t text_length, const void* data, uint32_t data_length);

// Media data for an object; never blocks. RTP for an unknown object is
// dropped silently; other data gets an error text.
int mf_send_data(mf_framework_handle_t framework, mf_object_handle_t object, const void* data,
                 uint32_t length, bool is_rtp);

// A direct call into one object from any thread: runs call with the
// object's context when the handle names a live object of the type. It runs
// under the instance's slot lock, so a destroy of the object waits for it;
// call must be short and must not call into the framework. False when there
// is no such object.
[[nodiscard]] bool mf_call_object(mf_framework_handle_t framework, mf_object_handle_t object,
                                  const char* type_name,
                                  void (*call)(void* object_context, void* user), void* user);

// Framework handle checks: 0xBEEF0000 | host << 8 | instance in the low word.
bool mf_handle_is_valid(mf_framework_handle_t framework);

// The bytes the instance's RTP packet pool holds in superblocks: its
// packets in flight and the free ones the once-a-second trim has not given
// back yet. 0 for a handle of no running instance.
uint64_t mf_rtp_pool_bytes(mf_framework_handle_t framework);

// Stops the process after that many keepalive failures of one worker in a
// row (0, the default, never stops).
void mf_set_sequential_keepalive_failures_before_exit(int count);

// Hands the data folder and brand to the media configuration (start-up).
void media_set_app_folder_and_brand(const char* folder, const char* brand);

// One line per live object through the debug output.
void mf_dump_debug_by_handle(mf_framework_handle_t framework);
