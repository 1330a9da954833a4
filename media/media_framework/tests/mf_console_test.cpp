/*
 * Tests the mf_debug text commands, the two network emulators they control and the mf_helper
 * client. The command tests go through run(), which empties a shared buffer, lets capture fill it
 * during the mf_debug call and returns the text. Many commands set process-wide switches, so the
 * order of the cases matters and some values are put back for later tests. The helper tests share
 * one helper that starts on first use and stays until the process ends.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/tests/mf_test_support.h"
#include "tools/test_support/wait_for.h"

namespace {

std::mutex output_lock;
std::string output_text;

// One command may print in several calls, so the text is appended. Each call formats into its own
// 2048-byte buffer, which bounds what a single call can add.
void capture(mf_framework_handle_t, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(output_lock);
    output_text += text;
}

std::string run(mf_framework_handle_t framework, const std::string& command,
                bool* answered = nullptr) {
    {
        // The lock is released again before mf_debug runs, because capture takes it during that
        // call and a std::mutex cannot be locked twice by one thread. The buffer is shared, so
        // commands must not run side by side.
        std::lock_guard<std::mutex> hold(output_lock);
        output_text.clear();
    }
    bool result = mf_debug(framework, command.c_str(), capture);
    if (answered) *answered = result;
    std::lock_guard<std::mutex> hold(output_lock);
    return output_text;
}

}  // namespace

TEST(MfDebug, HelpListsCommandsAndExplainsOne) {
    MfTest::Instance mf(false);
    std::string help = run(mf.handle(), "help");
    // rfind at position 0 tests that the output starts with this text.
    EXPECT_EQ(help.rfind("mf_debug: command 'help'\n---------------------------------\n"
                         "          mf debug help\n",
                         0),
              0u);
    EXPECT_NE(help.find("usage: mf debug <command>\n   or: mf debug \"<command> <args>\"\n"),
              std::string::npos);
    EXPECT_NE(help.find("  crash: force a cpu crash\n"), std::string::npos);
    EXPECT_NE(help.find("  txne: set/control receive network emulator\n"), std::string::npos);
    EXPECT_LE(help.size(), 1024u + 40u);

    std::string rxne = run(mf.handle(), "help rxne");
    EXPECT_NE(rxne.find("  mf debug help on command rxne\n"), std::string::npos);
    EXPECT_NE(rxne.find("  rxne: set/control receive network emulator\n    enable "),
              std::string::npos);

    // Starts as true, so the false expected below must have come from the call.
    bool answered = true;
    EXPECT_EQ(run(mf.handle(), "help nosuch", &answered),
              "mf_debug: command 'help nosuch'\nmf_debug: invalid command 'help nosuch'\n");
    EXPECT_FALSE(answered);
}

TEST(MfDebug, CommandsChangeTheirSwitches) {
    MfTest::Instance mf(false);
    struct {
        const char* command;
        const char* output;
    } cases[] = {
        {"fec off", "value set to: off\n"},
        {"fec", "value set to: off\n"},
        {"fec maybe", "value set to: on\n"},
        {"\"fec no\"", "value set to: off\n"},
        {"throttle fixed 3", "setting mf to fixed throttle level 3\n"},
        {"throttle auto", "setting mf to auto throttle\n"},
        {"blob_limit 9", "setting blob limit to 9\n"},
        {"min_qp 2", "setting min_qp offsets to intra 2 inter 2\n"},
        {"rxne packetloss 10",
         "rxne: error, not enabled\nmf_debug: invalid command 'rxne packetloss 10'\n"},
        {"nosuch", "mf_debug: invalid command 'nosuch'\n"},
    };
    // The cases run in order on the same switches: "fec" alone prints the off set by the case
    // before it, "fec maybe" counts as on, and the quoted "fec no" leaves the switch off for the
    // check after the loop.
    for (auto& c : cases) {
        std::string out = run(mf.handle(), c.command);
        std::string prefix = std::string("mf_debug: command '") + c.command + "'\n";
        EXPECT_EQ(out, prefix + c.output) << c.command;
    }
    EXPECT_FALSE(h264_tx_fec_enabled.load());
    // The switch is process-wide, and the helper test at the end of the file expects it to be on.
    h264_tx_fec_enabled.store(true);
    EXPECT_EQ(h264_min_qp_inter_offset.load(), 2);

    // A known maximum to start from. Asking for a minimum of 20 is cut to 16 and pulls the maximum
    // up from 8 to 16; asking for a maximum of 0 is raised to 1 and pulls the minimum down with
    // it.
    audio_mixer_max_participants.store(8);
    run(mf.handle(), "audio min_min 20");
    EXPECT_EQ(audio_mixer_min_participants.load(), 16);
    EXPECT_EQ(audio_mixer_max_participants.load(), 16);
    run(mf.handle(), "audio max_min 0");
    EXPECT_EQ(audio_mixer_max_participants.load(), 1);
    EXPECT_EQ(audio_mixer_min_participants.load(), 1);
    // One error text for each of the two audio commands above.
    EXPECT_EQ(mf.recorder().count("audio debug", MF_STATUS_ERROR), 2);

    std::string words = "throttle fixed 4";
    // Makes a command of 70 words. The surplus words must not keep the first three from taking
    // effect.
    for (int i = 0; i < 67; ++i) words += " w";
    bool answered = false;
    run(mf.handle(), words, &answered);
    EXPECT_TRUE(answered);
    EXPECT_EQ(mf_throttle_fixed_level.load(), 4);
    // The fixed throttle level is process-wide too, so the automatic mode is set again.
    run(mf.handle(), "throttle auto");
}

TEST(MfDebug, ReceiveEmulatorHoldsDataUntilItsDelayPassed) {
    MfTest::Instance mf(false);
    std::string out = run(mf.handle(), "rxne enable");
    EXPECT_NE(out.find("rxne: enabling\n"), std::string::npos);
    bool answered = false;
    run(mf.handle(), "rxne delay 0", &answered);
    EXPECT_TRUE(answered);
    // answered is still true from the command before, so the false shows that the unknown setting
    // was turned down.
    run(mf.handle(), "rxne wobble 3", &answered);
    EXPECT_FALSE(answered);
    mf.global("create test_data\nhandle 1");
    mf.drain();
    uint8_t packet[12] = {0x80, 0xE0};
    EXPECT_EQ(mf_send_data(mf.handle(), 1, packet, sizeof packet, true), MF_OK);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        // The packet comes from the emulator's delivery thread, so draining is repeated in each
        // round: a single drain could finish before the packet was handed over.
        mf.drain();
        return MfTest::object(1)->rtp.load() == 1;
    }));
    EXPECT_NE(run(mf.handle(), "rxne disable").find("rxne: disabling\n"), std::string::npos);
}

namespace {

// The threads of this process now.
size_t threadCount() {
    // Linux lists each thread of the process as an entry in this directory; the names with a
    // leading dot are the directory links. If the directory cannot be opened the count is 0.
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace

// A packet the receive emulator still holds when the instance shuts down goes
// with it: both emulators' delivery threads end in the shutdown, before the
// objects, worker semaphores and context they deliver to are freed.
TEST(MfDebug, ShutdownEndsTheEmulatorsAndWhatTheyHold) {
    // Held by pointer so that the instance can be shut down in the middle of the test.
    auto mf = std::make_unique<MfTest::Instance>(false);
    mf->global("create test_data\nhandle 3");
    mf->drain();
    // Taken once the object exists, so the threads the instance already runs are part of the
    // number.
    const size_t before = threadCount();
    EXPECT_NE(run(mf->handle(), "rxne enable").find("rxne: enabling\n"), std::string::npos);
    EXPECT_NE(run(mf->handle(), "txne enable").find("txne: enabling\n"), std::string::npos);
    bool answered = false;
    // The delay keeps the packet sent below inside the emulator while the instance is shut down.
    run(mf->handle(), "rxne delay 100", &answered);
    EXPECT_TRUE(answered);
    EXPECT_GE(threadCount(), before + 2) << "a delivery thread each";
    uint8_t packet[12] = {0x80, 0xE0};
    EXPECT_EQ(mf_send_data(mf->handle(), 3, packet, sizeof packet, true), MF_OK);
    mf.reset();
    // A thread that has ended can stay listed for a moment after it was joined, so the count is
    // polled.
    EXPECT_TRUE(TestSupport::waitFor([&] { return threadCount() <= before; }));
    // Still 0: the held packet was dropped and not delivered late. The test's record of object 3
    // is read after the instance is gone, so it has to outlive it.
    EXPECT_EQ(MfTest::object(3)->rtp.load(), 0);
}

TEST(MfDebugDeathTest, CrashFormsEndTheProcessTheWayTheyName) {
    // The instance has threads running, and a plain fork would copy just the calling one. This
    // style starts the program afresh for the child, which runs the test from its beginning up to
    // the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MfTest::Instance mf(false);
    EXPECT_EXIT(run(mf.handle(), "crash exit"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run(mf.handle(), "crash _exit"), testing::ExitedWithCode(1), "");
    // The memory-fault forms end by abort rather than touching bad memory.
    EXPECT_DEATH(run(mf.handle(), "crash segfault"), "");
    EXPECT_DEATH(run(mf.handle(), "crash use_after_free"), "use_after_free");
    EXPECT_DEATH(run(mf.handle(), "crash"), "media assertion");
    bool answered = false;
    // Spinning comes back to the caller, so it runs in this process and its output can be checked.
    std::string out = run(mf.handle(), "crash spin 1", &answered);
    EXPECT_TRUE(answered);
    EXPECT_NE(out.find("mf debug: spinning for 1 ms\nmf debug: spin finished\n"),
              std::string::npos);
    EXPECT_NE(run(mf.handle(), "crash nosuch").find("invalid command"), std::string::npos);
}

namespace {
std::mutex helper_lock;
// Never destroyed: the helper's instance runs until the process ends.
std::vector<MfTest::Status>& helper_statuses = *new std::vector<MfTest::Status>();
void helper_status(mf_object_handle_t object, uint32_t type, const char* text) {
    std::lock_guard<std::mutex> hold(helper_lock);
    helper_statuses.push_back(MfTest::Status{object, type, text});
}
// Counts over all objects since the helper started, so earlier tests in the process contribute to
// the result.
int helper_count(uint32_t type, const std::string& prefix) {
    std::lock_guard<std::mutex> hold(helper_lock);
    int n = 0;
    for (auto& s : helper_statuses) n += s.type == type && s.text.rfind(prefix, 0) == 0;
    return n;
}
bool helper_used = false;
bool helper_started() {
    // The static's initialiser runs once; later tests get the remembered result instead of a
    // second start.
    static bool started = [] {
        MfTest::registerTypes();
        return mf_helper_init(MfTest::provider(), helper_status, nullptr);
    }();
    return started;
}
// The first test to use the helper in this process; the helper cannot be
// started twice.
bool first_helper_use() {
    bool first = !helper_used;
    helper_used = true;
    return first;
}
}  // namespace

TEST(MfHelper, CountsHandlesAndWaitsForTheFirstText) {
    first_helper_use();
    ASSERT_TRUE(helper_started());
    // Earlier helper tests may have used up handles, so the checks are relative to the first one
    // given here.
    mf_object_handle_t base = mf_helper_create("test_audio", true);
    EXPECT_EQ(mf_helper_create("test_audio", true), base + 1);
    EXPECT_EQ(mf_helper_create("test_audio", true), base + 2);
    // A waiting create returns after the object's first text reached the client.
    EXPECT_GE(helper_count(MF_STATUS_REPORT, "TestCreated"), 3);
    EXPECT_EQ(mf_helper_destroy(base), MF_OK);
}

TEST(MfHelper, FirstThreeCreatesGiveOneTwoThree) {
    // The numbers 1 to 3 are given only by a fresh helper. When the tests run in file order the
    // one above has already used it, so this one checks something only when it runs first or
    // alone.
    if (!first_helper_use()) GTEST_SKIP() << "the helper was used earlier in this process";
    ASSERT_TRUE(helper_started());
    EXPECT_EQ(mf_helper_create("test_audio", false), 1u);
    EXPECT_EQ(mf_helper_create("test_audio", false), 2u);
    EXPECT_EQ(mf_helper_create("test_audio", false), 3u);
}

TEST(MfHelper, MessagesOfAtMost511CharactersAreSent) {
    first_helper_use();
    ASSERT_TRUE(helper_started());
    mf_object_handle_t handle = mf_helper_create("test_audio", true);
    std::string fits(511, 'a');
    std::string too_long(512, 'a');
    EXPECT_EQ(mf_helper_controlf(handle, "%s", fits.c_str()), MF_OK);
    EXPECT_EQ(mf_helper_controlf(handle, "%s", too_long.c_str()), MF_E_BAD_ARGUMENT);
    // The send returns before the object has handled the message, so its arrival is polled.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(MfTest::object(handle)->lock);
        return !MfTest::object(handle)->messages.empty();
    }));
    std::lock_guard<std::mutex> hold(MfTest::object(handle)->lock);
    // Exactly one message: the text of 512 characters was refused as a whole and not sent in a
    // shortened form.
    ASSERT_EQ(MfTest::object(handle)->messages.size(), 1u);
    EXPECT_EQ(MfTest::object(handle)->messages[0], fits);
}

TEST(MfHelper, DebugCommandsComeOnlyThroughTheHelper) {
    first_helper_use();
    ASSERT_TRUE(helper_started());
    EXPECT_EQ(mf_helper_controlf(0, "debug fec"), MF_OK);
    EXPECT_EQ(helper_count(MF_STATUS_DEBUG, "value set to: on\n"), 1);
    const char text[] = "debug fec off";
    // The same kind of command, sent past the helper straight to the framework. The size leaves
    // out the terminating zero.
    EXPECT_EQ(mf_control_message(mf_helper_framework(), 0, text, sizeof text - 1, nullptr, 0),
              MF_E_REFUSED);
    EXPECT_EQ(helper_count(MF_STATUS_ERROR, "debug: accepted only from the local client"), 1);
    // The switch is still on, so the refused "fec off" had no effect.
    EXPECT_TRUE(h264_tx_fec_enabled.load());
}
