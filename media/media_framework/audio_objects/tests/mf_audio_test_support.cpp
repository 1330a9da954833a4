#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/ipp/ipp_interface_audio.h"
#include "media/ipp/ipp_stuff.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "tools/test_support/wait_for.h"

namespace AudioObjectsTest {

namespace {

// Never freed: the framework's threads outlive the test program's statics.
std::mutex& lock = *new std::mutex;
std::vector<Text>& recorded_texts = *new std::vector<Text>;
std::vector<Data>& recorded_data = *new std::vector<Data>;
std::function<void(const Data&)>& data_hook = *new std::function<void(const Data&)>;
std::atomic<mf_framework_handle_t> instance{0};
std::atomic<mf_object_handle_t> next_handle{1000};

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    if (type == MF_STATUS_REGISTER && instance.load() == 0) instance.store(framework);
    std::lock_guard<std::mutex> hold(lock);
    recorded_texts.push_back({object, type, text ? text : ""});
}

void on_data(mf_framework_handle_t, mf_object_handle_t object, const char* kind, const void* bytes,
             uint32_t length) {
    Data d{object, kind ? kind : "",
           std::string(static_cast<const char*>(bytes), bytes ? length : 0)};
    std::function<void(const Data&)> hook;
    {
        std::lock_guard<std::mutex> hold(lock);
        recorded_data.push_back(d);
        hook = data_hook;
    }
    if (hook) hook(d);
}

}  // namespace

mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
        ipp_audio_install_modules();
        vn_opus_install_modules();
        webrtc_cn_install_module();
        rfc2833_install_module();
        mf_audio_objects_register();
        mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "audio objects");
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

bool flush(mf_object_handle_t object, const std::string& type) {
    static std::atomic<int> marker{0};
    std::string name = "flush" + std::to_string(marker.fetch_add(1));
    std::string expected = "Unrecognised message " + name + " to " + type + ".";
    send(object, name);
    // The parser's text, then the object's own behind it.
    return TestSupport::waitFor([&] {
        std::vector<Text> errors = texts(object, MF_STATUS_ERROR);
        for (size_t i = 0; i + 1 < errors.size(); ++i) {
            if (errors[i].text == expected) return true;
        }
        return false;
    });
}

std::vector<Text> texts(mf_object_handle_t object, int type) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Text> out;
    for (const Text& t : recorded_texts) {
        if (t.object == object && (type < 0 || t.type == static_cast<uint32_t>(type)))
            out.push_back(t);
    }
    return out;
}

std::vector<Text> allTexts() {
    std::lock_guard<std::mutex> hold(lock);
    return recorded_texts;
}

int count(mf_object_handle_t object, const std::string& text, int type) {
    int n = 0;
    for (const Text& t : texts(object, type)) n += t.text == text;
    return n;
}

std::vector<std::string> startingWith(mf_object_handle_t object, const std::string& prefix,
                                      int type) {
    std::vector<std::string> out;
    for (const Text& t : texts(object, type)) {
        if (t.text.compare(0, prefix.size(), prefix) == 0) out.push_back(t.text);
    }
    return out;
}

std::vector<Data> data(mf_object_handle_t object) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Data> out;
    for (const Data& d : recorded_data) {
        if (d.object == object) out.push_back(d);
    }
    return out;
}

void setDataHook(std::function<void(const Data&)> hook) {
    std::lock_guard<std::mutex> hold(lock);
    data_hook = std::move(hook);
}

}  // namespace AudioObjectsTest
