/*
 * Tests the reader of the key=value configuration file, the trace files it switches on, and the
 * opening of private files. A test writes the whole file, reads keys back and compares both the
 * result and the output variable, since a failed read has rules of its own for the output. The
 * file's path and the media folder are state of the process: the path is fixed by the first read,
 * so tests share one file, remove it afterwards and restore the folder and brand they change.
 * Edits must show at the next read even when the reader has kept an earlier scan.
 */
#include "media/media_common/media_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "media/media_common/tests/media_common_support.h"
#include "tools/test_support/scratch_folder.h"

namespace {

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[512];
        config_file_path(buffer, sizeof(buffer));
        path = buffer;
    }
    // Removes the file so that the next test starts without one; where none was written the call
    // just fails, and its result is ignored.
    void TearDown() override { unlink(path.c_str()); }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is in the file before the next read; binary mode keeps "\r\n" as given.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string path;
};

TEST_F(ConfigFile, PathIsFolderBrandConfig) {
    // The brand is joined directly to "config.txt"; the data folder already ends with its slash.
    EXPECT_EQ(path, MediaCommonTest::data_folder() + "Tavrinconfig.txt");
    char brand[8];
    media_get_brand(brand, sizeof(brand));
    EXPECT_STREQ(brand, "Tavrin");
}

TEST_F(ConfigFile, MissingFileLeavesOutputsAlone) {
    char text[16] = "keep";
    EXPECT_FALSE(config_file_read_string("debug", text, sizeof(text)));
    // A string output is emptied when the key is not found, unlike the bool and int below, which
    // keep their old values.
    EXPECT_STREQ(text, "");
    bool on = true;
    EXPECT_FALSE(config_file_read_bool("recording", &on));
    EXPECT_TRUE(on);
    int value = 5;
    EXPECT_FALSE(config_file_read_int("pan", &value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(config_file_read_string("debug", nullptr, 10));
}

TEST_F(ConfigFile, StringTable) {
    // Covers the line rules: blanks around the key and the equals sign go, as does the line end
    // with its "\r", but blanks at the end of a value stay. The first equals sign splits the line,
    // so graph reads as "a=b c ". A key must match whole: fps is not found inside maxfps, nor ebug
    // inside debug.
    write(
        "# debug=no\n"
        "debug=yes\n"
        "\n"
        "  csc   =   off\r\n"
        "maxfps=60\n"
        "fps = 30\n"
        "graph=a=b c \n"
        "camera_format=i420 nv12\n"
        "empty=\n"
        "noequals\n");
    struct Case {
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"debug", true, "yes"}, {"csc", true, "off"},      {"fps", true, "30"},
        {"maxfps", true, "60"}, {"graph", true, "a=b c "}, {"camera_format", true, "i420 nv12"},
        {"empty", true, ""},    {"noequals", false, ""},   {"ebug", false, ""},
        {"debug2", false, ""},  {"", false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so an empty result shows that the read cleared it.
        char value[64] = "x";
        EXPECT_EQ(config_file_read_string(c.key, value, sizeof(value)), c.found) << c.key;
        EXPECT_STREQ(value, c.value) << c.key;
    }
    // Four bytes hold three characters and the terminator; a cut value still counts as found.
    char small[4];
    EXPECT_TRUE(config_file_read_string("camera_format", small, sizeof(small)));
    EXPECT_STREQ(small, "i42");
}

TEST_F(ConfigFile, BlanksAroundEqualsAndCommentedSettings) {
    // Here the commented line has no blank after its mark and comes first, yet the setting below
    // it is the one read.
    write("#debug = no\ndebug = yes\n");
    char value[64];
    EXPECT_TRUE(config_file_read_string("debug", value, sizeof(value)));
    EXPECT_STREQ(value, "yes");
}

TEST_F(ConfigFile, BoolValuesAreExact) {
    // Four words for each value, matched in full and by case: "Yes", "TRUE" and "yes please" are
    // not found.
    write(
        "a=true\nb=on\nc=1\nd=yes\n"
        "e=false\nf=off\ng=0\nh=no\n"
        "i=Yes\nj=TRUE\nk=2\nl=yes please\n");
    struct Case {
        const char* key;
        bool found;
        bool value;
    } cases[] = {
        {"a", true, true},   {"b", true, true},   {"c", true, true},   {"d", true, true},
        {"e", true, false},  {"f", true, false},  {"g", true, false},  {"h", true, false},
        {"i", false, false}, {"j", false, false}, {"k", false, false}, {"l", false, false},
    };
    for (const Case& c : cases) {
        // Starting from both values tells a word that sets the output from one that leaves it
        // alone; a single start would hide half of the cases.
        for (bool start : {false, true}) {
            bool value = start;
            EXPECT_EQ(config_file_read_bool(c.key, &value), c.found) << c.key;
            EXPECT_EQ(value, c.found ? c.value : start) << c.key;
        }
    }
}

TEST_F(ConfigFile, IntValues) {
    write("aec_delay=120\npan=-3\ncamera_mark=abc\nbig=1234567890123456789\n");
    int value = 0;
    EXPECT_TRUE(config_file_read_int("aec_delay", &value));
    EXPECT_EQ(value, 120);
    EXPECT_TRUE(config_file_read_int("pan", &value));
    EXPECT_EQ(value, -3);
    // Text that is no number still counts as found and reads as 0; only a missing key gives false.
    EXPECT_TRUE(config_file_read_int("camera_mark", &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(config_file_read_int("big", &value));
    // Only the first 15 of the 19 digits take part in the conversion.
    EXPECT_EQ(value, atoi("123456789012345"));
}

TEST_F(ConfigFile, LongLinesAreReadInPieces) {
    // 255 characters form the first piece; the rest is a line of its own.
    std::string filler(255, 'x');
    write(filler + "late=1\nafter=2\n");
    char value[16];
    EXPECT_TRUE(config_file_read_string("late", value, sizeof(value)));
    EXPECT_STREQ(value, "1");
    EXPECT_TRUE(config_file_read_string("after", value, sizeof(value)));
}

TEST_F(ConfigFile, EditsTakeEffectAtTheNextRead) {
    write("camera_width=640\n");
    int value = 0;
    EXPECT_TRUE(config_file_read_int("camera_width", &value));
    EXPECT_EQ(value, 640);
    write("camera_width=1280\n");
    EXPECT_TRUE(config_file_read_int("camera_width", &value));
    EXPECT_EQ(value, 1280);
}

// Waits (with a deadline) until the coarse wall clock has passed the file's
// last change, so that a read can keep its scan of the file.
bool waitUntilChangeIsPast(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        decltype(st.st_ctim) now = {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Nanoseconds count only when the seconds are equal: a clock at 11 s and 0 ns is past a
        // change at 10 s and 999 ns.
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Every kind of edit after a read that could keep its scan shows at the next
// read, also one that keeps the size and lands within the same clock tick.
TEST_F(ConfigFile, EditsAfterAKeptScanShowAtTheNextRead) {
    // The edits differ in what gives them away. "camera_width=320" has the length of the original,
    // so size alone would miss it; the renamed file has that length too, but is a different file
    // under the same path.
    struct Case {
        const char* name;
        const char* edit;  // null: the file is removed
        bool replace;      // written beside and renamed over the file
        bool found;
        int value;
    } cases[] = {
        {"same size", "camera_width=320\n", false, true, 320},
        {"longer", "camera_width=1920\n", false, true, 1920},
        {"renamed over", "camera_width=480\n", true, true, 480},
        {"key gone", "camera_height=640\n", false, false, 0},
        {"removed", nullptr, false, false, 0},
    };
    for (const Case& c : cases) {
        write("camera_width=640\n");
        ASSERT_TRUE(waitUntilChangeIsPast(path)) << c.name;
        int value = 0;
        // Reads more than once, so that later reads can be served from a scan kept by an earlier
        // one.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(config_file_read_int("camera_width", &value)) << c.name;
            EXPECT_EQ(value, 640) << c.name;
        }
        if (!c.edit) {
            unlink(path.c_str());
        } else if (c.replace) {
            // Lies in the same folder, so the rename stays within one file system and replaces the
            // old file in one step.
            std::string beside = path + ".new";
            std::ofstream(beside, std::ios::binary) << c.edit;
            ASSERT_EQ(rename(beside.c_str(), path.c_str()), 0) << c.name;
        } else {
            write(c.edit);
        }
        // Cleared because a read that finds nothing leaves the output as it was; the 640 from
        // before would otherwise remain.
        value = 0;
        EXPECT_EQ(config_file_read_int("camera_width", &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(ConfigFile, PathIsFixedByTheFirstRead) {
    char value[8];
    // Fixes the path even when this test runs alone; the key need not exist for that.
    config_file_read_string("anything", value, sizeof(value));
    char folder[512];
    media_app_folder_path(folder, sizeof(folder), "");
    media_set_brand("Other");
    media_set_app_folder("/tmp/elsewhere");
    char now[512];
    config_file_path(now, sizeof(now));
    // The configuration path stays as it was, while paths built from the media folder follow the
    // new setting at once.
    EXPECT_EQ(std::string(now), path);
    char moved[512];
    media_app_folder_path(moved, sizeof(moved), "x.txt");
    EXPECT_STREQ(moved, "/tmp/elsewhere/x.txt");
    // Folder and brand belong to the whole process, so later tests would otherwise look in the
    // wrong place.
    media_set_app_folder(folder);
    media_set_brand("Tavrin");
}

TEST_F(ConfigFile, TraceFilesFollowTheirSwitch) {
    // The name of a trace file is itself the key of its switch. A switch set to "no" and a missing
    // one both give length 0 and no file.
    write("downspeed_trace.txt=yes\nresync_fifo_trace.txt=no\n");
    char trace[512];
    int n = config_file_trace_file_path("downspeed_trace.txt", trace, sizeof(trace));
    ASSERT_GT(n, 0);
    std::string name(trace);
    std::string prefix = MediaCommonTest::data_folder() + "vn_trace_";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - strlen("_downspeed_trace.txt")), "_downspeed_trace.txt");
    // What is left between the prefix and the trace name is the stamp, checked for letters, digits
    // and underscores only.
    std::string stamp =
        name.substr(prefix.size(), name.size() - prefix.size() - strlen("_downspeed_trace.txt"));
    for (char c : stamp) {
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '_') << stamp;
    }
    EXPECT_EQ(config_file_trace_file_path("resync_fifo_trace.txt", trace, sizeof(trace)), 0);
    EXPECT_EQ(config_file_trace_file_path("audiodec", trace, sizeof(trace)), 0);
    FILE* f = config_file_open_trace_file("downspeed_trace.txt");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The file opened is the one named by the earlier path call, so the stamp must not change
    // between the two calls.
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    unlink(name.c_str());
    EXPECT_EQ(config_file_open_trace_file("resync_fifo_trace.txt"), nullptr);
}

}  // namespace

// The media trace and recordings hold what the user said and did: the
// files are the user's alone, also one an older version left readable by
// others; what was in it is gone.
TEST(MediaPrivateFile, IsCreatedOrTruncatedReadableByTheUserOnly) {
    TestSupport::ScratchFolder scratch("media-private");
    ASSERT_TRUE(scratch.made());
    const std::string path = scratch.file("media_trace.txt");
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing 0644 file" : "new file");
        if (existing) {
            // Eight bytes of old text, so the size of 3 found below proves that the file was
            // emptied first and not just overwritten at its start.
            std::ofstream(path) << "old text";
            ASSERT_EQ(0, chmod(path.c_str(), 0644));
        }
        FILE* file = media_open_private_file(path.c_str());
        ASSERT_NE(nullptr, file);
        fputs("new", file);
        // Closed before the check, since the text may sit in the stream's buffer until then and
        // the size would read too small.
        fclose(file);
        struct stat info {};
        ASSERT_EQ(0, stat(path.c_str(), &info));
        // The mask drops the file type and keeps the permission bits along with set-user,
        // set-group and sticky.
        EXPECT_EQ(0600u, info.st_mode & 07777u);
        EXPECT_EQ(3, info.st_size);
    }
    // Never through a symbolic link.
    const std::string link = scratch.file("link.txt");
    // The target is a file the function has just opened under its own name, so the refusal is due
    // to the link alone.
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    EXPECT_EQ(nullptr, media_open_private_file(link.c_str()));
}
