// The picture coder against ffmpeg's decoder: the stream must decode without
// a single error and every decoded picture must equal our reconstruction
// byte for byte (a decoder mismatch drifts through the P pictures).
#include "media/video/h264/encoder/h264_picture_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/media_common/bitstream.h"
#include "media/media_common/cpu_info.h"
#include "media/video/h264/encoder/h264_packetizer.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "tools/test_support/local_service.h"

namespace {

h264_picture_coder_config coderConfig(int width, int height, uint32_t bitrate, int slice_rows,
                                      bool cabac) {
    // Zero-initialised, so every field not set below is zero.
    h264_picture_coder_config config{};
    config.width = width;
    config.height = height;
    config.bitrate = bitrate;
    config.slice_rows = slice_rows;
    config.cabac = cabac;
    return config;
}

// A moving scene: a drifting gradient, a square that moves a few samples per
// picture, and noise, so that skip, inter and intra macroblocks all occur.
struct Clip {
    // Both sizes must be even: the chroma planes are w / 2 by h / 2 and have to fill the w * h * 3
    // / 2 bytes exactly.
    int width, height;
    std::vector<std::vector<uint8_t>> frames;  // I420, tightly packed

    Clip(int w, int h, int count) : width(w), height(h) {
        // Seeding from the size repeats the same noise for the same clip, so a failure can be
        // reproduced.
        std::mt19937 rng(static_cast<uint32_t>(w * 7 + h));
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int f = 0; f < count; ++f) {
            std::vector<uint8_t> frame(static_cast<size_t>(w * h * 3 / 2));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // The gradient rises by 2 per column and 3 per picture, so it drifts one and a
                    // half samples a picture, which calls for half-sample motion. It wraps at 200,
                    // giving sharp edges: x 100, y 50, f 1 makes 253, which wraps to 53 and
                    // becomes 73.
                    int v = (x * 2 + y + f * 3) % 200 + 20;
                    // A 40x40 square that moves three samples right and one down per picture,
                    // against the drift of the background.
                    bool square = x >= 20 + 3 * f && x < 60 + 3 * f && y >= 10 + f && y < 50 + f;
                    if (square) v = 230 - ((x + y) & 15);
                    // Noise stays in the lower right quarter, so the rest of the picture can still
                    // be predicted cleanly.
                    if (x > w / 2 && y > h / 2) v += noise(rng);
                    frame[static_cast<size_t>(y * w + x)] =
                        static_cast<uint8_t>(std::min(255, std::max(0, v)));
                }
            }
            for (int p = 0; p < 2; ++p) {
                uint8_t* plane = frame.data() + w * h + p * (w / 2) * (h / 2);
                for (int y = 0; y < h / 2; ++y) {
                    for (int x = 0; x < w / 2; ++x) {
                        // U and V move in opposite directions around 128, so swapped chroma planes
                        // would show up in the comparison.
                        plane[y * (w / 2) + x] =
                            static_cast<uint8_t>(128 + (p ? 1 : -1) * ((x + y + 2 * f) % 40 - 20));
                    }
                }
            }
            frames.push_back(std::move(frame));
        }
    }
    // The planes point into frames, so they are valid only while the clip lives. Strides equal the
    // widths, with no padding between rows.
    h264_yuv_planes planes(int f) const {
        const uint8_t* y = frames[static_cast<size_t>(f)].data();
        return h264_yuv_planes{y, y + width * height,
                               y + width * height + (width / 2) * (height / 2), width, width / 2};
    }
};

void appendCropped(const h264_yuv_planes& p, int w, int h, std::vector<uint8_t>* out) {
    // The coder's planes have strides of their own, so rows are copied one by one and only the
    // visible part is kept. That is the layout ffmpeg writes: 170x100 gives 17000 + 2 * 4250 =
    // 25500 bytes.
    for (int y = 0; y < h; ++y)
        out->insert(out->end(), p.y + y * p.stride_y, p.y + y * p.stride_y + w);
    for (const uint8_t* plane : {p.u, p.v}) {
        for (int y = 0; y < h / 2; ++y) {
            out->insert(out->end(), plane + y * p.stride_uv, plane + y * p.stride_uv + w / 2);
        }
    }
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Taken over all planes and pictures together; a and b must have the same length. Identical
    // input would divide by zero, so it answers 99 instead. A mean squared error of 1 gives about
    // 48.1 dB.
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

class H264PictureCoderFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing decoder fails the test instead of skipping it, so a machine without ffmpeg
        // cannot report these checks as passed.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        m_dir = TestSupport::makeTempFolder("h264_enc_ffmpeg");
        ASSERT_FALSE(m_dir.empty());
    }
    // GoogleTest runs this even when SetUp failed.
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

public:
    // options: decoder options placed before the input.
    std::string decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv,
                       const std::string& options = "") {
        // The names are fixed within the test's folder, so a second decode in the same test
        // overwrites the files of the first.
        std::string in = m_dir + "/stream.264", out = m_dir + "/out.yuv";
        FILE* f = fopen(in.c_str(), "wb");
        if (!f) return "cannot write";
        fwrite(stream.data(), 1, stream.size(), f);
        fclose(f);
        std::string output;
        // Answers whatever ffmpeg prints at warning level or above, so an empty string means a
        // decode without complaints. The explode setting makes it give up on a damaged stream
        // instead of concealing the error, and 2>&1 brings its messages into the output.
        int status = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel warning -y -threads 1 "
            "-err_detect explode " +
                options + " -f h264 -i '" + in + "' -f rawvideo -pix_fmt yuv420p '" + out +
                "' 2>&1",
            &output);
        // Without this, a failure that printed nothing would look like success.
        if (status != 0) output += " (exit " + std::to_string(status) + ")";
        FILE* r = fopen(out.c_str(), "rb");
        if (r) {
            uint8_t buffer[4096];
            size_t got;
            // Pictures are appended to yuv, so the caller passes an empty vector for each decode.
            while ((got = fread(buffer, 1, sizeof buffer, r)) > 0)
                yuv->insert(yuv->end(), buffer, buffer + got);
            fclose(r);
        }
        return output;
    }

private:
    std::string m_dir;
};

struct StreamCase {
    // The cases fill these fields by position: {128, 96, 0, 28, 5, 0, 2} is 128x96, slice_rows 0,
    // qp 28, five pictures, no rate control, and the third picture repeated.
    int width, height, slice_rows, qp, frames;
    uint32_t bitrate;          // 0: the fixed qp
    int skipped_picture = -1;  // this picture is coded as a repeat
    bool cabac = false;
};

// Codes the clip, decodes it with ffmpeg and compares; answers the number
// of distinct first-slice quantisers seen.
int checkAgainstFfmpeg(H264PictureCoderFfmpeg* fixture, const StreamCase& k) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " qp " +
                 std::to_string(k.qp) + " rate " + std::to_string(k.bitrate));
    Clip clip(k.width, k.height, k.frames);
    h264_picture_coder_config config =
        coderConfig(k.width, k.height, 500000, k.slice_rows, k.cabac);
    h264_picture_coder* coder = nullptr;
    // EXPECT and an early return, because ASSERT works only in functions that return void.
    EXPECT_EQ(h264_picture_coder_create(&config, &coder), 0);
    if (!coder) return 0;
    // The batch must match the 8 given to h264_ratecontrol_start_frame below, since each batch of
    // the coder fills one block of the rate control.
    h264_picture_coder_set_batch(coder, 8);
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = static_cast<float>(k.bitrate);
    // A tenth of a second at the target rate: 6400 bits at 64 kbit/s.
    rc.buffer_target = rc.target_bitrate / 10;
    std::vector<uint8_t> stream, recon, source;
    std::set<int> qps;
    int inter_pictures = 0;
    for (int f = 0; f < k.frames; ++f) {
        h264_yuv_planes in = clip.planes(f);
        h264_coded_picture pic{};
        // The rate control wraps the encode call in a fixed order: update the rate for 1/30 s,
        // start the frame, encode, end the frame, then spend the bits actually produced. The
        // blocks must be set up before the coder asks for quantisers.
        if (k.bitrate) {
            h264_ratecontrol_update_rate(&rc, 1 / 30.0f, 0, false, 0);
            h264_ratecontrol_start_frame(&rc, k.width, k.height, f == 0, false, 0, false, 8);
        }
        // A repeat takes no input planes; it codes every macroblock as skipped.
        if (f == k.skipped_picture) {
            EXPECT_EQ(h264_picture_coder_encode_skipped(coder, &pic), 0);
        } else {
            EXPECT_EQ(
                h264_picture_coder_encode(coder, &in, false, k.qp, k.bitrate ? &rc : nullptr, &pic),
                0);
        }
        if (k.bitrate) {
            h264_ratecontrol_end_frame(&rc);
            h264_ratecontrol_spend(&rc, 8.0f * static_cast<float>(pic.length));
        }
        EXPECT_EQ(pic.idr, f == 0);
        if (f == k.skipped_picture) {
            // Counts partial macroblocks too: 170x100 has 11 * 7 = 77.
            EXPECT_EQ(pic.skipped_mbs, ((k.width + 15) / 16) * ((k.height + 15) / 16));
        }
        qps.insert(pic.qp);
        // Stream and reconstruction are copied out before the next call on the coder, which moves
        // on to another picture.
        stream.insert(stream.end(), pic.data, pic.data + pic.length);
        appendCropped(h264_picture_coder_reconstruction(coder), k.width, k.height, &recon);
        source.insert(source.end(), clip.frames[static_cast<size_t>(f)].begin(),
                      clip.frames[static_cast<size_t>(f)].end());
        inter_pictures += !pic.idr;
    }
    h264_picture_coder_destroy(coder);
    h264_ratecontrol_destroy(&rc);
    std::vector<uint8_t> decoded;
    EXPECT_EQ(fixture->decode(stream, &decoded), "");
    EXPECT_EQ(decoded.size(), recon.size());
    // Compared as a bool, so a mismatch does not print megabytes of samples.
    EXPECT_TRUE(decoded == recon);
    // Matching the decoder only proves the two agree; this proves the pictures also resemble the
    // source. Left out under rate control, where the quantiser is not known beforehand, and with a
    // repeat, which shows the previous picture instead of its own source.
    if (!k.bitrate && k.skipped_picture < 0) {
        EXPECT_GT(psnr(source, recon), k.qp <= 30 ? 32.0 : 24.0);
    }
    // Needs at least two pictures, since the first is the IDR.
    EXPECT_GT(inter_pictures, 0);
    return static_cast<int>(qps.size());
}

// Sizes from 64x48 to 1920x1080, odd crops, slices, a skipped picture, and
// a starved rate (16 kbit/s at 352x288: the quantiser saturates).
TEST_F(H264PictureCoderFfmpeg, DecodesToOurReconstruction) {
    // 170x100 and 1920x1080 are not multiples of 16, so the stream must crop: 1080 lines are coded
    // as 68 rows of macroblocks, 1088 lines. At 16000 bits per second a picture gets about 533
    // bits for 396 macroblocks.
    const StreamCase cases[] = {
        {176, 144, 0, 26, 6, 0},    {170, 100, 2, 30, 5, 0},    {96, 64, 1, 12, 4, 0},
        {64, 48, 0, 45, 4, 0},      {352, 288, 3, 20, 3, 0},    {128, 96, 0, 28, 5, 0, 2},
        {1920, 1080, 17, 32, 2, 0}, {352, 288, 0, 0, 4, 16000},
    };
    for (const StreamCase& k : cases) checkAgainstFfmpeg(this, k);
}

TEST_F(H264PictureCoderFfmpeg, CabacStreamsDecodeToOurReconstruction) {
    // The -1 is spelled out only to reach the cabac field behind it.
    const StreamCase cases[] = {
        {176, 144, 0, 26, 6, 0, -1, true},      {170, 100, 2, 30, 5, 0, 3, true},
        {96, 64, 1, 12, 4, 0, -1, true},        {64, 48, 0, 45, 4, 0, -1, true},
        {320, 240, 4, 0, 6, 1000000, -1, true},
    };
    for (const StreamCase& k : cases) checkAgainstFfmpeg(this, k);
}

TEST_F(H264PictureCoderFfmpeg, RateControlledQuantiserChangesDecodeToOurReconstruction) {
    const StreamCase cases[] = {{176, 144, 0, 0, 8, 64000}, {320, 240, 4, 0, 6, 1000000}};
    // More than one quantiser must be seen, or the comparison would say nothing about quantiser
    // changes between pictures.
    for (const StreamCase& k : cases) EXPECT_GT(checkAgainstFfmpeg(this, k), 1);
}

TEST(H264PictureCoder, SkippedPictureRunsOverEveryMacroblock) {
    Clip clip(1280, 720, 1);
    h264_picture_coder_config config = coderConfig(1280, 720, 1500000, 0, false);
    h264_picture_coder* coder = nullptr;
    ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
    h264_coded_picture pic{};
    // A repeat needs a picture to refer to, so it is refused before the first one is coded.
    EXPECT_EQ(h264_picture_coder_encode_skipped(coder, &pic), H264_ENC_E_INVALID);  // no reference
    h264_yuv_planes in = clip.planes(0);
    ASSERT_EQ(h264_picture_coder_encode(coder, &in, false, 40, nullptr, &pic), 0);
    ASSERT_EQ(h264_picture_coder_encode_skipped(coder, &pic), 0);
    ASSERT_GT(pic.length, 5u);
    // A four-byte start code, then header 0x01: type 1 with nal_ref_idc 0, a picture that no later
    // one refers to.
    EXPECT_EQ(std::vector<uint8_t>(pic.data, pic.data + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x01}));
    bitstream_reader r;
    // Reads the slice header and data raw, without removing emulation prevention bytes. That works
    // because the values expected below never put two zero bytes in a row.
    bitstream_reader_init(&r, pic.data + 5, static_cast<int64_t>(pic.length - 5) * 8);
    EXPECT_EQ(bitstream_read_ue_max(&r, 10000), 0u);
    // Slice type 5: P, and the same type for every slice of the picture.
    EXPECT_EQ(bitstream_read_ue_max(&r, 10000), 5u);
    EXPECT_EQ(bitstream_read_ue_max(&r, 10000), 0u);
    // frame_num in six bits, 1 for the first picture after the IDR. The next two bits are the
    // reference count override and list modification flags, both off.
    EXPECT_EQ(bitstream_read_bits(&r, 6), 1u);
    EXPECT_EQ(bitstream_read_bits(&r, 2), 0u);
    EXPECT_EQ(bitstream_read_se(&r), 0);
    // Turns the loop filter off, so the repeat comes out identical to its reference.
    EXPECT_EQ(bitstream_read_ue_max(&r, 10000), 1u);
    // One skip run covers the whole picture: 80 * 45 = 3600 macroblocks. Its code takes 23 bits,
    // which makes 42 bits before the stop bit and a picture of only 11 bytes.
    EXPECT_EQ(bitstream_read_ue_max(&r, 10000), 3600u);
    EXPECT_EQ(bitstream_read_bits(&r, 1), 1u);  // stop bit
    h264_picture_coder_destroy(coder);
}

TEST(H264PictureCoder, RefusesPicturesOutsideTheSizeRange) {
    // Each pair breaks one limit: too narrow, too low, too narrow by an odd width, too wide, too
    // high.
    const int sizes[][2] = {{16, 64}, {64, 30}, {31, 64}, {5000, 64}, {64, 3000}};
    for (const auto& s : sizes) {
        h264_picture_coder_config config = coderConfig(s[0], s[1], 64000, 0, false);
        // Starts as a non-null dummy to prove that a refused create writes null. It is never
        // dereferenced.
        h264_picture_coder* coder = reinterpret_cast<h264_picture_coder*>(1);
        EXPECT_EQ(h264_picture_coder_create(&config, &coder), H264_ENC_E_SIZE);
        EXPECT_EQ(coder, nullptr);
    }
    EXPECT_EQ(h264_picture_coder_create(nullptr, nullptr), H264_ENC_E_INVALID);
}

TEST(H264PictureCoder, ErrorCodesLieInTheirRangeWithTextsOfTheirOwn) {
    // The list is kept by hand, so a new encoder error code is checked only once it is added here.
    const int codes[] = {H264_ENC_E_INVALID, H264_ENC_E_SIZE, H264_ENC_E_MEMORY,
                         H264_ENC_E_OVERFLOW};
    EXPECT_EQ(
        vn_error_codes_check("H.264 encoder", codes, std::size(codes), h264_encoder_error_text), 0);
}

}  // namespace

// The stream turns the in-loop filter on: a decoder that skips it makes other
// pictures than our reconstruction, in intra and inter pictures alike.
TEST_F(H264PictureCoderFfmpeg, LoopFilterShapesTheReconstruction) {
    for (bool cabac : {false, true}) {
        SCOPED_TRACE(cabac ? "cabac" : "cavlc");
        const int w = 176, h = 144, frames = 3;
        Clip clip(w, h, frames);
        h264_picture_coder_config config = coderConfig(w, h, 500000, 0, cabac);
        h264_picture_coder* coder = nullptr;
        ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
        std::vector<uint8_t> stream, recon;
        for (int f = 0; f < frames; ++f) {
            h264_yuv_planes in = clip.planes(f);
            h264_coded_picture pic{};
            // The filter's thresholds grow with the quantiser, so 36 makes it change samples
            // clearly, and both decodes below must then differ.
            ASSERT_EQ(h264_picture_coder_encode(coder, &in, false, 36, nullptr, &pic), 0);
            stream.insert(stream.end(), pic.data, pic.data + pic.length);
            appendCropped(h264_picture_coder_reconstruction(coder), w, h, &recon);
        }
        h264_picture_coder_destroy(coder);
        std::vector<uint8_t> filtered, unfiltered;
        EXPECT_EQ(decode(stream, &filtered), "");
        EXPECT_EQ(decode(stream, &unfiltered, "-skip_loop_filter all"), "");
        ASSERT_EQ(filtered.size(), recon.size());
        // Equal sizes are required first, because std::equal below reads a whole picture from each
        // vector.
        ASSERT_EQ(unfiltered.size(), recon.size());
        size_t picture = recon.size() / frames;
        for (int f = 0; f < frames; ++f) {
            // Start of picture f in a run of equal pictures, 176 * 144 * 3 / 2 = 38016 bytes each.
            auto at = [&](const std::vector<uint8_t>& v) { return v.begin() + f * picture; };
            EXPECT_TRUE(std::equal(at(recon), at(recon) + picture, at(filtered))) << f;
            // Every picture must differ, including the first, so the filter is shown to work in
            // intra pictures and not only through drift.
            EXPECT_FALSE(std::equal(at(recon), at(recon) + picture, at(unfiltered))) << f;
        }
    }
}

namespace {

// The size and first_mb_in_slice of each slice unit of one picture.
struct SliceUnit {
    // Counts the unit header but not the start code.
    size_t bytes;
    int first_mb;
};

std::vector<SliceUnit> sliceUnits(const uint8_t* data, size_t length) {
    std::vector<SliceUnit> units;
    size_t pos = 0;
    const uint8_t* unit = nullptr;
    size_t bytes = 0;
    while (h264_next_annexb_unit(data, length, &pos, &unit, &bytes)) {
        int type = unit[0] & 31;
        // Types 1 and 5 are slices of ordinary and IDR pictures. Parameter sets are passed over,
        // as is a unit with nothing behind its header.
        if ((type != 1 && type != 5) || bytes < 2) continue;
        // first_mb_in_slice: ue(v) at the start of the slice header.
        uint64_t bits = 0;
        // Gathers the eight bytes after the header, highest first, with zeros past the end.
        // Emulation prevention bytes stay in, which does no harm here: with 99 macroblocks the
        // code has at most 13 bits and its first byte is not zero.
        for (size_t i = 1; i < 9; ++i) bits = bits << 8 | (i < bytes ? unit[i] : 0);
        int zeros = 0;
        while (zeros < 32 && !(bits >> (63 - zeros) & 1)) ++zeros;
        // The code is a run of zeros, then value + 1 in one bit more than that run. Macroblock 11
        // is 0001100: three zeros, so the top seven bits are taken, giving 12, and 1 comes off.
        uint64_t value = bits >> (63 - 2 * zeros);
        units.push_back({bytes, static_cast<int>(value - 1)});
    }
    return units;
}

}  // namespace

// Slices end at the last macroblock inside the byte budget (rewinding the
// one that overflowed) and the next slice starts with it; a macroblock
// larger than the budget goes alone. The stream still decodes to our
// reconstruction.
TEST_F(H264PictureCoderFfmpeg, SlicesKeepTheirByteBudget) {
    struct Case {
        bool cabac;
        int budget;
        int qp;
    };
    const Case cases[] = {{false, 300, 20}, {true, 300, 20}, {false, 1200, 30},
                          {true, 1200, 30}, {false, 64, 12}, {true, 64, 12}};
    const int w = 176, h = 144, frames = 3, mbs = 11 * 9;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.cabac ? "cabac " : "cavlc ") + std::to_string(k.budget));
        Clip clip(w, h, frames);
        h264_picture_coder_config config = coderConfig(w, h, 500000, 0, k.cabac);
        h264_picture_coder* coder = nullptr;
        ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
        // Set after create and before the first picture, so every picture is held to the budget.
        h264_picture_coder_set_slice_budget(coder, k.budget);
        std::vector<uint8_t> stream, recon;
        int alone = 0;
        for (int f = 0; f < frames; ++f) {
            h264_yuv_planes in = clip.planes(f);
            h264_coded_picture pic{};
            ASSERT_EQ(h264_picture_coder_encode(coder, &in, false, k.qp, nullptr, &pic), 0);
            std::vector<SliceUnit> units = sliceUnits(pic.data, pic.length);
            ASSERT_EQ(static_cast<int>(units.size()), pic.slices);
            if (f == 0) {
                // Only the first, intra picture is certain to outgrow the budget; a P picture may
                // fit into one slice.
                EXPECT_GT(pic.slices, 1);
            }
            EXPECT_EQ(units[0].first_mb, 0);
            for (size_t i = 0; i < units.size(); ++i) {
                // A slice runs up to the first macroblock of the next one, and the last slice up
                // to the end of the picture. The strict rise checked below rules out empty and
                // overlapping slices.
                int next = i + 1 < units.size() ? units[i + 1].first_mb : mbs;
                ASSERT_GT(next, units[i].first_mb);
                // Emulation prevention may add a few bytes to the budgeted payload.
                if (next - units[i].first_mb > 1) {
                    EXPECT_LE(units[i].bytes, static_cast<size_t>(k.budget) + 8) << i;
                } else {
                    // Counts slices of a single macroblock that exceed the budget, the one case
                    // where that is allowed.
                    alone += units[i].bytes > static_cast<size_t>(k.budget);
                }
            }
            stream.insert(stream.end(), pic.data, pic.data + pic.length);
            appendCropped(h264_picture_coder_reconstruction(coder), w, h, &recon);
        }
        h264_picture_coder_destroy(coder);
        // 64 bytes at qp 12 is the setting meant to produce such macroblocks, so the exception
        // must really have occurred there.
        if (k.budget == 64) {
            EXPECT_GT(alone, 0);
        }
        std::vector<uint8_t> decoded;
        // ffmpeg warns about pictures of more than 32 slices but decodes them.
        std::string complaints = decode(stream, &decoded), rest;
        // Goes through the output line by line and keeps everything except the slice count
        // warning, so any other complaint still fails the test.
        for (size_t at = 0, end; at < complaints.size(); at = end + 1) {
            end = complaints.find('\n', at);
            if (end == std::string::npos) end = complaints.size();
            std::string line = complaints.substr(at, end - at);
            if (line.find("Possibly too many slices") == std::string::npos) rest += line;
        }
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(decoded == recon);
    }
}

// Macroblocks on the moving square's edges split into 16x8, 8x16 or 8x8
// partitions in CAVLC streams (never with CABAC), and the stream decodes to
// our reconstruction.
TEST_F(H264PictureCoderFfmpeg, PartitionedMacroblocksDecodeToOurReconstruction) {
    for (bool cabac : {false, true}) {
        SCOPED_TRACE(cabac ? "cabac" : "cavlc");
        const int w = 176, h = 144, frames = 6;
        Clip clip(w, h, frames);
        h264_picture_coder_config config = coderConfig(w, h, 500000, 0, cabac);
        h264_picture_coder* coder = nullptr;
        ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
        std::vector<uint8_t> stream, recon;
        int partitioned = 0;
        for (int f = 0; f < frames; ++f) {
            h264_yuv_planes in = clip.planes(f);
            h264_coded_picture pic{};
            ASSERT_EQ(h264_picture_coder_encode(coder, &in, false, 22, nullptr, &pic), 0);
            // Summed over the clip, since no single picture is required to contain a partitioned
            // macroblock.
            partitioned += pic.partitioned_mbs;
            stream.insert(stream.end(), pic.data, pic.data + pic.length);
            appendCropped(h264_picture_coder_reconstruction(coder), w, h, &recon);
        }
        h264_picture_coder_destroy(coder);
        if (cabac) {
            EXPECT_EQ(partitioned, 0);
        } else {
            EXPECT_GT(partitioned, 0);
        }
        std::vector<uint8_t> decoded;
        EXPECT_EQ(decode(stream, &decoded), "");
        EXPECT_TRUE(decoded == recon);
    }
}

// A reference set from outside replaces the last picture: a picture equal to
// it codes as all skipped macroblocks, one equal to the replaced reference
// does not.
TEST(H264PictureCoder, ReferenceSetFromOutsideIsCodedAgainst) {
    const int w = 96, h = 64, mbs = 6 * 4;
    Clip clip(w, h, 3);
    h264_picture_coder_config config = coderConfig(w, h, 500000, 0, false);
    h264_picture_coder* coder = nullptr;
    ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
    h264_yuv_planes first = clip.planes(0), second = clip.planes(2);
    h264_coded_picture pic{};
    ASSERT_EQ(h264_picture_coder_encode(coder, &first, false, 0, nullptr, &pic), 0);
    // Null planes are refused, and the coder must still work afterwards.
    EXPECT_FALSE(h264_picture_coder_set_reference(coder, nullptr));
    ASSERT_TRUE(h264_picture_coder_set_reference(coder, &second));
    ASSERT_EQ(h264_picture_coder_encode(coder, &second, false, 0, nullptr, &pic), 0);
    // Replacing the reference must not force a new IDR picture.
    EXPECT_FALSE(pic.idr);
    EXPECT_EQ(pic.skipped_mbs, mbs);
    // Set again because the encode above made its own result the reference.
    ASSERT_TRUE(h264_picture_coder_set_reference(coder, &second));
    ASSERT_EQ(h264_picture_coder_encode(coder, &first, false, 0, nullptr, &pic), 0);
    // The counterpart to the check above: a coder that skipped everything regardless of its input
    // would pass that one but fail here.
    EXPECT_LT(pic.skipped_mbs, mbs);
    h264_picture_coder_destroy(coder);
}

// Planes read in place (tight strides) and planes the coder copies (wider
// strides) give the same stream, with and without a partial last row of
// macroblocks and a partial last column.
TEST(H264PictureCoder, PlanesReadInPlaceCodeAsCopiedOnes) {
    // 96x56 and 80x40 end in half a row of macroblocks; 90x50 also has a partial last column.
    const int kSizes[][2] = {{96, 64}, {96, 56}, {80, 40}, {90, 50}};
    for (const auto& size : kSizes) {
        int w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Clip clip(w, h, 4);
        std::vector<uint8_t> streams[2];
        for (int wide = 0; wide < 2; ++wide) {
            h264_picture_coder_config config = coderConfig(w, h, 500000, 0, false);
            h264_picture_coder* coder = nullptr;
            ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
            for (int f = 0; f < 4; ++f) {
                h264_yuv_planes planes = clip.planes(f);
                // The same samples with 32 more bytes per row.
                int sy = w + 32, sc = w / 2 + 32;
                // The extra bytes stay zero, so a coder that mistook padding for samples would
                // give a different stream. The buffer lives until the encode call below has
                // returned.
                std::vector<uint8_t> copy(static_cast<size_t>(sy * h + 2 * sc * (h / 2)));
                if (wide) {
                    for (int y = 0; y < h; ++y)
                        std::memcpy(&copy[static_cast<size_t>(y * sy)], planes.y + y * w,
                                    static_cast<size_t>(w));
                    for (int p = 0; p < 2; ++p) {
                        const uint8_t* from = p ? planes.v : planes.u;
                        // U starts after the sy * h luma bytes and V another sc * (h / 2) bytes
                        // later, matching the pointers set below.
                        uint8_t* to = copy.data() + sy * h + p * sc * (h / 2);
                        for (int y = 0; y < h / 2; ++y)
                            std::memcpy(to + y * sc, from + y * (w / 2),
                                        static_cast<size_t>(w / 2));
                    }
                    planes = h264_yuv_planes{copy.data(), copy.data() + sy * h,
                                             copy.data() + sy * h + sc * (h / 2), sy, sc};
                }
                h264_coded_picture pic{};
                ASSERT_EQ(h264_picture_coder_encode(coder, &planes, false, 30, nullptr, &pic), 0);
                streams[wide].insert(streams[wide].end(), pic.data, pic.data + pic.length);
            }
            h264_picture_coder_destroy(coder);
        }
        // Guards the comparison below, since two empty streams would also be equal.
        EXPECT_FALSE(streams[0].empty());
        EXPECT_TRUE(streams[0] == streams[1]);
    }
}

// The search and decisions in AVX2 and SSSE3 code the same stream as the
// SSE2 forms: a clip with moving texture and noise, so that the grid, the
// steps, the half-sample window and the partitions all take part.
TEST(H264PictureCoder, SimdFormsCodeAsThePlainOnes) {
    const int w = 320, h = 192, kFrames = 6;
    Clip clip(w, h, kFrames);
    // Each form adds to the features of the one before; the first, SSE2 alone, is the one the
    // others are compared with.
    const uint32_t kForms[] = {CPU_FEATURE_SSE2, CPU_FEATURE_SSE2 | CPU_FEATURE_SSSE3,
                               CPU_FEATURE_SSE2 | CPU_FEATURE_SSSE3 | CPU_FEATURE_AVX2};
    for (int qp : {20, 34}) {
        SCOPED_TRACE(testing::Message() << "qp " << qp);
        std::vector<uint8_t> streams[3];
        int partitioned = 0;
        for (int form = 0; form < 3; ++form) {
            h264_picture_coder_config config = coderConfig(w, h, 500000, 0, false);
            h264_picture_coder* coder = nullptr;
            ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
            // Set before the first picture, so the whole stream is coded with one form.
            h264_picture_coder_set_cpu_features(coder, kForms[form]);
            for (int f = 0; f < kFrames; ++f) {
                h264_yuv_planes planes = clip.planes(f);
                h264_coded_picture pic{};
                ASSERT_EQ(h264_picture_coder_encode(coder, &planes, false, qp, nullptr, &pic), 0);
                streams[form].insert(streams[form].end(), pic.data, pic.data + pic.length);
                // Counting one form is enough, because the streams must be identical anyway.
                if (form == 0) partitioned += pic.partitioned_mbs;
            }
            h264_picture_coder_destroy(coder);
        }
        EXPECT_FALSE(streams[0].empty());
        EXPECT_TRUE(streams[1] == streams[0]);
        EXPECT_TRUE(streams[2] == streams[0]);
        // Demanded only at the finer quantiser; at 34 the test does not insist on any partitions.
        if (qp == 20) {
            EXPECT_GT(partitioned, 0);  // the partition choice took part
        }
    }
}

// Every batch of the coder is one block of the rate control's array: a row
// splits into batches of the chosen length and its remainder, and each
// finished block gives one quantiser.
TEST(H264PictureCoder, RateControlBlocksAreTheCodersBatches) {
    struct Case {
        int width, height, tuning, batch;
    } const cases[] = {
        {176, 64, 24, 24},  // 11 columns: one batch a row
        {320, 64, 24, 20},  {352, 64, 24, 22},
        {384, 64, 24, 24},  {560, 48, 24, 24},  // 35 columns: 24 and 11
        {1280, 48, 24, 20}, {1280, 48, 8, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + " batch " + std::to_string(k.tuning));
        // The length is adapted to the width: 80 columns with a tuning of 24 give 20, so a row
        // splits into four equal batches rather than three and a remainder of 8. 35 columns keep
        // 24 and leave 11.
        int batch = h264_picture_coder_batch_for_width(k.tuning, k.width);
        EXPECT_EQ(batch, k.batch);
        Clip clip(k.width, k.height, 2);
        h264_picture_coder_config config = coderConfig(k.width, k.height, 500000, 0, false);
        h264_picture_coder* coder = nullptr;
        ASSERT_EQ(h264_picture_coder_create(&config, &coder), 0);
        // The coder and h264_ratecontrol_start_frame must be given the same batch, or blocks and
        // batches would no longer pair up.
        h264_picture_coder_set_batch(coder, batch);
        h264_ratecontrol rc;
        h264_ratecontrol_init(&rc);
        rc.target_bitrate = 500000;
        rc.buffer_target = 50000;
        for (int f = 0; f < 2; ++f) {
            h264_yuv_planes in = clip.planes(f);
            h264_ratecontrol_update_rate(&rc, 1 / 30.0f, 0, false, 0);
            h264_ratecontrol_start_frame(&rc, k.width, k.height, f == 0, false, 0, false, batch);
            h264_coded_picture pic{};
            ASSERT_EQ(h264_picture_coder_encode(coder, &in, false, 26, &rc, &pic), 0);
            // The coder must have asked for one quantiser per block and finished each block. For
            // 560x48 that is two batches in each of three rows, six blocks. Both counts are read
            // before the frame is ended.
            EXPECT_EQ(rc.qp_count, rc.num_blocks);
            EXPECT_EQ(rc.block_count, rc.num_blocks);
            h264_ratecontrol_end_frame(&rc);
        }
        h264_ratecontrol_destroy(&rc);
        h264_picture_coder_destroy(coder);
    }
}
