// media-peer's pane counter (bridge_panes.h).
#include "tools/media-peer/call/bridge_panes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

namespace {

std::atomic<uint32_t> g_contentCodes{0};
std::atomic<int> g_cameraWidth{0}, g_cameraHeight{0};
std::atomic<PaneCodeStamp> g_onCode{nullptr};
// Where panes below 30 dB are kept (the first few, raw luma, with the whole
// picture they were cut from), set before watching; empty: nowhere.
std::string g_lowPanes;
// Where each main pane the pictures turn to is marked (PREFIX + uid, the
// time of the latest turn to it), set before watching; empty: nowhere.
std::string g_mainMarks;
std::atomic<int> g_lowKept{0};
constexpr uint8_t kOutput = 40;  // the decoder's output the counter takes
constexpr char kType[] = "media_peer_pane_counter";
constexpr int kCodeSpan = 5000;  // one sender's codes (a conference's --code-base steps)

struct PaneTally {
    uint32_t pictures = 0;
    std::vector<int> codes;
    std::vector<double> psnr;
};

// A change of the main pane: when its first picture came, whose, and the
// camera codes of the two pictures before it (the last under the old main
// first).
struct MainChange {
    int64_t arrived = 0;
    uint32_t uid = 0;
    std::vector<int> codesBefore, codesTwoBefore;
};

// A change of the layout's panes: when its first picture came, their uids
// (sorted) and the main pane's (0: none).
struct LayoutChange {
    int64_t arrived = 0;
    std::vector<uint32_t> uids;
    uint32_t main = 0;
};

struct Tallies {
    VnStdMutex lock;
    std::map<std::pair<uint32_t, bool>, PaneTally> panes VN_GUARDED_BY(lock);  // by uid, content
    std::vector<uint32_t> lastLayout VN_GUARDED_BY(lock);
    uint32_t lastMain VN_GUARDED_BY(lock) = 0;
    bool mainValid VN_GUARDED_BY(lock) = false;
    // The camera codes of the last picture and of the one before it.
    std::vector<int> lastCodes VN_GUARDED_BY(lock);
    std::vector<int> previousCodes VN_GUARDED_BY(lock);
    std::vector<MainChange> mainChanges VN_GUARDED_BY(lock);
    std::vector<LayoutChange> layoutChanges VN_GUARDED_BY(lock);
    int64_t lastArrived VN_GUARDED_BY(lock) = 0;  // the last picture's time
};

Tallies& tallies() {
    static Tallies* t = new Tallies;  // the framework's threads may outlive main's statics
    return *t;
}

void keepLuma(const videosurface* s, const char* what, uint32_t uid, const PictureMatch& m) {
    char name[128];
    std::snprintf(name, sizeof name, "-pane-%u-%s-%d-%dx%d-%.1fdB.y", uid, what, m.code, s->width,
                  s->height, m.psnrY);
    if (std::FILE* f = std::fopen((g_lowPanes + name).c_str(), "wb")) {
        for (int y = 0; y < s->height; ++y) {
            std::fwrite(s->y + static_cast<ptrdiff_t>(y) * s->stride_y, 1,
                        static_cast<size_t>(s->width), f);
        }
        std::fclose(f);
    }
}

// One pane of a composed picture, at its source's size when the layout
// tells it (a composer scales a lone pane up), a participant's camera at
// the cameras' size (a composer corrects a camera's pixel aspect to its
// picture's), matched by its code.
PictureMatch matchPane(videosurface* picture, const layout_pane& pane) {
    videosurface* cut = videosurface_crop_clipped(picture, pane.x, pane.y, pane.w, pane.h);
    if (!cut) return PictureMatch{};
    videosurface* scaled = nullptr;
    if (pane.orig_w >= 96 && pane.orig_h >= 32 &&
        (pane.orig_w != cut->width || pane.orig_h != cut->height))
        scaled = videosurface_scale(cut, pane.orig_w, pane.orig_h);
    videosurface* compared = scaled ? scaled : cut;
    int code = videosurface_read_frame_code(compared);
    const int w = g_cameraWidth.load(), h = g_cameraHeight.load();
    if (!scaled && code >= 0 && static_cast<uint32_t>(code) < g_contentCodes.load() && w > 0 &&
        (w != cut->width || h != cut->height)) {
        scaled = videosurface_scale(cut, w, h);
        compared = scaled ? scaled : cut;
        code = videosurface_read_frame_code(compared);
    }
    PictureMatch m;
    const bool codesOnly = g_onCode.load() != nullptr;
    if (codesOnly) {
        m.code = code;
    } else {
        m = code >= 0 && static_cast<uint32_t>(code) < g_contentCodes.load()
                ? matchCameraPicture(compared)
                : matchPicture(compared);
    }
    // A pane read for its code alone has no PSNR to be low: nothing is kept
    // (a latency run wrote eight 0 dB files of a picture each on the
    // counter's thread while its pictures were being timed).
    if (!codesOnly && !g_lowPanes.empty() && m.code > 0 && m.psnrY < 30 &&
        g_lowKept.fetch_add(1) < 4) {
        keepLuma(compared, "cut", pane.uid, m);
        keepLuma(picture, "whole", pane.uid, m);
    }
    if (scaled) videosurface_destroy(scaled);
    videosurface_destroy(cut);
    return m;
}

struct Counter {
    mf_video_input_connection input;
    static void frame(void*, void* surface) {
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
                if (!key.second && m.code > 0) onCode(m.code, arrived);
            }
        }
        uint32_t main = 0;
        bool mainValid = false;
        layout_info_classify(li, &main, &mainValid);
        std::vector<int> codes;
        for (const auto& [key, m] : matches) {
            if (!key.second && m.code >= 0) codes.push_back(m.code);
        }
        std::vector<uint32_t> sorted = uids;
        std::sort(sorted.begin(), sorted.end());
        Tallies& t = tallies();
        VnStdLock hold(t.lock);
        if (mainValid && (!t.mainValid || main != t.lastMain)) {
            t.mainChanges.push_back({arrived, main, t.lastCodes, t.previousCodes});
            if (!g_mainMarks.empty())
                std::ofstream(g_mainMarks + std::to_string(main)) << arrived << "\n";
        }
        const uint32_t shownMain = mainValid ? main : 0;
        if (t.layoutChanges.empty() || t.layoutChanges.back().uids != sorted ||
            t.layoutChanges.back().main != shownMain)
            t.layoutChanges.push_back({arrived, sorted, shownMain});
        t.previousCodes = std::move(t.lastCodes);
        t.lastCodes = codes;
        t.lastLayout = uids;
        t.lastArrived = arrived;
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

void watchBridgePanes(uint64_t decoder, uint32_t contentCodes, int cameraWidth, int cameraHeight) {
    MfTestClient::VideoConsumerType<Counter>::registerAs(kType);
    g_contentCodes = contentCodes;
    g_cameraWidth = cameraWidth;
    g_cameraHeight = cameraHeight;
    VnStdLock hold(g_watchLock);
    if (!decoder || g_counter) return;
    g_decoder = decoder;
    g_counter = mf_helper_create(kType, false);
    mf_helper_connect_indexed(decoder, kOutput, g_counter, 0);
}

void markBridgeMainPanes(const std::string& prefix) {
    g_mainMarks = prefix;
}

void keepLowBridgePanes(const std::string& prefix) {
    g_lowPanes = prefix;
}

void stampBridgePanes(PaneCodeStamp onCode) {
    g_onCode = onCode;
}

void stopBridgePanes() {
    VnStdLock hold(g_watchLock);
    if (!g_counter) return;
    mf_helper_disconnect_indexed(g_decoder, kOutput, g_counter, 0);
}

bool bridgePanesHaveEnough(uint32_t pictures) {
    Tallies& t = tallies();
    VnStdLock hold(t.lock);
    if (t.lastLayout.empty()) return false;
    for (const auto& [key, pane] : t.panes) {
        const bool listed =
            std::find(t.lastLayout.begin(), t.lastLayout.end(), key.first) != t.lastLayout.end();
        if (listed && pane.codes.size() < pictures) return false;
    }
    return true;
}

void printBridgePanes() {
    {
        VnStdLock hold(g_watchLock);
        if (!g_counter) return;
    }
    Tallies& t = tallies();
    VnStdLock hold(t.lock);
    std::printf("layout");
    for (uint32_t uid : t.lastLayout) std::printf(" %u", uid);
    if (t.mainValid) std::printf(" main %u", t.lastMain);
    std::printf("\n");
    auto listed = [](const std::vector<int>& codes) {
        std::string text;
        for (int code : codes) text += (text.empty() ? "" : ",") + std::to_string(code);
        return text.empty() ? std::string("-") : text;
    };
    for (const MainChange& change : t.mainChanges) {
        std::printf("main %u at %lld after %s %s\n", change.uid,
                    static_cast<long long>(change.arrived), listed(change.codesBefore).c_str(),
                    listed(change.codesTwoBefore).c_str());
    }
    for (const LayoutChange& change : t.layoutChanges) {
        std::printf("layout-since %lld", static_cast<long long>(change.arrived));
        for (uint32_t uid : change.uids) std::printf(" %u", uid);
        if (change.main) std::printf(" main %u", change.main);
        std::printf("\n");
    }
    std::printf("panes until %lld\n", static_cast<long long>(t.lastArrived));
    for (auto& [key, pane] : t.panes) {
        std::vector<double> psnr = pane.psnr;
        std::sort(psnr.begin(), psnr.end());
        const auto [first, last] = std::minmax_element(pane.codes.begin(), pane.codes.end());
        // The codes of the median code's span of kCodeSpan (one sender's):
        // a pane that moved shows another's picture for a moment.
        std::vector<int> codes = pane.codes;
        std::sort(codes.begin(), codes.end());
        const int median = codes.empty() ? -1 : codes[codes.size() / 2];
        const auto inSpan = std::count_if(
            codes.begin(), codes.end(), [&](int c) { return c / kCodeSpan == median / kCodeSpan; });
        std::printf(
            "pane %u %s received %u coded %zu codes %d-%d min-psnr %.1f median-psnr %.1f "
            "median-code %d in-span %ld\n",
            key.first, key.second ? "content" : "camera", pane.pictures, pane.codes.size(),
            pane.codes.empty() ? -1 : *first, pane.codes.empty() ? -1 : *last,
            psnr.empty() ? 0.0 : psnr.front(), psnr.empty() ? 0.0 : psnr[psnr.size() / 2], median,
            static_cast<long>(inSpan));
    }
}

}  // namespace MediaPeer
