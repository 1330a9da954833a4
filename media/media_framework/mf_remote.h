// Routing of framework calls by the host byte of a framework handle (bits
// 8..15): host 0 is this process and is served directly; any other host
// would be reached over a host link as records. This system has no host
// link: the link is a stub that prints one line to standard error and drops
// the record, and the caller is not told. The record format is kept whole
// so that a link could be put in later.
//
// Host link record: five 32-bit little-endian words (record type, framework
// handle low and high, object handle low and high), then the type's fixed
// part (little-endian) and its segments:
//   0 remote->local  status type u32                      | status text + NUL
//   1 remote->local  kind length u32 (with NUL), length u32 | kind + NUL, data
//   2 local->remote  data length u32, is-RTP u8            | data
//   3 local->remote  text length u32 (with NUL), length u32 | text + NUL, data
//   4 local->remote  -                                     | debug command + NUL
//   5 remote->local  -                                     | debug output + NUL
//   6 either         three u32 and a 16-byte record        | - (pipe back-channel)
//
// Threads: every entry may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_framework/media_framework.h"

enum : int { MF_REMOTE_MAX_HOSTS = 255, MF_REMOTE_DEBUG_CHUNK = 1023 };

enum : uint32_t {
    MF_REMOTE_STATUS = 0,
    MF_REMOTE_DATA_TO_CLIENT = 1,
    MF_REMOTE_SEND_DATA = 2,
    MF_REMOTE_CONTROL = 3,
    MF_REMOTE_DEBUG = 4,
    MF_REMOTE_DEBUG_OUTPUT = 5,
    MF_REMOTE_BACKCHANNEL = 6,
};

// "mf_remote: %s\n" on standard output, the text cut to 255 characters.
// The format is the framework's (%L64u for 64-bit values).
void mf_remote(const char* format, ...);

// mf_control_message for host 0, a type-3 record otherwise. MF_E_BAD_HANDLE
// for a malformed framework handle ("mf_handle_decompose: bad handle
// 0x%08x%08x"), MF_E_BAD_ARGUMENT for a null text or text and data above
// MF_MAX_MESSAGE_LENGTH; a record for another host answers MF_OK.
int mf_remote_control(mf_framework_handle_t framework, mf_object_handle_t object, const char* text,
                      uint32_t text_length, const void* data, uint32_t data_length);
int mf_remote_control_text(mf_framework_handle_t framework, mf_object_handle_t object,
                           const char* text);
// mf_send_data for host 0, a type-2 record otherwise.
int mf_remote_send_data(mf_framework_handle_t framework, mf_object_handle_t object,
                        const void* data, uint32_t length, bool is_rtp);
// mf_debug with standard output for host 0, a type-4 record otherwise.
[[nodiscard]] int mf_remote_debug(mf_framework_handle_t framework, const char* command);

// The receive side of the link: one whole record from host whence.
// MF_E_BAD_ARGUMENT (one log line, nothing done) for a host index of 255 or
// more, an unknown type, or a record whose lengths do not add up.
[[nodiscard]] int mf_remote_receive(int whence, const uint8_t* record, size_t length);

// Host failure: host 0 (the master) ends the process with code 1; another
// host's last framework handle goes to the death callback, once.
typedef void (*mf_remote_death_callback)(mf_framework_handle_t framework);
void mf_remote_host_died(int host);
void mf_remote_set_death_callback(mf_remote_death_callback callback);

// The pipe back-channel records of type 6 go to this handler (installed by
// the pipe objects; without one they are dropped with a log line).
typedef void (*mf_remote_backchannel_handler)(mf_framework_handle_t framework,
                                              mf_object_handle_t object, const uint32_t values[3],
                                              const uint8_t record[16]);
void mf_remote_set_backchannel_handler(mf_remote_backchannel_handler handler);
int mf_remote_send_backchannel(mf_framework_handle_t framework, mf_object_handle_t object,
                               const uint32_t values[3], const uint8_t record[16]);

// The host link: start, and send of one record made of segments. The stubs
// print "\nsorry, mf_remote is not supported on this platform\n" to
// standard error; the record is dropped.
void mf_remote_link_start();
void mf_remote_link_send(int host, const void* const* segments, const size_t* lengths, int count);
// Tests: sees every record the link is given, as one block, in place of the
// stub (null puts the stub back).
typedef void (*mf_remote_link_tap)(int host, const uint8_t* record, size_t length);
void mf_remote_set_link_tap(mf_remote_link_tap tap);
