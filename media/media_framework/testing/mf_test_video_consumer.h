// A consumer object type for the tests and benchmarks of video objects: each
// object's record is a Record, made on create and deleted on destroy, whose
// `input` is the object's one video input. Record has
//   mf_video_input_connection input;
//   static void frame(void* record, void* picture);  // the input's frame entry
// and may have
//   static void requirements(void* record, void* backchannel);
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <type_traits>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"

namespace MfTestClient {

template <class Record>
class VideoConsumerType {
public:
    // Registers the type under the name, once per Record (the name is a
    // literal: the framework keeps the pointer).
    static void registerAs(const char* name) {
        static std::once_flag once;
        std::call_once(once, [name] {
            table().object_type = name;
            if (!mf_register_object(&table()))
                std::fprintf(stderr, "test video consumer %s: the type table is full\n", name);
        });
    }

    // The record of a created object of the type (null when there is none).
    static Record* of(mf_object_handle_t object) {
        Record* record = nullptr;
        if (!mf_call_object(framework(), object, table().object_type, take, &record))
            return nullptr;
        return record;
    }

private:
    template <class R, class = void>
    struct AsksRequirements : std::false_type {};
    template <class R>
    struct AsksRequirements<R, std::void_t<decltype(&R::requirements)>> : std::true_type {};

    static void create(mf_context*, mf_object* object) {
        auto* record = new (std::nothrow) Record;
        if (!record) return;
        mf_video_input_connection_init(&record->input);
        record->input.user = record;
        record->input.frame_entry = Record::frame;
        if constexpr (AsksRequirements<Record>::value)
            record->input.requirements = Record::requirements;
        mf_object_set_context(object, record);
    }

    static void destroy(mf_context*, mf_object* object) {
        auto* record = static_cast<Record*>(mf_object_get_context(object));
        mf_object_set_context(object, nullptr);
        if (record) mf_video_input_connection_release(&record->input);
        delete record;
    }

    static mf_video_input_connection* input(mf_context*, mf_object* object, uint16_t) {
        auto* record = static_cast<Record*>(mf_object_get_context(object));
        return record ? &record->input : nullptr;
    }

    static void take(void* context, void* user) {
        *static_cast<Record**>(user) = static_cast<Record*>(context);
    }

    static mf_object_call_table& table() {
        static mf_object_call_table t = {
            nullptr, 0x002,  1000,    nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, create, destroy, nullptr, nullptr, nullptr, input,   MF_KIND_VIDEO,
        };
        return t;
    }
};

}  // namespace MfTestClient
