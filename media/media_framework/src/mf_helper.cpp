// The client helper.
#include "media/media_framework/mf_helper.h"

#include <atomic>

#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_framework/src/mf_internal.h"

namespace {

// Shared by callers and the framework's callbacks, hence the atomics. Zero in framework means not
// registered yet, and zero in pending_create means that no create is being waited for.
struct mf_helper_state {
    std::atomic<mf_framework_handle_t> framework{0};
    // Starts at 1 because object 0 addresses the framework itself in global_f, and 0 also marks
    // the free pending_create slot.
    std::atomic<uint64_t> counter{1};
    std::atomic<uint64_t> pending_create{0};
    vn_semaphore* startup = nullptr;
    std::atomic<mf_helper_status_function> status{nullptr};
    std::atomic<mf_helper_data_function> data{nullptr};
};

mf_helper_state helper;

int helper_send(mf_object_handle_t object, const void* data, uint32_t data_length,
                const char* format, va_list args) {
    return mf_controlf(helper.framework.load(), object, data, data_length, format, args);
}

int global_f(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = helper_send(0, nullptr, 0, format, args);
    va_end(args);
    return result;
}

}  // namespace

// Blocks until mf_helper_status_callback releases the semaphore. The result is true once a
// register message has delivered the framework handle, and false when a down message came first.
bool mf_helper_init(MemoryAllocatorProvider* provider, mf_helper_status_function status,
                    mf_helper_data_function data) {
    helper.counter.store(1);
    helper.pending_create.store(0);
    helper.framework.store(0);
    // Created once and kept for later calls of init.
    if (!helper.startup) helper.startup = vn_semaphore_create(0);
    // Both functions and the cleared state must be in place before mf_init, as callbacks may
    // arrive as soon as it runs.
    helper.status.store(status);
    helper.data.store(data);
    mf_init(provider, mf_helper_status_callback, mf_helper_data_callback, "mf_helper");
    vn_semaphore_wait(helper.startup);
    return helper.framework.load() != 0;
}

mf_framework_handle_t mf_helper_framework() {
    return helper.framework.load();
}

int mf_controlf(mf_framework_handle_t framework, mf_object_handle_t object, const void* data,
                uint32_t data_length, const char* format, va_list args) {
    char text[512];
    int length = vn_vsnprintf(text, sizeof text, format, args);
    // 511 characters plus the terminator fill the buffer. A longer text is refused whole, since a
    // cut one could lose parameter lines or end in half a number. Returning here also leaves the
    // thread's flag untouched.
    if (length < 0 || length > 511) {
        vn_stdout_printf("mf_controlf: message too long, not sent.\n");
        return MF_E_BAD_ARGUMENT;
    }
    // Texts formatted here come from this process's own client.
    bool was_local = mf_local_client_thread();
    // The former value is put back after the call, so a nested call does not clear the mark for an
    // outer one.
    mf_set_local_client_thread(true);
    int result = mf_control_message(framework, object, text, static_cast<uint32_t>(length), data,
                                    data_length);
    mf_set_local_client_thread(was_local);
    return result;
}

// Takes the framework from the caller, unlike mf_helper_controlf, which uses the handle the helper
// has registered with.
int mf_instance_controlf(mf_framework_handle_t framework, mf_object_handle_t object,
                         const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = mf_controlf(framework, object, nullptr, 0, format, args);
    va_end(args);
    return result;
}

int mf_helper_controlf(mf_object_handle_t object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = helper_send(object, nullptr, 0, format, args);
    va_end(args);
    return result;
}

int mf_helper_controlf_data(mf_object_handle_t object, const void* data, uint32_t data_length,
                            const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = helper_send(object, data, data_length, format, args);
    va_end(args);
    return result;
}

// The handle is chosen here from the counter, not by the framework. With wait set, the call
// returns after the first status for that handle, whatever its type, so returning does not prove
// that the create succeeded. It must not be made where it holds up delivery of that status.
mf_object_handle_t mf_helper_create(const char* type_name, bool wait) {
    mf_object_handle_t handle = helper.counter.fetch_add(1);
    if (wait) {
        for (uint32_t tries = 1;; ++tries) {
            uint64_t expected = 0;
            // One slot serves all waiting creates, so they run one after another; the exchange
            // succeeds only while the slot is 0. The slot is taken before sending, otherwise a
            // quick status could pass unseen and the wait below would not end.
            if (helper.pending_create.compare_exchange_strong(expected, handle)) break;
            // Reports on tries 101, 202 and so on, then keeps waiting; this is a notice, not a
            // time limit.
            if (tries % 101 == 0) {
                vn_stdout_printf("##### MF_TIMEOUT_ASSERT %s %s %d\n", "create", __FILE__,
                                 __LINE__);
            }
            vn_sleep(20);
        }
    }
    // The text has the form mf_global_message_parse reads: message line first, then one parameter
    // per line. A blank within type_name would separate the object type from its name.
    global_f("create %s\nhandle %L64u", type_name, handle);
    if (wait) {
        for (uint32_t steps = 1; helper.pending_create.load() == handle; ++steps) {
            if (steps % 201 == 0) {
                vn_stdout_printf("##### MF_TIMEOUT_ASSERT %s %s %d\n", "create2", __FILE__,
                                 __LINE__);
            }
            vn_sleep(20);
        }
    }
    return handle;
}

int mf_helper_destroy(mf_object_handle_t object) {
    return global_f("destroy\nhandle %L64u", object);
}

namespace {

// verb: "connect" or "disconnect".
int link_command(const char* verb, mf_object_handle_t producer, mf_object_handle_t consumer) {
    // Without index lines the parser leaves both indices at 0, the same result as the indexed form
    // with 0 and 0.
    return global_f("%s\nproducer_handle %L64u\nconsumer_handle %L64u", verb, producer, consumer);
}

int link_command_indexed(const char* verb, mf_object_handle_t producer, uint8_t producer_index,
                         mf_object_handle_t consumer, uint8_t consumer_index) {
    return global_f(
        "%s\nproducer_handle %L64u\nproducer_index %L8u\nconsumer_handle "
        "%L64u\nconsumer_index %L8u",
        verb, producer, static_cast<unsigned>(producer_index), consumer,
        static_cast<unsigned>(consumer_index));
}

}  // namespace

int mf_helper_connect(mf_object_handle_t producer, mf_object_handle_t consumer) {
    return link_command("connect", producer, consumer);
}

int mf_helper_connect_indexed(mf_object_handle_t producer, uint8_t producer_index,
                              mf_object_handle_t consumer, uint8_t consumer_index) {
    return link_command_indexed("connect", producer, producer_index, consumer, consumer_index);
}

int mf_helper_disconnect(mf_object_handle_t producer, mf_object_handle_t consumer) {
    return link_command("disconnect", producer, consumer);
}

int mf_helper_disconnect_indexed(mf_object_handle_t producer, uint8_t producer_index,
                                 mf_object_handle_t consumer, uint8_t consumer_index) {
    return link_command_indexed("disconnect", producer, producer_index, consumer, consumer_index);
}

int mf_helper_send_data(mf_object_handle_t object, const void* data, uint32_t length, bool is_rtp) {
    return mf_send_data(helper.framework.load(), object, data, length, is_rtp);
}

void mf_helper_status_callback(mf_framework_handle_t framework, mf_object_handle_t object,
                               uint32_t type, const char* text) {
    // Read once, so all checks in this call judge the same value even if registration happens
    // meanwhile.
    mf_framework_handle_t own = helper.framework.load();
    if (own == 0) {
        // The first valid register message, for object 0 with a nonzero framework, supplies the
        // handle that later callbacks are compared with. It is consumed here and does not reach
        // the client's status function.
        if (object == 0 && type == MF_STATUS_REGISTER && framework != 0) {
            mf_framework_handle_t expected = 0;
            // If two register messages race, one wins the exchange and the semaphore is released
            // once.
            if (helper.framework.compare_exchange_strong(expected, framework)) {
                vn_semaphore_release(helper.startup);
            }
            return;
        }
        vn_stdout_printf("First callback from mf is not a register message.\n");
        // Wakes mf_helper_init although no handle was stored, which makes it return false. Other
        // early messages are only printed.
        if (type == MF_STATUS_DOWN) vn_semaphore_release(helper.startup);
        return;
    }
    if (framework != own) {
        vn_stdout_printf("Weird mf handle %L64u from status callback.\n", framework);
        return;
    }
    // A copy is needed because a failed exchange overwrites its expected value. The slot is
    // cleared only if it holds this object, so a status for handle 5 does not end a wait for
    // handle 7. This happens before the client's function runs, so mf_helper_create may return
    // first.
    uint64_t pending = object;
    helper.pending_create.compare_exchange_strong(pending, 0);
    mf_helper_status_function status = helper.status.load();
    if (status) {
        status(object, type, text);
    } else {
        vn_stdout_printf("Status: %s\n", text);
    }
}

void mf_helper_data_callback(mf_framework_handle_t framework, mf_object_handle_t object,
                             const char* kind, const void* data, uint32_t length) {
    // Before registration the stored handle is 0, so data from a framework with a nonzero handle
    // is dropped here too.
    if (framework != helper.framework.load()) {
        vn_stdout_printf("Weird mf handle %L64u from data callback.\n", framework);
        return;
    }
    // Loaded into a local so that the null test and the call use the same pointer.
    mf_helper_data_function function = helper.data.load();
    if (function) {
        function(object, kind, data, length);
    } else {
        vn_stdout_printf("Unexpected data callback from mf (no helper callback specified).");
    }
}
