/*
 * Tests the analysis object through the framework, from the messages a client sends to the report
 * it gets back. An outside program named in the configuration file compares the audio recordings,
 * so the tests write small shell scripts and point the configuration at them before creating an
 * object. Audio and video are pushed straight into the object's input connections, with codes and
 * times that let the expected figures be worked out by hand. Reports arrive asynchronously and are
 * waited for.
 */
#include "media/media_framework/video_misc/mf_analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace {

// The media data folder of this program: the recordings, the configuration
// file and the test's comparison programs live there.
std::string dataFolder() {
    // Removed when the program ends.
    static const TestSupport::ScratchFolder scratch("mf-analysis");
    // The lambda runs once, on the first call, so the application folder is set one time. The
    // trailing slash lets callers append a file name directly.
    static const std::string folder = [] {
        const std::string path = (scratch.made() ? scratch.path() : std::string("/tmp")) + "/";
        media_set_app_folder(path.c_str());
        return path;
    }();
    return folder;
}
// Before anything reads the configuration (its path is fixed then).
[[maybe_unused]] const std::string folder_at_start = dataFolder();

void registerAnalysis() {
    static mf_type_registration registration;
    static const mf_object_call_table* const tables[] = {&mf_analysis_call_table};
    mf_register_types_once(&registration, tables, 1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeConfiguration(const std::string& program, int timeout_ms) {
    char path[1024];
    config_file_path(path, sizeof path);
    std::ofstream out(path, std::ios::trunc);
    out << "audio_analysis_exe = " << program << "\n";
    out << "audio_analysis_timeout_ms = " << timeout_ms << "\n";
}

// A comparison program of the test's own, made executable.
std::string program(const std::string& name, const std::string& body) {
    const std::string path = dataFolder() + name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

// Prints "4.1 3200" when given two WAV files; notes their names.
std::string goodProgram() {
    // A wrong argument count or a file that does not begin with RIFF ends in exit status 3 or 4,
    // so no figures are printed. The second number is a count of samples: 3200 at 16000 Hz gives
    // the 200 ms the tests expect.
    return program("compare-good.sh",
                   "[ \"$#\" = 2 ] || exit 3\n"
                   "for f in \"$1\" \"$2\"; do [ \"$(head -c 4 \"$f\")\" = RIFF ] || exit 4; done\n"
                   "echo \"$1 $2\" >> \"" +
                       dataFolder() +
                       "arguments.txt\"\n"
                       "echo 4.1 3200\n");
}

struct Inputs {
    audio_input_connection* audio[2];
    mf_video_input_connection* video[2];
};

Inputs inputsOf(mf_object_handle_t handle) {
    Inputs inputs{};
    // The lambda gets the object's own context and fetches the connections from it. Callers use
    // the pointers after this call, so the object must not be destroyed before they are done.
    const bool found = mf_call_object(
        MfTestClient::framework(), handle, "analysis",
        [](void* context, void* user) {
            auto* out = static_cast<Inputs*>(user);
            for (int i = 0; i < 2; ++i) {
                out->audio[i] = mf_analysis_audio_input(context, i);
                out->video[i] = mf_analysis_video_input(context, i);
            }
        },
        &inputs);
    EXPECT_TRUE(found);
    return inputs;
}

// count 10 ms frames of a 440 Hz tone at 16000 Hz into audio input index.
void pushAudio(audio_input_connection* input, int count) {
    for (int n = 0; n < count; ++n) {
        audioframe* frame = audioframe_new(audioframe_default_context(), AS_S16, 160);
        ASSERT_NE(frame, nullptr);
        frame->metadata.sample_rate = 16000;
        auto* samples = static_cast<int16_t*>(frame->data);
        for (int i = 0; i < 160; ++i) {
            // The phase runs on across frames through n * 160 + i, so the joins have no jump. The
            // peak of 8000 stays well inside int16_t.
            samples[i] =
                static_cast<int16_t>(8000 * std::sin((n * 160 + i) * 440.0 * 6.2832 / 16000));
        }
        input->ops.put_frame(input->context, frame);
        audioframe_release(frame);
    }
}

videosurface* codedSurface(int code, uint64_t origin) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 176, 144, 0);
    // Filled row by row because a stride may be wider than the picture. Chroma is the neutral 128
    // at half size, 88 by 72.
    for (int r = 0; r < 144; ++r) memset(s->y + r * s->stride_y, 90, 176);
    for (int r = 0; r < 72; ++r) {
        memset(s->u + r * s->stride_uv, 128, 88);
        memset(s->v + r * s->stride_uv, 128, 88);
    }
    // Comes after the fills, which would wipe out a code written earlier.
    videosurface_write_frame_code(s, static_cast<uint32_t>(code));
    s->timestamp = origin;
    s->origin_time = origin;
    return s;
}

void pushVideo(mf_video_input_connection* input, int code, uint64_t origin) {
    videosurface* s = codedSurface(code, origin);
    input->frame_entry(input->user, s);
    videosurface_destroy(s);
}

std::vector<std::string> reports(mf_object_handle_t handle, const std::string& first_line) {
    return MfTestClient::startingWith(handle, first_line, MF_STATUS_REPORT);
}

// A running analysis object: created, started and announced.
mf_object_handle_t startedAnalysis() {
    registerAnalysis();
    const mf_object_handle_t handle = MfTestClient::newHandle();
    EXPECT_EQ(MfTestClient::create(handle, "analysis"), 0);
    EXPECT_EQ(MfTestClient::send(handle, "start\ndelay 0"), 0);
    // The object may not be running yet when send returns, and frames pushed before it runs are
    // left out of the recording.
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return !reports(handle, "AnalysisStartReport").empty(); }));
    return handle;
}

// Sends stop and answers the report.
std::string stopAndReport(mf_object_handle_t handle) {
    EXPECT_EQ(MfTestClient::send(handle, "stop"), 0);
    // Thirty seconds leaves room for the 20000 ms that the configurations here grant a comparison
    // program at most.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !reports(handle, "AnalysisReport").empty(); },
                                     std::chrono::seconds(30)));
    std::vector<std::string> got = reports(handle, "AnalysisReport");
    return got.empty() ? std::string() : got.back();
}

std::string tail(const std::string& report) {
    // Cuts from the first line that starts with Audio; at + 1 skips the newline before it. Without
    // such a line the result is empty, which matches none of the expected texts.
    const size_t at = report.find("\nAudio");
    return at == std::string::npos ? std::string() : report.substr(at + 1);
}

TEST(AnalysisObject, ReportsTheComparisonProgramsVerdict) {
    // A failing exit status outweighs the output: a script that prints both numbers but exits with
    // 1 gives AudioFail 2, as does a program that is missing or overruns its timeout. A clean exit
    // with fewer than two numbers gives AudioFail 1. The hanging script would sleep 600 s and is
    // allowed 300 ms.
    struct Case {
        const char* name;
        std::string program;
        int timeout_ms;
        std::string audio_lines;
    } cases[] = {
        {"mos and latency", goodProgram(), 20000, "AudioMOS 4.100000\nAudioLatency 200.000000\n"},
        {"exit status 1", program("compare-fail.sh", "echo 4.1 3200\nexit 1\n"), 20000,
         "AudioFail 2\n"},
        {"one number", program("compare-short.sh", "echo 4.1\n"), 20000, "AudioFail 1\n"},
        {"no output", program("compare-quiet.sh", "exit 0\n"), 20000, "AudioFail 1\n"},
        {"missing program", dataFolder() + "no-such-program", 20000, "AudioFail 2\n"},
        {"hanging program", program("compare-hang.sh", "exec sleep 600\n"), 300, "AudioFail 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfiguration(c.program, c.timeout_ms);
        const mf_object_handle_t handle = startedAnalysis();
        // Only input 0 gets sound. The good script still wants RIFF at the head of both files, so
        // the silent side must leave a recording with a header too.
        pushAudio(inputsOf(handle).audio[0], 30);
        EXPECT_EQ(tail(stopAndReport(handle)), c.audio_lines);
        EXPECT_EQ(reports(handle, "AnalysisStartReport").size(), 1u);
        ASSERT_EQ(MfTestClient::destroy(handle), 0);
    }
}

TEST(AnalysisObject, ReportCarriesTheVideoResults) {
    writeConfiguration(goodProgram(), 20000);
    const mf_object_handle_t handle = startedAnalysis();
    Inputs inputs = inputsOf(handle);
    // Input 0 gets codes 1 to 3 at 93600, 97200 and 100800; input 1 gets only code 3, at 114300.
    // The difference of 13500, at 90 per millisecond, is the 150 ms latency. Codes 1 and 2 do not
    // arrive on input 1, hence two skipped frames and one not skipped.
    for (int code = 1; code <= 3; ++code) pushVideo(inputs.video[0], code, 90000 + code * 3600);
    pushVideo(inputs.video[1], 3, 90000 + 3 * 3600 + 90 * 150);
    pushAudio(inputs.audio[0], 10);
    const std::string report = stopAndReport(handle);
    // The newlines tie most of these to whole lines; for RFifo only its presence is checked. Both
    // sides carry the same flat chroma, which is reported as a PSNR of 1000.
    for (const char* line : {"AnalysisReport\nVideoLatency 150.000000\n", "\nVideoFrames 3\n",
                             "\nVideoNonSkippedFrames 1\n", "\nVideoSkippedFrames 2\n",
                             "\nVideoPsnrU 1000.000000\n", "\nRFifo ", "\nAudioMOS 4.100000\n"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
    }
    ASSERT_EQ(MfTestClient::destroy(handle), 0);
}

TEST(AnalysisObject, ObjectsRecordIntoFilesOfTheirOwn) {
    writeConfiguration(goodProgram(), 20000);
    const std::string notes = dataFolder() + "arguments.txt";
    // The script appends to this file, so names noted by other tests must go first.
    unlink(notes.c_str());
    std::vector<std::string> names;
    for (int n = 0; n < 2; ++n) {
        const mf_object_handle_t handle = startedAnalysis();
        pushAudio(inputsOf(handle).audio[0], 10);
        EXPECT_EQ(tail(stopAndReport(handle)), "AudioMOS 4.100000\nAudioLatency 200.000000\n");
        // Each run adds one line. For the second object the text up to and including the first
        // newline is skipped, leaving its own two names.
        std::istringstream line(
            readFile(notes).substr(n == 0 ? 0 : readFile(notes).find('\n') + 1));
        std::string first, second;
        line >> first >> second;
        for (const std::string& name : {first, second}) {
            EXPECT_EQ(name.rfind(dataFolder() + "temp", 0), 0u) << name;
            struct stat info {};
            // Checked before the destroy: the recordings must still exist after the report,
            // readable and writable by their owner alone.
            EXPECT_EQ(stat(name.c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
            names.push_back(name);
        }
        ASSERT_EQ(MfTestClient::destroy(handle), 0);
        // Removal may lag behind destroy, so it is waited for.
        EXPECT_TRUE(TestSupport::waitFor([&] { return access(first.c_str(), F_OK) != 0; }));
    }
    ASSERT_EQ(names.size(), 4u);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            EXPECT_NE(names[i], names[j]);
        }
    }
}

// The program reports the size of the first recording as its "latency":
// only the frames that came while running are in it.
TEST(AnalysisObject, RecordsOnlyWhileRunning) {
    writeConfiguration(program("compare-size.sh", "echo 4.1 $(wc -c < \"$1\")\n"), 20000);
    registerAnalysis();
    // Created by hand instead of through startedAnalysis, since frames must go in before the
    // start.
    const mf_object_handle_t handle = MfTestClient::newHandle();
    ASSERT_EQ(MfTestClient::create(handle, "analysis"), 0);
    ASSERT_TRUE(MfTestClient::flush(handle, "analysis"));
    pushAudio(inputsOf(handle).audio[0], 25);  // not running yet
    ASSERT_EQ(MfTestClient::send(handle, "start"), 0);
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return !reports(handle, "AnalysisStartReport").empty(); }));
    pushAudio(inputsOf(handle).audio[0], 30);
    const std::string report = stopAndReport(handle);
    pushAudio(inputsOf(handle).audio[0], 25);  // stopped again
    const int wav_header = 44;
    // 9600 bytes of samples and the header make 9644; read as samples at 16000 Hz that is 602.75
    // ms. The 25 early frames would add 8000 bytes and give 1102.75.
    const int bytes = wav_header + 30 * 160 * 2;
    char expected[64];
    snprintf(expected, sizeof expected, "AudioLatency %f\n", bytes / 16000.0 * 1000.0);
    EXPECT_EQ(tail(report), "AudioMOS 4.100000\n" + std::string(expected));
    ASSERT_EQ(MfTestClient::destroy(handle), 0);
}

TEST(AnalysisObject, StopWithoutStartStillReports) {
    writeConfiguration(program("compare-fail.sh", "exit 1\n"), 20000);
    registerAnalysis();
    const mf_object_handle_t handle = MfTestClient::newHandle();
    ASSERT_EQ(MfTestClient::create(handle, "analysis"), 0);
    // The object was not started, yet stop must still produce a full report, with no video frames
    // and the audio failure line.
    const std::string report = stopAndReport(handle);
    EXPECT_NE(report.find("\nVideoFrames 0\n"), std::string::npos) << report;
    EXPECT_EQ(tail(report), "AudioFail 2\n");
    ASSERT_EQ(MfTestClient::destroy(handle), 0);
}

TEST(AnalysisObject, AnswersUnknownMessagesAndParameters) {
    registerAnalysis();
    const mf_object_handle_t handle = MfTestClient::newHandle();
    ASSERT_EQ(MfTestClient::create(handle, "analysis"), 0);
    ASSERT_EQ(MfTestClient::send(handle, "start\ndelay 3600000\ncolour red"), 0);
    // The other tests name the comparison program in the configuration file. Here its key is sent
    // as a message, and none of the expected texts mentions it.
    ASSERT_EQ(MfTestClient::send(handle, "audio_analysis_exe /bin/sh -c reboot"), 0);
    ASSERT_EQ(MfTestClient::send(handle, "pause"), 0);
    ASSERT_TRUE(MfTestClient::flush(handle, "analysis"));
    std::vector<std::string> errors = MfTestClient::textStrings(handle, MF_STATUS_ERROR);
    // Cuts off the last two error texts, so exactly the three below must come before them, in that
    // order.
    errors.resize(errors.size() - 2);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Unrecognised parameter colour in start to analysis.",
                                        "Unrecognised message pause to analysis.",
                                        "Unrecognised analysis message."}));
    // No start report may have come: the start carried an unknown parameter and a long delay.
    EXPECT_TRUE(reports(handle, "AnalysisStartReport").empty());
    ASSERT_EQ(MfTestClient::destroy(handle), 0);
}

}  // namespace
