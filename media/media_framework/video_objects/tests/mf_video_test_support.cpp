#include "media/media_framework/video_objects/tests/mf_video_test_support.h"

#include <new>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/video/videosurface/videosurface.h"

namespace VideoObjectsTest {

const char kHandSource[] = "video_test_source";

namespace {

void handSourceCreate(mf_context*, mf_object* object) {
    auto* output = new (std::nothrow) mf_video_output_connection;
    if (!output) return;
    mf_video_output_connection_init(output);
    mf_object_set_context(object, output);
}

void handSourceDestroy(mf_context*, mf_object* object) {
    delete static_cast<mf_video_output_connection*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
}

mf_video_output_connection* handSourceOutputOf(mf_context*, mf_object* object, uint16_t) {
    return static_cast<mf_video_output_connection*>(mf_object_get_context(object));
}

const mf_object_call_table kHandSourceTable = {
    kHandSource,
    0x002,
    1000,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    handSourceCreate,
    handSourceDestroy,
    nullptr,
    nullptr,
    handSourceOutputOf,
    nullptr,
    MF_KIND_VIDEO,
};

void takeContext(void* context, void* user) {
    *static_cast<void**>(user) = context;
}

void registerTypes() {
    mf_video_objects_register();
    mf_register_object(&kHandSourceTable);
    videosurface_ensure_init();
}

[[maybe_unused]] const bool configured = MfTestClient::configure("video objects", registerTypes);

}  // namespace

mf_video_output_connection* handSourceOutput(mf_object_handle_t source) {
    void* context = nullptr;
    if (!mf_call_object(framework(), source, kHandSource, takeContext, &context)) return nullptr;
    return static_cast<mf_video_output_connection*>(context);
}

}  // namespace VideoObjectsTest
