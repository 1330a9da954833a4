// A video_decoder object in a running framework instance fed arbitrary
// datagrams and control messages. The first byte picks the set-up (SRTP
// profile with a fixed key for any SSRC, FEC, a manual SSRC filter, loss-mask
// and frame reports); then records of [kind][length high][length low][bytes]
// follow: an even kind is an RTP datagram for the data entry, an odd kind a
// control message (text to the first NUL, the rest its data block). Each
// input gets a fresh object and ends when the object has handled everything
// sent to it. Nothing may read or write out of bounds, leak or end the
// process.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/video_objects/mf_video_objects.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
mf_framework_handle_t g_framework = 0;
std::string g_awaited;
bool g_seen = false;

void on_status(mf_framework_handle_t framework, mf_object_handle_t, uint32_t type,
               const char* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (type == MF_STATUS_REGISTER && std::strncmp(text, "Register", 8) == 0)
        g_framework = framework;
    if (type == MF_STATUS_ERROR && !g_awaited.empty() && g_awaited == text) g_seen = true;
    g_changed.notify_all();
}

void on_data(mf_framework_handle_t, mf_object_handle_t, const char*, const void*, uint32_t) {}

mf_framework_handle_t framework() {
    static const bool started = [] {
        mf_video_objects_register();
        mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "decoder fuzz");
        return true;
    }();
    (void)started;
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait(hold, [] { return g_framework != 0; });
    return g_framework;
}

void send(mf_object_handle_t object, const std::string& text, const void* data = nullptr,
          uint32_t length = 0) {
    mf_control_message(framework(), object, text.data(), static_cast<uint32_t>(text.size()), data,
                       length);
}

// Waits until the object has carried out every message sent before.
void barrier(mf_object_handle_t object) {
    static uint64_t counter = 0;
    const std::string name = "fuzz_barrier" + std::to_string(++counter);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_awaited = "Unrecognised message " + name + " to video_decoder.";
        g_seen = false;
    }
    send(object, name);
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait(hold, [] { return g_seen; });
    g_awaited.clear();
}

void set_up(mf_object_handle_t object, uint8_t choice) {
    static const char* const profiles[] = {"SRTP_NONE",
                                           "SRTP_AES_128_CM_SHA1_80",
                                           "SRTP_AES_128_CM_SHA1_32",
                                           "SRTP_AES_256_CM_SHA1_80",
                                           "SRTP_AES_256_CM_SHA1_32",
                                           "SRTP_AES_NULL_SHA1_80",
                                           "SRTP_AES_NULL_SHA1_32",
                                           "SRTP_NONE"};
    send(0, "create video_decoder\nhandle " + std::to_string(object));
    send(object, "configure h264\npayload_type 96\nfec_payload_type 97");
    send(object, "configure h264hp\npayload_type 100");
    if (choice & 0x0E) {
        uint8_t key[46];
        for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
        send(object, std::string("srtp_configure\nprofile ") + profiles[(choice >> 1) & 7], key,
             sizeof key);
    }
    if (choice & 0x10) send(object, "fec_configure\nenabled yes");
    if (choice & 0x20) send(object, "ssrc_filter\nmode manual\nssrc 1000\nnum_ssrc 4");
    if (choice & 0x40) send(object, "report_rtp_loss_mask\nenabled yes\nper_frame_report yes");
    if (choice & 0x80)
        send(object, "webrtc_bandwidth_estimation\nenabled yes\nabsolute_sender_time_id 3");
    barrier(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static mf_object_handle_t next_handle = 0x7000000;
    const mf_object_handle_t object = ++next_handle;
    set_up(object, data[0]);
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;
        if ((kind & 1) == 0) {
            mf_send_data(framework(), object, bytes, static_cast<uint32_t>(length), true);
            continue;
        }
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
        const size_t text_length = end ? static_cast<size_t>(end - bytes) : length;
        const size_t data_length = end ? length - text_length - 1 : 0;
        const std::string text(reinterpret_cast<const char*>(bytes), text_length);
        // A message naming the barrier would end the wait early; the barrier's
        // own name is the only one that may answer it.
        if (text.compare(0, 12, "fuzz_barrier") == 0) continue;
        mf_control_message(framework(), object, text.data(), static_cast<uint32_t>(text.size()),
                           data_length ? end + 1 : nullptr, static_cast<uint32_t>(data_length));
    }
    // Decoding stops before the object goes: no worker may still decode when
    // the fuzzer's process exits and the codec's static tables go.
    send(object, "behaviour\ndecode no");
    barrier(object);
    send(0, "destroy\nhandle " + std::to_string(object));
    return 0;
}
