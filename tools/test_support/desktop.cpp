#include "tools/test_support/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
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
        m_error = m_xvfb.error();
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
    // xdotool's --sync waits for the pointer to arrive, and when it is
    // there already it waits for a motion that never comes (about 15 s
    // before it gives up): a second click on the same point (scrolling,
    // a toggle pressed again) is sent without it.
    std::string location;
    const bool there =
        runX("xdotool getmouselocation 2>/dev/null", &location) == 0 &&
        location.rfind("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ", 0) == 0;
    const std::string move =
        there ? std::string()
              : "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " ";
    return runX("xdotool " + move + "click " + std::to_string(button)) == 0;
}

// One line of `xwininfo -root -tree`:
//   0x200030 "a title": ("instance" "Class")  70x68+0+0  +5+24
// (the title is not escaped; "(has no name)" stands for none). The last pair
// is the absolute position, also of windows embedded in a tray or framed by
// the window manager. False for lines that name no window.
bool parseTreeLine(const std::string& line, DesktopWindow* window) {
    static const std::regex kLine(
        R"(^\s*0x([0-9a-f]+) (.*): \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) return false;
    window->id = std::stoul(m[1].str(), nullptr, 16);
    const std::string name = m[2].str();
    window->name = name.size() >= 2 && name.front() == '"' && name.back() == '"'
                       ? name.substr(1, name.size() - 2)
                       : std::string();
    window->width = std::stoi(m[3].str());
    window->height = std::stoi(m[4].str());
    window->x = std::stoi(m[5].str());
    window->y = std::stoi(m[6].str());
    return true;
}

// Two X clients whatever the number of windows: a poll for a window that
// shows for a few seconds (a tray balloon) stays quick on a loaded machine.
std::vector<DesktopWindow> Desktop::windows(const std::string& className) {
    std::vector<DesktopWindow> found;
    // A window that goes while xdotool walks the tree ends the search with
    // an X error and a short list: the search is asked again. (Its other
    // lines are window numbers; an error's words match none below.)
    std::string ids;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ids.clear();
        runX("xdotool search --onlyvisible --classname " + shellQuoted("^" + className + "$") +
                 " 2>&1",
             &ids);
        if (ids.find("X Error") == std::string::npos && ids.find("BadWindow") == std::string::npos)
            break;
    }
    if (ids.find_first_not_of(" \n") == std::string::npos) return found;
    std::string tree;
    int status = -1;
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
        tree.clear();
        status = runX("xwininfo -root -tree 2>/dev/null", &tree);
    }
    if (status != 0) return found;
    std::map<unsigned long, DesktopWindow> all;
    std::istringstream treeLines(tree);
    std::string line;
    while (std::getline(treeLines, line)) {
        DesktopWindow window;
        if (parseTreeLine(line, &window)) all[window.id] = window;
    }
    std::istringstream idLines(ids);
    std::string id;
    while (std::getline(idLines, id)) {
        if (id.empty()) continue;
        // A window that went between the two looks is left out.
        const auto it = all.find(std::strtoul(id.c_str(), nullptr, 10));
        if (it != all.end()) found.push_back(it->second);
    }
    return found;
}

unsigned long Desktop::focusedWindow(std::string* name) {
    std::string id;
    if (runX("xdotool getwindowfocus 2>/dev/null", &id) != 0) return 0;
    const unsigned long window = std::strtoul(id.c_str(), nullptr, 10);
    if (name != nullptr) {
        name->clear();
        if (window != 0) runX("xdotool getwindowname " + std::to_string(window) + " 2>&1", name);
        while (!name->empty() && name->back() == '\n') name->pop_back();
    }
    return window;
}

bool Desktop::screenshot(const std::string& path) {
    return runX("import -window root " + shellQuoted(path) + " 2>/dev/null") == 0;
}

}  // namespace TestSupport
