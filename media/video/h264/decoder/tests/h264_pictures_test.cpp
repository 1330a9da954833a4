// Pictures of CAVLC and CABAC streams made by the x264 command line against
// ffmpeg's decoding of the same streams, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"
#include "media/video/h264/h264_block_allocator.h"
#include "tools/test_support/local_service.h"

namespace {

using H264DecoderTest::Bytes;

// A file that can't be opened gives empty data rather than a failure, so callers check for that
// themselves.
Bytes readFile(const std::string& path) {
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t got;
        // A short read still adds its bytes; the loop ends when a read gives nothing, at the end
        // of the file or on an error.
        while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
            data.insert(data.end(), chunk, chunk + got);
        }
        std::fclose(f);
    }
    return data;
}

struct Stream {
    Bytes annexB;
    Bytes reference;  // ffmpeg's yuv420p frames back to back
};

// Arguments starting with this go to ffmpeg's libx264 rather than to the
// x264 command line.
const std::string kLibx264 = "libx264:";

// The command coding dir/s.y4m into dir/s.264.
std::string encodeCommand(const std::string& dir, const std::string& arguments) {
    // Strings shorter than the prefix simply don't match. Both encoders run without B frames, so
    // pictures come out in the order they are coded and can be compared by index.
    if (arguments.compare(0, kLibx264.size(), kLibx264) == 0) {
        return "ffmpeg -hide_banner -nostdin -loglevel error -y -i '" + dir +
               "/s.y4m' -c:v libx264 -bf 0 " + arguments.substr(kLibx264.size()) + " -f h264 '" +
               dir + "/s.264'";
    }
    return "x264 --quiet --bframes 0 " + arguments + " -o '" + dir + "/s.264' '" + dir + "/s.y4m'";
}

// Frames of ffmpeg's source (testsrc, or testsrc2, whose moving shapes
// give P pictures intra macroblocks beside inter ones) coded by the x264
// command line (arguments name the profile) or by ffmpeg's libx264, and
// ffmpeg's decoding.
Stream makeStream(int width, int height, int frames, const std::string& arguments,
                  const std::string& source = "testsrc") {
    // Returned empty when a program is missing. The function has a return value, so it can't use
    // ASSERT and records a failure instead; a test that goes on to index the data must check it
    // first.
    Stream s;
    if (!TestSupport::haveProgram("x264") || !TestSupport::haveProgram("ffmpeg")) {
        ADD_FAILURE() << "x264 or ffmpeg is not installed";
        return s;
    }
    std::string dir = TestSupport::makeTempFolder("h264_cavlc");
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string output;
    // Three steps joined by &&: ffmpeg draws the source into s.y4m, the encoder makes s.264, and
    // ffmpeg decodes that into s.yuv. The first failure stops the chain. The parentheses let 2>&1
    // collect the messages of all three into the output shown on failure.
    int status = TestSupport::runCommand(
        "(ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i " + source + "=size=" + size +
            ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p '" + dir +
            "/s.y4m' && " + encodeCommand(dir, arguments) +
            " && ffmpeg -hide_banner -nostdin -loglevel error " + "-threads 1 -i '" + dir +
            "/s.264' -f rawvideo -pix_fmt yuv420p '" + dir + "/s.yuv') 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    // Both files must be read before the folder is removed. That removal also happens when the
    // command failed.
    s.annexB = readFile(dir + "/s.264");
    s.reference = readFile(dir + "/s.yuv");
    TestSupport::runCommand("rm -rf '" + dir + "'");
    return s;
}

// The width and height are inputs: the test sets them before decoding, because collect uses them
// to know how many samples to copy. With both left at 0 the frames would be empty.
struct Decoded {
    std::vector<Bytes> frames;
    std::vector<bool> sync_points;  // per picture
    // One entry per callback, also for those without a picture, so this list can be longer than
    // frames and its indices need not match.
    std::vector<uint32_t> statuses;
    int width = 0;
    int height = 0;
};

void collect(void* user, const h264_decoder_output* out) {
    auto* d = static_cast<Decoded*>(user);
    // Recorded before the early return, so that a status reported without a picture is still seen.
    d->statuses.push_back(out->status);
    const videosurface* s = out->surface;
    if (out->no_picture || !s) {
        return;
    }
    d->sync_points.push_back(out->sync_point != 0);
    Bytes frame;
    // Copies the visible width of each row and leaves out what the stride adds. The result has the
    // layout of ffmpeg's raw yuv420p output: all of Y, then U, then V.
    for (int row = 0; row < d->height; ++row) {
        frame.insert(frame.end(), s->y + row * s->stride_y, s->y + row * s->stride_y + d->width);
    }
    for (const uint8_t* plane : {s->u, s->v}) {
        // Chroma sizes round up, so an odd height or width keeps its last chroma row or column. A
        // 642x362 picture has chroma planes of 321x181.
        for (int row = 0; row < (d->height + 1) / 2; ++row) {
            const uint8_t* at = plane + row * s->stride_uv;
            frame.insert(frame.end(), at, at + (d->width + 1) / 2);
        }
    }
    d->frames.push_back(frame);
}

struct StreamCase {
    const char* name;
    int width;
    int height;
    int frames;
    const char* arguments;
    // Cases that don't name a source get testsrc.
    const char* source = "testsrc";
};

class H264Pictures : public ::testing::TestWithParam<StreamCase> {};

// The first differing sample of a frame, as text.
std::string firstDifference(const Bytes& a, const Bytes& b) {
    // Compares the common length first, so the sizes are reported when one frame is merely a
    // shorter copy of the other.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return "at byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
        }
    }
    return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

TEST_P(H264Pictures, EveryFrameEqualsFfmpegs) {
    const StreamCase& c = GetParam();
    Stream s = makeStream(c.width, c.height, c.frames, c.arguments, c.source);
    ASSERT_FALSE(s.annexB.empty());
    // Done before the decoder is created, in every test here that decodes.
    h264_block_allocator_init();
    Decoded decoded;
    decoded.width = c.width;
    decoded.height = c.height;
    h264_decoder_params params{};
    params.output = collect;
    // The callback writes through this pointer, so decoded has to outlive the decoder.
    params.output_user = &decoded;
    params.codec_name = "h264";
    params.stream_name = "test";
    h264_decoder* decoder = h264_decoder_create(&params);
    ASSERT_NE(decoder, nullptr);
    h264_decoder_input input{};
    input.data = s.annexB.data();
    // The whole stream goes in as one input, and the decoder finds the units itself.
    input.length = s.annexB.size();
    h264_decoder_decode(decoder, &input);
    // Destroyed before the results are checked, so no callback can add to them any more.
    h264_decoder_destroy(decoder);

    // For 176x144 this is 25344 + 2 * 88 * 72 = 38016 bytes; for 642x362 it is 232404 + 2 * 321 *
    // 181 = 348606.
    size_t frame_bytes = size_t(c.width) * size_t(c.height) +
                         2 * size_t((c.width + 1) / 2) * size_t((c.height + 1) / 2);
    std::string statuses;
    for (uint32_t status : decoded.statuses) {
        statuses += std::to_string(status) + " ";
    }
    // This and the size check below must stop the test on failure, because the loop cuts the
    // reference by frame number and would otherwise run past its end.
    ASSERT_EQ(decoded.frames.size(), size_t(c.frames)) << "statuses " << statuses;
    ASSERT_EQ(s.reference.size(), frame_bytes * size_t(c.frames));
    for (size_t f = 0; f < decoded.frames.size(); ++f) {
        Bytes expected(s.reference.begin() + long(f * frame_bytes),
                       s.reference.begin() + long((f + 1) * frame_bytes));
        // Compared inside EXPECT_TRUE so that a failure prints the first differing byte and not
        // two whole frames.
        EXPECT_TRUE(decoded.frames[f] == expected)
            << "frame " << f << " " << firstDifference(decoded.frames[f], expected);
    }
    for (uint32_t status : decoded.statuses) {
        EXPECT_EQ(status, 0u);
    }
}

// With --keyint 1 every picture is intra coded, so these cases leave motion prediction out.
// 642x362 is no multiple of 16: the coded picture is 41 by 23 macroblocks, or 656x368, and the
// decoder has to crop it.
const StreamCase kIntraCases[] = {
    {"Qcif", 176, 144, 3, "--profile baseline --keyint 1 --ref 1"},
    {"QcifNoDeblock", 176, 144, 3, "--profile baseline --keyint 1 --ref 1 --no-deblock"},
    {"QcifHighQp", 176, 144, 2, "--profile baseline --keyint 1 --ref 1 --qp 45"},
    {"QcifLowQp", 176, 144, 2, "--profile baseline --keyint 1 --ref 1 --qp 8"},
    {"CropFourSlices", 642, 362, 2, "--profile baseline --keyint 1 --ref 1 --slices 4"},
};

// Decodes a stream that a test has usually damaged and returns whatever came out; what counts as
// right is left to the caller. It returns a value, so it uses EXPECT where the tests use ASSERT.
Decoded decodeByteStream(const Bytes& stream, int width, int height, uint32_t freeze_mode = 0) {
    h264_block_allocator_init();
    Decoded decoded;
    decoded.width = width;
    decoded.height = height;
    h264_decoder_params params{};
    params.output = collect;
    params.output_user = &decoded;
    params.codec_name = "h264";
    params.stream_name = "test";
    h264_decoder* decoder = h264_decoder_create(&params);
    EXPECT_NE(decoder, nullptr);
    h264_decoder_settings settings{};
    // Marks the mode as given. That is needed because 0 is itself one of the modes under test.
    settings.has_freeze_mode = true;
    settings.freeze_mode = freeze_mode;
    // Has to come before decoding, so that the mode applies from the first picture on.
    h264_decoder_configure(decoder, &settings);
    h264_decoder_input input{};
    input.data = stream.data();
    input.length = stream.size();
    h264_decoder_decode(decoder, &input);
    h264_decoder_destroy(decoder);
    return decoded;
}

bool hasStatus(const Decoded& d, uint32_t status) {
    for (uint32_t s : d.statuses) {
        if (s == status) {
            return true;
        }
    }
    return false;
}

// The byte stream of the units, each after a 4-byte start code.
Bytes joinUnits(const std::vector<Bytes>& units) {
    // Puts a stream together again after splitUnits and a change to some units. The sizes may have
    // changed freely, since start codes and not lengths separate the units.
    Bytes stream;
    for (const Bytes& unit : units) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

TEST(H264DamagedSlices, ACutSliceGivesAPictureWithMissingMacroblocksInGrey) {
    Stream s = makeStream(176, 144, 1, "--profile baseline --keyint 1 --ref 1");
    std::vector<Bytes> units = H264DecoderTest::splitUnits(s.annexB);
    // Two parameter sets and at least one slice; the slice is the last unit because the stream has
    // a single picture.
    ASSERT_GE(units.size(), 3u);
    Bytes& slice = units.back();
    ASSERT_EQ(slice[0] & 0x1F, 5);
    // The second half of the data is gone, so the macroblocks decoded from it are missing.
    slice.resize(slice.size() / 2);
    Decoded d = decodeByteStream(joinUnits(units), 176, 144);
    ASSERT_EQ(d.frames.size(), 1u);
    // Either status will do, because the cut can fall in the middle of a macroblock's coefficients
    // or elsewhere.
    EXPECT_TRUE(hasStatus(d, H264_DEC_MISSING_MACROBLOCKS_AT_END) ||
                hasStatus(d, H264_DEC_COEFFICIENT_ERROR));
    // Row 143, column 175 is the last luma sample, at index 25343. There is no earlier picture to
    // fill the gap from, so it keeps the grey value 128.
    EXPECT_EQ(d.frames[0][176 * 143 + 175], 128);  // the last macroblock stays grey
}

TEST(H264DamagedSlices, APSliceWithoutAReferenceIsRefused) {
    Stream s = makeStream(176, 144, 2, "--profile baseline --ref 1");
    std::vector<Bytes> units = H264DecoderTest::splitUnits(s.annexB);
    std::vector<Bytes> kept;
    for (const Bytes& unit : units) {
        // Leaves out the IDR slice, which is the one picture the P slice could refer to.
        if ((unit[0] & 0x1F) != 5) {
            kept.push_back(unit);  // parameter sets, SEI and the P slice
        }
    }
    Decoded d = decodeByteStream(joinUnits(kept), 176, 144);
    // A picture is still handed out, together with the status that refuses the reference.
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_TRUE(hasStatus(d, H264_DEC_BAD_REFERENCE_FRAME));
}

// Damaged slice data of both entropy coders decodes to pictures with
// statuses, never a fault (the sanitizers watch the reads and the
// arithmetic).
TEST(H264DamagedSlices, CorruptedSliceDataGivesPicturesWithoutAFault) {
    // Baseline codes with CAVLC and main with CABAC, so the same damage goes through both entropy
    // decoders.
    for (const char* arguments : {"--profile baseline --ref 1 --partitions all",
                                  "--profile main --weightp 0 --ref 1 --partitions all"}) {
        Stream s = makeStream(176, 144, 4, arguments);
        std::vector<Bytes> units = H264DecoderTest::splitUnits(s.annexB);
        for (uint8_t pattern : {0x00, 0xFF, 0x5A}) {
            std::vector<Bytes> damaged = units;
            for (Bytes& unit : damaged) {
                int type = unit[0] & 0x1F;
                // Starts at byte 8 so that the unit header and the bytes right after it stay
                // intact, then changes every seventh byte. Units of other types are left alone,
                // because without parameter sets no slice would be decoded.
                for (size_t i = 8; (type == 1 || type == 5) && i < unit.size(); i += 7) {
                    // Mixing in the index varies the damage along the slice, and makes the pattern
                    // 0x00 change bytes too. At byte 8 the masks are 0x08, 0xF7 and 0x52. Nothing
                    // is random, so a failure can be repeated.
                    unit[i] = uint8_t(unit[i] ^ pattern ^ uint8_t(i));
                }
            }
            Decoded d = decodeByteStream(joinUnits(damaged), 176, 144);
            // Just bounds, since the damage may cost pictures: at least one must come out, and no
            // more than the four that were coded.
            EXPECT_GE(d.frames.size(), 1u) << arguments << " " << int(pattern);
            EXPECT_LE(d.frames.size(), 4u) << arguments << " " << int(pattern);
        }
    }
}

// The slice units of a stream, in order (one slice per picture here).
std::vector<size_t> sliceIndices(const std::vector<Bytes>& units) {
    // Gives positions rather than copies, so that the callers can cut a slice in place or insert a
    // unit before it.
    std::vector<size_t> slices;
    for (size_t i = 0; i < units.size(); ++i) {
        int type = units[i][0] & 0x1F;
        if (type == 1 || type == 5) {
            slices.push_back(i);
        }
    }
    return slices;
}

// The 16x16 luma block at macroblock (x, y) of a 176x144 picture.
Bytes lumaBlock(const Bytes& frame, int x, int y) {
    // Macroblock (10, 8) is the last one of the 11 by 9: its first sample is at row 128, column
    // 160, which is index 128 * 176 + 160 = 22688. The width of 176 is fixed, so other picture
    // sizes don't work here.
    Bytes block;
    for (int row = 0; row < 16; ++row) {
        auto at = frame.begin() + long((y * 16 + row) * 176 + x * 16);
        block.insert(block.end(), at, at + 16);
    }
    return block;
}

// Eight pictures, IDR at 0 and 4; the P slice of picture 2 is cut to a
// third, so its last macroblocks are missing and the stream leaves sync
// until picture 4.
struct FreezeCase {
    uint32_t mode;
    bool picture2_shown;  // else picture 1 again
    bool picture3_shown;  // else the last picture shown again
};

class H264FreezeModes : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(H264FreezeModes, PicturesOutOfSyncAreHeldAsTheModeSays) {
    const FreezeCase& c = GetParam();
    // --keyint 4 with --no-scenecut puts the IDR pictures at 0 and 4 exactly, whatever the source
    // shows.
    Stream s = makeStream(176, 144, 8, "--profile baseline --ref 1 --keyint 4 --no-scenecut");
    std::vector<Bytes> units = H264DecoderTest::splitUnits(s.annexB);
    std::vector<size_t> slices = sliceIndices(units);
    ASSERT_EQ(slices.size(), 8u);
    // A reference into the list, so that the cut also takes effect in the stream joined below.
    Bytes& cut = units[slices[2]];
    cut.resize(cut.size() / 3);
    Decoded d = decodeByteStream(joinUnits(units), 176, 144, c.mode);
    ASSERT_EQ(d.frames.size(), 8u);
    // Just the IDR pictures are sync points. An intact P picture such as 1 or 5 is not marked as
    // one.
    EXPECT_EQ(d.sync_points,
              (std::vector<bool>{true, false, false, false, true, false, false, false}));
    // A held picture is handed out again, so the count stays at 8 and holding shows as two equal
    // neighbours. The source moves, so a picture that is really shown differs from the one before.
    EXPECT_EQ(d.frames[2] == d.frames[1], !c.picture2_shown);
    EXPECT_EQ(d.frames[3] == d.frames[2], !c.picture3_shown);
    size_t frame_bytes = 176 * 144 * 3 / 2;
    // Pictures 0 and 1 come before the damage, 4 and 7 after the next IDR, and these must be exact
    // in all modes. Pictures 2 and 3 are left out, since one is damaged and the other predicted
    // from it.
    for (size_t f : {size_t(0), size_t(1), size_t(4), size_t(7)}) {
        EXPECT_TRUE(std::equal(d.frames[f].begin(), d.frames[f].end(),
                               s.reference.begin() + long(f * frame_bytes)))
            << "picture " << f;
    }
    if (c.picture2_shown) {
        // The missing macroblocks are the previous picture's.
        EXPECT_EQ(lumaBlock(d.frames[2], 10, 8), lumaBlock(d.frames[1], 10, 8));
    }
}

// Mode 0 shows both pictures, mode 1 shows the damaged picture 2 and repeats it for picture 3, and
// mode 2 shows picture 1 in place of both.
const FreezeCase kFreezeCases[] = {
    {0, true, true},
    {1, true, false},
    {2, false, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, H264FreezeModes, ::testing::ValuesIn(kFreezeCases),
                         [](const ::testing::TestParamInfo<FreezeCase>& info) {
                             return "Mode" + std::to_string(info.param.mode);
                         });

// A recovery point SEI (recovery_frame_cnt, exact match, no broken link)
// before picture 5 of a stream that left sync at picture 2.
struct RecoveryCase {
    // The one payload byte of the inserted SEI, which carries the count.
    uint8_t sei_payload;
    size_t sync_picture;
};

class H264RecoveryPoints : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(H264RecoveryPoints, TheCountedPictureBecomesASyncPoint) {
    // With --keyint 100 no second IDR comes within the nine pictures, so after the cut the SEI is
    // the one way back to a sync point.
    Stream s = makeStream(176, 144, 9, "--profile baseline --ref 1 --keyint 100");
    std::vector<Bytes> units = H264DecoderTest::splitUnits(s.annexB);
    std::vector<size_t> slices = sliceIndices(units);
    ASSERT_EQ(slices.size(), 9u);
    Bytes& cut = units[slices[2]];
    cut.resize(cut.size() / 3);
    // The positions found earlier still hold, because cutting a slice changes its size and not the
    // number of units. After this insertion those from slice 5 on are off by one.
    units.insert(units.begin() + long(slices[5]),
                 Bytes{0x06, 0x06, 0x01, GetParam().sei_payload, 0x80});
    Decoded d = decodeByteStream(joinUnits(units), 176, 144);
    ASSERT_EQ(d.sync_points.size(), 9u);
    for (size_t f = 0; f < 9; ++f) {
        // Checks all nine pictures, so a sync point that comes too early or too often fails as
        // well. The count includes picture 5 itself: 1 gives picture 5, 3 gives picture 5 + 3 - 1
        // = 7.
        EXPECT_EQ(d.sync_points[f], f == 0 || f == GetParam().sync_picture) << "picture " << f;
    }
}

const RecoveryCase kRecoveryCases[] = {
    {0x51, 5},  // recovery_frame_cnt 1: the picture with the SEI
    {0x24, 7},  // recovery_frame_cnt 3: the third reference picture from it
};

INSTANTIATE_TEST_SUITE_P(Counts, H264RecoveryPoints, ::testing::ValuesIn(kRecoveryCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             // The names come from the sync picture, so a new case needs one that
                             // no other case has.
                             return "Picture" + std::to_string(info.param.sync_picture);
                         });

// The visible samples of a surface, planes back to back.
Bytes visibleSamples(const videosurface* s) {
    // Takes the size from the surface, unlike collect, so it can be used at any time on a surface
    // that is still held, without the test's own data.
    Bytes samples;
    for (int row = 0; row < s->height; ++row) {
        samples.insert(samples.end(), s->y + row * s->stride_y,
                       s->y + row * s->stride_y + s->width);
    }
    for (const uint8_t* plane : {s->u, s->v}) {
        for (int row = 0; row < (s->height + 1) / 2; ++row) {
            const uint8_t* at = plane + row * s->stride_uv;
            samples.insert(samples.end(), at, at + (s->width + 1) / 2);
        }
    }
    return samples;
}

// A consumer that keeps references on pictures it is handed (all of them,
// or only one) with a copy of each taken on delivery.
struct Holder {
    // Compared with the running count of delivered pictures, which starts at 0.
    int only = -1;  // the picture to hold; -1 holds every picture
    int pictures = 0;
    // Entry i belongs to entry i of copies. Each one is a reference that the test must give back.
    std::vector<videosurface*> held;
    std::vector<Bytes> copies;
    std::vector<Bytes> all;  // every picture as delivered
};

void hold(void* user, const h264_decoder_output* out) {
    auto* h = static_cast<Holder*>(user);
    if (out->no_picture || !out->surface) {
        return;
    }
    // Copied during the callback, before the decoder goes on, so this is the picture exactly as it
    // was handed out.
    Bytes samples = visibleSamples(out->surface);
    // The count goes up at the end of the function, so here it is still the index of the current
    // picture.
    if (h->only < 0 || h->only == h->pictures) {
        // The extra reference keeps the surface alive after the callback returns.
        h->held.push_back(videosurface_reference(out->surface));
        h->copies.push_back(samples);
    }
    h->all.push_back(samples);
    h->pictures++;
}

struct HoldCase {
    const char* name;
    int width;
    int height;
    int frames;
    int only;
    const char* arguments;
};

class H264HeldPictures : public ::testing::TestWithParam<HoldCase> {};

// Pictures kept by a consumer while more than the references' count of
// later pictures are decoded stay as they were handed out, and the later
// pictures still equal ffmpeg's.
TEST_P(H264HeldPictures, AHeldPictureNeverChangesUnderItsHolder) {
    const HoldCase& c = GetParam();
    Stream s = makeStream(c.width, c.height, c.frames, c.arguments);
    ASSERT_FALSE(s.annexB.empty());
    h264_block_allocator_init();
    Holder holder;
    // Has to be set before decoding starts, since the callback reads it for each picture.
    holder.only = c.only;
    h264_decoder_params params{};
    params.output = hold;
    params.output_user = &holder;
    params.codec_name = "h264";
    params.stream_name = "test";
    h264_decoder* decoder = h264_decoder_create(&params);
    ASSERT_NE(decoder, nullptr);
    h264_decoder_input input{};
    input.data = s.annexB.data();
    input.length = s.annexB.size();
    h264_decoder_decode(decoder, &input);
    // The decoder goes away while pictures are still held, so the comparison below also shows that
    // they outlive it.
    h264_decoder_destroy(decoder);

    // A case with only = -1 holds all its pictures; the others hold exactly one.
    size_t expected_held = c.only < 0 ? size_t(c.frames) : 1;
    ASSERT_EQ(holder.held.size(), expected_held);
    for (size_t i = 0; i < holder.held.size(); ++i) {
        // The surface is read again now and compared with the copy made on delivery. If the
        // decoder had reused its memory for a later picture, the two would differ.
        EXPECT_TRUE(visibleSamples(holder.held[i]) == holder.copies[i]) << "held picture " << i;
        // Gives back the reference taken in hold, after the last use of the samples.
        videosurface_destroy(holder.held[i]);
    }
    size_t frame_bytes = s.reference.size() / size_t(c.frames);
    ASSERT_EQ(holder.all.size(), size_t(c.frames));
    for (size_t f = 0; f < holder.all.size(); ++f) {
        // Holding pictures must not disturb decoding either: the later ones still predict from the
        // right references.
        EXPECT_TRUE(std::equal(holder.all[f].begin(), holder.all[f].end(),
                               s.reference.begin() + long(f * frame_bytes)))
            << "picture " << f;
    }
}

// Picture 2 is held while at least the references' count of pictures
// follow it.
const HoldCase kHoldCases[] = {
    {"OneReferencePicture2", 176, 144, 6, 2, "--profile baseline --ref 1"},
    {"ThreeReferencesPicture2", 176, 144, 9, 2, "--profile baseline --ref 3 --partitions all"},
    {"ThreeReferencesEveryPicture", 176, 144, 9, -1, "--profile baseline --ref 3"},
    {"CabacThreeReferencesPicture2", 176, 144, 9, 2,
     "--profile main --weightp 0 --ref 3 --partitions p8x8,i4x4"},
    {"IntraOnlyEveryPicture", 176, 144, 5, -1, "--profile baseline --keyint 1 --ref 1"},
    {"CropEveryPicture", 642, 362, 6, -1, "--profile baseline --ref 2 --slices 4"},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264HeldPictures, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                             return std::string(info.param.name);
                         });

// These cases vary the partitions, the search range, the number of references and slices, and
// cropping, which 1080 lines need as well (68 rows of 16 make 1088). The main profile cases need
// --no-cabac to stay with CAVLC. With --keyint 6, an IDR comes in the middle of the stream while
// several references are in use.
const StreamCase kInterCases[] = {
    {"Qcif", 176, 144, 6, "--profile baseline --ref 1"},
    {"QcifAllPartitions", 176, 144, 6, "--profile baseline --ref 1 --partitions all"},
    {"CropFourSlices", 642, 362, 4, "--profile baseline --ref 1 --slices 4 --partitions all"},
    {"CifWideSearch", 352, 288, 20,
     "--profile baseline --ref 1 --partitions all --me umh --merange 32 --qp 30"},
    {"ThreeReferences", 176, 144, 12, "--profile baseline --ref 3 --partitions all"},
    {"ThreeReferencesFourSlices", 642, 362, 6, "--profile baseline --ref 3 --slices 4"},
    {"FiveReferencesShortGop", 176, 144, 16, "--profile baseline --ref 5 --keyint 6"},
    {"MainProfileCavlc", 176, 144, 8,
     "--profile main --weightp 0 --ref 1 --partitions p8x8,i4x4 --no-cabac"},
    {"MainProfileCavlcThreeReferences", 642, 362, 6,
     "--profile main --weightp 0 --ref 3 --slices 4 --partitions all --no-cabac"},
    {"FullHdThreeReferences", 1920, 1080, 3, "--profile baseline --ref 3 --partitions all"},
    // Intra macroblocks of P pictures beside inter ones predict from intra
    // neighbours only.
    {"ConstrainedIntra", 352, 288, 10, "--profile baseline --constrained-intra --ref 1",
     "testsrc2"},
};

// CABAC (x264's main profile without B frames and weighted prediction).
const StreamCase kCabacCases[] = {
    {"Qcif", 176, 144, 3, "--profile main --keyint 1 --ref 1"},
    {"QcifLowQp", 176, 144, 2, "--profile main --keyint 1 --ref 1 --qp 8"},
    {"QcifHighQp", 176, 144, 2, "--profile main --keyint 1 --ref 1 --qp 45"},
    {"QcifP", 176, 144, 8, "--profile main --weightp 0 --ref 1 --partitions p8x8,i4x4"},
    {"QcifAllPartitions", 176, 144, 8, "--profile main --weightp 0 --ref 1 --partitions all"},
    {"CropFourSlices", 642, 362, 4,
     "--profile main --weightp 0 --ref 1 --slices 4 --partitions p8x8,i4x4"},
    {"CifWideSearch", 352, 288, 20,
     "--profile main --weightp 0 --ref 1 --partitions all --me umh --merange 32 --qp 30"},
    {"ThreeReferences", 176, 144, 12, "--profile main --weightp 0 --ref 3 --partitions p8x8,i4x4"},
    {"ThreeReferencesAllPartitions", 642, 362, 6,
     "--profile main --weightp 0 --ref 3 --slices 4 --partitions all"},
    {"FullHdThreeReferences", 1920, 1080, 3, "--profile main --weightp 0 --ref 3"},
    {"InitIdc1", 176, 144, 8, "libx264:-profile:v main -x264-params cabac-idc=1:ref=1:weightp=0"},
    {"InitIdc2", 176, 144, 8, "libx264:-profile:v main -x264-params cabac-idc=2:ref=1:weightp=0"},
    {"ConstrainedIntra", 352, 288, 10, "--profile main --weightp 0 --constrained-intra --ref 1",
     "testsrc2"},
};

// This and the two lists below run the same test. The prefix keeps their names apart, as Qcif
// occurs in all three lists.
INSTANTIATE_TEST_SUITE_P(CabacSlices, H264Pictures, ::testing::ValuesIn(kCabacCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(PSlices, H264Pictures, ::testing::ValuesIn(kInterCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(IntraSlices, H264Pictures, ::testing::ValuesIn(kIntraCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
