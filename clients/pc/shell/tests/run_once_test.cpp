#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/shell/run_once.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/ipc/run_once_ipc.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace {

VnStdMutex g_lock;
std::vector<std::vector<std::string>> g_handOffs;

void recordRelaunch(int count, char** texts) {
    VnStdLock lock(g_lock);
    g_handOffs.emplace_back(texts, texts + count);
}

size_t handOffCount() {
    VnStdLock lock(g_lock);
    return g_handOffs.size();
}

std::vector<std::string> lastHandOff() {
    VnStdLock lock(g_lock);
    return g_handOffs.back();
}

// Starts a second instance as a process of its own; answers its exit code.
int secondInstance(std::vector<std::string> arguments) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& s : arguments) argv.push_back(s.data());
        argv.push_back(nullptr);
        run_once(static_cast<int>(arguments.size()), argv.data(), nullptr);
        _exit(77);  // run_once returned: no instance was found
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Sends a raw hand-off as a client would, message by message.
void sendRaw(const std::vector<std::string>& messages) {
    ipc_pipe* pipe = ipc_pipe_connect(ipc_pipe_path("VNnamedpipe"));
    ASSERT_NE(pipe, nullptr);
    for (const std::string& message : messages) {
        if (ipc_pipe_write(pipe, message.data(), message.size()) < 0) break;
    }
    ipc_pipe_close(pipe);
}

std::string countMessage(int32_t count) {
    uint32_t value = static_cast<uint32_t>(count);
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

}  // namespace

// One first instance for the whole program: its server thread runs until
// the process ends, as in the application.
TEST(RunOnce, SecondInstancesHandOverAndExitWithZero) {
    // Removed when the program ends: the first instance's server keeps
    // its pipe there until then.
    static TestSupport::ScratchFolder scratch("desko-runonce");
    ASSERT_TRUE(scratch.made());
    const std::string pattern = scratch.path();
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);

    EXPECT_FALSE(run_once_hand_over(0, nullptr));  // nobody runs yet
    std::vector<std::string> first = {"desko"};
    std::vector<char*> firstArgv = {first[0].data(), nullptr};
    run_once(1, firstArgv.data(), recordRelaunch);  // returns: we are the first
    ASSERT_TRUE(run_once_first_instance());
    ASSERT_TRUE(TestSupport::waitFor(
        [] { return access((ipc_pipe_path("VNnamedpipe")).c_str(), F_OK) == 0; }));

    // Plain start: program path and the two platform arguments.
    EXPECT_EQ(secondInstance({"/usr/bin/desko", "-platform", "xcb"}), 0);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 1; }));
    EXPECT_EQ(lastHandOff(), (std::vector<std::string>{"/usr/bin/desko", "-platform", "xcb"}));

    // An empty argument stays an empty text between its neighbours.
    EXPECT_EQ(secondInstance({"desko", "", "?url=room&a=1", "-platform", "xcb"}), 0);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 2; }));
    EXPECT_EQ(lastHandOff(),
              (std::vector<std::string>{"desko", "", "?url=room&a=1", "-platform", "xcb"}));

    // A client that goes away without writing hands nothing on; the next one
    // is served.
    sendRaw({});
    // A count of 0 or below hands on no arguments.
    sendRaw({countMessage(-3)});
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 3; }));
    EXPECT_TRUE(lastHandOff().empty());

    // More than ten arguments: the first ten are handed on.
    std::vector<std::string> many;
    for (int i = 0; i < 14; ++i) many.push_back("a" + std::to_string(i));
    EXPECT_EQ(secondInstance(many), 0);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 4; }));
    EXPECT_EQ(lastHandOff(), std::vector<std::string>(many.begin(), many.begin() + 10));

    // Text beyond the arena: what fits is kept, the rest arrive empty.
    std::vector<std::string> big = {countMessage(4), std::string(600, 'x'), std::string(400, 'y'),
                                    std::string(100, 'z'), "w"};
    sendRaw(big);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 5; }));
    EXPECT_EQ(lastHandOff(),
              (std::vector<std::string>{std::string(600, 'x'), std::string(400, 'y'), "", ""}));

    // A truncated hand-off: the arguments sent so far and empty texts.
    sendRaw({countMessage(3), "only"});
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 6; }));
    EXPECT_EQ(lastHandOff(), (std::vector<std::string>{"only", "", ""}));

    // The arena nearly full, then empty arguments: each needs its NUL, and
    // the running instance hands on what fits.
    std::vector<std::string> nearlyFull = {countMessage(10), std::string(1016, 'x')};
    for (int i = 0; i < 9; ++i) nearlyFull.push_back("");
    sendRaw(nearlyFull);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 7; }));
    std::vector<std::string> expected(10);
    expected[0] = std::string(1016, 'x');
    EXPECT_EQ(lastHandOff(), expected);

    // The semaphore's count was raised once per hand-off by a second instance.
    ipc_semaphore* semaphore = ipc_semaphore_open("VnSemaphore");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(ipc_semaphore_count(semaphore), 3);
    ipc_semaphore_close(semaphore);
}

// A running instance that holds its lock but has no channel yet (it is
// starting) or no longer (it is ending): a second start waits for the
// channel, and when none comes it runs on its own instead of exiting with its
// link. In a folder of its own, beside the first case's instance.
TEST(RunOnce, ASecondStartWaitsForTheChannelAndWithoutOneRunsOnItsOwn) {
    TestSupport::ScratchFolder scratch("desko-runonce-late");
    ASSERT_TRUE(scratch.made());
    TestSupport::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().c_str());
    ipc_semaphore* lock = ipc_semaphore_create("VnSemaphore", 0, 10);
    ASSERT_NE(lock, nullptr);

    // The channel opens a second after the second start began.
    std::vector<std::string> received;
    std::thread late([&received] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ipc_pipe_server* server = ipc_pipe_server_create(ipc_pipe_path("VNnamedpipe"));
        ASSERT_NE(server, nullptr);
        ipc_pipe* pipe = ipc_pipe_server_accept(server, 5000);
        ASSERT_NE(pipe, nullptr);
        RunOnceHandOff handOff;
        const int count = run_once_read_hand_off(
            [](void* context, void* buffer, size_t size) {
                return ipc_pipe_read(static_cast<ipc_pipe*>(context), buffer, size);
            },
            pipe, &handOff);
        received.assign(handOff.texts, handOff.texts + std::max(count, 0));
        ipc_pipe_close(pipe);
        ipc_pipe_server_close(server);
    });
    std::string program = "desko", link = "tavrin:weekly@example.test";
    char* argv[] = {program.data(), link.data()};
    EXPECT_TRUE(run_once_hand_over(2, argv));
    late.join();
    EXPECT_EQ(received, (std::vector<std::string>{program, link}));

    // No channel at all: after the wait this start is on its own.
    EXPECT_FALSE(run_once_hand_over(2, argv));
    ipc_semaphore_close(lock);
}

namespace {

// Runs the built program with arguments in folder; answers its exit code.
int runProgram(const std::vector<std::string>& arguments, const std::string& folder,
               std::string* output) {
    std::string program = std::string(DESKO_PROGRAM);
    std::string command = "cd '" + folder + "' && XDG_DATA_HOME='" + folder +
                          "/data' QT_QPA_PLATFORM= '" + program + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RunOnce, TheProgramHandsItsLaunchLinkToTheRunningInstance) {
    // Removed when the program ends: the first instance's server keeps
    // its pipe there until then.
    static TestSupport::ScratchFolder scratch("desko-program");
    ASSERT_TRUE(scratch.made());
    const std::string pattern = scratch.path();
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    ASSERT_EQ(mkdir((std::string(pattern) + "/data").c_str(), 0700), 0);
    std::vector<std::string> first = {"desko"};
    std::vector<char*> firstArgv = {first[0].data(), nullptr};
    run_once(1, firstArgv.data(), recordRelaunch);
    ASSERT_TRUE(run_once_first_instance());
    ASSERT_TRUE(TestSupport::waitFor(
        [] { return access((ipc_pipe_path("VNnamedpipe")).c_str(), F_OK) == 0; }));

    // The running instance's logs: the default one and one it was told to
    // write. A start that hands over neither opens nor truncates them.
    const std::string defaultLog = std::string(pattern) + "/data/tavrin/client/xmppLog.txt";
    const std::string namedLog = std::string(pattern) + "/running-xmpp.txt";
    std::filesystem::create_directories(std::string(pattern) + "/data/tavrin/client");
    for (const std::string& log : {defaultLog, namedLog}) std::ofstream(log) << "running\n";
    auto logsUntouched = [&] {
        for (const std::string& log : {defaultLog, namedLog}) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            if (text != "running\n") return false;
        }
        return true;
    };

    std::string output;
    EXPECT_EQ(runProgram({"tavrin:room7?pin=42", "", "--xmppLogging=" + namedLog,
                          "--modelLogging=" + std::string(pattern) + "/second-model.txt"},
                         pattern, &output),
              0)
        << output;
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 1; }));
    EXPECT_EQ(
        lastHandOff(),
        (std::vector<std::string>{
            DESKO_PROGRAM, "?url=room7&pin=42", "", "--xmppLogging=" + namedLog,
            "--modelLogging=" + std::string(pattern) + "/second-model.txt", "-platform", "xcb"}));
    EXPECT_TRUE(logsUntouched());
    EXPECT_NE(access((std::string(pattern) + "/second-model.txt").c_str(), F_OK), 0);
    EXPECT_EQ(output.find("Log file"), std::string::npos) << output;

    // A malformed logging option ends the program before any hand-off.
    output.clear();
    EXPECT_EQ(runProgram({"--xmppLoggingX"}, pattern, &output), 255);
    EXPECT_NE(output.find("Use --xmppLogging=filename to log to a file or --xmppLogging to log "
                          "to stdout"),
              std::string::npos);
    EXPECT_EQ(handOffCount(), 1u);

    // --brand= and config.txt name the folders.
    std::ofstream(std::string(pattern) + "/config.txt") << "version=7.1\nbrand=acme\n";
    output.clear();
    EXPECT_EQ(runProgram({"--brand=other"}, pattern, &output), 0) << output;
    EXPECT_NE(output.find("read version '7.1' from config.txt"), std::string::npos) << output;
    EXPECT_EQ(access((std::string(pattern) + "/data/other/client").c_str(), F_OK), 0);
    EXPECT_EQ(access((std::string(pattern) + "/data/other/client/xmppLog.txt").c_str(), F_OK), -1);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 2; }));

    // A brand that is not a plain name falls back to the default with one line.
    output.clear();
    EXPECT_EQ(runProgram({"--brand=../escape"}, pattern, &output), 0) << output;
    EXPECT_NE(output.find("Brand refused (not a plain name); using 'tavrin'"), std::string::npos)
        << output;
    EXPECT_NE(access((std::string(pattern) + "/escape").c_str(), F_OK), 0);
    ASSERT_TRUE(TestSupport::waitFor([] { return handOffCount() == 3; }));
    EXPECT_TRUE(logsUntouched());
}

// The program starts from the build tree (brand pack beside it, offscreen),
// becomes the first instance and takes a later start's arguments.
TEST(RunOnce, TheStartedProgramTakesAHandOff) {
    static TestSupport::ScratchFolder scratch("desko-first");
    ASSERT_TRUE(scratch.made());
    const std::string folder = scratch.path();
    ASSERT_EQ(mkdir((folder + "/data").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string output = folder + "/first.txt";
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        if (chdir(folder.c_str()) != 0) _exit(90);
        FILE* out = freopen(output.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(91);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(DESKO_PROGRAM, DESKO_PROGRAM, "tavrin:first", static_cast<char*>(nullptr));
        _exit(92);
    }
    auto firstSaid = [&](const std::string& text) {
        std::ifstream in(output);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.find(text) != std::string::npos;
    };
    bool ready = TestSupport::waitFor(
        [&] {
            return firstSaid("loadSounds call 1 message 1 other 1") &&
                   access(ipc_pipe_path("VNnamedpipe").c_str(), F_OK) == 0;
        },
        std::chrono::seconds(30));
    std::string second;
    int secondResult = ready ? runProgram({"sip:carol@example.com"}, folder, &second) : -1;
    bool handedOver = ready && TestSupport::waitFor([&] {
                          return firstSaid("desko: argv[1]=?url=carol@example.com") &&
                                 firstSaid("Process relaunched; arguments:");
                      });
    kill(first, SIGTERM);
    int status = 0;
    waitpid(first, &status, 0);
    std::ifstream in(output);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ready) << log;
    EXPECT_EQ(secondResult, 0) << second;
    EXPECT_TRUE(handedOver) << log;
    EXPECT_NE(log.find("desko: calling processRelaunched with 4 arguments"), std::string::npos);
    EXPECT_NE(log.find("Process relaunched; arguments:"), std::string::npos) << log;
    EXPECT_EQ(log.find("check failed"), std::string::npos) << log;
}

namespace {

// A hand-off as a sequence of messages; reads fail once they run out.
struct Messages {
    std::vector<std::string> messages;
    size_t next = 0;
};

long readMessage(void* context, void* buffer, size_t size) {
    auto* m = static_cast<Messages*>(context);
    if (m->next == m->messages.size()) return -1;
    const std::string& message = m->messages[m->next++];
    if (message.size() > size) return -1;
    if (!message.empty()) memcpy(buffer, message.data(), message.size());
    return static_cast<long>(message.size());
}

}  // namespace

// The reader alone, on the heap so that a write past the arena is caught.
TEST(RunOnceReader, StoresWhatFitsAndNeverWritesPastTheArena) {
    const std::string full(kRunOnceArenaSize - kRunOnceArenaReserve, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        int count;
        std::vector<std::string> expected;
    } const cases[] = {
        {"plain", {countMessage(3), "desko", "?url=a", "xcb"}, 3, {"desko", "?url=a", "xcb"}},
        {"nothing", {}, -1, {}},
        {"short count", {std::string(3, '\x01')}, -1, {}},
        {"negative count", {countMessage(-1), "a"}, 0, {}},
        {"count above ten",
         {countMessage(1000), "a", "b"},
         10,
         {"a", "b", "", "", "", "", "", "", "", ""}},
        // The arena nearly full, then empty arguments: each still needs its
        // NUL, and there is room for only so many.
        {"nearly full then empties",
         {countMessage(10), full, "", "", "", "", "", "", "", "", ""},
         10,
         {full, "", "", "", "", "", "", "", "", ""}},
        {"one byte too many", {countMessage(2), full + "y", "b"}, 2, {"", ""}},
        {"rest too long", {countMessage(3), "a", full, "c"}, 3, {"a", "", ""}},
    };
    for (const Case& c : cases) {
        Messages messages{c.messages};
        auto handOff = std::make_unique<RunOnceHandOff>();
        const int count = run_once_read_hand_off(readMessage, &messages, handOff.get());
        ASSERT_EQ(c.count, count) << c.name;
        std::vector<std::string> stored;
        for (int i = 0; i < count; ++i) {
            const char* text = handOff->texts[i];
            const bool inArena =
                text >= handOff->arena && text < handOff->arena + kRunOnceArenaSize;
            ASSERT_TRUE(inArena || text[0] == 0) << c.name << " slot " << i;
            stored.emplace_back(text);
        }
        EXPECT_EQ(c.expected, stored) << c.name;
    }
}

// What the server prints of a hand-off leaves a link's credentials out.
TEST(RunOnceReader, ArgumentLinesLeaveCredentialsOut) {
    EXPECT_EQ("desko: argv[0]=/usr/bin/desko\n", run_once_argument_line(0, "/usr/bin/desko"));
    EXPECT_EQ("desko: argv[1]=?url=room&guestJid=&guestPw=&passcode=\n",
              run_once_argument_line(
                  1, "?url=room&guestJid=g%40example.com&guestPw=s3cret&passcode=1234"));
    // A quoted '&' keeps the rest of the password in its piece.
    const std::string line = run_once_argument_line(2, "?url=r&guestPw=\"se&cret\"&x=1");
    EXPECT_EQ("desko: argv[2]=?url=r&guestPw=&x=1\n", line);
}
