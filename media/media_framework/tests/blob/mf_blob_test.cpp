/*
 * Tests the process-wide blob table, both through text messages sent to an Instance and through
 * direct mf_blob calls. The tests upload, copy, download and destroy blobs, then check lookups,
 * the number in use and the errors reported. Since the table outlives each Instance, counts are
 * compared with a base taken at the start of the test, and the handles are destroyed before it
 * ends. The two tests that provoke creation failures run their bodies in a child process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/tests/mf_test_support.h"
#include "media/records/videosurface/videosurface.h"

using MfTest::Instance;

namespace {

// The table is shared by the whole process: each test uses handles of its
// own and leaves no blob behind.
int send(Instance& mf, const std::string& text, const std::vector<uint8_t>& data) {
    // Object 0 addresses the framework itself. Empty data goes as a null pointer with length 0,
    // which is what an upload without a payload looks like.
    return mf_control_message(mf.handle(), 0, text.c_str(), static_cast<uint32_t>(text.size()),
                              data.empty() ? nullptr : data.data(),
                              static_cast<uint32_t>(data.size()));
}

// Values count up from first and wrap at 256: bytes(300, 7) reaches 255 at index 248 and goes on
// with 0.
std::vector<uint8_t> bytes(size_t count, uint8_t first = 1) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(first + i);
    return data;
}

std::string report(Instance& mf) {
    char text[16384];
    mf_status_report_text(mf.context(), 0, text, sizeof text);
    return text;
}

// Handles whose home entries (XOR of the 9-bit groups of the low 36 bits)
// are the same: 1 and 1 << 9 | 1 << 18 | 1 both land on entry 1 ^ 0 ^ ...
const uint64_t kCollideA = 0x1001;
// Bits 9 and 0 fall on the same bit of the home entry, so flipping both cancels out: 0x1001 gives
// 1 ^ 8 = 9, and 0x1200 gives 0 ^ 9 = 9.
const uint64_t kCollideB = 0x1001 ^ (uint64_t{1} << 9) ^ 1u;

// The failure count is process-wide and never falls: a test that raises it
// runs in a child process, so the other tests of this program still see 0.
template <typename Body>
void inChild(Body body) {
    // A failed expectation in the child is not seen by the parent, so it is turned into exit code
    // 1. _Exit ends the child without running static destructors.
    EXPECT_EXIT(
        {
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void limitRefusesTheFourthUpload() {
    Instance mf(false);
    uint32_t base = mf_blob_in_use();
    int32_t failed = mf_blob_create_fail_count();
    // Room for exactly three more blobs, whatever the table already holds.
    mf_blob_limit.store(base + 3);
    for (uint64_t h = 9001; h <= 9003; ++h)
        EXPECT_EQ(send(mf, "blob_upload\nhandle " + std::to_string(h), bytes(8)), MF_OK);
    EXPECT_EQ(send(mf, "blob_upload\nhandle 9004", bytes(8)), MF_E_REFUSED);
    mf_blob_limit.store(512);
    EXPECT_EQ(mf_blob_find(9004), nullptr);
    EXPECT_EQ(mf_blob_in_use(), base + 3);
    std::string text = report(mf);
    // The count in the report is one above the value read at the start, so the refused upload was
    // counted once.
    EXPECT_NE(text.find("BlobCreateFailCount " + std::to_string(failed + 1) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("BlobsInUse " + std::to_string(base + 3) + "\n"), std::string::npos);
    for (uint64_t h = 9001; h <= 9003; ++h) mf_blob_destroy(h);
    EXPECT_EQ(mf_blob_in_use(), base);
}

void reusedHandleKeepsTheFirstBlob() {
    Instance mf(false);
    // The two uploads differ in size and first byte (4 bytes from 10, 6 bytes from 50), so the
    // checks below show which one the table kept.
    ASSERT_EQ(send(mf, "blob_upload\nhandle 5", bytes(4, 10)), MF_OK);
    mf_blob* first = mf_blob_find(5);
    EXPECT_EQ(send(mf, "blob_upload\nhandle 5", bytes(6, 50)), MF_E_REFUSED);
    EXPECT_EQ(mf_blob_find(5), first);
    EXPECT_EQ(first->data_size, 4u);
    EXPECT_EQ(first->data[0], 10);
    auto errors = mf.recorder().texts(MF_STATUS_ERROR);
    ASSERT_FALSE(errors.empty());
    // rfind at position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(errors.back().rfind("blob handle 5 reused ", 0), 0u) << errors.back();
    mf_blob_destroy(5);
    EXPECT_EQ(mf_blob_find(5), nullptr);
}

}  // namespace

TEST(MfBlobDeathTest, LimitRefusesTheFourthUploadAndReportsTheFailure) {
    inChild(limitRefusesTheFourthUpload);
}
TEST(MfBlobDeathTest, ReusedHandleKeepsTheFirstBlob) {
    inChild(reusedHandleKeepsTheFirstBlob);
}

// Builds the chain 103 to 102 to 101 and takes it apart in an order that destroys the source
// before its last copy.
TEST(MfBlob, CopyChainLivesUntilTheLastCopyGoes) {
    Instance mf(false);
    uint32_t base = mf_blob_in_use();
    ASSERT_EQ(send(mf,
                   "blob_upload\nhandle 101\nformat audio_pcm16\naudio_sample_rate 8000\n"
                   "audio_num_channels 1",
                   bytes(320)),
              MF_OK);
    EXPECT_EQ(send(mf, "blob_copy\nsource_handle 101\ndest_handle 102", {}), MF_OK);
    EXPECT_EQ(send(mf, "blob_copy\nsource_handle 102\ndest_handle 103", {}), MF_OK);
    EXPECT_EQ(send(mf, "blob_copy\nsource_handle 999\ndest_handle 104", {}), MF_E_REFUSED);
    // The source of a copy of a copy is the uploaded blob, not the copy in between.
    EXPECT_EQ(mf_blob_find_source(103), mf_blob_find(101));
    // 320 bytes of 16-bit mono sound are 160 samples.
    EXPECT_EQ(mf_blob_find(101)->audio.sample_count, 160);
    send(mf, "blob_destroy\nhandle 103", {});
    EXPECT_EQ(mf_blob_find(103), nullptr);
    EXPECT_NE(mf_blob_find(102), nullptr);
    // Three blobs were registered and 103 is gone. The refused copy to 104 would show here as a
    // third.
    EXPECT_EQ(mf_blob_in_use(), base + 2);
    send(mf, "blob_destroy\nhandle 101", {});
    ASSERT_NE(mf_blob_find(101), nullptr);  // 102 still refers to it
    // 102 was the last reference to 101, whose own destroy came earlier, so both go now.
    send(mf, "blob_destroy\nhandle 102", {});
    EXPECT_EQ(mf_blob_find(101), nullptr);
    EXPECT_EQ(mf_blob_find(102), nullptr);
    EXPECT_EQ(mf_blob_in_use(), base);
}

TEST(MfBlob, CollidingHandlesAreBothFoundAfterTheFirstGoes) {
    ASSERT_NE(kCollideA, kCollideB);
    // Repeats the hash formula, so the assertion below checks the two constants against this copy
    // of it and not against the table's code.
    auto home = [](uint64_t h) { return (h ^ (h >> 9) ^ (h >> 18) ^ (h >> 27)) & 511; };
    ASSERT_EQ(home(kCollideA), home(kCollideB));
    ASSERT_TRUE(mf_blob_create(kCollideA, "a", 1, BLOB_FORMAT_NONE));
    ASSERT_TRUE(mf_blob_create(kCollideB, "b", 1, BLOB_FORMAT_NONE));
    // Empties the entry where the search for either handle begins. A lookup that took the empty
    // entry for the end of the search would lose the second blob.
    mf_blob_destroy(kCollideA);
    EXPECT_EQ(mf_blob_find(kCollideA), nullptr);
    ASSERT_NE(mf_blob_find(kCollideB), nullptr);
    EXPECT_EQ(mf_blob_find(kCollideB)->data[0], 'b');
    // The emptied home entry is taken again without hiding the second blob.
    ASSERT_TRUE(mf_blob_create(kCollideA, "c", 1, BLOB_FORMAT_NONE));
    EXPECT_EQ(mf_blob_find(kCollideA)->data[0], 'c');
    mf_blob_destroy(kCollideB);
    mf_blob_destroy(kCollideA);
    EXPECT_EQ(mf_blob_find(kCollideA), nullptr);
}

TEST(MfBlob, DownloadOfACopyIsEmptyAndOfTheSourceComplete) {
    Instance mf(false);
    std::vector<uint8_t> data = bytes(300, 7);
    ASSERT_EQ(send(mf, "blob_upload\nhandle 42", data), MF_OK);
    ASSERT_EQ(send(mf, "blob_copy\nsource_handle 42\ndest_handle 43", {}), MF_OK);
    send(mf, "blob_download\nhandle 42", {});
    send(mf, "blob_download\nhandle 43", {});
    send(mf, "blob_download\nhandle 44", {});
    auto delivered = mf.recorder().data();
    // Three downloads give two deliveries: the unknown handle 44 delivers nothing, while the copy
    // 43 delivers an empty item. The kind carries the handle in hexadecimal, 42 being 2a.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].kind, "Blob 2a");
    EXPECT_EQ(delivered[0].bytes, std::string(data.begin(), data.end()));
    EXPECT_EQ(delivered[1].kind, "Blob 2b");
    EXPECT_EQ(delivered[1].bytes, "");
    mf_blob_destroy(43);
    mf_blob_destroy(42);
}

TEST(MfBlob, WavFromSamplesHasTheFortyFourByteHeader) {
    std::vector<int16_t> samples(160);
    // The subtraction wraps in size_t for i below 80 and the cast brings the negative value back:
    // i = 0 gives -8000, i = 159 gives 7900.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 100 - 8000);
    mf_blob_create_wav_from_pcm16(777, 16000, samples.data(), 160);
    mf_blob* blob = mf_blob_find(777);
    ASSERT_NE(blob, nullptr);
    // The 44 header bytes plus 160 samples of 2 bytes.
    EXPECT_EQ(blob->data_size, 364u);
    EXPECT_EQ(blob->fmt, BLOB_FORMAT_AUDIO_WAV);
    EXPECT_EQ(blob->audio.channels, 1);
    EXPECT_EQ(blob->audio.sample_rate, 16000u);
    ASSERT_EQ(blob->audio.sample_count, 160);
    EXPECT_EQ(std::memcmp(blob->audio.samples, samples.data(), 320), 0);
    // The sizes are little-endian: 0x0164 is 356, the 364 bytes less the first 8, and 0x0140 is
    // the 320 bytes of samples. The rate 0x3e80 is 16000 and the byte rate 0x7d00 is 32000, two
    // bytes per sample.
    const uint8_t expected[44] = {'R', 'I', 'F',  'F',  0x64, 0x01, 0,    0,    'W',  'A', 'V',
                                  'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                                  1,   0,   0x80, 0x3e, 0,    0,    0x00, 0x7d, 0,    0,   2,
                                  0,   16,  0,    'd',  'a',  't',  'a',  0x40, 0x01, 0,   0};
    EXPECT_EQ(std::memcmp(blob->data.get(), expected, 44), 0);
    mf_blob_destroy(777);
    // Zero samples register no blob at all, rather than one with a bare header.
    mf_blob_create_wav_from_pcm16(778, 16000, samples.data(), 0);
    EXPECT_EQ(mf_blob_find(778), nullptr);
}

// The stride counts pixels: 4 pixels by 2 rows by 4 bytes need 32 bytes. With 31 the upload is
// still accepted, but the blob gives no surface.
TEST(MfBlob, ImageNeedsEnoughBytesForItsSize) {
    Instance mf(false);
    const char* text =
        "blob_upload\nhandle %d\nformat image_argb\nimage_width 4\nimage_height 2\n"
        "image_stride 4";
    char message[200];
    struct {
        uint64_t handle;
        size_t length;
        bool surface;
    } cases[] = {{301, 32, true}, {302, 31, false}};
    for (auto& c : cases) {
        std::snprintf(message, sizeof message, text, static_cast<int>(c.handle));
        ASSERT_EQ(send(mf, message, bytes(c.length)), MF_OK);
        ASSERT_NE(mf_blob_find(c.handle), nullptr);
        videosurface* surface = mf_blob_get_surface(c.handle);
        EXPECT_EQ(surface != nullptr, c.surface) << c.length;
        if (surface) {
            EXPECT_EQ(mf_blob_find(c.handle)->image.width, 4);
            // The surface obtained has to be released by the caller, separately from the blob.
            videosurface_destroy(surface);
        }
        mf_blob_destroy(c.handle);
    }
}

// Case 404 claims 40000 by 40000 pixels of 4 bytes, which is 6400000000 bytes and more than 32
// bits hold, so a size computed in 32 bits would wrap. In case 405 a stride of 1 needs just 16 of
// the 64 bytes, so the size alone would pass; the stride below the width is what rules the surface
// out.
TEST(MfBlob, BadUploadsAreRefusedOrKeptEmpty) {
    Instance mf(false);
    uint32_t base = mf_blob_in_use();
    // A refused upload registers nothing; a kept one has no samples or
    // surface for what it lacks.
    struct {
        uint64_t handle;
        const char* text;
        size_t length;
        int result;
        bool registered;
    } cases[] = {
        {401, "blob_upload\nhandle 401\nformat audio_wav", 100, MF_OK, true},  // not a WAV
        {402, "blob_upload\nhandle 402\nformat audio_pcm16\naudio_sample_rate 8000", 10,
         MF_E_BAD_ARGUMENT, false},
        {403, "blob_upload\nhandle 403\nformat image_argb\nimage_width 4", 64, MF_E_BAD_ARGUMENT,
         false},
        {404,
         "blob_upload\nhandle 404\nformat image_argb\nimage_width 40000\nimage_height 40000\n"
         "image_stride 40000",
         64, MF_OK, true},
        {405,
         "blob_upload\nhandle 405\nformat image_argb\nimage_width 4\nimage_height 4\n"
         "image_stride 1",
         64, MF_OK, true},
        {406, "blob_upload\nhandle 406", 0, MF_E_BAD_ARGUMENT, false},
        // Handle 0 ends every destroy chain: such a blob could never go.
        {0, "blob_upload\nhandle 0", 8, MF_E_BAD_ARGUMENT, false},
        {0, "blob_upload\nformat audio_pcm16\naudio_sample_rate 8000\naudio_num_channels 1", 8,
         MF_E_BAD_ARGUMENT, false},
    };
    uint32_t kept = 0;
    for (auto& c : cases) {
        EXPECT_EQ(send(mf, c.text, bytes(c.length)), c.result) << c.text;
        EXPECT_EQ(mf_blob_find(c.handle) != nullptr, c.registered) << c.text;
        if (c.registered) ++kept;
    }
    // Three cases are kept: 401, 404 and 405.
    EXPECT_EQ(mf_blob_in_use(), base + kept);
    ASSERT_NE(mf_blob_find(401), nullptr);
    EXPECT_EQ(mf_blob_find(401)->audio.samples, nullptr);
    EXPECT_EQ(send(mf, "blob_copy\nsource_handle 401\ndest_handle 0", {}), MF_E_BAD_ARGUMENT);
    EXPECT_FALSE(mf_blob_create(0, "x", 1, BLOB_FORMAT_NONE));
    // The message and both direct calls refuse handle 0, and the count below shows that none of
    // them left a blob.
    EXPECT_FALSE(mf_blob_copy(401, 0));
    EXPECT_EQ(mf_blob_in_use(), base + kept);
    // The range includes the refused handles 402, 403 and 406, so destroying a handle that was not
    // registered must leave the count alone.
    for (uint64_t h = 401; h <= 406; ++h) {
        EXPECT_EQ(mf_blob_get_surface(h), nullptr) << h;
        mf_blob_destroy(h);
    }
    EXPECT_EQ(mf_blob_in_use(), base);
}
