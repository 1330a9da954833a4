// The bridge's video layouts (video_layout.h).
#include "tools/local-service/bridge_sim/media/video_layout.h"

#include <algorithm>
#include <cstdio>

namespace BridgeSim {
namespace Media {

namespace {

// Main pane first: content, then the loudest speaker's camera, then the
// sources in seat order.
int rank(const VideoSource& s) {
    if (s.content) return 0;
    return s.loudest ? 1 : 2;
}

// A uid for a presenter's content that no source of the picture has: a
// receiver that lays the panes out itself keys them by uid, so the content
// may not share its presenter's.
uint32_t contentUid(uint32_t presenter, const std::vector<VideoSource>& sources) {
    uint32_t uid = presenter ^ 0x80000000u;
    auto taken = [&](uint32_t u) {
        if (u == 0) return true;
        for (const VideoSource& s : sources) {
            if (s.uid == u) return true;
        }
        return false;
    };
    while (taken(uid)) ++uid;
    return uid;
}

}  // namespace

std::vector<PanePlan> planPanes(uint32_t receiver, const std::vector<VideoSource>& sources,
                                PictureKind kind, bool receiverComposes) {
    std::vector<VideoSource> shown;
    for (const VideoSource& s : sources) {
        if (s.uid == receiver || s.seat < 0 || s.seat >= kVideoSeats) continue;
        if (kind == PictureKind::CamerasOnly && s.content) continue;
        if (kind == PictureKind::PresentationOnly && !s.content) continue;
        shown.push_back(s);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const VideoSource& a, const VideoSource& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.seat < b.seat;
    });
    if (kind == PictureKind::PresentationOnly && shown.size() > 1) shown.resize(1);
    std::vector<PanePlan> out;
    const int count = static_cast<int>(shown.size());
    for (int i = 0; i < count; ++i) {
        PanePlan p;
        p.index = 2 * shown[i].seat + (shown[i].content ? 1 : 0);
        p.uid =
            receiverComposes && shown[i].content ? contentUid(shown[i].uid, sources) : shown[i].uid;
        p.content = shown[i].content;
        p.loudest = shown[i].loudest && !shown[i].content;
        p.main = i == 0;
        if (receiverComposes && count >= 2 && shown[0].content) {
            // The presentation over a strip of the others' pictures: three
            // quarters of the height and the whole width, the strip below.
            p.xDenominator = count - 1;
            p.yDenominator = 4;
            p.x = i == 0 ? 0 : i - 1;
            p.y = i == 0 ? 0 : 3;
            p.width = i == 0 ? count - 1 : 1;
            p.height = i == 0 ? 3 : 1;
        } else if (count == 2) {
            p.xDenominator = 2;
            p.x = i;
        } else if (count > 2) {
            p.xDenominator = 2;
            p.yDenominator = count - 1;
            p.x = i == 0 ? 0 : 1;
            p.y = i == 0 ? 0 : i - 1;
            p.height = i == 0 ? count - 1 : 1;
        }
        out.push_back(p);
    }
    return out;
}

std::string paneConfiguration(const PanePlan& pane) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "x_denominator %d\ny_denominator %d\nx %d\ny %d\nwidth %d\nheight %d\n"
                  "input_mismatch_behaviour pad\nblanking_timeout 3000\ntype %s\nuid %u\n"
                  "loudest_speaker_flag %s\n",
                  pane.xDenominator, pane.yDenominator, pane.x, pane.y, pane.width, pane.height,
                  !pane.main     ? "unimportant"
                  : pane.content ? "content"
                                 : "normal",
                  pane.uid, pane.loudest ? "yes" : "no");
    return text;
}

std::string paneBufferingControl(int index) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "input_buffering_control\nindex %d\nmin_delay_ms %d\nmax_delay_ms %d", index,
                  kPaneMinDelayMs, kPaneMaxDelayMs);
    return text;
}

}  // namespace Media
}  // namespace BridgeSim
