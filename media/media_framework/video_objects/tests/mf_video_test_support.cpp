#include "media/media_framework/video_objects/tests/mf_video_test_support.h"

#include <atomic>
#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "tools/test_support/wait_for.h"

namespace VideoObjectsTest {

namespace {

struct Text {
    mf_object_handle_t object;
    uint32_t type;
    std::string text;
};

// Never freed: the framework's threads outlive the test program's statics.
std::mutex& lock = *new std::mutex;
std::vector<Text>& recorded = *new std::vector<Text>;
std::atomic<mf_framework_handle_t> instance{0};
std::atomic<mf_object_handle_t> next_handle{5000};

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    if (type == MF_STATUS_REGISTER && instance.load() == 0) instance.store(framework);
    std::lock_guard<std::mutex> hold(lock);
    recorded.push_back({object, type, text ? text : ""});
}

void on_data(mf_framework_handle_t, mf_object_handle_t, const char*, const void*, uint32_t) {}

}  // namespace

mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        mf_video_objects_register();
        mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "video objects");
        TestSupport::waitFor([] { return instance.load() != 0; });
    });
    return instance.load();
}

mf_object_handle_t newHandle() {
    return next_handle.fetch_add(1);
}

int send(mf_object_handle_t object, const std::string& text, const void* data, uint32_t length) {
    return mf_control_message(framework(), object, text.c_str(), static_cast<uint32_t>(text.size()),
                              data, length);
}

int create(mf_object_handle_t handle, const std::string& type) {
    return send(0, "create " + type + "\nhandle " + std::to_string(handle));
}

int destroy(mf_object_handle_t handle) {
    return send(0, "destroy\nhandle " + std::to_string(handle));
}

namespace {
std::string connection(const char* verb, mf_object_handle_t producer, mf_object_handle_t consumer,
                       int producer_index, int consumer_index) {
    return std::string(verb) + "\nproducer_handle " + std::to_string(producer) +
           "\nproducer_index " + std::to_string(producer_index) + "\nconsumer_handle " +
           std::to_string(consumer) + "\nconsumer_index " + std::to_string(consumer_index);
}
}  // namespace

int connect(mf_object_handle_t producer, mf_object_handle_t consumer, int producer_index,
            int consumer_index) {
    return send(0, connection("connect", producer, consumer, producer_index, consumer_index));
}

int disconnect(mf_object_handle_t producer, mf_object_handle_t consumer, int producer_index,
               int consumer_index) {
    return send(0, connection("disconnect", producer, consumer, producer_index, consumer_index));
}

bool flush(mf_object_handle_t object) {
    static std::atomic<int> marker{0};
    const std::string name = "flush" + std::to_string(marker.fetch_add(1));
    const std::string expected = "Unrecognised message " + name + " to video_compose.";
    send(object, name);
    return TestSupport::waitFor([&] {
        const std::vector<std::string> errors = texts(object, MF_STATUS_ERROR);
        for (size_t i = 0; i + 1 < errors.size(); ++i) {
            if (errors[i] == expected) return true;
        }
        return false;
    });
}

std::vector<std::string> texts(mf_object_handle_t object, int type) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    for (const Text& t : recorded) {
        if (t.object == object && (type < 0 || t.type == static_cast<uint32_t>(type)))
            out.push_back(t.text);
    }
    return out;
}

}  // namespace VideoObjectsTest
