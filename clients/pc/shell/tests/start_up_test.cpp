/*
 * Drives the start-up helpers through temporary argument vectors, config files and log files, and
 * compares what comes back with fixed tables. The argument tests work purely in memory, while the
 * fixture tests change the working directory because config.txt and log names are looked up
 * relative to it. Log targets and the program folder are state outside the fixture, so they are
 * reset around tests or set back by the test that changed them. For logs the order matters:
 * options are read first, and the chosen targets are opened afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "clients/pc/shell/start_up.h"
#include "tools/test_support/scratch_folder.h"

namespace {

// Copies the text behind the pointers, so vectors are compared by content rather than by address.
// The first argc entries must be non-null.
std::vector<std::string> texts(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// Runs each test in a fresh working folder (config.txt and log files).
class InTempFolder : public ::testing::Test {
protected:
    // The old folder is saved before chdir, since TearDown needs it to get back. A fatal failure
    // here makes the test body be skipped.
    void SetUp() override {
        ASSERT_TRUE(m_scratch.made());
        m_folder = m_scratch.path();
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        ASSERT_EQ(chdir(m_folder.c_str()), 0);
        log_targets_reset();
    }
    // Leaves the scratch folder before m_scratch is destroyed, which happens after TearDown with
    // the other fixture members.
    void TearDown() override {
        log_targets_reset();
        ASSERT_EQ(chdir(m_previous), 0);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. An earlier config.txt is replaced, not appended to.
    void writeConfig(const std::string& text) { std::ofstream("config.txt") << text; }
    TestSupport::ScratchFolder m_scratch{"desko-startup"};
    std::string m_folder;
    char m_previous[4096];
};

}  // namespace

TEST(StartUpArguments, KeepsAtMost32AndAppendsThePlatform) {
    // An inherited value would replace the "xcb" expected below.
    unsetenv("QT_QPA_PLATFORM");
    std::vector<std::string> storage;
    // All strings are stored before their pointers are taken: a later push_back could move them
    // and leave argv dangling.
    for (int i = 0; i < 40; ++i) storage.push_back("arg" + std::to_string(i));
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    struct Case {
        int argc;
        int expectedCount;
    };
    // The expected count is min(argc, 32) + 2. For 33, one argument is dropped and two are added,
    // giving 34; for 5 the result is 7.
    for (Case c : {Case{1, 3}, Case{5, 7}, Case{32, 34}, Case{33, 34}, Case{40, 34}}) {
        int argc = c.argc;
        // The count goes in and comes back through argc, so a copy is passed. The vector holds 40
        // arguments whatever the count says, which shows that entries past argc are not picked up.
        char** out = prepare_arguments(&argc, argv.data());
        ASSERT_EQ(argc, c.expectedCount) << c.argc;
        std::vector<std::string> got = texts(argc, out);
        for (int i = 0; i < argc - 2; ++i) EXPECT_EQ(got[i], storage[i]);
        EXPECT_EQ(got[argc - 2], "-platform");
        EXPECT_EQ(got[argc - 1], "xcb");
        // The result keeps main's convention of a null pointer after the last argument.
        EXPECT_EQ(out[argc], nullptr);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    // One argument plus the added pair puts the platform's value at index 2.
    char** out = prepare_arguments(&argc, argv.data());
    EXPECT_EQ(std::string(out[2]), "offscreen");
    unsetenv("QT_QPA_PLATFORM");
}

// One link per command line is rewritten, the first after argument 0, and the scheme is matched by
// case. A tavrin link also has its first '?' turned into '&', while a sip link keeps it. Two
// characters after "sip:" are too few, three are enough.
TEST(StartUpArguments, LaunchLinkRewrite) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // With "?abcd" the result is 5 + 605 + 5 characters and a terminator, 616 in total, which
    // fits. "?abcde" makes it 617, and the argument stays untouched.
    const std::string longRoom(605, 'r');
    const Case cases[] = {
        {{"desko", "tavrin:"}, {"desko", "?url="}},
        {{"desko", "tavrin:x"}, {"desko", "?url=x"}},
        {{"desko", "tavrin:room?a=1&b=2"}, {"desko", "?url=room&a=1&b=2"}},
        {{"desko", "tavrin:room?"}, {"desko", "?url=room&"}},
        {{"desko", "sip:a"}, {"desko", "sip:a"}},
        {{"desko", "sip:ab"}, {"desko", "sip:ab"}},
        {{"desko", "sip:abc"}, {"desko", "?url=abc"}},
        {{"desko", "sip:bob@example.com?x=y"}, {"desko", "?url=bob@example.com?x=y"}},
        {{"desko", "Tavrin:room"}, {"desko", "Tavrin:room"}},
        {{"desko", "--x", "tavrin:one", "tavrin:two"}, {"desko", "--x", "?url=one", "tavrin:two"}},
        {{"desko", "sip:first", "tavrin:two"}, {"desko", "?url=first", "tavrin:two"}},
        {{"tavrin:argument0"}, {"tavrin:argument0"}},
        // 5 + 610 + 1 = 616 fits exactly; one more does not.
        {{"desko", "tavrin:" + std::string(610, 'r')}, {"desko", "?url=" + std::string(610, 'r')}},
        {{"desko", "tavrin:" + std::string(611, 'r')},
         {"desko", "tavrin:" + std::string(611, 'r')}},
        {{"desko", "tavrin:" + longRoom + "?abcd"}, {"desko", "?url=" + longRoom + "&abcd"}},
        {{"desko", "tavrin:" + longRoom + "?abcde"}, {"desko", "tavrin:" + longRoom + "?abcde"}},
    };
    for (const Case& c : cases) {
        // Works on a copy because the rewrite gets writable pointers. The result is read back
        // through argv, so it counts whether a pointer or the text behind it was changed.
        std::vector<std::string> storage = c.in;
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        launch_link_rewrite(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(texts(static_cast<int>(argv.size()), argv.data()), c.out) << c.in.back();
    }
}

TEST_F(InTempFolder, ConfigValues) {
    char value[16];
    EXPECT_FALSE(config_read_value("version", value, sizeof value));  // no file
    writeConfig(
        "# version = commented\n"
        "myversionnumber  =  1.2.3 \r\n"
        "version=later\n"
        "brand\n"
        "brand=\n"
        "long=0123456789abcdefghij\n");
    // The key is found inside "myversionnumber", and this earlier line wins over "version=later";
    // the commented line is passed over. Spaces after '=' and the line ending are dropped, but the
    // space before the line ending stays in the value.
    EXPECT_TRUE(config_read_value("version", value, sizeof value));
    EXPECT_STREQ(value, "1.2.3 ");
    // An empty value still counts as found, unlike a missing key.
    EXPECT_TRUE(config_read_value("brand", value, sizeof value));
    EXPECT_STREQ(value, "");
    // A value too long for the buffer is cut and still reported as found: 16 bytes hold 15
    // characters and the terminator.
    EXPECT_TRUE(config_read_value("long", value, sizeof value));
    EXPECT_STREQ(value, "0123456789abcde");
    EXPECT_FALSE(config_read_value("missing", value, sizeof value));
    EXPECT_FALSE(config_read_value("version", nullptr, 4));
    // Lines longer than 255 characters are read in pieces.
    writeConfig(std::string(300, 'x') + "key=1\nkey=2\n");
    // The first piece takes 255 of the x's; the second holds the other 45 followed by "key=1", so
    // the key is found there before "key=2" is reached.
    EXPECT_TRUE(config_read_value("key", value, sizeof value));
    EXPECT_STREQ(value, "1");
}

// The current folder's config.txt wins; without one, the one beside the
// program is read.
TEST_F(InTempFolder, ConfigBesideTheProgramWhenTheCurrentFolderHasNone) {
    ASSERT_EQ(mkdir("program", 0700), 0);
    std::ofstream("program/config.txt") << "version=7.1\n";
    char value[16];
    config_set_program_folder(nullptr);
    // With no program folder set, the config.txt in the subfolder is not found.
    EXPECT_FALSE(config_read_value("version", value, sizeof value));
    config_set_program_folder((m_folder + "/program").c_str());
    EXPECT_TRUE(config_read_value("version", value, sizeof value));
    EXPECT_STREQ(value, "7.1");
    writeConfig("version=here\n");
    EXPECT_TRUE(config_read_value("version", value, sizeof value));
    EXPECT_STREQ(value, "here");
    // The fixture does not reset this folder, so it is cleared here for the tests that follow.
    config_set_program_folder(nullptr);

    char folder[4096];
    ASSERT_TRUE(program_folder(folder, sizeof folder));
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed array and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // rfind from position 0 is a prefix test. The added slash also means that the folder must come
    // back without one at its end.
    EXPECT_EQ(std::string(exe).rfind(std::string(folder) + "/", 0), 0u) << folder;
    // A buffer too small for the path is refused, not filled with a shortened path.
    EXPECT_FALSE(program_folder(folder, 2));
}

#if defined(DESKO_PROGRAM) && defined(DESKO_BUILD_VERSION)
// The diagnostics and the about box show the version: the build writes it
// beside the program, where start-up finds it from any current folder.
TEST_F(InTempFolder, TheBuildWritesItsVersionBesideTheProgram) {
    std::string program = DESKO_PROGRAM;
    // The scratch folder has no config.txt, so the lookup falls through to the folder cut from the
    // program's path.
    config_set_program_folder(program.substr(0, program.rfind('/')).c_str());
    StartUpValues values;
    char name[] = "desko";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(read_start_up_values(1, argv, &values), 0);
    config_set_program_folder(nullptr);
    EXPECT_STREQ(values.version, DESKO_BUILD_VERSION);
    EXPECT_STREQ(values.brand, "tavrin");
}
#endif

// The log file is named only when it opened (a missing folder, or a link
// planted in its place, which is not written through: no log).
TEST_F(InTempFolder, TheDefaultLogIsNamedOnlyWhenItOpened) {
    const std::string victim = m_folder + "/victim.txt";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (m_folder + "/planted.txt").c_str()), 0);
    struct Case {
        std::string path;
        bool opens;
    } const cases[] = {
        {m_folder + "/xmppLog.txt", true},
        {m_folder + "/missing/xmppLog.txt", false},
        {m_folder + "/planted.txt", false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        LogTarget* target = log_target_open_default(c.path.c_str());
        // The capture ends before the first assertion, which could otherwise leave the test with
        // stdout still redirected.
        const std::string printed = testing::internal::GetCapturedStdout();
        // A failed open still gives a target; its null stream is what tells the failure.
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->stream != nullptr, c.opens) << c.path;
        EXPECT_EQ(printed, c.opens ? "Log file is " + c.path + "\n"
                                   : "Log file " + c.path + " could not be opened\n");
    }
    // Unchanged text shows that the refused link's destination was not truncated either.
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "keep");
}

TEST_F(InTempFolder, ValuesFromConfigAndOptions) {
    writeConfig("version=9.9\nbrand=acme\n");
    std::vector<std::string> storage = {"desko",
                                        "--version=",
                                        "--brand=" + std::string(200, 'b'),
                                        "--callbridge=cb1",
                                        "--callbridge=cb2",
                                        "--newProcess",
                                        "--modelReferenceDebug",
                                        "--unknown"};
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    StartUpValues values;
    ASSERT_EQ(read_start_up_values(static_cast<int>(argv.size()), argv.data(), &values), 0);
    // An option beats the config file even when it is empty: "--version=" hides 9.9. The brand's
    // 200 characters are cut to 127, the later of two call bridges wins, and the unknown option
    // causes no failure.
    EXPECT_STREQ(values.version, "");
    EXPECT_EQ(std::string(values.brand), std::string(127, 'b'));
    EXPECT_STREQ(values.applicationName, "client");
    EXPECT_STREQ(values.forcedCallBridge, "cb2");
    EXPECT_TRUE(values.newProcess);
    EXPECT_TRUE(values.modelReferenceDebug);
    EXPECT_EQ(values.xmppLog, nullptr);
    EXPECT_FALSE(values.xmppLogGiven);

    std::vector<char*> bare = {storage[0].data()};
    // The same values object is used again, so this also shows that results of the earlier read
    // are replaced, the flags included.
    ASSERT_EQ(read_start_up_values(1, bare.data(), &values), 0);
    EXPECT_STREQ(values.version, "9.9");
    EXPECT_STREQ(values.brand, "acme");
    EXPECT_FALSE(values.newProcess);
}

TEST_F(InTempFolder, LoggingOptions) {
    struct Case {
        std::vector<std::string> arguments;
        int result;
    };
    // What follows the option name must be nothing or start with '=', so "X" and ":f" give -1.
    // Four different files in one command line are accepted; the row that adds a fifth fails.
    const Case cases[] = {
        {{"--xmppLogging"}, 0},
        {{"--xmppLogging="}, 0},
        {{"--xmppLoggingX"}, -1},
        {{"--vnControlLogging:f"}, -1},
        {{"--modelLogging=a", "--xmppLogging=b", "--vnControlLogging=c", "--xmppLogging=d"}, 0},
        {{"--modelLogging=a", "--xmppLogging=b", "--vnControlLogging=c", "--xmppLogging=d",
          "--modelLogging=e"},
         -1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.arguments;
        storage.insert(storage.begin(), "desko");
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        StartUpValues values;
        EXPECT_EQ(read_start_up_values(static_cast<int>(argv.size()), argv.data(), &values),
                  c.result)
            << c.arguments.back();
    }

    std::vector<std::string> storage = {"desko", "--xmppLogging=shared.txt",
                                        "--modelLogging=shared.txt", "--vnControlLogging"};
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    StartUpValues values;
    ASSERT_EQ(read_start_up_values(4, argv.data(), &values), 0);
    // Reading the options opens no file: the instance that runs opens them.
    EXPECT_NE(access("shared.txt", F_OK), 0);
    log_targets_open();
    ASSERT_NE(values.xmppLog, nullptr);
    // Options naming the same file share one target, so both logs write through a single stream.
    EXPECT_EQ(values.xmppLog, values.modelLog);
    ASSERT_NE(values.xmppLog->stream, nullptr);
    EXPECT_STREQ(values.xmppLog->fileName, "shared.txt");
    ASSERT_NE(values.controlLog, nullptr);
    // An option without '=' logs to stdout and has no file name.
    EXPECT_EQ(values.controlLog->stream, stdout);
    EXPECT_EQ(values.controlLog->fileName, nullptr);

    // An empty file name is tried and leaves a target without a stream.
    std::string empty = "=";
    // The function takes the rest of the option after its name, '=' included, so "=" stands for an
    // empty file name.
    LogTarget* target = log_target_for_option(empty.c_str());
    log_targets_open();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->stream, nullptr);

    // The default file is truncated even when another file takes the log.
    std::ofstream("xmppLog.txt") << "old";
    LogTarget* fallback = log_target_open_default("xmppLog.txt");
    ASSERT_NE(fallback->stream, nullptr);
    // Pushes out anything buffered, so the empty content below also shows that opening wrote
    // nothing.
    fflush(fallback->stream);
    std::ifstream in("xmppLog.txt");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "");
    // Logs carry traffic: only the user may read them.
    struct stat st;
    ASSERT_EQ(stat("xmppLog.txt", &st), 0);
    // The mask removes the file type bits. This file existed before the log was opened, so its
    // mode must be set on opening as well as on creation; shared.txt covers the newly created
    // case.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat("shared.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
