/*
 * Checks raw video files from several sides: which names open, how whole frames are counted and
 * looped, whether ffmpeg agrees with the pixels in both directions, and whether the error codes
 * lie in their range. Each file test works in a temporary folder of its own, removed afterwards.
 * Files made by writeBytes hold a pattern in which a byte's value follows from its offset, so one
 * pixel is enough to tell which frame and plane was read. The interop test runs the ffmpeg program
 * and compares frames by their MD5.
 */
#include "media/video/videofile/videofile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/local_service.h"

namespace {

class VideoFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = TestSupport::makeTempFolder("videofile");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { TestSupport::runCommand("rm -rf '" + m_dir + "'"); }

    // Byte i holds i x 7 mod 256. As 7 is odd, 256 neighbouring bytes all differ, so a read from a
    // slightly wrong offset shows.
    std::string writeBytes(const std::string& name, size_t count) {
        std::string path = m_dir + "/" + name;
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        FILE* f = fopen(path.c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }

    std::string m_dir;
};

TEST_F(VideoFile, DescriptionFromTheName) {
    struct Case {
        const char* name;
        bool opens;
        uint32_t w, h, rate;
    } cases[] = {
        {"c_640x360_25.yuv", true, 640, 360, 25},
        {"a_b_16x8_30.yuv", true, 16, 8, 30},  // first underscore that matches
        {"clip_32x16_5_x_8x8_9.yuv", true, 32, 16, 5},
        {"plain.yuv", false, 0, 0, 0},
        {"x_0x360_25.yuv", false, 0, 0, 0},
        {"x_640x360_0.yuv", false, 0, 0, 0},
        {"x_641x360_25.yuv", false, 0, 0, 0},  // not a 4:2:0 size
        {"x_5000x16_25.yuv", false, 0, 0, 0},  // above 4096
    };
    for (const Case& c : cases) {
        // The same 345,600 bytes for each case: exactly one frame at 640x360, and 1800 frames of
        // 192 bytes at 16x8, so the names expected to open have at least one whole frame behind
        // them.
        std::string path = writeBytes(c.name, 640 * 360 * 3 / 2);
        videofile* f = videofile_open(path.c_str(), 0);
        EXPECT_EQ(f != nullptr, c.opens) << c.name;
        if (!f) continue;
        EXPECT_EQ(videofile_get_width(f), c.w) << c.name;
        EXPECT_EQ(videofile_get_height(f), c.h) << c.name;
        EXPECT_EQ(videofile_get_frame_rate(f), c.rate) << c.name;
        videofile_close(f);
    }
    // The folders' names do not count.
    std::string folder = m_dir + "/d_16x16_25";
    ASSERT_EQ(TestSupport::runCommand("mkdir '" + folder + "'"), 0);
    // This name has no underscore, so a match could come only from the folder's 16x16_25.
    std::string inside = folder + "/clip.yuv";
    FILE* raw = fopen(inside.c_str(), "wb");
    ASSERT_NE(raw, nullptr);
    fclose(raw);
    EXPECT_EQ(videofile_open(inside.c_str(), 0), nullptr);
    // Writing: a name without a description does not create the file.
    EXPECT_EQ(videofile_open((m_dir + "/out.yuv").c_str(), VIDEOFILE_WRITE), nullptr);
    // A nonzero exit status from test -e means that the file does not exist.
    EXPECT_NE(TestSupport::runCommand("test -e '" + m_dir + "/out.yuv'"), 0);
    EXPECT_EQ(videofile_open((m_dir + "/missing_16x16_25.yuv").c_str(), 0), nullptr);
}

TEST_F(VideoFile, WholeFramesOnlyAndReadingLoops) {
    // 192 bytes. The three files below hold 0, 191 and 480 bytes, which is no frame, no frame, and
    // two frames with half a frame left over.
    const size_t frame = 16 * 8 * 3 / 2;
    EXPECT_EQ(videofile_open(writeBytes("empty_16x8_30.yuv", 0).c_str(), 0), nullptr);
    EXPECT_EQ(videofile_open(writeBytes("short_16x8_30.yuv", frame - 1).c_str(), 0), nullptr);
    videofile* f = videofile_open(writeBytes("two_16x8_30.yuv", 2 * frame + frame / 2).c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(videofile_get_frame_count(f), 2u);
    uint64_t stamps[3];
    uint8_t first[3];
    for (int i = 0; i < 3; ++i) {
        videosurface* s = videofile_read_next_frame(f);
        ASSERT_NE(s, nullptr);
        stamps[i] = s->timestamp;
        first[i] = s->y[0];
        videosurface_destroy(s);
    }
    EXPECT_EQ(stamps[1], 3000u);  // 90000 / 30
    EXPECT_EQ(stamps[2], 6000u);
    EXPECT_EQ(first[0], 0);
    // Frame 1 starts at offset 192, and 192 x 7 = 1344 is 64 mod 256.
    EXPECT_EQ(first[1], static_cast<uint8_t>(frame * 7));
    EXPECT_EQ(first[2], first[0]);  // looped
    videofile_skip_frames(f, 7);    // the index stays: reading seeks by it
    // Three reads of a two-frame file leave the index at 1, so frame 1 is expected here although
    // the skip ran to the end of the file.
    videosurface* next = videofile_read_next_frame(f);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->y[0], first[1]);
    videosurface_destroy(next);
    videosurface* s = videofile_read_frame(f, 5);  // 5 mod 2
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->y[0], first[1]);
    // The U plane follows the 128 luma bytes of frame 1: offset 192 + 128 = 320, and 320 x 7 =
    // 2240 is 192 mod 256.
    EXPECT_EQ(s->u[0], static_cast<uint8_t>((frame + 16 * 8) * 7));
    videosurface_destroy(s);
    videofile_close(f);
}

std::string md5Hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    // 32 digits and the terminator. Each snprintf writes two digits and a null, which the next one
    // overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Packs the visible pixels in file order, Y then U then V, without the padding between rows. The
// hash then covers the same bytes as ffmpeg's hash of the packed frame.
std::vector<uint8_t> frameBytes(const videosurface* s) {
    std::vector<uint8_t> bytes;
    for (int r = 0; r < s->height; ++r)
        bytes.insert(bytes.end(), s->y + r * s->stride_y, s->y + r * s->stride_y + s->width);
    for (const uint8_t* plane : {s->u, s->v}) {
        for (int r = 0; r < s->height / 2; ++r) {
            const uint8_t* row = plane + r * s->stride_uv;
            bytes.insert(bytes.end(), row, row + s->width / 2);
        }
    }
    return bytes;
}

// The frames ffmpeg and we produce, checked on the other side: ffmpeg's
// test pattern read by us, our writing read by ffmpeg, frame MD5s compared.
class VideoFileFfmpegInterop : public VideoFile {
protected:
    void SetUp() override {
        // A missing ffmpeg fails the test rather than skipping it. FAIL returns at once, so the
        // folder is not made and the test body does not run.
        if (!TestSupport::haveProgram("ffmpeg")) FAIL() << "ffmpeg is not installed";
        VideoFile::SetUp();
    }

    // Error output is merged into the captured text so that a failing command explains itself in
    // the test's message.
    int ffmpeg(const std::string& arguments) {
        std::string output;
        int rc = TestSupport::runCommand(
            "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
        EXPECT_EQ(rc, 0) << output;
        return rc;
    }

    // The MD5 of each frame of a raw 640x360 file, as ffmpeg reads it.
    std::vector<std::string> ffmpegFrameMd5s(const std::string& path) {
        std::string list = path + ".framemd5";
        ffmpeg("-f rawvideo -s 640x360 -pix_fmt yuv420p -i " + path + " -f framemd5 " + list);
        std::vector<std::string> md5s;
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line)) {
            // Lines starting with # are the listing's header. The others are one frame each, with
            // comma-separated fields and the hash last, padded by blanks that are stripped below.
            if (line.empty() || line[0] == '#') continue;
            std::string last = line.substr(line.rfind(',') + 1);
            last.erase(0, last.find_first_not_of(' '));
            md5s.push_back(last);
        }
        return md5s;
    }
};

TEST_F(VideoFileFfmpegInterop, TestPatternBothWays) {
    std::string source = m_dir + "/c_640x360_25.yuv";
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 50 -pix_fmt yuv420p " + source),
        0);
    std::vector<std::string> theirs = ffmpegFrameMd5s(source);
    // Fatal on a mismatch, because the loop below indexes theirs up to 49.
    ASSERT_EQ(theirs.size(), 50u);

    videofile* in = videofile_open(source.c_str(), 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(videofile_get_frame_count(in), 50u);
    std::string copy = m_dir + "/ours_640x360_25.yuv";
    videofile* out = videofile_open(copy.c_str(), VIDEOFILE_WRITE);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 50; ++i) {
        videosurface* s = videofile_read_next_frame(in);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(md5Hex(frameBytes(s)), theirs[i]) << "frame " << i;
        // 90000 / 25 = 3600 ticks a frame.
        EXPECT_EQ(s->timestamp, 3600u * i);
        EXPECT_EQ(videofile_write_frame(out, s), VIDEO_OK);
        videosurface_destroy(s);
    }
    // A quarter of the file's picture area: the write must be refused by size, and the count
    // checked after it must still be 50.
    videosurface* odd = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 320, 180, 0);
    EXPECT_EQ(videofile_write_frame(out, odd), videofile_error(video_error_kind::bad_size));
    videosurface_destroy(odd);
    EXPECT_EQ(videofile_get_frame_count(out), 50u);
    videofile_close(out);
    videofile_close(in);
    // The pixels read were already matched frame by frame above, so a difference here points to
    // the writing side.
    EXPECT_EQ(ffmpegFrameMd5s(copy), theirs);
}

TEST(VideoFileErrors, LieInTheFilesRow) {
    // These are the four kinds that videofile_write_frame can return; the shared checker gives 0
    // when it accepts the codes.
    const int codes[] = {
        videofile_error(video_error_kind::no_surface), videofile_error(video_error_kind::bad_size),
        videofile_error(video_error_kind::unsupported), videofile_error(video_error_kind::file)};
    EXPECT_EQ(vn_error_codes_check("video files", codes, std::size(codes), video_error_text), 0);
}

}  // namespace
