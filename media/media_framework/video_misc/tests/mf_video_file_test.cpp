// The video_file object and its player, on raw files of ffmpeg's testsrc2
// pattern. The player is driven with chosen due times; the object through
// control messages, feeding a recording sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/video_misc/src/mf_video_file_player.h"
#include "media/media_framework/video_misc/tests/mf_video_misc_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videofile/videofile.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace {

using MiscTest::SinkFrame;

// With reflection the sequence repeats after 2 * limit - 1 counters: for limit 3 that is 0 1 2 1
// 0, then the same again. The last frame is shown once at the turn, while frame 0 ends one round
// and starts the next, so it appears twice in a row. Without reflection the index is the counter
// modulo the limit.
TEST(VideoFileIndex, ForwardsOrBackAndForth) {
    struct Case {
        uint32_t limit;
        bool reflection;
        std::vector<uint32_t> indexes;
    } cases[] = {
        {3, true, {0, 1, 2, 1, 0, 0, 1, 2, 1, 0, 0}},
        {3, false, {0, 1, 2, 0, 1, 2, 0}},
        {1, true, {0, 0, 0}},
        {2, true, {0, 1, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.reflection ? " reflected" : " wrapped"));
        std::vector<uint32_t> got;
        for (uint32_t counter = 0; counter < c.indexes.size(); ++counter) {
            got.push_back(mf_video_file_frame_index(counter, c.limit, c.reflection));
        }
        EXPECT_EQ(got, c.indexes);
    }
}

// Frames are counted in steps of 3600 until `next` reaches the due time. 10000 late takes three
// steps and leaves `next` at start + 10800, already past the due time. One tick later the schedule
// gives up catching up, sends one frame and sets `next` to the due time. Being 5000 early restarts
// it in the same way.
TEST(VideoFileSchedule, RestartsInsteadOfCatchingUp) {
    const uint64_t start = 900000;
    struct Case {
        const char* name;
        uint64_t due;
        uint32_t frames;
        uint64_t next;
    } cases[] = {
        {"30000 late restarts with one frame", start + 30000, 1, start + 30000},
        {"7200 late gives two frames", start + 7200, 2, start + 7200},
        {"on time gives none", start, 0, start},
        {"early restarts with one frame", start - 5000, 1, start - 5000},
        {"10000 late gives at most three", start + 10000, 3, start + 3 * 3600},
        {"10001 late restarts", start + 10001, 1, start + 10001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The schedule both reads and changes `next`, so each case needs it set back to the start.
        uint64_t next = start;
        EXPECT_EQ(mf_video_file_schedule(&next, c.due, 3600), c.frames);
        EXPECT_EQ(next, c.next);
    }
}

// A player fed by the test: frames go to a plain input connection.
class VideoFilePlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(MfTestClient::framework(), 0u);  // surfaces, pools and work queue
        player = mf_video_file_player_create("player");
        ASSERT_NE(player, nullptr);
    }
    // Consumers are detached and released before the player goes, because their inputs are still
    // linked to outputs the player provides. Only then is their memory freed.
    void TearDown() override {
        for (Consumer* c : consumers) {
            if (c->input.connected_to) video_connection_disconnect(c->input.connected_to);
            mf_video_input_connection_release(&c->input);
            delete c;
        }
        mf_video_file_player_destroy(player);
    }

    // Allocated on the heap so that its address stays the same while `consumers` grows: the
    // connection holds a pointer to `input`, and the callbacks get the consumer itself as `user`.
    struct Consumer {
        mf_video_input_connection input{};
        std::vector<SinkFrame> frames;
        video_backchannel wish{};
    };
    Consumer* connect(uint16_t index) {
        Consumer* c = new Consumer;
        consumers.push_back(c);
        // The connection is set up first, then the callbacks, and the link to the player comes
        // last, so the player can't meet a half-filled input.
        mf_video_input_connection_init(&c->input);
        c->input.user = c;
        // The callbacks are plain function pointers, so the lambdas capture nothing and reach the
        // consumer through `user`. The surface is turned into a SinkFrame during the call, and no
        // pointer to it is kept.
        c->input.frame_entry = [](void* user, void* surface) {
            static_cast<Consumer*>(user)->frames.push_back(
                MiscTest::describe(static_cast<videosurface*>(surface)));
        };
        // Overwrites the whole record with the current wish. A test may change `wish` between two
        // runs of the player, and the next query sees it.
        c->input.requirements = [](void* user, void* record) {
            *static_cast<video_backchannel*>(record) = static_cast<Consumer*>(user)->wish;
        };
        video_connection_connect(mf_video_file_player_output(player, index), &c->input);
        return c;
    }
    // Runs the player once per frame interval, `runs` times.
    void play(int runs) {
        // Going forward by exactly one interval gives one frame per run. The returned 3600 is the
        // interval of a file at 25 frames a second, so a test that calls this must have such a
        // file open.
        for (int i = 0; i < runs; ++i) {
            due += 3600;
            EXPECT_EQ(mf_video_file_player_periodic(player, due), 3600u);
        }
    }
    // The luma hashes of the file's frames, read directly.
    static std::vector<uint32_t> fileHashes(const std::string& path) {
        // Uses the same describe() as the consumers, so the hashes can be compared. The frame code
        // areas are left out of the hash, which lets a delivered frame match its source whatever
        // code it carries.
        std::vector<uint32_t> hashes;
        videofile* f = videofile_open(path.c_str(), 0);
        if (!f) return hashes;
        for (uint32_t i = 0; i < videofile_get_frame_count(f); ++i) {
            videosurface* s = videofile_read_frame(f, i);
            // Stops at the first frame that can't be read, so callers check the number of hashes.
            // Each surface read is destroyed here once it has been hashed.
            if (!s) break;
            hashes.push_back(MiscTest::describe(s).luma_hash);
            videosurface_destroy(s);
        }
        videofile_close(f);
        return hashes;
    }
    // Which file frame each delivered frame shows (-1: none matches).
    static std::vector<int> indexesOf(const std::vector<SinkFrame>& frames,
                                      const std::vector<uint32_t>& hashes) {
        std::vector<int> out;
        for (const SinkFrame& f : frames) {
            int found = -1;
            // The first match wins, so two file frames with equal hashes would both be reported as
            // the lower index.
            for (size_t i = 0; i < hashes.size() && found < 0; ++i) {
                if (hashes[i] == f.luma_hash) found = static_cast<int>(i);
            }
            out.push_back(found);
        }
        return out;
    }

    mf_video_file_player* player = nullptr;
    // Owned by the fixture: connect() adds them and TearDown() deletes them.
    std::vector<Consumer*> consumers;
    // The player's clock as the test sees it. Only play() moves it on, so no test here waits for
    // real time.
    uint64_t due = 9000000;
};

TEST_F(VideoFilePlayer, WithoutFileIdlesAtNtscRate) {
    // Without a file the interval is 3003 instead of the 3600 of a 25 frame file, that is 29.97
    // frames a second on the same scale. A failed open changes neither this nor the counter.
    EXPECT_EQ(mf_video_file_player_periodic(player, due), 3003u);
    EXPECT_FALSE(mf_video_file_player_open(player, "/nonexistent/none_64x64_25.yuv"));
    EXPECT_EQ(mf_video_file_player_periodic(player, due), 3003u);
    EXPECT_EQ(mf_video_file_player_counter(player), 0u);
}

TEST_F(VideoFilePlayer, ReflectionPlaysForwardsThenBackwards) {
    const std::string path = MiscTest::makePatternFile(320, 240, 3);
    ASSERT_FALSE(path.empty());
    const std::vector<uint32_t> hashes = fileHashes(path);
    ASSERT_EQ(hashes.size(), 3u);
    // The expected order can only be told from the hashes if the file's frames differ.
    ASSERT_NE(hashes[0], hashes[1]);
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    EXPECT_EQ(mf_video_file_player_limit(player), 3u);
    Consumer* c = connect(0);
    mf_video_file_player_set_reflection(player, true);
    play(10);
    EXPECT_EQ(indexesOf(c->frames, hashes), (std::vector<int>{0, 1, 2, 1, 0, 0, 1, 2, 1, 0}));
    std::vector<int> codes;
    for (const SinkFrame& f : c->frames) codes.push_back(f.frame_code);
    // The frame code carries the player's running counter, not the index in the file: it goes on
    // from 0 to 9 while the pictures turn back and repeat.
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    c->frames.clear();
    mf_video_file_player_set_reflection(player, false);
    // Switching reflection off keeps the counter, so the order goes on with 10 % 3 = 1, then 2,
    // then 0.
    play(3);  // counters 10, 11, 12
    EXPECT_EQ(indexesOf(c->frames, hashes), (std::vector<int>{1, 2, 0}));
}

TEST_F(VideoFilePlayer, LimitZeroPlaysTheWholeFile) {
    const std::string path = MiscTest::makePatternFile(160, 120, 250);
    ASSERT_FALSE(path.empty());
    const std::vector<uint32_t> hashes = fileHashes(path);
    ASSERT_EQ(hashes.size(), 250u);
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    // A limit of 10 is set first so that the following 0 has something to undo; it brings back the
    // file's own 250 frames.
    mf_video_file_player_set_limit(player, 10);
    mf_video_file_player_set_limit(player, 0);
    EXPECT_EQ(mf_video_file_player_limit(player), 250u);
    Consumer* c = connect(0);
    // Two runs more than the file has frames, so that the wrap is seen as well: runs 250 and 251
    // show frames 0 and 1.
    play(252);
    const std::vector<int> shown = indexesOf(c->frames, hashes);
    ASSERT_EQ(shown.size(), 252u);
    for (int i = 0; i < 252; ++i) {
        EXPECT_EQ(shown[i], i % 250) << "frame " << i;
    }
}

TEST_F(VideoFilePlayer, SecondLongerFileKeepsTheSmallerLimit) {
    const std::string short_file = MiscTest::makePatternFile(160, 120, 3);
    const std::string long_file = MiscTest::makePatternFile(160, 120, 12);
    ASSERT_FALSE(short_file.empty());
    ASSERT_FALSE(long_file.empty());
    ASSERT_TRUE(mf_video_file_player_open(player, short_file.c_str()));
    ASSERT_TRUE(mf_video_file_player_open(player, long_file.c_str()));
    // Opening a file can lower the limit but doesn't raise it: of 3 and 12 the 3 stays. The frames
    // still come from the file opened last.
    EXPECT_EQ(mf_video_file_player_limit(player), 3u);
    Consumer* c = connect(0);
    play(4);
    EXPECT_EQ(indexesOf(c->frames, fileHashes(long_file)), (std::vector<int>{0, 1, 2, 0}));
}

// The size is halved only while the result still covers the wish. For 1000 x 600 the player stops
// at 1280 x 720, because 640 x 360 would be too small. A wish of 0 x 0 or one larger than the file
// leaves the full size; nothing is enlarged.
TEST_F(VideoFilePlayer, HalvesTowardsTheConsumersSize) {
    const std::string path = MiscTest::makePatternFile(2560, 1440, 2);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    struct Case {
        int want_width, want_height;
        int width, height;
    } cases[] = {
        {1280, 720, 1280, 720}, {1000, 600, 1280, 720},   {640, 360, 640, 360},
        {0, 0, 2560, 1440},     {4000, 3000, 2560, 1440},
    };
    Consumer* c = connect(0);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.want_width) + "x" + std::to_string(k.want_height));
        c->frames.clear();
        c->wish = video_backchannel{};
        c->wish.size_given = 1;
        c->wish.width = static_cast<uint16_t>(k.want_width);
        c->wish.height = static_cast<uint16_t>(k.want_height);
        play(1);
        ASSERT_EQ(c->frames.size(), 1u);
        EXPECT_EQ(c->frames[0].width, k.width);
        EXPECT_EQ(c->frames[0].height, k.height);
        // A scaled frame must still tell the size of the file it came from.
        if (k.width != 2560) {
            EXPECT_EQ(c->frames[0].source_width, 2560);
            EXPECT_EQ(c->frames[0].source_height, 1440);
        }
    }
}

// The outputs share one surface during a run. The newer output halves 1280 x 720 twice to meet its
// wish, and the older one, which wishes for nothing, then gets that same 320 x 180 picture, as the
// equal hashes show.
TEST_F(VideoFilePlayer, LaterOutputsStartFromTheScaledFrame) {
    const std::string path = MiscTest::makePatternFile(1280, 720, 2);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    Consumer* whole = connect(0);
    Consumer* small = connect(1);  // newer: served first
    small->wish.size_given = 1;
    small->wish.width = 320;
    small->wish.height = 180;
    play(1);
    ASSERT_EQ(small->frames.size(), 1u);
    ASSERT_EQ(whole->frames.size(), 1u);
    EXPECT_EQ(small->frames[0].width, 320);
    EXPECT_EQ(whole->frames[0].width, 320);
    EXPECT_EQ(whole->frames[0].luma_hash, small->frames[0].luma_hash);
}

TEST_F(VideoFilePlayer, TracesChangedHintsOnly) {
    std::vector<std::string> lines;
    mf_video_file_player_set_trace(
        player,
        mf_video_file_trace{[](void* user, const char* text) {
                                static_cast<std::vector<std::string>*>(user)->push_back(text);
                            },
                            &lines});
    const std::string path = MiscTest::makePatternFile(320, 240, 2);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    Consumer* c = connect(0);
    c->wish.size_given = 1;
    c->wish.width = 160;
    c->wish.height = 120;
    c->wish.bit_rate_given = 1;
    c->wish.bit_rate = 256000;
    // The player asks for the wish on each run, but three runs with the same values give one line
    // per hint. The bit rate is reported before the size.
    play(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"[player] bitrate hint 256000",
                                               "[player] size hint 160x120"}));
}

TEST_F(VideoFilePlayer, FileCutShortAfterOpeningSkipsFrames) {
    const std::string path = MiscTest::makePatternFile(160, 120, 4);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(mf_video_file_player_open(player, path.c_str()));
    Consumer* c = connect(0);
    // A 160 x 120 frame takes 28800 bytes, so 57700 bytes leave two whole frames and 100 bytes of
    // the third. The player counted four frames when it opened the file and finds out only while
    // reading.
    ASSERT_EQ(truncate(path.c_str(), 160 * 120 * 3 / 2 * 2 + 100), 0);
    play(4);
    std::vector<int> codes;
    for (const SinkFrame& f : c->frames) codes.push_back(f.frame_code);
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));  // frames 2 and 3 are gone
    // Frames that can't be read use up their turn: nothing is delivered, but the counter still
    // moves on.
    EXPECT_EQ(mf_video_file_player_counter(player), 4u);
}

TEST_F(VideoFilePlayer, RefusesFilesWithoutWholeFramesOrRate) {
    const std::string folder = TestSupport::makeTempFolder("video_file");
    // One 64 x 64 frame takes 64 * 64 * 3 / 2 = 6144 bytes, so these are 3072 and 15360 bytes.
    const std::vector<uint8_t> half_frame(64 * 64 * 3 / 4, 0x50);
    const std::vector<uint8_t> two_and_a_half(64 * 64 * 3 / 2 * 5 / 2, 0x50);
    // Size and rate are taken from the file name. Three cases fail for different reasons: less
    // than one whole frame, a rate of 0, and a name without a size. The last one opens, and its
    // trailing half frame is not counted.
    struct Case {
        std::string name;
        const std::vector<uint8_t>* bytes;
        bool opens;
        uint32_t limit;
    } cases[] = {
        {"half_64x64_25.yuv", &half_frame, false, 0},
        {"rate0_64x64_0.yuv", &two_and_a_half, false, 0},
        {"nosize.yuv", &two_and_a_half, false, 0},
        {"cut_64x64_25.yuv", &two_and_a_half, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        ASSERT_TRUE(TestSupport::writeFile(path, *c.bytes));
        // Each case gets a new player, since an open file and its limit would otherwise carry over
        // to the next one. TearDown() destroys the last.
        mf_video_file_player_destroy(player);
        player = mf_video_file_player_create("player");
        EXPECT_EQ(mf_video_file_player_open(player, path.c_str()), c.opens);
        EXPECT_EQ(mf_video_file_player_has_file(player), c.opens);
        if (c.opens) {
            EXPECT_EQ(mf_video_file_player_limit(player), c.limit);
        }
    }
}

// --- the object, through control messages ------------------------------------

std::vector<std::string> errorsBeforeFlush(mf_object_handle_t object) {
    // Returns all errors of the object, not only the new ones, so it suits an object that is asked
    // once. The flush's own two texts are cut off the end, and a shorter list gives an empty
    // result.
    EXPECT_TRUE(MfTestClient::flush(object, "video_file"));
    std::vector<std::string> seen = MfTestClient::textStrings(object, MF_STATUS_ERROR);
    seen.resize(seen.size() >= 2 ? seen.size() - 2 : 0);
    return seen;
}

TEST(VideoFileObject, AnswersUnknownMessagesAndParameters) {
    // Known parameters around an unknown one bring no error of their own. A file that can't be
    // opened and numbers that can't be used are passed over without a text, while a name of 5001
    // characters is refused.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"unknown message",
         "play\nfast yes\n",
         {"Unrecognised message play to video_file.", "Unrecognised video file message\n"}},
        {"configure",
         "configure\nlimit_frames 5\nspeed 2\nreflection on\n",
         {"Unrecognised parameter speed in configure to video_file."}},
        {"trace",
         "trace\nenabled yes\nlevel 3\n",
         {"Unrecognised parameter level in trace to video_file."}},
        {"missing file is silent", "input /nonexistent/none_64x64_25.yuv", {}},
        {"bad numbers are zero", "configure\nprefetch_frames x\nlimit_frames -1\n", {}},
        {"long name", "input /" + std::string(5000, 'a'), {"video_file: file name too long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, so its list of error texts starts empty.
        const mf_object_handle_t handle = MfTestClient::newHandle();
        ASSERT_EQ(MfTestClient::create(handle, "video_file"), 0);
        ASSERT_EQ(MfTestClient::send(handle, c.text), 0);
        EXPECT_EQ(errorsBeforeFlush(handle), c.errors);
        ASSERT_EQ(MfTestClient::destroy(handle), 0);
    }
}

TEST(VideoFileObject, PlaysAFileToItsConsumerWithHintsTraced) {
    const std::string path = MiscTest::makePatternFile(320, 240, 5);
    ASSERT_FALSE(path.empty());
    const mf_object_handle_t file = MfTestClient::newHandle();
    const mf_object_handle_t sink = MfTestClient::newHandle();
    // Wishes are stored by handle, so this one can be set before the sink exists and is in place
    // at the first query.
    MiscTest::setSinkWish(sink, 320, 240, 300000);
    ASSERT_EQ(MfTestClient::create(file, "video_file clip"), 0);
    ASSERT_EQ(MfTestClient::create(sink, "video_test_sink"), 0);
    ASSERT_EQ(MfTestClient::connect(file, sink), 0);
    // Trace is switched on before the file is opened; hints are reported only when they change, so
    // the first report would otherwise be missed.
    ASSERT_EQ(MfTestClient::send(file, "trace\nenabled yes\n"), 0);
    ASSERT_EQ(MfTestClient::send(file, "configure\nreflection on\nprefetch_frames 2\n"), 0);
    ASSERT_EQ(MfTestClient::send(file, "input " + path), 0);
    ASSERT_TRUE(MiscTest::waitSinkFrames(sink, 4));
    ASSERT_EQ(MfTestClient::disconnect(file, sink), 0);
    ASSERT_EQ(MfTestClient::destroy(file), 0);
    ASSERT_EQ(MfTestClient::destroy(sink), 0);

    // The recorded pictures outlive the sink. Reading them after the disconnect means the list is
    // no longer growing.
    const std::vector<SinkFrame> frames = MiscTest::sinkFrames(sink);
    ASSERT_GE(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 320);
        EXPECT_EQ(frames[i].height, 240);
        // Codes that count up from 0 without a gap show that no frame was lost or sent twice
        // between the file and the sink.
        EXPECT_EQ(frames[i].frame_code, static_cast<int>(i));
    }
    // The sink repeats the same wish for each query, yet each hint appears once. The text in
    // brackets is the name given after the type when the object was created.
    EXPECT_EQ(MfTestClient::count(file, "[clip] size hint 320x240", MF_STATUS_DEBUG), 1);
    EXPECT_EQ(MfTestClient::count(file, "[clip] bitrate hint 300000", MF_STATUS_DEBUG), 1);
}

}  // namespace
