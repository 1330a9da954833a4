// The client helper: one framework instance for the process, object handles
// counted from 1, creates that wait for the object's first status text, and
// formatted control messages (at most 511 characters). The client's own
// callbacks get every status text and data message without the framework
// handle. Any thread may call every function after mf_helper_init.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "media/media_framework/media_framework.h"

typedef void (*mf_helper_status_function)(mf_object_handle_t object, uint32_t type,
                                          const char* text);
typedef void (*mf_helper_data_function)(mf_object_handle_t object, const char* kind,
                                        const void* data, uint32_t length);

// Starts the instance and waits for its registration; false when the
// framework could not start (the helper is then unusable).
[[nodiscard]] bool mf_helper_init(MemoryAllocatorProvider* provider,
                                  mf_helper_status_function status, mf_helper_data_function data);
mf_framework_handle_t mf_helper_framework();

// Formats into 512 bytes; a text longer than 511 characters is not sent
// ("mf_controlf: message too long, not sent." on standard output) and gives
// MF_E_BAD_ARGUMENT. Otherwise the result of mf_control_message.
int mf_controlf(mf_framework_handle_t framework, mf_object_handle_t object, const void* data,
                uint32_t data_length, const char* format, va_list args);
int mf_instance_controlf(mf_framework_handle_t framework, mf_object_handle_t object,
                         const char* format, ...);
int mf_helper_controlf(mf_object_handle_t object, const char* format, ...);
int mf_helper_controlf_data(mf_object_handle_t object, const void* data, uint32_t data_length,
                            const char* format, ...);

// Creates an object of the type; with wait, returns after its first status
// text arrived.
mf_object_handle_t mf_helper_create(const char* type_name, bool wait);
int mf_helper_destroy(mf_object_handle_t object);
int mf_helper_connect(mf_object_handle_t producer, mf_object_handle_t consumer);
int mf_helper_connect_indexed(mf_object_handle_t producer, uint8_t producer_index,
                              mf_object_handle_t consumer, uint8_t consumer_index);
int mf_helper_disconnect(mf_object_handle_t producer, mf_object_handle_t consumer);
int mf_helper_disconnect_indexed(mf_object_handle_t producer, uint8_t producer_index,
                                 mf_object_handle_t consumer, uint8_t consumer_index);
int mf_helper_send_data(mf_object_handle_t object, const void* data, uint32_t length, bool is_rtp);

// The callbacks the helper gives mf_init.
void mf_helper_status_callback(mf_framework_handle_t framework, mf_object_handle_t object,
                               uint32_t type, const char* text);
void mf_helper_data_callback(mf_framework_handle_t framework, mf_object_handle_t object,
                             const char* kind, const void* data, uint32_t length);
