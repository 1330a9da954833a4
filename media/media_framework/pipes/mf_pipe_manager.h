// Pipe manager: joins a producer of one framework instance to consumers in
// other instances by creating, configuring, connecting and destroying
// pipe_source and pipe_sink objects with ordinary control messages. It keeps a
// shadow of every pipe per instance so that the consumers of one producer
// share one source, one sink serves every consumer of its instance, and the
// last disconnect removes what is no longer needed.
// Owner: the caller of mf_pipe_manager_create (or the process for the one
// mf_pipe_manager_init makes). Every operation runs under the manager's lock
// on the calling thread; the sender is called under that lock, so it must not
// call back into the manager.
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"

enum : int { MF_PIPE_SLOTS = 8192, MF_MAX_HOSTS = 255, MF_PIPE_MAX_INSTANCE_ROWS = 4 };
enum : mf_framework_handle_t { MF_HANDLE_UNKNOWN = 0 };

// Delivers one control message to an object of an instance (object 0: the
// global object). The default sends through mf_control_message.
typedef int (*mf_pipe_manager_send_fn)(void* user, mf_framework_handle_t framework,
                                       mf_object_handle_t object, const char* text);
// Takes one log line (no line feed). The default writes media log 1.
typedef void (*mf_pipe_manager_log_fn)(void* user, const char* line);

struct mf_pipe_manager_config {
    mf_pipe_manager_send_fn send;  // null: mf_control_message
    mf_pipe_manager_log_fn log;    // null: media log 1
    void* user;                    // handed to both; outlives the manager
    int addressing_mode;  // 0: host = bits 8..15, instance = bits 0..7; 1: host = bits 0..7
};

typedef struct mf_pipe_manager mf_pipe_manager;

// Any thread.
[[nodiscard]] int mf_pipe_manager_create(const mf_pipe_manager_config* config,
                                         mf_pipe_manager** out);
void mf_pipe_manager_destroy(mf_pipe_manager* manager);  // null is fine

// The process-wide manager: made by the first call (later calls answer the
// same one and ignore their arguments).
mf_pipe_manager* mf_pipe_manager_init(const mf_pipe_manager_config* config);

// Results: 0 done, MF_E_REFUSED refused (one log line says why),
// MF_E_BAD_ARGUMENT for a null manager or text.
[[nodiscard]] int mf_pipe_manager_register_host(mf_pipe_manager* manager,
                                                mf_framework_handle_t framework);
[[nodiscard]] int mf_pipe_manager_deregister_host(mf_pipe_manager* manager,
                                                  mf_framework_handle_t framework);

// A "connect" or "disconnect" of the global-object vocabulary whose producer
// lives in producer_framework and consumer in consumer_framework; any other
// message changes nothing.
[[nodiscard]] int mf_pipe_manager_message(mf_pipe_manager* manager,
                                          mf_framework_handle_t producer_framework,
                                          mf_framework_handle_t consumer_framework,
                                          const char* text, uint32_t length);
[[nodiscard]] int mf_pipe_manager_connect(mf_pipe_manager* manager,
                                          mf_framework_handle_t producer_framework,
                                          mf_object_handle_t producer, uint16_t producer_index,
                                          mf_framework_handle_t consumer_framework,
                                          mf_object_handle_t consumer, uint16_t consumer_index);
[[nodiscard]] int mf_pipe_manager_disconnect(mf_pipe_manager* manager,
                                             mf_framework_handle_t producer_framework,
                                             mf_object_handle_t producer, uint16_t producer_index,
                                             mf_framework_handle_t consumer_framework,
                                             mf_object_handle_t consumer, uint16_t consumer_index);

// The pipes of instance row 0 on standard output.
void mf_pipe_manager_dump(mf_pipe_manager* manager);
// The whole state as numbered log lines, the focus instance first.
void mf_pipe_manager_log_state(mf_pipe_manager* manager, mf_framework_handle_t focus);
