#include "media/media_framework/video_objects/src/mf_video_compose_report.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace {
// Room kept for the "Index %d\n" line.
constexpr size_t index_room = 16;
// The composer has 64 panes; a slot count this high is our own fault.
constexpr int slot_bound = 1000;
}  // namespace

void mf_video_compose_report_write(const mf_video_compose_report_source& source, char* text,
                                   char* pane_text, size_t size) {
    size_t used = source.heading(source.user, text, size);
    const size_t heading_length = used;
    for (int slot = 0; slot < slot_bound;) {
        int index = 0;
        pane_text[0] = '\0';
        const int length = source.pane(source.user, slot, pane_text, size, &index);
        if (length < 0) break;
        if (length == 0) {
            ++slot;
            continue;
        }
        const size_t pane_length = std::strlen(pane_text);
        if (used > heading_length && used + pane_length + index_room >= size) {
            source.send(source.user, text);
            used = source.heading(source.user, text, size);
            continue;  // the same pane, into the new report
        }
        vn_snprintf(text + used, size - used, "Index %d\n%s", index, pane_text);
        used += std::strlen(text + used);
        ++slot;
    }
    if (used > 0) source.send(source.user, text);
}
