// A producer object type for the tests and benchmarks of video objects: the
// test's thread hands surfaces to the object's one video output and wakes the
// object, as a capture object's thread would.
#pragma once

#include <cstdio>
#include <mutex>
#include <new>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"

namespace MfTestClient {

// The record of a producer object.
struct VideoProducer {
    mf_video_output_connection output;  // first: the output getter answers its address
    mf_context* framework;
    mf_object* object;

    // Hands the surface to the connected consumer (which takes its own
    // reference) and wakes the object.
    void deliver(void* surface) {
        output.frame_entry(output.input_user, surface);
        mf_notify_wake(framework, object);
    }
};

inline constexpr char kVideoProducerType[] = "test_video_producer";

namespace VideoProducerDetail {

inline void create(mf_context* context, mf_object* object) {
    auto* p = new (std::nothrow) VideoProducer;
    if (!p) return;
    mf_video_output_connection_init(&p->output);
    p->framework = context;
    p->object = object;
    mf_object_set_context(object, p);
}

inline void destroy(mf_context*, mf_object* object) {
    delete static_cast<VideoProducer*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
}

inline mf_video_output_connection* output(mf_context*, mf_object* object, uint16_t) {
    auto* p = static_cast<VideoProducer*>(mf_object_get_context(object));
    return p ? &p->output : nullptr;
}

inline void take(void* context, void* user) {
    *static_cast<VideoProducer**>(user) = static_cast<VideoProducer*>(context);
}

inline constexpr mf_object_call_table kTable = {
    kVideoProducerType,
    0x002,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    create,
    destroy,
    nullptr,
    nullptr,
    output,
    nullptr,
    MF_KIND_VIDEO,
};

}  // namespace VideoProducerDetail

// Registers the kVideoProducerType type, once (before or after the instance
// started).
inline void registerVideoProducer() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!mf_register_object(&VideoProducerDetail::kTable))
            std::fprintf(stderr, "test video producer: the type table is full\n");
    });
}

// The record of a created producer object (null when there is none).
inline VideoProducer* videoProducerOf(mf_object_handle_t object) {
    VideoProducer* p = nullptr;
    if (!mf_call_object(framework(), object, kVideoProducerType, VideoProducerDetail::take, &p))
        return nullptr;
    return p;
}

}  // namespace MfTestClient
