// The pictures a peer receives: each read for its frame code and compared
// with what its sender painted, tallied by stream, with the camera
// pictures' send and receive times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/media-peer/call/src/call_internal.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

namespace {

struct PictureTally {
    uint32_t pictures = 0;
    uint32_t coded = 0;
    std::vector<double> psnr;
};

std::mutex g_picturesLock;
std::map<uint32_t, PictureTally> g_pictures;  // by code range (code / kCodeSpan)
// Camera pictures by code: when they were handed to the encoder (sender) or
// reached the decoder's consumer (receiver), on the machine's monotonic
// clock, which both peers share.
std::vector<std::pair<int, int64_t>> g_stamps;
// The own camera's frames as they were handed (the sender's stamps alone).
std::vector<std::pair<int, int64_t>> g_cameraStamps;
std::FILE* g_liveStamps = nullptr;  // under g_picturesLock
// Benchmarks read the codes only, as the reference's reader does.
std::atomic<bool> g_codesOnly{false};
// The camera leg's pictures come from the fake camera (its own pattern is
// their reference), set before any picture arrives.
std::atomic<bool> g_fakeCamera{false};

struct PictureSink {
    mf_video_input_connection input;
    static void frame(void*, void* picture) { recordPicture(static_cast<videosurface*>(picture)); }
};

// Where pictures below 30 dB are kept (raw luma, width x height, the first
// few), so that a failed check can be looked at; set before any arrives.
std::string g_lowPictures;
std::atomic<int> g_lowKept{0};

void keepLowPicture(videosurface* surface, const PictureMatch& m) {
    if (g_lowPictures.empty() || g_lowKept.fetch_add(1) >= 4) return;
    char name[96];
    std::snprintf(name, sizeof name, "-low-%d-%dx%d-%.1fdB.y", m.code, surface->width,
                  surface->height, m.psnrY);
    if (std::FILE* f = std::fopen((g_lowPictures + name).c_str(), "wb")) {
        for (int y = 0; y < surface->height; ++y) {
            std::fwrite(surface->y + static_cast<ptrdiff_t>(y) * surface->stride_y, 1,
                        static_cast<size_t>(surface->width), f);
        }
        std::fclose(f);
    }
}

}  // namespace

const char kSinkType[] = "media_peer_picture_sink";

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void registerPictureSink() {
    MfTestClient::VideoConsumerType<PictureSink>::registerAs(kSinkType);
}

void setPictureRecording(bool codesOnly, const std::string& lowPictures) {
    g_codesOnly = codesOnly;
    g_lowPictures = lowPictures;
}

void setFakeCameraPictures(bool fake) {
    g_fakeCamera = fake;
}

const std::string& lowPicturesPrefix() {
    return g_lowPictures;
}

void recordPicture(videosurface* surface) {
    {
        const int64_t now = monotonicNs();
        PictureMatch m;
        if (g_codesOnly.load()) {
            m.code = videosurface_read_frame_code(surface);
        } else {
            const int code = videosurface_read_frame_code(surface);
            const bool camera = code >= 0 && static_cast<uint32_t>(code) < kCodeContent;
            m = camera && g_fakeCamera.load() ? matchCameraPicture(surface) : matchPicture(surface);
            if (m.code > 0 && m.psnrY < 30) keepLowPicture(surface, m);
        }
        if (m.code == 0) m.code = -1;
        std::lock_guard<std::mutex> hold(g_picturesLock);
        PictureTally& t = g_pictures[m.code < 0 ? 9 : static_cast<uint32_t>(m.code) / kCodeSpan];
        if (m.code >= 0 && static_cast<uint32_t>(m.code) < kCodeContent)
            g_stamps.push_back({m.code, now});
        ++t.pictures;
        if (m.code >= 0) {
            ++t.coded;
            t.psnr.push_back(m.psnrY);
        }
    }
}

void stampSentPicture(uint32_t code) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_stamps.push_back({static_cast<int>(code), monotonicNs()});
    g_cameraStamps.push_back(g_stamps.back());
}

// A camera frame handed to the framework: its code and when.
void stampCameraFrame(uint32_t code, int64_t handedNs) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_stamps.push_back({static_cast<int>(code), handedNs});
    g_cameraStamps.push_back(g_stamps.back());
}

// A received camera pane's code and when its picture arrived.
void stampReceivedPane(int code, int64_t arrivedNs) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_stamps.push_back({code, arrivedNs});
    if (g_liveStamps) {
        std::fprintf(g_liveStamps, "%d %lld\n", code, static_cast<long long>(arrivedNs));
        std::fflush(g_liveStamps);
    }
}

namespace {

// "CODE NS" a line.
void writeStampList(const std::string& path, const std::vector<std::pair<int, int64_t>>& stamps) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        for (const auto& [code, ns] : stamps)
            std::fprintf(f, "%d %lld\n", code, static_cast<long long>(ns));
        std::fclose(f);
    }
}

}  // namespace

void writeStamps(const std::string& path) { writeStampList(path, g_stamps); }

void writeCameraStamps(const std::string& path) { writeStampList(path, g_cameraStamps); }

void openLiveStamps(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_liveStamps = std::fopen(path.c_str(), "w");
}

void closeLiveStamps() {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    if (g_liveStamps) std::fclose(g_liveStamps);
    g_liveStamps = nullptr;
}

bool haveEnoughPictures(const CallOptions& o) {
    std::vector<uint32_t> expected;
    if (o.cameraOnly) {
        if (!o.isA) expected = {kCodeCameraA / kCodeSpan};
    } else if (o.isA) {
        expected = {kCodeCameraB / kCodeSpan};
    } else {
        expected = {kCodeCameraA / kCodeSpan, kCodeContent / kCodeSpan};
    }
    std::lock_guard<std::mutex> hold(g_picturesLock);
    for (uint32_t range : expected) {
        auto it = g_pictures.find(range);
        if (it == g_pictures.end() || it->second.coded < kEnoughPictures) return false;
    }
    return true;
}

void printPictureTallies() {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    for (auto& [range, tally] : g_pictures) {
        std::vector<double> p = tally.psnr;
        std::sort(p.begin(), p.end());
        const char* name = range == kCodeContent / kCodeSpan   ? "content"
                           : range == kCodeCameraA / kCodeSpan ? "camera-a"
                           : range == kCodeCameraB / kCodeSpan ? "camera-b"
                                                               : "uncoded";
        std::printf("pictures %s received %u coded %u min-psnr %.1f median-psnr %.1f\n", name,
                    tally.pictures, tally.coded, p.empty() ? 0.0 : p.front(),
                    p.empty() ? 0.0 : p[p.size() / 2]);
    }
}

}  // namespace MediaPeer
