// media-peer's pane counter (bridge_panes.h).
#include "tools/media-peer/tool/bridge_panes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "common/vn_environment/annotated_mutex.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/video/layout/layout.h"
#include "media/video/scale/scale.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

namespace {

// Counts what a bridge's composed video delivers pane by pane, and how well each pane matches the
// picture its frame code names. A consumer object hangs off one decoder output; for each picture
// it walks the layout's panes, cuts each one out, reads its code and adds the result to tallies
// under a lock. Watching creates and connects that consumer, stopping disconnects it, and printing
// reports the totals. A stamp callback should be set before watching starts, since it changes how
// panes arriving from then on are matched.
std::atomic<uint32_t> g_contentCodes{0};
std::atomic<PaneCodeStamp> g_onCode{nullptr};
constexpr uint8_t kOutput = 40;  // the decoder's output the counter takes
constexpr char kType[] = "media_peer_pane_counter";

// The codes and psnr vectors grow together, one entry each per pane whose code was read, while
// pictures also counts panes without one.
struct PaneTally {
    uint32_t pictures = 0;
    std::vector<int> codes;
    std::vector<double> psnr;
};

// The key pairs uid with the content flag, so a participant's camera and shared content are
// tallied apart.
struct Tallies {
    VnStdMutex lock;
    std::map<std::pair<uint32_t, bool>, PaneTally> panes VN_GUARDED_BY(lock);  // by uid, content
    std::vector<uint32_t> lastLayout VN_GUARDED_BY(lock);
    uint32_t lastMain VN_GUARDED_BY(lock) = 0;
    bool mainValid VN_GUARDED_BY(lock) = false;
};

Tallies& tallies() {
    static Tallies* t = new Tallies;  // the framework's threads may outlive main's statics
    return *t;
}

// One pane of a composed picture, at its source's size when the layout
// tells it (a composer scales a lone pane up), matched by its code.
PictureMatch matchPane(videosurface* picture, const layout_pane& pane) {
    videosurface* cut = videosurface_crop_clipped(picture, pane.x, pane.y, pane.w, pane.h);
    if (!cut) return PictureMatch{};
    videosurface* scaled = nullptr;
    // Sources below 96x32 are compared as cut. A 640x480 cut whose source was 320x240 is scaled
    // back to 320x240; if scaling yields nothing, the cut itself is compared.
    if (pane.orig_w >= 96 && pane.orig_h >= 32 &&
        (pane.orig_w != cut->width || pane.orig_h != cut->height))
        scaled = videosurface_scale(cut, pane.orig_w, pane.orig_h);
    videosurface* compared = scaled ? scaled : cut;
    const int code = videosurface_read_frame_code(compared);
    PictureMatch m;
    // With a stamp callback set only the code is kept, and the picture comparison is skipped.
    if (g_onCode.load()) {
        m.code = code;
    } else {
        // With a limit of 30000, code 10005 is compared as a camera picture, while 30005 or a
        // negative code goes to matchPicture.
        m = code >= 0 && static_cast<uint32_t>(code) < g_contentCodes.load()
                ? matchCameraPicture(compared)
                : matchPicture(compared);
    }
    if (scaled) videosurface_destroy(scaled);
    videosurface_destroy(cut);
    return m;
}

struct Counter {
    mf_video_input_connection input;
    static void frame(void*, void* surface) {
        // Taken before any cropping or matching, so that work does not delay the arrival time
        // handed to the callback.
        const int64_t arrived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
        auto* picture = static_cast<videosurface*>(surface);
        layout_info* li = picture ? picture->layout : nullptr;
        if (!li || !li->panes) return;
        std::vector<uint32_t> uids;
        std::vector<std::pair<std::pair<uint32_t, bool>, PictureMatch>> matches;
        for (int i = 0; i < li->num_panes && i < li->max_panes; ++i) {
            const layout_pane& p = li->panes[i];
            if (!(p.flags & LAYOUT_PANE_FLAG_HAS_UID)) continue;
            uids.push_back(p.uid);
            matches.push_back(
                {{p.uid, (p.flags & LAYOUT_PANE_FLAG_CONTENT) != 0}, matchPane(picture, p)});
        }
        if (const PaneCodeStamp onCode = g_onCode.load()) {
            for (const auto& [key, m] : matches) {
                // Content panes and codes of 0 or below are not stamped. The callback runs before
                // the tallies lock is taken.
                if (!key.second && m.code > 0) onCode(m.code, arrived);
            }
        }
        uint32_t main = 0;
        bool mainValid = false;
        layout_info_classify(li, &main, &mainValid);
        Tallies& t = tallies();
        // Matching is already finished here, so the lock covers only the bookkeeping.
        VnStdLock hold(t.lock);
        // Replaced with every picture that has a layout, so the report shows the last one rather
        // than a union.
        t.lastLayout = uids;
        t.lastMain = main;
        t.mainValid = mainValid;
        for (const auto& [key, m] : matches) {
            PaneTally& pane = t.panes[key];
            ++pane.pictures;
            if (m.code < 0) continue;
            pane.codes.push_back(m.code);
            pane.psnr.push_back(m.psnrY);
        }
    }
};

VnStdMutex g_watchLock;
uint64_t g_decoder VN_GUARDED_BY(g_watchLock) = 0;
uint64_t g_counter VN_GUARDED_BY(g_watchLock) = 0;

}  // namespace

void watchBridgePanes(uint64_t decoder, uint32_t contentCodes) {
    MfTestClient::VideoConsumerType<Counter>::registerAs(kType);
    g_contentCodes = contentCodes;
    VnStdLock hold(g_watchLock);
    // The first decoder wins: once a counter exists, later calls connect nothing.
    if (!decoder || g_counter) return;
    g_decoder = decoder;
    g_counter = mf_helper_create(kType, false);
    mf_helper_connect_indexed(decoder, kOutput, g_counter, 0);
}

void stampBridgePanes(PaneCodeStamp onCode) {
    g_onCode = onCode;
}

// Leaves g_counter set, which is how printBridgePanes still knows after the stop that there is
// something to report.
void stopBridgePanes() {
    VnStdLock hold(g_watchLock);
    if (!g_counter) return;
    mf_helper_disconnect_indexed(g_decoder, kOutput, g_counter, 0);
}

void printBridgePanes() {
    {
        // Released before the tallies lock is taken, so the two are not held together.
        VnStdLock hold(g_watchLock);
        if (!g_counter) return;
    }
    Tallies& t = tallies();
    VnStdLock hold(t.lock);
    std::printf("layout");
    for (uint32_t uid : t.lastLayout) std::printf(" %u", uid);
    if (t.mainValid) std::printf(" main %u", t.lastMain);
    std::printf("\n");
    for (auto& [key, pane] : t.panes) {
        // Sorting a copy keeps the stored values lined up with their codes.
        std::vector<double> psnr = pane.psnr;
        std::sort(psnr.begin(), psnr.end());
        // With no codes both iterators equal end(), so the print below tests for empty before
        // dereferencing them.
        const auto [first, last] = std::minmax_element(pane.codes.begin(), pane.codes.end());
        // The median is the upper middle value: of four sorted values, index 4 / 2 = 2 picks the
        // third.
        std::printf("pane %u %s received %u coded %zu codes %d-%d min-psnr %.1f median-psnr %.1f\n",
                    key.first, key.second ? "content" : "camera", pane.pictures, pane.codes.size(),
                    pane.codes.empty() ? -1 : *first, pane.codes.empty() ? -1 : *last,
                    psnr.empty() ? 0.0 : psnr.front(), psnr.empty() ? 0.0 : psnr[psnr.size() / 2]);
    }
}

}  // namespace MediaPeer
