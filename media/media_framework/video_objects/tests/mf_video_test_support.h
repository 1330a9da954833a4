// One running framework instance for the video object tests (instances are
// never shut down, so the process keeps one) with the video object types
// registered and every status text recorded per object.
#pragma once

#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"

namespace VideoObjectsTest {

mf_framework_handle_t framework();
// A fresh object handle (never used before in this process).
mf_object_handle_t newHandle();
int send(mf_object_handle_t object, const std::string& text, const void* data = nullptr,
         uint32_t length = 0);
int create(mf_object_handle_t handle, const std::string& type);
int destroy(mf_object_handle_t handle);
int connect(mf_object_handle_t producer, mf_object_handle_t consumer, int producer_index = 0,
            int consumer_index = 0);
int disconnect(mf_object_handle_t producer, mf_object_handle_t consumer, int producer_index = 0,
               int consumer_index = 0);
// Waits until the object carried out every message sent to it so far: an
// unknown message goes behind them and its two error texts are the sign.
bool flush(mf_object_handle_t object);
// The object's texts of the type (every type when -1), in order.
std::vector<std::string> texts(mf_object_handle_t object, int type = -1);

}  // namespace VideoObjectsTest
