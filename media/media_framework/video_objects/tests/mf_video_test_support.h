// One running framework instance for the video object tests (instances are
// never shut down, so the process keeps one) with the video object types
// registered and every status text recorded per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_framework/testing/mf_test_client.h"

struct mf_video_output_connection;

namespace VideoObjectsTest {

using MfTestClient::connect;
using MfTestClient::create;
using MfTestClient::destroy;
using MfTestClient::disconnect;
using MfTestClient::framework;
using MfTestClient::newHandle;
using MfTestClient::send;

// Waits until the video_compose object carried out every message sent to it
// so far: an unknown message goes behind them and its two error texts are
// the sign.
inline bool flush(mf_object_handle_t object) {
    return MfTestClient::flush(object, "video_compose");
}
// The object's texts of the type (every type when -1), in order.
inline std::vector<std::string> texts(mf_object_handle_t object, int type = -1) {
    return MfTestClient::textStrings(object, type);
}

// The output record of a created MfTestClient::kVideoProducerType object,
// which the test drives by hand (null when there is none). The type is
// registered with the video object types.
mf_video_output_connection* handSourceOutput(mf_object_handle_t source);

// The level of the condition kind for the owner in the media diagnostics
// print, -1 when it is not listed.
int conditionLevel(mf_object_handle_t owner, uint32_t kind);

}  // namespace VideoObjectsTest
