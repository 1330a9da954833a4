/*
 * Runs one media framework instance for the whole test program and keeps what it reports, so that
 * tests can drive objects with text messages and then ask what came back. The first call that
 * needs the instance starts it through framework(), so configure has to run before that. The
 * framework's callbacks append to the shared records under one lock and then run the test's hook
 * outside it. The query functions copy matching entries out under the same lock and tell objects
 * apart by handle.
 */
#include "media/media_framework/testing/mf_test_client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace MfTestClient {

namespace {

// The lists only grow, so a query sees what was reported since the program started. A test keeps
// its results apart from earlier ones by taking a new handle from newHandle.
struct Records {
    VnStdMutex lock;
    std::vector<Text> texts VN_GUARDED_BY(lock);
    std::vector<Data> data VN_GUARDED_BY(lock);
    std::function<void(const Data&)> data_hook VN_GUARDED_BY(lock);
    std::function<void(const Text&)> text_hook VN_GUARDED_BY(lock);
    // Hook calls running now (outside the lock): a hook replaced is not
    // running any more once its setter returns.
    int hooks_running VN_GUARDED_BY(lock) = 0;
    std::condition_variable hooks_idle;
};

// Above zero only inside callHook, which is how waitForHooks recognises a setter called from
// within a hook.
thread_local int hook_depth = 0;  // hook calls running on this thread

// Calls the hook taken under the lock, counted as running until it returns.
template <typename Item>
void callHook(const std::function<void(const Item&)>& hook, const Item& item);

// Never freed: the framework's threads outlive the test program's statics.
Records& records = *new Records;

template <typename Item>
void callHook(const std::function<void(const Item&)>& hook, const Item& item) {
    // The callback did not count an empty hook, so it has to leave before the decrement below.
    if (!hook) return;
    ++hook_depth;
    hook(item);
    --hook_depth;
    {
        VnStdLock hold(records.lock);
        --records.hooks_running;
    }
    records.hooks_idle.notify_all();
}

// Waits (the lock held by hold) until no hook call runs; a hook that
// replaces a hook does not wait for itself.
void waitForHooks(VnStdUniqueLock& hold) VN_REQUIRES(records.lock) {
    // The calling hook is itself counted in hooks_running, so waiting here would never end.
    if (hook_depth > 0) return;
    records.hooks_idle.wait(hold.native(),
                            []() VN_REQUIRES(records.lock) { return records.hooks_running == 0; });
}
std::atomic<mf_framework_handle_t> instance{0};
std::atomic<mf_object_handle_t> next_handle{1000};
// Set during static initialisation, before the instance starts.
const char* instance_name = "test client";
void (*prepare_instance)() = nullptr;

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    // The first register report supplies the handle that framework() waits for; later ones do not
    // replace it.
    if (type == MF_STATUS_REGISTER && instance.load() == 0) instance.store(framework);
    Text t{object, type, text ? text : ""};
    std::function<void(const Text&)> hook;
    {
        VnStdLock hold(records.lock);
        // Recorded before the hook runs, so a hook that queries the records finds its own item.
        records.texts.push_back(t);
        hook = records.text_hook;
        // Counted in the same hold of the lock as the copy: a setter that gets the lock afterwards
        // sees this call and waits for it.
        if (hook) ++records.hooks_running;
    }
    callHook(hook, t);
}

void on_data(mf_framework_handle_t, mf_object_handle_t object, const char* kind, const void* bytes,
             uint32_t length) {
    // The explicit length keeps zero bytes inside the data; null bytes give an empty string
    // whatever the length.
    Data d{object, kind ? kind : "",
           std::string(static_cast<const char*>(bytes), bytes ? length : 0)};
    std::function<void(const Data&)> hook;
    {
        VnStdLock hold(records.lock);
        records.data.push_back(d);
        hook = records.data_hook;
        if (hook) ++records.hooks_running;
    }
    callHook(hook, d);
}

std::string connection(const char* verb, mf_object_handle_t producer, mf_object_handle_t consumer,
                       int producer_index, int consumer_index) {
    return std::string(verb) + "\nproducer_handle " + std::to_string(producer) +
           "\nproducer_index " + std::to_string(producer_index) + "\nconsumer_handle " +
           std::to_string(consumer) + "\nconsumer_index " + std::to_string(consumer_index);
}

}  // namespace

// Stores the pointers without copying the name, so its text must still exist when framework()
// reads it at the start.
bool configure(const char* name, void (*prepare)()) {
    instance_name = name;
    prepare_instance = prepare;
    return true;
}

mf_framework_handle_t framework() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Runs inside call_once, so prepare must not call framework() or send: it would wait for
        // itself.
        if (prepare_instance) prepare_instance();
        mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, instance_name);
        // The handle arrives through on_status, so the start is complete only once it has been
        // stored there.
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
    // The counter makes each marker text unique, so the answer to an earlier flush cannot be taken
    // for this one's.
    const std::string name = "flush" + std::to_string(marker.fetch_add(1));
    const std::string expected = "Unrecognised message " + name + " to " + type + ".";
    send(object, name);
    return TestSupport::waitFor([&] {
        const std::vector<std::string> errors = textStrings(object, MF_STATUS_ERROR);
        for (size_t i = 0; i + 1 < errors.size(); ++i) {
            if (errors[i] == expected) return true;
        }
        return false;
    });
}

std::vector<Text> texts(mf_object_handle_t object, int type) {
    VnStdLock hold(records.lock);
    std::vector<Text> out;
    for (const Text& t : records.texts) {
        // A negative type matches every status type.
        if (t.object == object && (type < 0 || t.type == static_cast<uint32_t>(type)))
            out.push_back(t);
    }
    return out;
}

std::vector<std::string> textStrings(mf_object_handle_t object, int type) {
    std::vector<std::string> out;
    // texts() returned copies, so moving the strings out leaves the records untouched.
    for (Text& t : texts(object, type)) out.push_back(std::move(t.text));
    return out;
}

std::vector<Text> allTexts() {
    VnStdLock hold(records.lock);
    return records.texts;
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
    VnStdLock hold(records.lock);
    std::vector<Data> out;
    for (const Data& d : records.data) {
        if (d.object == object) out.push_back(d);
    }
    return out;
}

// The running count does not tell text hooks from data hooks, so replacing one also waits for
// running calls of the other. Once this returns on a thread that is outside any hook, what the old
// hook captured by reference may go.
void setTextHook(std::function<void(const Text&)> hook) {
    VnStdUniqueLock hold(records.lock);
    records.text_hook = std::move(hook);
    waitForHooks(hold);
}

void setDataHook(std::function<void(const Data&)> hook) {
    VnStdUniqueLock hold(records.lock);
    records.data_hook = std::move(hook);
    waitForHooks(hold);
}

}  // namespace MfTestClient
