#include "tools/test_support/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace TestSupport {

namespace {

// The window manager as a test needs it: no clock or load monitors that
// change the picture on their own, no start-up programs, no sounds; its
// taskbar keeps the system tray.
constexpr const char* kPreferences =
    "TaskBarShowClock=0\n"
    "TaskBarShowCPUStatus=0\n"
    "TaskBarShowMEMStatus=0\n"
    "TaskBarShowNetStatus=0\n"
    "TaskBarShowMailboxStatus=0\n"
    "TaskBarShowTray=1\n"
    "TaskBarEnableSystemTray=1\n"
    "ShowPopupsAbovePointer=0\n"
    "TaskBarAutoHide=0\n";

}  // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool Desktop::start(const std::string& folder, const char* screen) {
    stop();
    for (const char* program : {"Xvfb", "icewm", "xdotool", "xwininfo", "import"}) {
        if (!haveProgram(program)) {
            m_error = std::string(program) + " is not installed (run tools/deps.sh)";
            return false;
        }
    }
    if (!m_xvfb.start(screen)) {
        m_error = "Xvfb did not start";
        return false;
    }
    const std::string preferences = folder + "/icewm-preferences";
    std::ofstream(preferences) << kPreferences;
    // ICEWM_PRIVCFG keeps icewm from reading or writing the user's own
    // settings. On a loaded machine its first connection can fail: it is
    // started again (three tries) while the wait lasts.
    const std::vector<std::string> argv = {"icewm", "--display=" + display(),
                                           "--config=" + preferences};
    const std::vector<std::string> env = {"DISPLAY=" + display(), "ICEWM_PRIVCFG=" + folder,
                                          "HOME=" + folder};
    int tries = 0;
    // The tray pane is made once the taskbar is up: programs started later
    // find a system tray.
    const bool up = waitFor(
        [&] {
            if (!m_windowManager.running()) {
                if (tries == 3) return false;
                ++tries;
                if (!m_windowManager.start(argv, env, folder + "/icewm.log")) return false;
            }
            return runX("xdotool search --name '^TrayPane$' >/dev/null 2>&1") == 0;
        },
        std::chrono::seconds(30));
    if (!up) m_error = "icewm did not show its taskbar (see " + folder + "/icewm.log)";
    return up;
}

void Desktop::stop() {
    m_windowManager.stop();
    m_xvfb.stop();
}

int Desktop::runX(const std::string& command, std::string* output) {
    return runCommand("DISPLAY=" + display() + " " + command, output);
}

bool Desktop::typeText(const std::string& text) {
    return runX("xdotool type --delay 30 -- " + shellQuoted(text)) == 0;
}

bool Desktop::pressKeys(const std::vector<std::string>& keys) {
    std::string command = "xdotool key --delay 50 --";
    for (const std::string& key : keys) command += " " + shellQuoted(key);
    return runX(command) == 0;
}

bool Desktop::click(int x, int y, int button) {
    return runX("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                " click " + std::to_string(button)) == 0;
}

std::vector<DesktopWindow> Desktop::windows(const std::string& className) {
    std::vector<DesktopWindow> found;
    std::string ids;
    runX("xdotool search --onlyvisible --classname " + shellQuoted("^" + className + "$") +
             " 2>/dev/null",
         &ids);
    std::istringstream idLines(ids);
    std::string id;
    while (std::getline(idLines, id)) {
        if (id.empty()) continue;
        DesktopWindow window;
        window.id = std::strtoul(id.c_str(), nullptr, 10);
        runX("xdotool getwindowname " + id + " 2>/dev/null", &window.name);
        while (!window.name.empty() && window.name.back() == '\n') window.name.pop_back();
        // xwininfo gives absolute positions, also of windows embedded in a
        // tray or framed by the window manager.
        std::string info;
        if (runX("xwininfo -id " + id + " 2>/dev/null", &info) != 0) continue;
        std::istringstream infoLines(info);
        std::string line;
        while (std::getline(infoLines, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const int value = std::atoi(line.c_str() + colon + 1);
            if (line.find("Absolute upper-left X") != std::string::npos) window.x = value;
            if (line.find("Absolute upper-left Y") != std::string::npos) window.y = value;
            if (line.find("  Width:") != std::string::npos) window.width = value;
            if (line.find("  Height:") != std::string::npos) window.height = value;
        }
        found.push_back(window);
    }
    return found;
}

bool Desktop::screenshot(const std::string& path) {
    return runX("import -window root " + shellQuoted(path) + " 2>/dev/null") == 0;
}

}  // namespace TestSupport
