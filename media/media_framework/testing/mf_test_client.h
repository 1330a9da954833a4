// One running framework instance per test program (instances are never shut
// down, so the process keeps one), driven by control messages like a client:
// objects are created, configured, connected and destroyed by text, and every
// status text and data message is recorded per object. Each test names
// objects of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"

namespace MfTestClient {

struct Text {
    mf_object_handle_t object;
    uint32_t type;
    std::string text;
};
struct Data {
    mf_object_handle_t object;
    std::string kind;
    std::string bytes;
};

// Names the instance and what prepares it (registers the object types and
// installs what they need); a test program's support file calls it during
// static initialisation, before any test runs.
bool configure(const char* name, void (*prepare)());
// The instance, started the first time it is asked for.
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
// Waits until the object has carried out every message sent to it so far:
// an unknown message goes behind them, and the parser's text for it followed
// by the object's own is the sign. `type` is the object's type name.
bool flush(mf_object_handle_t object, const std::string& type);

// The object's texts of the type (every type when -1), in order.
std::vector<Text> texts(mf_object_handle_t object, int type = -1);
std::vector<std::string> textStrings(mf_object_handle_t object, int type = -1);
std::vector<Text> allTexts();
int count(mf_object_handle_t object, const std::string& text, int type = -1);
// Texts that start with the prefix.
std::vector<std::string> startingWith(mf_object_handle_t object, const std::string& prefix,
                                      int type = -1);
std::vector<Data> data(mf_object_handle_t object);
// Called for each data message on the framework's threads (until cleared).
// Once it returns, the hook it replaced runs no more (it waits for a call in
// progress, unless called from a hook).
void setDataHook(std::function<void(const Data&)> hook);
// Called for each status text on the framework's threads (until cleared);
// the same.
void setTextHook(std::function<void(const Text&)> hook);

}  // namespace MfTestClient
