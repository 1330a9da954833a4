// The video_io messages over arbitrary bytes (the text runs to the first
// NUL), with the records the object builds from them. No message may read or
// write outside its text, give a kind outside the table, leave an unknown
// word in a yes/no value or a limit above the bound, or end the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_io_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t text_length = end ? static_cast<size_t>(end - data) : size;
    std::vector<char> text(data, data + text_length);
    text.push_back('\0');
    const mf_video_io_reply reply{nullptr, [](void*, const char* t) {
                                      if (std::strlen(t) > 255) __builtin_trap();
                                  }};
    mf_video_io_message message;
    mf_video_io_parse(text.data(), reply, &message);
    if (message.kind < MF_VIO_UNKNOWN || message.kind > MF_VIO_FORCE_SIZE_HINT) __builtin_trap();
    if (std::strlen(message.argument) >= sizeof message.argument) __builtin_trap();
    for (const mf_video_io_value& v : message.values) {
        if (v.word < 0 || v.word > MF_VIO_CPU_OTHER) __builtin_trap();
        if (!v.present && (v.number || v.signed_number || v.word)) __builtin_trap();
    }
    camera_preferences prefs = mf_video_io_default_preferences();
    mf_video_io_apply_resolution_control(message, &prefs, reply);
    if (prefs.max_width > MF_VIO_MAX_LIMIT || prefs.min_height > MF_VIO_MAX_LIMIT) __builtin_trap();
    if (prefs.cpu_tradeoff < -1 || prefs.cpu_tradeoff > 1) __builtin_trap();
    const mf_video_io_camera_control control = mf_video_io_control_record(message);
    if (control.face_tracking_on > control.face_tracking_given) __builtin_trap();
    return 0;
}
