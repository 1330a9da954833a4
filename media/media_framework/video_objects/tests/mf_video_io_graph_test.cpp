// Graphs in the client helper's framework instance on the fake camera, with
// the display side fetching pictures the way the client's video window
// does: video_io straight into a video_bitmapifier, and the whole call path
// video_io -> video_compose -> video_encoder -> (the client's data
// callback) -> video_decoder -> video_bitmapifier.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/tests/mf_video_io_test_support.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_reselect.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace V = VideoIoTest;

namespace video_io_graph_test {

struct Errors {
    std::mutex lock;
    std::vector<std::string> texts;  // under lock
};

Errors& errors() {
    static Errors* const e = new Errors;
    return *e;
}

void on_status(mf_object_handle_t, uint32_t type, const char* text) {
    if (type != MF_STATUS_ERROR || !text) return;
    std::lock_guard<std::mutex> hold(errors().lock);
    errors().texts.push_back(text);
}

struct DataMessage {
    mf_object_handle_t object;
    std::string kind;
    std::string bytes;
};

struct DataMessages {
    std::mutex lock;
    std::deque<DataMessage> queue;  // under lock
};

DataMessages& data_messages() {
    static DataMessages* const d = new DataMessages;
    return *d;
}

void on_data(mf_object_handle_t object, const char* kind, const void* data, uint32_t length) {
    DataMessage m{object, kind ? kind : "", std::string()};
    if (data && length) m.bytes.assign(static_cast<const char*>(data), length);
    std::lock_guard<std::mutex> hold(data_messages().lock);
    data_messages().queue.push_back(std::move(m));
}

// The data messages that came since the last call.
std::deque<DataMessage> take_data() {
    std::lock_guard<std::mutex> hold(data_messages().lock);
    std::deque<DataMessage> out;
    out.swap(data_messages().queue);
    return out;
}

bool helper() {
    static const bool started = [] {
        mf_video_objects_register();
        V::install();
        return mf_helper_init(memory_allocator_provider_basic_create(16), on_status, on_data);
    }();
    return started;
}

// Waits until the object carried out every message sent to it so far.
bool flush(mf_object_handle_t object, const char* type) {
    static int marker = 0;
    const std::string name = "graphflush" + std::to_string(++marker);
    const std::string expected = "Unrecognised message " + name + " to " + type + ".";
    mf_helper_controlf(object, "%s", name.c_str());
    return TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(errors().lock);
        for (const std::string& t : errors().texts) {
            if (t == expected) return true;
        }
        return false;
    });
}

#ifndef VN_CALL_GRAPH_FULL_SIZE
TEST(VideoIoGraph, CameraFramesReachTheBitmapifierInOrder) {
    ASSERT_TRUE(helper());
    const int feeds_before = V::liveFeeds();
    const mf_object_handle_t io = mf_helper_create("video_io", false);
    const mf_object_handle_t bitmapifier = mf_helper_create("video_bitmapifier", false);
    ASSERT_NE(io, 0u);
    ASSERT_NE(bitmapifier, 0u);
    mf_helper_controlf(bitmapifier, "configure\nformats yuv420\n");
    ASSERT_EQ(mf_helper_connect(io, bitmapifier), MF_OK);
    mf_helper_controlf(io, "input Test Cam\n");
    ASSERT_TRUE(flush(io, "video_io"));
    ASSERT_TRUE(flush(bitmapifier, "video_bitmapifier"));

    const int count = 12;
    uint32_t first = 0;
    ASSERT_TRUE(V::deliver(count, &first));
    // The display polls; each picture it gets is a camera frame no older
    // than the one before, and the last frame shows in the end. A display
    // that names no size gets the camera's frames as they are.
    std::vector<uint32_t> shown;
    const bool last_shown = TestSupport::waitFor([&] {
        videosurface* s = mf_helper_bitmapifier_get_surface(bitmapifier, 0, 0, 0);
        if (!s) return false;
        const int width = s->width, height = s->height;
        const uint8_t luma = s->y[0];
        videosurface_destroy(s);
        EXPECT_EQ(width, V::kWidth);
        EXPECT_EQ(height, V::kHeight);
        for (uint32_t n = first; n < first + count; ++n) {
            if (V::lumaOfFrame(n) != luma) continue;
            if (shown.empty() || shown.back() != n) shown.push_back(n);
            return n == first + count - 1;
        }
        ADD_FAILURE() << "a picture no camera frame made: luma " << int{luma};
        return true;
    });
    EXPECT_TRUE(last_shown);
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << i;

    // The camera is let go before the test ends: the tests after it deliver
    // to the same device and count on no stream of ours running.
    mf_helper_controlf(io, "input_off\n");
    EXPECT_TRUE(flush(io, "video_io"));
    mf_helper_disconnect(io, bitmapifier);
    mf_helper_destroy(bitmapifier);
    mf_helper_destroy(io);
    EXPECT_TRUE(TestSupport::waitFor([&] { return V::liveFeeds() == feeds_before; }));
}
#endif  // VN_CALL_GRAPH_FULL_SIZE

// --- the call path -------------------------------------------------------------------------

// One call's objects, made and wired the way the client media layer does
// for a video call with itself as the far end.
struct CallGraph {
    int camera = -1;
    mf_object_handle_t io = 0;
    mf_object_handle_t compose = 0;
    mf_object_handle_t encoder = 0;
    mf_object_handle_t decoder = 0;
    mf_object_handle_t bitmapifier = 0;
    std::vector<DataMessage> kept;  // data messages the path does not carry
    uint32_t packets = 0;           // RTP packets carried to the decoder
};

// SRTP_AES_128_CM_SHA1_80: 16 bytes of key and 14 of salt, both ends.
std::string callKey() {
    std::string key(30, '\0');
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0x91 + 13 * i);
    return key;
}

// The client's part of the path: the encoder's RTP goes to the decoder, the
// decoder's media-control messages go back to the encoder; the rest is kept.
void pump(CallGraph* g) {
    for (DataMessage& m : take_data()) {
        const uint32_t length = static_cast<uint32_t>(m.bytes.size());
        if (m.object == g->encoder && m.kind.rfind("RTP\n", 0) == 0) {
            mf_helper_send_data(g->decoder, m.bytes.data(), length, true);
            ++g->packets;
        } else if (m.object == g->decoder && m.kind.rfind("VN_MEDIA_CONTROL", 0) == 0) {
            mf_helper_controlf_data(g->encoder, m.bytes.data(), length, "vn_media_control\n");
        } else {
            g->kept.push_back(std::move(m));
        }
    }
}

bool makeCall(CallGraph* g, int width, int height, uint32_t bit_rate, uint32_t stable_bit_rate) {
    g->camera = V::addCamera("Graph Cam", width, height);
    g->io = mf_helper_create("video_io", false);
    g->compose = mf_helper_create("video_compose", false);
    g->encoder = mf_helper_create("video_encoder", false);
    g->decoder = mf_helper_create("video_decoder", false);
    g->bitmapifier = mf_helper_create("video_bitmapifier", false);
    if (!g->io || !g->compose || !g->encoder || !g->decoder || !g->bitmapifier) return false;
    const std::string key = callKey();
    const uint32_t key_length = static_cast<uint32_t>(key.size());
    // The client media layer's one-pane transmit composer.
    mf_helper_controlf(g->compose,
                       "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\nheight 1\n"
                       "x 0\ny 0\ninput_mismatch_behaviour pad\nblanking_timeout 500\ntype normal");
    mf_helper_controlf(g->compose,
                       "input_buffering_control\nindex 0\nmin_delay_ms 0\nmax_delay_ms 0\n");
    mf_helper_controlf(g->compose, "usage_hint\nclient_encoder\nsingle_pane\nno_overlay");
    mf_helper_controlf(g->compose, "pane_location_report\nindex 0\nenabled yes\n");
    mf_helper_controlf(g->compose, "quality sharpness\n");
    mf_helper_controlf(g->compose, "resolution add_choice\nwidth %d\nheight %d\nmax_bitrate %u\n",
                       width, height, bit_rate);
    mf_helper_controlf(g->compose, "resolution_selection_hint\nbit_rate %u\nstable_bit_rate %u\n",
                       bit_rate, stable_bit_rate);
    mf_helper_controlf(g->encoder, "rtp_configure\nssrc 7a11");
    mf_helper_controlf(g->encoder, "configure h264\npayload_type 96\nbit_rate %u", bit_rate);
    mf_helper_controlf(g->encoder, "fec_configure\nlevel 4");
    mf_helper_controlf_data(g->encoder, key.data(), key_length,
                            "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80");
    mf_helper_controlf(g->decoder, "configure h264\npayload_type 96");
    mf_helper_controlf(g->decoder, "fec_configure\nenabled yes");
    mf_helper_controlf_data(g->decoder, key.data(), key_length,
                            "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80");
    mf_helper_controlf(g->decoder, "behaviour\ndecode yes");
    mf_helper_controlf(g->bitmapifier, "configure\nformats yuv420\n");
    if (mf_helper_connect(g->io, g->compose) != MF_OK) return false;
    if (mf_helper_connect(g->compose, g->encoder) != MF_OK) return false;
    if (mf_helper_connect(g->decoder, g->bitmapifier) != MF_OK) return false;
    mf_helper_controlf(g->io, "input Graph Cam\n");
    return flush(g->io, "video_io") && flush(g->compose, "video_compose") &&
           flush(g->encoder, "video_encoder") && flush(g->decoder, "video_decoder") &&
           flush(g->bitmapifier, "video_bitmapifier");
}

void endCall(CallGraph* g) {
    mf_helper_controlf(g->io, "input_off\n");
    // No worker may still decode when the program ends, nor free a cipher
    // while the program's exit tears the crypto library down: decoding and
    // both ends' keys stop here, before the destroys (which finish on the
    // workers).
    mf_helper_controlf(g->decoder, "behaviour\ndecode no");
    mf_helper_controlf(g->decoder, "srtp_reset");
    mf_helper_controlf(g->encoder, "srtp_reset");
    EXPECT_TRUE(flush(g->decoder, "video_decoder"));
    EXPECT_TRUE(flush(g->encoder, "video_encoder"));
    mf_helper_disconnect(g->io, g->compose);
    mf_helper_disconnect(g->compose, g->encoder);
    mf_helper_disconnect(g->decoder, g->bitmapifier);
    for (mf_object_handle_t o : {g->bitmapifier, g->decoder, g->encoder, g->compose, g->io})
        mf_helper_destroy(o);
    V::removeDevice(g->camera);
}

// Luma PSNR of a picture against the camera's frame n (its own size).
double lumaPsnr(const videosurface* s, uint32_t n, int step) {
    double sse = 0;
    long count = 0;
    for (int y = 0; y < s->height; y += step) {
        const uint8_t* row = s->y + static_cast<ptrdiff_t>(y) * s->stride_y;
        for (int x = 0; x < s->width; x += step) {
            const int d = int{row[x]} - int{V::lumaAt(n, x, y)};
            sse += d * d;
            ++count;
        }
    }
    if (sse == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sse);
}

// The mean distance of a picture's luma from the camera's frame n on a
// coarse grid, the picture read as the whole camera frame at its own size.
// The camera's ramp wraps from 255 to 0, so a distance is taken round the
// wrap: a scaled or coded sample next to a wrap is not counted as far off.
double lumaDistance(const videosurface* s, uint32_t n, int camera_width, int camera_height) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < s->height; y += 8) {
        const uint8_t* row = s->y + static_cast<ptrdiff_t>(y) * s->stride_y;
        const int camera_y = y * camera_height / s->height;
        for (int x = 0; x < s->width; x += 8) {
            const int camera_x = x * camera_width / s->width;
            const int d = (int{row[x]} - int{V::lumaAt(n, camera_x, camera_y)}) & 0xff;
            sum += d < 128 ? d : 256 - d;
            ++count;
        }
    }
    return count ? sum / static_cast<double>(count) : 255;
}

// The camera frame of first .. last the picture shows (the closest; frames
// one apart differ by 5 levels everywhere), or -1 when it is none of them.
int64_t frameCode(const videosurface* s, uint32_t first, uint32_t last, int camera_width,
                  int camera_height) {
    int64_t best = -1;
    double best_distance = 10;  // a picture further from every frame is none of them
    for (uint32_t n = first; n <= last; ++n) {
        const double d = lumaDistance(s, n, camera_width, camera_height);
        if (d < best_distance) {
            best_distance = d;
            best = n;
        }
    }
    return best;
}

// The bit rate the camera was last chosen for, from its policy text.
std::string cameraBitRate() {
    static char text[8192];
    camera_reselect_text(text, sizeof text);
    const char* at = std::strstr(text, "bitrate=");
    if (!at) return "";
    return std::string(at + 8, std::strcspn(at + 8, "\n"));
}

std::vector<std::string> keptOf(const CallGraph& g, mf_object_handle_t object,
                                const std::string& kind) {
    std::vector<std::string> out;
    for (const DataMessage& m : g.kept)
        if (m.object == object && m.kind == kind) out.push_back(m.bytes);
    return out;
}

#if defined(__SANITIZE_THREAD__)
#define VN_GRAPH_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VN_GRAPH_UNDER_TSAN 1
#endif
#endif

#if defined(VN_CALL_GRAPH_FULL_SIZE)
// The conformance program (run by hand, on an optimised build): the call
// at 720p and 1.5 Mbit/s, picture size and quality checked.
constexpr bool kRealTime = true;
constexpr int kCallWidth = 1280, kCallHeight = 720;
constexpr auto kFrameWait = std::chrono::milliseconds(400);
constexpr size_t kFramesWanted = 12;
#elif defined(VN_GRAPH_UNDER_TSAN)
// ThreadSanitizer runs the objects many times slower: a small camera keeps
// the path going, and the composer and encoder may still adapt (smaller
// pictures, skipped frames), so only the order of the frames shown, the
// layout and the messages' effects are checked; picture size and quality
// need real time.
constexpr bool kRealTime = false;
constexpr int kCallWidth = 320, kCallHeight = 180;
constexpr auto kFrameWait = std::chrono::milliseconds(3000);
constexpr size_t kFramesWanted = 6;
#else
// 360p: at 720p the address-sanitizer build on a loaded 2-core machine
// falls behind real time as well, and the encoder's pictures lose quality
// (PSNR 18 to 30 dB).
constexpr bool kRealTime = true;
constexpr int kCallWidth = 640, kCallHeight = 360;
constexpr auto kFrameWait = std::chrono::milliseconds(400);
constexpr size_t kFramesWanted = 12;
#endif

TEST(VideoCallGraph, CameraToDisplayThroughComposeEncoderAndDecoder) {
    ASSERT_TRUE(helper());
    const int width = kCallWidth, height = kCallHeight;
    CallGraph g;
    ASSERT_TRUE(makeCall(&g, width, height, 1500000, 1700000));

    // The camera runs until the display has shown enough of its frames,
    // each polled for a while; the encoder may skip frames to keep its rate.
    const size_t wanted = kFramesWanted;
    uint32_t first = 0, last = 0;
    std::vector<int64_t> shown;
    std::vector<double> quality;
    bool snapshot_asked = false;
    for (int i = 0; i < 40 && shown.size() < wanted; ++i) {
        uint32_t n = 0;
        ASSERT_TRUE(V::deliverTo(g.camera, 1, &n));
        if (i == 0) first = n;
        last = n;
        if (!snapshot_asked && shown.size() >= 2) {
            mf_helper_controlf(g.decoder, "snapshot\nwidth 320\nheight 180");
            snapshot_asked = true;
        }
        TestSupport::waitFor(
            [&] {
                pump(&g);
                videosurface* s = mf_helper_bitmapifier_get_surface(g.bitmapifier, 0, 0, 0);
                if (!s) return false;
                if (kRealTime) {
                    EXPECT_EQ(s->width, width);
                    EXPECT_EQ(s->height, height);
                }
                const bool whole = s->width == width && s->height == height;
                const int64_t code =
                    whole || !kRealTime ? frameCode(s, first, last, width, height) : -1;
                if (code >= 0 && (shown.empty() || shown.back() != code)) {
                    shown.push_back(code);
                    quality.push_back(whole ? lumaPsnr(s, static_cast<uint32_t>(code), 1) : 0);
                }
                videosurface_destroy(s);
                return code == n;
            },
            kFrameWait);
    }
    std::string seen;
    for (size_t i = 0; i < shown.size(); ++i)
        seen += std::to_string(shown[i]) + ":" + std::to_string(quality[i]) + " ";
    // Frame codes in order; the quality once the encoder's rate control has
    // settled (its first pictures spend the start's deficit).
    ASSERT_GE(shown.size(), wanted) << seen << g.packets << " packets";
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(shown[i - 1], shown[i]) << seen;
    }
    for (size_t i = wanted / 2; kRealTime && i < quality.size(); ++i) {
        EXPECT_GE(quality[i], 32.0) << seen;
    }
    ASSERT_TRUE(snapshot_asked);

    // The composer's layout went with its pictures through the stream: one
    // pane over the whole picture.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        pump(&g);
        return !keptOf(g, g.decoder, "LayoutInfo").empty();
    }));
    const std::string packed = keptOf(g, g.decoder, "LayoutInfo").back();
    layout_info* layout = layout_info_deserialize(reinterpret_cast<const uint8_t*>(packed.data()),
                                                  static_cast<int>(packed.size()), false);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->num_panes, 1);
    if (kRealTime) {
        EXPECT_EQ(layout->panes[0].w, width);
        EXPECT_EQ(layout->panes[0].h, height);
    } else {
        // A composer short of time may send smaller pictures, of the
        // camera's shape.
        EXPECT_GT(layout->panes[0].w, 0);
        EXPECT_LE(layout->panes[0].w, width);
        EXPECT_EQ(layout->panes[0].w * height, layout->panes[0].h * width);
    }
    layout_info_release(layout);

    // The display's size reaches the decoder as the bitmapifier's size
    // wish: the decoder halves the picture once for a 640x360 window.
    bool halved = false;
    for (int i = 0; i < 20 && !halved; ++i) {
        ASSERT_TRUE(V::deliverTo(g.camera, 1));
        halved = TestSupport::waitFor(
            [&] {
                pump(&g);
                videosurface* s =
                    mf_helper_bitmapifier_get_surface(g.bitmapifier, 0, width / 2, height / 2);
                const bool small = s && s->width == width / 2 && s->height == height / 2;
                if (s) videosurface_destroy(s);
                return small;
            },
            kFrameWait);
    }
    EXPECT_TRUE(halved);

    // The composer's rate wishes reach video_io as sent: the camera is
    // chosen for the larger of the bit rate and the stable bit rate.
    bool chosen = false;
    for (int i = 0; i < 20 && !chosen; ++i) {
        ASSERT_TRUE(V::deliverTo(g.camera, 1));
        chosen = TestSupport::waitFor(
            [&] {
                pump(&g);
                return cameraBitRate() == "1700000";
            },
            kFrameWait);
    }
    EXPECT_TRUE(chosen) << cameraBitRate();

    // The snapshot is a JPEG that djpeg reads at the asked size.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        pump(&g);
        return !keptOf(g, g.decoder, "Snapshot").empty();
    }));
    const std::string jpeg = keptOf(g, g.decoder, "Snapshot").front();
    TestSupport::ScratchFolder scratch("vn-graph-snapshot");
    ASSERT_TRUE(scratch.made());
    const std::string path = scratch.file("snapshot.jpg");
    ASSERT_TRUE(TestSupport::writeFile(path, jpeg.data(), jpeg.size()));
    std::string pnm;
    EXPECT_EQ(TestSupport::runCommand("djpeg -pnm '" + path + "'", &pnm), 0);
    EXPECT_EQ(pnm.rfind("P6\n320 180\n255\n", 0), 0u) << pnm.substr(0, 16);

    endCall(&g);
}

}  // namespace video_io_graph_test
