// The encoder object's long-run bit rate, as the video encoder stage runs
// it (rate control on, frames skipped for the budget): camera-like pictures
// at CIF and 720p from 100 kbit/s to 6 Mbit/s come out within 10 % of the
// target. At the low rates a picture at the quantiser ceiling of a skipping
// stream costs more than the bit buffer can owe: CIF at 120 kbit/s came out
// 26 % over, 720p at 100 kbit/s more than three times the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"

namespace {

// Camera-like pictures: detail panning three quarters of a sample right and
// a quarter down per picture (fractional motion for the search) under the
// sensor noise of a dim room (+-noise), and a square of other detail
// crossing it. The four phases of the pan are made once, each with noise of
// its own, so that drawing a picture copies rows.
class PanningScene {
public:
    static constexpr int kMaxPictures = 400;

    PanningScene(int width, int height, int noise)
        : w_(width),
          h_(height),
          tw_(width + 3 * kMaxPictures / 4 + 2),
          th_(height + kMaxPictures / 4 + 2) {
        std::vector<uint8_t> base(static_cast<size_t>(tw_) * static_cast<size_t>(th_));
        for (int y = 0; y < th_; ++y) {
            for (int x = 0; x < tw_; ++x) {
                double v = 128 + 50 * std::sin(x * 0.07) * std::cos(y * 0.05) +
                           30 * std::sin((x + 2 * y) * 0.21) + 20 * std::sin(x * 0.9 + y * 0.3) +
                           static_cast<int>(next() % 41) - 20;
                base[static_cast<size_t>(y) * tw_ + x] = clamp(static_cast<int>(v));
            }
        }
        for (int k = 0; k < 4; ++k) {
            const int fx = 3 * k % 4, fy = k;  // the phase of pictures 4m + k
            std::vector<uint8_t>& plane = phases_[k];
            plane.resize(base.size());
            for (int y = 0; y + 1 < th_; ++y) {
                const uint8_t* row = &base[static_cast<size_t>(y) * tw_];
                const uint8_t* below = row + tw_;
                for (int x = 0; x + 1 < tw_; ++x) {
                    int v = ((4 - fx) * (4 - fy) * row[x] + fx * (4 - fy) * row[x + 1] +
                             (4 - fx) * fy * below[x] + fx * fy * below[x + 1] + 8) >>
                            4;
                    v += static_cast<int>(next() % static_cast<uint32_t>(2 * noise + 1)) - noise;
                    plane[static_cast<size_t>(y) * tw_ + x] = clamp(v);
                }
            }
        }
        square_.resize(static_cast<size_t>(h_ / 3) * static_cast<size_t>(h_ / 3));
        for (uint8_t& v : square_) v = static_cast<uint8_t>(64 + next() % 128);
        chroma_.resize(static_cast<size_t>(tw_ / 2) * static_cast<size_t>(th_ / 2));
        for (int y = 0; y < th_ / 2; ++y) {
            for (int x = 0; x < tw_ / 2; ++x)
                chroma_[static_cast<size_t>(y) * (tw_ / 2) + x] =
                    clamp(128 + static_cast<int>(40 * std::sin(x * 0.05 + y * 0.03)));
        }
    }

    // Picture n (below kMaxPictures) into s.
    void draw(int n, videosurface* s) const {
        const std::vector<uint8_t>& plane = phases_[n % 4];
        const int ix = 3 * n / 4, iy = n / 4;
        for (int y = 0; y < h_; ++y) {
            std::memcpy(s->y + y * s->stride_y, &plane[static_cast<size_t>(y + iy) * tw_ + ix],
                        static_cast<size_t>(w_));
        }
        const int side = h_ / 3, sx = 3 * n % (w_ + side) - side, sy = h_ / 3;
        const int from = std::max(sx, 0), to = std::min(sx + side, w_);
        for (int y = 0; y < side && from < to; ++y) {
            std::memcpy(s->y + (sy + y) * s->stride_y + from,
                        &square_[static_cast<size_t>(y) * side + (from - sx)],
                        static_cast<size_t>(to - from));
        }
        for (int y = 0; y < h_ / 2; ++y) {
            const uint8_t* row = &chroma_[static_cast<size_t>(y + iy / 2) * (tw_ / 2) + ix / 2];
            std::memcpy(s->u + y * s->stride_uv, row, static_cast<size_t>(w_ / 2));
            std::memcpy(s->v + y * s->stride_uv, row + 1, static_cast<size_t>(w_ / 2));
        }
    }

private:
    static uint8_t clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int w_, h_, tw_, th_;  // picture, and the detail it pans over
    uint32_t state_ = 12345;
    std::vector<uint8_t> phases_[4];
    std::vector<uint8_t> square_;
    std::vector<uint8_t> chroma_;
};

struct SurfaceRelease {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};

// Bits the encoder object sends for `seconds` of 30 pictures a second at
// `rate`, configured as the video encoder stage does (frame skipping on).
double longRunRate(const PanningScene& scene, int width, int height, uint32_t rate, int seconds) {
    struct Sink {
        size_t bytes = 0;
        uint64_t clock = 1000000;
    } sink;
    h264_encoder_create_params p{};
    p.output = [](void* user, const h264_encoder_output* out) {
        static_cast<Sink*>(user)->bytes += out->length;
    };
    p.output_user = &sink;
    p.frame_skipping = 1;
    p.codec_name = "h264";
    p.clock = [](void* user) { return static_cast<Sink*>(user)->clock; };
    p.clock_user = &sink;
    h264_encoder* enc = h264_encoder_ops.create(&p);
    h264_encoder_rc_params rc{0, rate};
    h264_encoder_ops.ratecontrol(enc, &rc);
    std::unique_ptr<videosurface, SurfaceRelease> s(
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0));
    const int pictures = 30 * seconds;
    for (int n = 0; n < pictures; ++n) {
        scene.draw(n, s.get());
        sink.clock += 3000;
        s->timestamp = 90000 + static_cast<uint64_t>(n) * 3000;
        s->source_id = 1;
        h264_encoder_input in{s.get(), 0};
        h264_encoder_ops.encode(enc, &in);
    }
    h264_encoder_ops.destroy(enc);
    return 8.0 * static_cast<double>(sink.bytes) / seconds;
}

struct PictureSize {
    const char* name;
    int width, height;
};

void PrintTo(const PictureSize& size, std::ostream* out) {
    *out << size.name;
}

class H264EncoderRate : public ::testing::TestWithParam<PictureSize> {};

// Each rate runs 10 s of pictures below 1 Mbit/s, where a picture is coded
// every few skipped frames, and 2 s above, where every picture is coded.
TEST_P(H264EncoderRate, LongRunRateStaysWithinTenPercentOfTheTarget) {
    const PictureSize& size = GetParam();
    const PanningScene scene(size.width, size.height, 16);
    for (uint32_t rate : {100000u, 120000u, 300000u, 600000u, 1000000u, 3000000u, 6000000u}) {
        const int seconds = rate < 1000000 ? 10 : 2;
        const double got = longRunRate(scene, size.width, size.height, rate, seconds);
        RecordProperty(std::to_string(rate), std::to_string(static_cast<int64_t>(got)));
        EXPECT_NEAR(got / rate, 1.0, 0.10) << size.name << " at " << rate << " bit/s: " << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264EncoderRate,
                         ::testing::Values(PictureSize{"CIF", 352, 288},
                                           PictureSize{"720p", 1280, 720}),
                         [](const ::testing::TestParamInfo<PictureSize>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
