// A desktop of the test's own for driving a real program as a user would:
// Xvfb, the icewm window manager with its taskbar and system tray (its
// settings in a folder of the test's own), keyboard and mouse through
// xdotool, window lists through xdotool and xwininfo, and screenshots
// through ImageMagick's import. A missing program fails loudly: start()
// names it in error(). Not thread-safe: one test thread owns it.
#pragma once

#include <string>
#include <vector>

#include "tools/test_support/child_process.h"
#include "tools/test_support/xvfb.h"

namespace TestSupport {

// A mapped top-level window, in screen pixels.
struct DesktopWindow {
    unsigned long id = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Desktop {
public:
    Desktop() = default;
    ~Desktop() { stop(); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts the X server and the window manager, whose settings and output
    // go to folder (which must exist), and waits until its system tray is
    // there. False with error() set on failure.
    [[nodiscard]] bool start(const std::string& folder, const char* screen = "1024x768x24");
    void stop();
    const std::string& display() const { return m_xvfb.display(); }  // ":N"
    const std::string& error() const { return m_error; }

    // Types text into the focused window, one key every 30 ms.
    bool typeText(const std::string& text);
    // Presses keys by their X names, each a chord: {"Tab"}, {"ctrl+q"}.
    bool pressKeys(const std::vector<std::string>& keys);
    // Moves the pointer to the screen point and clicks (1 left, 3 right).
    bool click(int x, int y, int button = 1);
    // The mapped windows whose WM_CLASS instance is className.
    std::vector<DesktopWindow> windows(const std::string& className);
    // Saves the whole screen as a PNG file.
    bool screenshot(const std::string& path);
    // The top-level window with the keyboard focus (0 when none), and its
    // name when asked: where pressed keys go.
    unsigned long focusedWindow(std::string* name = nullptr);

private:
    // Runs an X client on this display; its exit status.
    int runX(const std::string& command, std::string* output = nullptr);

    Xvfb m_xvfb;
    ChildProcess m_windowManager;
    std::string m_error;
};

// Reads one window line of `xwininfo -root -tree`; false for other lines.
bool parseTreeLine(const std::string& line, DesktopWindow* window);

// Quotes a text for a POSIX shell command line.
std::string shellQuoted(const std::string& text);

}  // namespace TestSupport
