// The video_encoder object's message parsing over arbitrary text, with the
// records built from what it parsed: nothing may read or write outside the
// text, and every value must stay in its form's range.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    mf_msg m;
    mf_msg_parse(nullptr, 0, "video_encoder", mf_video_encoder_messages, MF_VE_MESSAGE_COUNT,
                 text.data(), &m);
    if (m.kind < -1 || m.kind >= MF_VE_MESSAGE_COUNT) __builtin_trap();
    if (m.kind == MF_VE_CONFIGURE) {
        if (const mf_video_codec* row = mf_video_codec_find(m.argument)) {
            const video_encoder_configure_record r = mf_video_encoder_configure_record(*row, m);
            if (r.use_cabac > 1 || r.use_discardable_frames > 1) __builtin_trap();
        }
    }
    char line[300];
    const uint32_t local = m.kind >= 0 ? static_cast<uint32_t>(m.values[0].number) : 0;
    mf_video_encoder_write_features(line, sizeof line, local, ~local);
    return 0;
}
