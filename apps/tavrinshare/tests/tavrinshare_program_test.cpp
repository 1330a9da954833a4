// The helper program itself against an Xvfb of the test's own: its
// identifier, the blocks it refuses, frames of the painted screen, and its
// stop. The test plays the main program's part on a block of its own.
#include <gtest/gtest.h>

// After gtest: Xlib's None and Bool macros would rename gtest's own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/tavrinshare/grab_app.h"
#include "apps/tavrinshare/tests/tavrinshare_test_support.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "platform/desktop_x11/desktop_x11.h"
#include "platform/ipc/shared_block.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// Passed on to posix_spawn so that the child inherits the DISPLAY set by the fixtures.
extern char** environ;

namespace {

TestSupport::Xvfb g_xvfb;

// The helper is another process working on the same mapping, so its words are read and written
// atomically.
std::atomic<uint32_t>* word(uint8_t* block, size_t offset) {
    return reinterpret_cast<std::atomic<uint32_t>*>(block + offset);
}

// One run of the helper with its standard output in a pipe.
struct HelperRun {
    pid_t pid = 0;
    // The read end of the pipe, owned from start() until finish() closes it.
    int out = -1;
    std::string text;
    // The raw status from waitpid, to be taken apart with the W macros; -1 until the helper has
    // been reaped.
    int status = -1;

    bool start(const std::vector<std::string>& args) {
        int fds[2];
        // Both ends close on exec, so the child keeps only the copy that the dup2 action makes as
        // its standard output.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        std::string program = besideTheTests("tavrinshare");
        argv.push_back(const_cast<char*>("tavrinshare"));
        // The pointers borrow from args and stay valid for the spawn, which copies nothing into
        // this list.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or the read loop in finish() would never see the end
        // of the output.
        close(fds[1]);
        out = fds[0];
        return rc == 0;
    }
    // Waits for the exit and reads everything the helper wrote.
    bool finish() {
        // WNOHANG returns 0 while the helper runs, so it is polled until it is reaped or the wait
        // gives up. The pipe is read only afterwards, so the output has to fit in its buffer until
        // then.
        bool ended = TestSupport::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            // A helper that hangs is killed and reaped, so that the pipe reaches its end and no
            // process is left behind; the false result still tells the caller.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        char buffer[4096];
        for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
        close(out);
        return ended;
    }
    // False for a helper ended by a signal, which has no exit code.
    bool exitedWithZero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Gives each test a fresh block on a screen shared by the suite. A test writes the identifier and
// any parameters first, starts a HelperRun on the block's name, and ends it with stop().
class Tavrinshare : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startWhiteScreen(&g_xvfb, "1366x768x24"); }
    void SetUp() override {
        ASSERT_FALSE(g_xvfb.display().empty()) << g_xvfb.error();
        setenv("DISPLAY", g_xvfb.display().c_str(), 1);
        ASSERT_TRUE(ipc_shared_block_create("tavrin-grab", SCREEN_GRAB_BLOCK_SIZE, &block));
    }
    void TearDown() override {
        ipc_shared_block_unlink(&block);
        ipc_shared_block_close(&block);
    }
    // To be set before the helper starts, as it compares the identifier at once and again on its
    // ticks.
    void setId(uint32_t id) { word(block.data, SCREEN_GRAB_BLOCK_SHARED_ID)->store(id); }
    // Asks the helper to leave and checks that it did so by itself. An ASSERT in here returns only
    // from this method, so the calling test goes on after a failure.
    void stop(HelperRun* run) {
        block.data[GRAB_APP_STOP_REQUEST] = 1;
        ASSERT_TRUE(run->finish());
        EXPECT_TRUE(run->exitedWithZero());
        EXPECT_EQ(block.data[GRAB_APP_HELPER_EXITED], 1);
    }
    ipc_shared_block block{};
};

TEST_F(Tavrinshare, ReadsItsIdentifierFromTheLastArgument) {
    struct Case {
        std::vector<std::string> tail;  // after --block NAME
        uint32_t block_id;
        const char* line;
    };
    // "1z" reads as 0x10 and "123456789" loses its first digit. With no tail the block's name is
    // the last argument; its digits differ from run to run, so that line is checked only up to the
    // numbers.
    const Case cases[] = {
        {{"1z"}, 0x10, "tavrinshare: initial shared id ok 10 10\n"},
        {{"123456789"}, 0x23456789, "tavrinshare: initial shared id ok 23456789 23456789\n"},
        {{}, 0x42, "tavrinshare: initial shared id failure "},  // the name is read as the id
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--block", block.name};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        setId(c.block_id);
        // One block serves all the runs, so the flags left by the run before are reset.
        block.data[GRAB_APP_STOP_REQUEST] = 0;
        block.data[GRAB_APP_HELPER_EXITED] = 0;
        HelperRun run;
        ASSERT_TRUE(run.start(args));
        // Asked to stop at once: it leaves on its first tick.
        block.data[GRAB_APP_STOP_REQUEST] = 1;
        ASSERT_TRUE(run.finish());
        EXPECT_TRUE(run.exitedWithZero());
        // A failed identifier still ends with exit code 0, so the printed line is what tells the
        // cases apart.
        EXPECT_NE(run.text.find(c.line), std::string::npos) << run.text;
        // Searching backwards from position 0 matches only at the very start, so this asks for the
        // greeting as the first output.
        EXPECT_EQ(run.text.rfind("tavrinshare: Hello from app\n", 0), 0u) << run.text;
    }
}

TEST_F(Tavrinshare, RefusesBlocksThatAreNotExactlyOurs) {
    // Another size, readable by others, or a name it does not make.
    std::string short_name = block.name + "s";
    // O_EXCL makes a leftover object of the same name fail the test instead of being reused.
    int fd = shm_open(short_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SCREEN_GRAB_BLOCK_SIZE - 4096), 0);
    // The object lives on under its name without the descriptor, until shm_unlink below.
    close(fd);
    ipc_shared_block open_block{};
    ASSERT_TRUE(ipc_shared_block_create("tavrin-grab", SCREEN_GRAB_BLOCK_SIZE, &open_block));
    // The size and the name are right here; only the mode, readable by group and others, is wrong.
    ASSERT_EQ(fchmod(open_block.fd, 0644), 0);
    const std::vector<std::string> names{short_name, open_block.name, "/vn-other-block", "../x",
                                         ""};
    for (const std::string& name : names) {
        HelperRun run;
        ASSERT_TRUE(run.start({"--block", name, "1"}));
        ASSERT_TRUE(run.finish());
        // A refusal is an orderly exit with code 0 as well, known only by its line.
        EXPECT_TRUE(run.exitedWithZero());
        EXPECT_NE(run.text.find("tavrinshare: bad block\n"), std::string::npos) << name;
    }
    shm_unlink(short_name.c_str());
    ipc_shared_block_unlink(&open_block);
    ipc_shared_block_close(&open_block);
}

TEST_F(Tavrinshare, WritesFramesOfTheScreenUntilAskedToStop) {
    setId(0xabc123);
    HelperRun run;
    ASSERT_TRUE(run.start({"--block", block.name, "abc123"}));
    auto* ready = word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY);
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready->load() == 1; }));
    screen_grab_frame_header header{};
    // Checked before the samples are read, since the fixed offsets below hold only for this
    // geometry.
    ASSERT_EQ(screen_grab_block_check(block.data, block.size, &header), 0);
    EXPECT_EQ(header.width, 1366u);
    EXPECT_EQ(header.height, 768u);
    EXPECT_EQ(header.y_stride, 1376u);
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_Y_PLANE], 233);  // white
    // The last pixel of the last row: 767 rows of 1376 bytes, then 1365. Its chroma sample is at
    // half of each, row 383 of 688 bytes and column 682.
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_Y_PLANE + 767 * 1376 + 1365], 233);
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_U_PLANE + 383 * 688 + 682], 132);
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_V_PLANE], 130);
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_CHANGE_MAP], 0);
    // Taken: the next frame of the same screen is unchanged.
    ready->store(0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready->load() == 1; }));
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_FRAME_UNCHANGED], 1);
    // A row of 1366 pixels takes 86 map entries, so 85 is the partial block at the right edge; 1
    // means unchanged for one frame.
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_CHANGE_MAP + 85], 1);
    EXPECT_GT(word(block.data, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT)->load(), 0u);
    stop(&run);
    EXPECT_EQ(run.text.find("failure"), std::string::npos) << run.text;
}

}  // namespace

namespace {

// A server of its own, so that the added monitors do not change what the other suites capture.
TestSupport::Xvfb g_monitors_xvfb;

// Two monitors side by side, as `xrandr --setmonitor` makes them.
class TavrinshareMonitors : public Tavrinshare {
protected:
    static void SetUpTestSuite() {
        // On failure it only returns; SetUp then fails each test with the server's error.
        if (!startWhiteScreen(&g_monitors_xvfb, "1366x768x24")) return;
        ASSERT_TRUE(addMonitors(g_monitors_xvfb.display().c_str()));
    }
    // Replaces the base set-up, which would pick the other screen; the inherited TearDown still
    // releases the block.
    void SetUp() override {
        ASSERT_FALSE(g_monitors_xvfb.display().empty()) << g_monitors_xvfb.error();
        setenv("DISPLAY", g_monitors_xvfb.display().c_str(), 1);
        ASSERT_TRUE(ipc_shared_block_create("tavrin-grab", SCREEN_GRAB_BLOCK_SIZE, &block));
    }
    // The frame's width once the helper captured monitor `index`.
    uint32_t widthOfMonitor(uint32_t index) {
        // The block is reused by every call in a test, so the identifier, flags and parameters are
        // all put in place before the helper starts. Its first tick then takes the monitor before
        // any frame is made.
        setId(0x3);
        block.data[GRAB_APP_STOP_REQUEST] = 0;
        block.data[GRAB_APP_HELPER_EXITED] = 0;
        word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY)->store(0);  // the last run's frame taken
        block.data[GRAB_APP_CAPTURE_MONITOR] = 1;
        word(block.data, GRAB_APP_MONITOR_HANDLE)->store(index);
        block.data[SCREEN_GRAB_BLOCK_PARAMS_CHANGED] = 1;
        HelperRun run;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a method that returns one.
        EXPECT_TRUE(run.start({"--block", block.name, "3"}));
        auto* ready = word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY);
        EXPECT_TRUE(TestSupport::waitFor([&] { return ready->load() == 1; }));
        uint32_t width = word(block.data, SCREEN_GRAB_BLOCK_WIDTH)->load();
        EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_Y_PLANE], 233);
        stop(&run);
        return width;
    }
};

TEST_F(TavrinshareMonitors, CapturesTheAskedMonitorAndTheScreenForAnUnknownOne) {
    VnDesktopMonitor monitors[8];
    int count = 0;
    // Enumerates the display named by DISPLAY, which SetUp has pointed at the screen with two
    // monitors.
    ASSERT_TRUE(vn_desktop_enumerate_monitors(monitors, 8, &count));
    ASSERT_EQ(count, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(widthOfMonitor(i), (uint32_t)(monitors[i].right - monitors[i].left)) << i;
    }
    // There are only monitors 0 and 1, so 9 falls back to the full width of the screen.
    EXPECT_EQ(widthOfMonitor(9), 1366u);
}

}  // namespace

namespace {

class TavrinshareWindow : public Tavrinshare {
protected:
    // Starts the helper on one window; false when it could not start.
    bool startOn(uint32_t window, HelperRun* run) {
        // The window and the changed flag are in the block before the start, so the first tick
        // takes them and no frame of the whole screen comes first.
        setId(0x9);
        block.data[GRAB_APP_CAPTURE_WINDOW] = 1;
        word(block.data, GRAB_APP_WINDOW_HANDLE)->store(window);
        block.data[SCREEN_GRAB_BLOCK_PARAMS_CHANGED] = 1;
        return run->start({"--block", block.name, "9"});
    }
};

TEST_F(TavrinshareWindow, CapturesTheWindowsRectangle) {
    Display* display = XOpenDisplay(g_xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    // The border width is 0, so the window's rectangle is exactly 200 x 100.
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 50, 60, 200, 100, 0,
                                        0, BlackPixel(display, screen));
    XMapWindow(display, window);
    // Waits until the server has handled the requests; the helper looks the window up over its own
    // connection and could otherwise be there first.
    XSync(display, 0);
    HelperRun run;
    ASSERT_TRUE(startOn((uint32_t)window, &run));
    auto* ready = word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY);
    EXPECT_TRUE(TestSupport::waitFor([&] { return ready->load() == 1; }));
    EXPECT_EQ(word(block.data, SCREEN_GRAB_BLOCK_WIDTH)->load(), 200u);
    EXPECT_EQ(word(block.data, SCREEN_GRAB_BLOCK_HEIGHT)->load(), 100u);
    EXPECT_EQ(block.data[SCREEN_GRAB_BLOCK_Y_PLANE], 16);  // black
    stop(&run);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// The top-level window named `name` on the display, or 0.
Window windowNamed(Display* display, const char* name) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // Looks only at the direct children of the root, so a window placed inside a window manager's
    // frame would not be found.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        // Xlib allocates the title and the list of children, and both have to go back through
        // XFree.
        if (XFetchName(display, children[i], &title) && title) {
            if (std::strcmp(title, name) == 0) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

// xlogo (black on white) under a black window of another program: a window
// capture shows xlogo's own picture, not what covers it on the screen.
TEST_F(TavrinshareWindow, CapturesTheOwnPictureOfACoveredWindow) {
    VN_REQUIRE_PEER(TestSupport::haveProgram("xlogo"), "xlogo (x11-apps) is not installed");
    Display* display = XOpenDisplay(g_xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    pid_t logo = 0;
    const char* argv[] = {"xlogo", "-geometry", "160x160+400+300", "-bg", "white", "-fg", "black",
                          nullptr};
    posix_spawn_file_actions_t quiet;  // its complaints about resources
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // Searches PATH for the program. Like posix_spawn it returns an error number, not -1, hence
    // the comparison with 0.
    const int spawned =
        posix_spawnp(&logo, "xlogo", &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(0, spawned);
    Window window = 0;
    // Finding the window is not enough: it must also be viewable, so that the cover mapped next
    // lands on top of it.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        window = windowNamed(display, "xlogo");
        XWindowAttributes attributes{};
        return window && XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }));
    // Spans 380 to 580 across and 280 to 480 down, so the logo at 400 to 560 and 300 to 460 is
    // wholly hidden.
    Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), 380, 280, 200, 200, 0,
                                       0, BlackPixel(display, DefaultScreen(display)));
    XMapRaised(display, cover);
    XSync(display, 0);
    HelperRun run;
    ASSERT_TRUE(startOn((uint32_t)window, &run));
    // xlogo paints its window again once the redirection gives it a fresh
    // picture: frames are taken until one shows the logo.
    auto* ready = word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY);
    int white = 0, black = 0;
    const bool drawn = TestSupport::waitFor([&] {
        if (ready->load() != 1) return false;
        EXPECT_EQ(word(block.data, SCREEN_GRAB_BLOCK_WIDTH)->load(), 160u);
        EXPECT_EQ(word(block.data, SCREEN_GRAB_BLOCK_HEIGHT)->load(), 160u);
        const uint32_t stride = word(block.data, SCREEN_GRAB_BLOCK_Y_STRIDE)->load();
        // Counted afresh for each frame, so the final numbers belong to the last one looked at.
        white = black = 0;
        for (uint32_t y = 0; y < 160; ++y) {
            for (uint32_t x = 0; x < 160; ++x) {
                const uint8_t luma = block.data[SCREEN_GRAB_BLOCK_Y_PLANE + y * stride + x];
                // White converts to 233 and black to 16; the margins take near matches, and shades
                // between them count as neither.
                white += luma >= 228;
                black += luma <= 20;
            }
        }
        // More than 1280 of the 25600 samples must be dark, which a window not yet painted does
        // not reach. The white check below then needs over 8533, which a capture of the black
        // cover cannot give.
        if (black > 160 * 160 / 20) return true;
        ready->store(0);  // taken: the next one
        return false;
    });
    // Mostly the white ground, the logo's strokes black; the black window
    // over it all would make every sample black.
    EXPECT_TRUE(drawn) << "white " << white << " black " << black;
    EXPECT_GT(white, 160 * 160 / 3);
    stop(&run);
    EXPECT_EQ(run.text.find("failed"), std::string::npos) << run.text;
    // The logo is this test's own child, so it is ended and reaped here.
    kill(logo, SIGTERM);
    waitpid(logo, nullptr, 0);
    XDestroyWindow(display, cover);
    XCloseDisplay(display);
}

TEST_F(TavrinshareWindow, VanishedWindowGivesALinePerTickAndNoFrame) {
    Display* display = XOpenDisplay(g_xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Destroyed before the helper starts, which leaves an identifier that no longer names a
    // window.
    XDestroyWindow(display, window);
    XSync(display, 0);
    XCloseDisplay(display);
    HelperRun run;
    ASSERT_TRUE(startOn((uint32_t)window, &run));
    auto* beat = word(block.data, SCREEN_GRAB_BLOCK_HELPER_HEARTBEAT);
    // The beat rises on every tick even though no frame comes, so it is the sign that the helper
    // is still running.
    ASSERT_TRUE(TestSupport::waitFor([&] { return beat->load() >= 3; }));
    stop(&run);
    EXPECT_EQ(word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY)->load(), 0u);
    char line[96];
    std::snprintf(line, sizeof line, "tavrinshare: window rect failure in grab app window=0x%x\n",
                  (unsigned)window);
    size_t lines = 0;
    for (size_t at = run.text.find(line); at != std::string::npos; at = run.text.find(line, at + 1))
        ++lines;
    // One fewer than the beats waited for: a tick beats before its capture is tried, so the third
    // line may not be out yet when the stop is asked for.
    EXPECT_GE(lines, 2u) << run.text;
}

}  // namespace

namespace {

// A black window of the given process at (left, top), 96 x 64.
Window blackWindowOf(Display* display, uint32_t pid, int left, int top) {
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), left, top, 96, 64, 0,
                                        0, BlackPixel(display, screen));
    // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, so a
    // uint32_t must not be passed here.
    unsigned long value = pid;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XMapWindow(display, window);
    return window;
}

TEST_F(Tavrinshare, KeepsTheMainProgramsWindowsOutOfScreenCaptures) {
    Display* display = XOpenDisplay(g_xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    Window ours = blackWindowOf(display, (uint32_t)getpid(), 320, 160);
    // Process 1 stands for any process other than this one.
    Window other = blackWindowOf(display, 1, 640, 160);
    XSync(display, 0);
    setId(0x5);
    // Stored before the start, so that the very first frame already leaves this program's window
    // out.
    word(block.data, SCREEN_GRAB_BLOCK_MAIN_PROCESS_ID)->store((uint32_t)getpid());
    HelperRun run;
    ASSERT_TRUE(run.start({"--block", block.name, "5"}));
    auto* ready = word(block.data, SCREEN_GRAB_BLOCK_FRAME_READY);
    EXPECT_TRUE(TestSupport::waitFor([&] { return ready->load() == 1; }));
    // 1376 is the Y stride of a picture 1366 pixels wide.
    auto luma = [&](int x, int y) { return block.data[SCREEN_GRAB_BLOCK_Y_PLANE + y * 1376 + x]; };
    EXPECT_EQ(luma(320, 160), 144);  // the checkerboard's squares
    EXPECT_EQ(luma(328, 160), 112);
    // The window covers 320 to 415 across and 160 to 223 down, so this is its last pixel. With
    // squares of 8 it lies 11 across and 7 down, an even sum, and has the shade of the first
    // square.
    EXPECT_EQ(luma(415, 223), 144);
    EXPECT_EQ(luma(416, 224), 233);  // just outside: the white root
    EXPECT_EQ(luma(640, 160), 16);   // another process's window shows
    stop(&run);
    XDestroyWindow(display, ours);
    XDestroyWindow(display, other);
    XCloseDisplay(display);
}

}  // namespace
