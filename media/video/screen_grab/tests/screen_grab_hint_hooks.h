// The surface attachment hooks for motion-hint maps, as the media framework
// installs them at its start (the first installed in a process stays).
#pragma once

#include <cstdint>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"

namespace ScreenGrabTest {

inline void installHintHooks() {
    static const videosurface_attachment_ops ops = {[](mhint* map) { (void)mhint_reference(map); },
                                                    [](mhint* map) { mhint_release(map); }, nullptr,
                                                    nullptr, nullptr};
    videosurface_set_attachment_ops(&ops);
}

// The surface's hint values row by row; empty without a map.
inline std::vector<uint8_t> hintFlags(const videosurface* surface) {
    std::vector<uint8_t> flags;
    if (!surface || !surface->mh) return flags;
    for (int r = 0; r < surface->mh->mb_rows; ++r)
        for (int c = 0; c < surface->mh->mb_cols; ++c)
            flags.push_back(mhint_entry_at(surface->mh, c, r)->flags);
    return flags;
}

}  // namespace ScreenGrabTest
