#include "tools/desktop_walk/desko_walker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

// A ThreadSanitizer build compiles its suppressions of the system's
// uninstrumented libraries into every test program
// (tools/test_support/tsan_suppressions.cpp); desko gets the same through
// a file, so that only reports that involve our own code fail a case.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DESKO_WALK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DESKO_WALK_THREAD_SANITIZER 1
#endif
#ifdef DESKO_WALK_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions();
#endif

namespace DeskoWalk {

namespace {

// Lines that show a fault whatever else the program did: sanitizer
// reports, the debug mutex's complaints, and the crash handler's reports.
constexpr const char* kFaultLines[] = {
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "WARNING: ThreadSanitizer",
    "runtime error:",
    "recursive mutex lock of",
    "not most recent lock",
    "Windows exception",
    "minidump",
    "*** Fatal signal",
    "Fatal Error:",
    "crash report",
};

// The main window is much larger than the sign-in window (320x400) and the dialogs.
constexpr int kMainWindowMinWidth = 600;
constexpr int kMainWindowMinHeight = 450;
// Tray icons are small squares in the taskbar.
constexpr int kTrayIconMaxSize = 48;
// Balloons are lower than the sign-in window.
constexpr int kBalloonMaxHeight = 300;
// A balloon shows for five seconds: pictures over all of them, since on a
// loaded machine it may stay unpainted for the first seconds.
constexpr int kBalloonShots = 10;
constexpr std::chrono::milliseconds kBalloonShotInterval{600};
// A screen that has not changed since it was last read reads the same:
// the next look comes after this pause instead of another reading.
constexpr std::chrono::milliseconds kUnchangedScreenPause{200};

// A painted balloon is not one flat colour: its pixels' grey levels spread
// more than this (0 to 0.5).
constexpr double kPaintedSpread = 0.05;

// The pixels' signature (equal areas, equal signatures) of an area of a
// picture, when the area is painted (not one flat colour); empty otherwise.
std::string paintedSignature(const std::string& png, const TestSupport::DesktopWindow& area) {
    const std::string geometry = std::to_string(area.width) + "x" + std::to_string(area.height) +
                                 "+" + std::to_string(area.x) + "+" + std::to_string(area.y);
    std::string output;
    if (TestSupport::runCommand("convert '" + png + "' -crop " + geometry +
                                    " +repage -colorspace Gray -format "
                                    "'%# %[fx:standard_deviation]' info: 2>/dev/null",
                                &output) != 0) {
        return std::string();
    }
    std::istringstream fields(output);
    std::string signature;
    double spread = 0;
    fields >> signature >> spread;
    return fields && spread > kPaintedSpread ? signature : std::string();
}

// A window with the window manager's frame around it (the title bar
// above, thin borders elsewhere), within the screen's top left corner; the
// reading crops what lies beyond the screen's other edges.
constexpr int kFrameTop = 30;
constexpr int kFrameSide = 8;
TestSupport::DesktopWindow framed(const TestSupport::DesktopWindow& window) {
    TestSupport::DesktopWindow outer = window;
    outer.x = std::max(0, window.x - kFrameSide);
    outer.y = std::max(0, window.y - kFrameTop);
    outer.width = window.x + window.width + kFrameSide - outer.x;
    outer.height = window.y + window.height + kFrameSide - outer.y;
    return outer;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void makeFolder(const std::string& path, mode_t mode) {
    mkdir(path.c_str(), mode);
    chmod(path.c_str(), mode);
}

}  // namespace

DeskoWalker::DeskoWalker(std::string program, TestSupport::Desktop& desktop, std::string folder,
                         std::chrono::steady_clock::time_point begun)
    : m_program(std::move(program)),
      m_desktop(desktop),
      m_folder(std::move(folder)),
      m_logFile(m_folder + "/desko.log"),
      m_begun(begun),
      m_lastNote(begun) {
    makeFolder(m_folder + "/home", 0700);
    makeFolder(m_folder + "/home/config", 0700);
    makeFolder(m_folder + "/home/config/tavrin", 0700);
    makeFolder(m_folder + "/home/data", 0700);
    makeFolder(m_folder + "/home/runtime", 0700);
    makeFolder(m_folder + "/home/tmp", 0700);
#ifdef DESKO_WALK_THREAD_SANITIZER
    m_threadSanitizerSuppressions = m_folder + "/tsan-suppressions.txt";
    // desko on a real X server also runs Qt's xcb event reader thread, whose
    // hand-over to the GUI thread is locked inside libxcb and Qt's xcb
    // plugin, both uninstrumented.
    std::ofstream(m_threadSanitizerSuppressions)
        << __tsan_default_suppressions() << "called_from_lib:libQt5XcbQpa.so.5\nrace:libxcb.so.1\n";
#endif
}

DeskoWalker::~DeskoWalker() {
    stop();
}

void DeskoWalker::writeSettings(const std::string& address, const std::string& server,
                                const std::string& more) {
    std::ofstream conf(m_folder + "/home/config/tavrin/client.conf", std::ios::trunc);
    conf << more;
    conf << "[xmpp]\n";
    if (!address.empty()) conf << "jid=" << address << "\n";
    if (!server.empty()) conf << "serverAddress=" << server << "\n";
}

std::vector<std::string> DeskoWalker::environment() const {
    const std::string home = m_folder + "/home";
    std::vector<std::string> env = {
        "DISPLAY=" + m_desktop.display(),
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CACHE_HOME=" + home + "/data/cache",
        // The run-once hand-off lives here: each case's desko is its own.
        "XDG_RUNTIME_DIR=" + home + "/runtime",
        "TMPDIR=" + home + "/tmp",
        "QT_QPA_PLATFORM=xcb",
        // No session bus: the tray icon is the X11 one the window manager shows.
        "DBUS_SESSION_BUS_ADDRESS",
        "QT_SCALE_FACTOR",
        "LANG=C.UTF-8",
        "LANGUAGE",
        "LC_ALL",
    };
    if (!m_caFile.empty()) env.push_back("SSL_CERT_FILE=" + m_caFile);
    // Names are looked up at the case's own DNS server, or at the system's.
    env.push_back(m_dnsServer.empty() ? std::string("VN_DNS_SERVER")
                                      : "VN_DNS_SERVER=" + m_dnsServer);
    // Memory errors fail a case; leaks at the end of the whole program do
    // not: Qt's and fontconfig's caches live until exit by design, the
    // unit tests check our own objects for leaks, and the leak scan would
    // blur the time quitting takes.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
    if (!m_threadSanitizerSuppressions.empty()) {
        const char* tsan = std::getenv("TSAN_OPTIONS");
        env.push_back(std::string("TSAN_OPTIONS=") +
                      (tsan && *tsan ? std::string(tsan) + ":" : "") +
                      "suppressions=" + m_threadSanitizerSuppressions);
    }
    return env;
}

bool DeskoWalker::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {m_program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_stoppedByTest = false;
    note("desko starts");
    return m_process.start(argv, environment(), m_logFile);
}

int DeskoWalker::handOver(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {m_program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TestSupport::ChildProcess second;
    if (!second.start(argv, environment(), m_folder + "/desko-second.log")) return -1;
    const bool ended = second.waitExit(std::chrono::seconds(30));
    note(ended ? "second start handed over" : "second start: NOT ENDED");
    return ended ? second.exitStatus() : -1;
}

void DeskoWalker::stop() {
    if (m_process.running()) m_stoppedByTest = true;
    m_process.stop();
}

std::string DeskoWalker::nextPicture(const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++m_step);
    return m_folder + "/" + number + name + ".png";
}

void DeskoWalker::picture(const std::string& name) {
    shoot(nextPicture(name));
    noteStep(name, true);
}

TestSupport::ScreenText DeskoWalker::step(const std::string& name,
                                          const TestSupport::DesktopWindow* within) {
    const std::string picture = nextPicture(name);
    TestSupport::ScreenText text;
    TestSupport::DesktopWindow area;
    if (shoot(picture, &area, within)) readText(picture, area, &text);
    noteStep(name, true);
    return text;
}

bool DeskoWalker::waitForScreen(const std::string& name,
                                const std::function<bool(const TestSupport::ScreenText&)>& check,
                                std::chrono::milliseconds deadline,
                                TestSupport::ScreenText* seenText,
                                const TestSupport::DesktopWindow* within) {
    const std::string picture = nextPicture(name);
    const std::string trial = picture + ".trial.png";
    bool seen = false;
    // The screenshots read so far, none of which passed. Reading (OCR) takes
    // about a second of CPU each time, which desko, starting under its
    // sanitizer on a loaded machine, needs more: a screen seen before (still
    // the same, or back to it, as a blinking caret goes) is not read again.
    std::set<std::string> read;
    TestSupport::waitFor(
        [&] {
            if (!shoot(trial)) return false;
            std::string shot = fileBytes(trial);
            if (read.count(shot) != 0) {
                std::this_thread::sleep_for(kUnchangedScreenPause);
                return !m_process.running();
            }
            // Where desko's windows are is asked only for a picture to read.
            const TestSupport::DesktopWindow area = within ? *within : windowsArea();
            TestSupport::ScreenText text;
            if (!readText(trial, area, &text)) return false;
            read.insert(std::move(shot));
            seen = check(text);
            if (seenText) *seenText = text;
            std::rename(trial.c_str(), picture.c_str());
            // A program that ended shows nothing more.
            return seen || !m_process.running();
        },
        deadline);
    unlink(trial.c_str());
    noteStep(name, seen);
    return seen;
}

bool DeskoWalker::waitForText(const std::string& name, const std::string& wanted,
                              std::chrono::milliseconds deadline,
                              const TestSupport::DesktopWindow* within) {
    return waitForScreen(
        name, [&](const TestSupport::ScreenText& text) { return text.contains(wanted); }, deadline,
        nullptr, within);
}

bool DeskoWalker::clickText(const std::string& name, const std::string& text,
                            std::chrono::milliseconds deadline,
                            const TestSupport::DesktopWindow* within) {
    TestSupport::ScreenText::Point where;
    const bool found = waitForScreen(
        name,
        [&](const TestSupport::ScreenText& screen) {
            auto point = screen.find(text);
            if (point) where = *point;
            return point.has_value();
        },
        deadline, nullptr, within);
    return found && m_desktop.click(where.x, where.y);
}

bool DeskoWalker::waitForBalloon(const std::string& name, const std::string& wanted,
                                 std::chrono::milliseconds deadline) {
    const std::string picture = nextPicture(name);
    bool seen = false;
    TestSupport::DesktopWindow balloon;
    const auto balloonShown = [&] {
        for (const TestSupport::DesktopWindow& window : windows()) {
            if (window.height < kBalloonMaxHeight &&
                (window.width > kTrayIconMaxSize || window.height > kTrayIconMaxSize)) {
                balloon = window;
                return true;
            }
        }
        return false;
    };
    int balloons = 0;
    std::set<std::string> read;  // the pictures read so far, none of which held wanted
    TestSupport::waitFor(
        [&] {
            if (!balloonShown()) return !m_process.running();
            ++balloons;
            // A balloon may be mapped well before it is painted, and it shows
            // for a few seconds only, less than reading takes on a loaded
            // machine: pictures first, for as long as it shows, then reading.
            // Two pictures in a row in which the balloon is painted and
            // the same: it shows what it will show, no further ones are needed.
            std::vector<std::string> trials;
            std::string lastPainted;
            for (int shot = 0; shot < kBalloonShots; ++shot) {
                if (shot > 0) {
                    std::this_thread::sleep_for(kBalloonShotInterval);
                    if (!balloonShown()) break;
                }
                const std::string trial = picture + ".trial" + std::to_string(shot) + ".png";
                if (!shoot(trial)) continue;
                trials.push_back(trial);
                const std::string painted = paintedSignature(trial, balloon);
                if (!painted.empty() && painted == lastPainted) break;
                lastPainted = painted;
            }
            for (const std::string& trial : trials) {
                TestSupport::ScreenText text;
                // A balloon that stayed as it was reads the same: its
                // pictures are read once (reading takes a second or more
                // of CPU on a loaded machine, ten pictures per balloon).
                if (seen || !read.insert(fileBytes(trial)).second ||
                    !readText(trial, framed(balloon), &text)) {
                    unlink(trial.c_str());
                    continue;
                }
                seen = text.contains(wanted);
                std::rename(trial.c_str(), picture.c_str());
            }
            return seen || !m_process.running();
        },
        deadline);
    // No balloon at all: the screen as it was at the end.
    if (access(picture.c_str(), F_OK) != 0) shoot(picture);
    noteStep(name, seen);
    if (!seen) {
        // What desko says it showed, beside what the walk saw.
        std::istringstream lines(log());
        std::string line, said;
        while (std::getline(lines, line)) {
            if (line.rfind("Tray ", 0) == 0) said += "  " + line + "\n";
        }
        fprintf(stderr,
                "desktop walk: \"%s\" not read in a balloon; balloon windows seen %d times; "
                "desko's log:\n%s",
                wanted.c_str(), balloons,
                said.empty() ? "  (no tray notification)\n" : said.c_str());
    }
    return seen;
}

bool DeskoWalker::shoot(const std::string& path, TestSupport::DesktopWindow* area,
                        const TestSupport::DesktopWindow* within) {
    const auto begun = std::chrono::steady_clock::now();
    const bool shot = m_desktop.screenshot(path);
    if (area) *area = within ? *within : windowsArea();
    ++m_shots;
    m_shotSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return shot;
}

TestSupport::DesktopWindow DeskoWalker::windowsArea() {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const TestSupport::DesktopWindow& window : windows()) {
        // The tray icon is in the taskbar, far from the windows: its
        // balloons and menu are windows of their own.
        if (window.width <= kTrayIconMaxSize && window.height <= kTrayIconMaxSize) continue;
        const TestSupport::DesktopWindow outer = framed(window);
        if (!any || outer.x < left) left = outer.x;
        if (!any || outer.y < top) top = outer.y;
        if (!any || outer.x + outer.width > right) right = outer.x + outer.width;
        if (!any || outer.y + outer.height > bottom) bottom = outer.y + outer.height;
        any = true;
    }
    TestSupport::DesktopWindow area;
    if (any) {
        area.x = left;
        area.y = top;
        area.width = right - left;
        area.height = bottom - top;
    }
    return area;
}

bool DeskoWalker::readText(const std::string& path, const TestSupport::DesktopWindow& area,
                           TestSupport::ScreenText* text) {
    const auto begun = std::chrono::steady_clock::now();
    const bool read = text->read(path, area.x, area.y, area.width, area.height);
    ++m_reads;
    m_readSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return read;
}

void DeskoWalker::noteStep(const std::string& name, bool passed) {
    char line[256];
    std::snprintf(line, sizeof line, "step %02d-%s %s: %d pictures (%.1f s), %d readings (%.1f s)",
                  m_step, name.c_str(), passed ? "seen" : "NOT SEEN", m_shots, m_shotSeconds,
                  m_reads, m_readSeconds);
    m_shots = 0;
    m_reads = 0;
    m_shotSeconds = 0;
    m_readSeconds = 0;
    note(line);
}

void DeskoWalker::note(const std::string& what) {
    const auto now = std::chrono::steady_clock::now();
    char line[512];
    std::snprintf(line, sizeof line, "desktop walk: %6.1f s (+%5.1f s) %s\n",
                  std::chrono::duration<double>(now - m_begun).count(),
                  std::chrono::duration<double>(now - m_lastNote).count(), what.c_str());
    m_lastNote = now;
    std::fputs(line, stdout);
    std::fflush(stdout);
    std::ofstream(m_folder + "/steps.log", std::ios::app) << line;
}

bool DeskoWalker::mainWindowShown() {
    return mainWindow().has_value();
}

std::optional<TestSupport::DesktopWindow> DeskoWalker::mainWindow() {
    for (const TestSupport::DesktopWindow& window : windows()) {
        if (window.width >= kMainWindowMinWidth && window.height >= kMainWindowMinHeight) {
            return window;
        }
    }
    return std::nullopt;
}

bool DeskoWalker::waitForMainWindow(const std::string& name, bool shown,
                                    std::chrono::milliseconds deadline) {
    const bool reached = TestSupport::waitFor(
        [&] { return mainWindowShown() == shown || !m_process.running(); }, deadline);
    note(std::string("main window ") + (shown ? "shown" : "gone") +
         (reached ? "" : ": NOT REACHED"));
    picture(name);
    return reached && mainWindowShown() == shown;
}

bool DeskoWalker::trayIcon(TestSupport::DesktopWindow* icon) {
    for (const TestSupport::DesktopWindow& window : windows()) {
        if (window.width > 0 && window.width <= kTrayIconMaxSize && window.height > 0 &&
            window.height <= kTrayIconMaxSize) {
            *icon = window;
            return true;
        }
    }
    return false;
}

std::string DeskoWalker::titles() {
    std::string text;
    for (const TestSupport::DesktopWindow& window : windows()) text += window.name + "\n";
    return text;
}

std::string DeskoWalker::log() const {
    std::ifstream in(m_logFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DeskoWalker::threadStacks() {
    if (!m_process.running() || access("/usr/bin/gdb", X_OK) != 0) return {};
    const std::string file = m_folder + "/desko-threads.txt";
    TestSupport::runCommand("/usr/bin/gdb -p " + std::to_string(m_process.pid()) +
                            " -batch -nx -ex 'thread apply all bt 14' >'" + file +
                            "' 2>/dev/null </dev/null");
    std::ifstream in(file);
    std::string stacks;
    for (std::string line; std::getline(in, line);) {
        // gdb's own chatter is left out, and each frame is cut to a line.
        if (line.rfind("Thread ", 0) == 0 || line.rfind("#", 0) == 0)
            stacks += line.substr(0, 160) + "\n";
    }
    return stacks.empty() ? std::string() : "--- desko's threads:\n" + stacks;
}

// The backtrace of a crash report, each frame of the program named by its
// function and line, so that a crash seen once on a loaded machine can be
// read from the test's output alone.
std::vector<std::string> DeskoWalker::crashBacktrace(const std::string& reportFile) const {
    std::vector<std::string> frames;
    std::ifstream in(reportFile);
    std::string line;
    bool inBacktrace = false;
    while (std::getline(in, line)) {
        if (line == "backtrace:") {
            inBacktrace = true;
            continue;
        }
        if (!inBacktrace || line == "end of report") continue;
        // backtrace_symbols_fd: "<object>(<symbol>+0x<offset>) [0x<address>]" or
        // "<object>(+0x<offset>) [...]" for a position-independent program.
        const size_t open = line.find("(+0x");
        const size_t close = line.find(')', open == std::string::npos ? 0 : open);
        std::string named = line;
        if (open != std::string::npos && close != std::string::npos && open > 0 &&
            line.find('\'') == std::string::npos) {
            const std::string object = line.substr(0, open);
            const std::string offset = line.substr(open + 2, close - open - 2);
            std::string output;
            if (TestSupport::runCommand(
                    "llvm-symbolizer --obj='" + object + "' " + offset + " 2>/dev/null", &output) ==
                0) {
                std::replace(output.begin(), output.end(), '\n', ' ');
                named = offset + " " + output;
            }
        }
        frames.push_back("    " + named);
    }
    return frames;
}

std::vector<std::string> DeskoWalker::faults() {
    std::vector<std::string> found;
    std::istringstream lines(log());
    std::string line;
    static const std::string kReportWritten = "Written crash report to ";
    while (std::getline(lines, line)) {
        for (const char* fault : kFaultLines) {
            if (line.find(fault) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
        const size_t report = line.find(kReportWritten);
        if (report != std::string::npos) {
            for (std::string& frame : crashBacktrace(line.substr(report + kReportWritten.size())))
                found.push_back(std::move(frame));
        }
    }
    if (!m_process.running() && m_process.endedBySignal() && !m_stoppedByTest) {
        found.push_back("desko ended by signal " + std::to_string(m_process.exitStatus() - 128));
    }
    return found;
}

}  // namespace DeskoWalk
