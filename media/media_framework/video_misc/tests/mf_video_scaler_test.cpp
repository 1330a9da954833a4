#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "tools/test_support/wait_for.h"

namespace {

// One instance for the process (instances are never shut down); error texts
// recorded per object. Never freed: the framework's threads outlive statics.
std::mutex& lock = *new std::mutex;
std::vector<std::pair<mf_object_handle_t, std::string>>& errors =
    *new std::vector<std::pair<mf_object_handle_t, std::string>>;
std::atomic<mf_framework_handle_t> instance{0};
std::atomic<mf_object_handle_t> next_handle{2000};

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    if (type == MF_STATUS_REGISTER && instance.load() == 0) instance.store(framework);
    if (type != MF_STATUS_ERROR) return;
    std::lock_guard<std::mutex> hold(lock);
    errors.emplace_back(object, text ? text : "");
}

void on_data(mf_framework_handle_t, mf_object_handle_t, const char*, const void*, uint32_t) {}

mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        mf_video_misc_register();
        mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "video misc");
        TestSupport::waitFor([] { return instance.load() != 0; });
    });
    return instance.load();
}

int send(mf_object_handle_t object, const std::string& text) {
    return mf_control_message(framework(), object, text.c_str(), static_cast<uint32_t>(text.size()),
                              nullptr, 0);
}

std::vector<std::string> errors_of(mf_object_handle_t object) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    for (const auto& e : errors) {
        if (e.first == object) out.push_back(e.second);
    }
    return out;
}

// Waits until the object answered an unknown message sent behind the others.
std::vector<std::string> settle(mf_object_handle_t object) {
    static std::atomic<int> marker{0};
    std::string name = "flush" + std::to_string(marker.fetch_add(1));
    EXPECT_EQ(send(object, name), 0);
    std::string expected = "Unrecognised message " + name + " to video_scaler.";
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::vector<std::string> seen = errors_of(object);
        return seen.size() >= 2 && seen[seen.size() - 2] == expected;
    }));
    std::vector<std::string> seen = errors_of(object);
    seen.resize(seen.size() - 2);
    return seen;
}

TEST(VideoScalerObject, ConfigureAnswersAsTheClientExpects) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"full",
         "configure\nwidth 640\nheight 360\npreserve_aspect_ratio crop\nmin_frame_period\n",
         {}},
        {"width only",
         "configure\nwidth 640\npreserve_aspect_ratio pad\n",
         {"Width and height not set in scaler configure"}},
        {"unknown parameter",
         "configure\nwidth 64\nheight 48\ncolour red\n",
         {"Unrecognised parameter colour in configure to video_scaler."}},
        {"odd size", "configure\nwidth 641\nheight 360\n", {"video_scaler: size 641x360 refused"}},
        {"huge size",
         "configure\nwidth 99999999999\nheight 360\n",
         {"video_scaler: size 1215752191x360 refused"}},
        {"unknown message",
         "scale\nwidth 1\n",
         {"Unrecognised message scale to video_scaler.", "Unrecognised video I/O message\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mf_object_handle_t handle = next_handle.fetch_add(1);
        ASSERT_EQ(send(0, "create video_scaler\nhandle " + std::to_string(handle)), 0);
        ASSERT_EQ(send(handle, c.text), 0);
        EXPECT_EQ(settle(handle), c.errors);
        ASSERT_EQ(send(0, "destroy\nhandle " + std::to_string(handle)), 0);
    }
}

}  // namespace
