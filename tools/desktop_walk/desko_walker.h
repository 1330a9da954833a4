// Drives one real desko program on a test's desktop: its settings, data and
// runtime folders are the case's own (so that cases run side by side and a
// link reaches only this instance), its standard output and error go to a
// log in the case folder, and each step's screenshot is kept there as
// NN-step.png for a person to look at. Not thread-safe: the test thread owns it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/test_support/child_process.h"
#include "tools/test_support/desktop.h"
#include "tools/test_support/screen_text.h"

namespace DeskoWalk {

class DeskoWalker {
public:
    // program: the desko executable (its brand pack beside it); folder: the
    // case's folder, which must exist; desktop must outlive the walker;
    // begun: when the case began (the clock of the steps' times).
    DeskoWalker(std::string program, TestSupport::Desktop& desktop, std::string folder,
                std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now());
    ~DeskoWalker();
    DeskoWalker(const DeskoWalker&) = delete;
    DeskoWalker& operator=(const DeskoWalker&) = delete;

    // The settings a user's earlier sign-in leaves: the address (none when
    // empty) and the server ("127.0.0.1:PORT"); more: further groups of
    // the settings file, as written ("[audio]\nsink=...\n").
    void writeSettings(const std::string& address, const std::string& server,
                       const std::string& more = std::string());
    // Trust this certificate authority (the local service's), as the system's would be.
    void trustAuthority(const std::string& caFile) { m_caFile = caFile; }
    // Look names up at this DNS server ("127.0.0.1:PORT": the local
    // service's, which knows its domain's SRV records) instead of the system's.
    void useDnsServer(const std::string& server) { m_dnsServer = server; }
    // Starts desko with the arguments; false when it could not be started.
    bool start(const std::vector<std::string>& arguments);
    // Starts desko a second time with the arguments, as a user's browser
    // would with a link; the exit status of that start, or -1 when it did
    // not end within 30 seconds.
    int handOver(const std::vector<std::string>& arguments);
    bool running() { return m_process.running(); }
    // Waits until desko ended; false when it still runs at the deadline.
    bool waitExit(std::chrono::milliseconds deadline) { return m_process.waitExit(deadline); }
    TestSupport::ChildProcess& process() { return m_process; }
    // Ends desko (SIGTERM) if it still runs. The log is read up to here.
    void stop();

    // Saves the screen as the next step's picture and reads it: the part of
    // it desko's windows cover (a reading's cost grows with its pixels), or
    // only the area within when given (here and below).
    TestSupport::ScreenText step(const std::string& name,
                                 const TestSupport::DesktopWindow* within = nullptr);
    // Saves the screen as the next step's picture, for a person to look at;
    // nothing is read (a reading costs about a second of CPU).
    void picture(const std::string& name);
    // Takes the step's picture again until check holds for its text
    // (true), desko has ended, or the deadline has passed (false). The last
    // picture is kept as the step's; seen (when given) gets its text, for
    // further checks of the same screen without reading it again.
    bool waitForScreen(const std::string& name,
                       const std::function<bool(const TestSupport::ScreenText&)>& check,
                       std::chrono::milliseconds deadline, TestSupport::ScreenText* seen = nullptr,
                       const TestSupport::DesktopWindow* within = nullptr);
    bool waitForText(const std::string& name, const std::string& wanted,
                     std::chrono::milliseconds deadline,
                     const TestSupport::DesktopWindow* within = nullptr);
    // Clicks the middle of the first place the step's picture shows text.
    bool clickText(const std::string& name, const std::string& text,
                   std::chrono::milliseconds deadline,
                   const TestSupport::DesktopWindow* within = nullptr);

    // Waits for a balloon (a small desko window: not the sign-in or main
    // window, not the tray icon) that reads wanted (the balloon alone is
    // read); a picture is taken as soon as one shows, and the last is kept
    // as the step's.
    bool waitForBalloon(const std::string& name, const std::string& wanted,
                        std::chrono::milliseconds deadline);

    // desko's mapped windows (sign-in window, main window, dialogs, the tray icon).
    std::vector<TestSupport::DesktopWindow> windows() { return m_desktop.windows("desko"); }
    // True while the main window (the large one) is shown.
    bool mainWindowShown();
    // The main window, when shown.
    std::optional<TestSupport::DesktopWindow> mainWindow();
    // Waits for the main window (or for it to go); the step's picture is kept.
    bool waitForMainWindow(const std::string& name, bool shown, std::chrono::milliseconds deadline);
    // The tray icon's window, when the tray shows one.
    bool trayIcon(TestSupport::DesktopWindow* icon);
    // The text desko's window titles hold, one per line.
    std::string titles();

    // Prints what happened, with the seconds since the case began and since
    // the note before, and keeps it in the case's steps.log: where a slow
    // case spends its time.
    void note(const std::string& what);

    // Everything desko printed so far.
    std::string log() const;
    // What shows a fault in desko's output: sanitizer reports, the debug
    // mutex's complaints, crash reports, and an end by a signal that
    // the test did not send. Empty when there is none.
    std::vector<std::string> faults();
    std::vector<std::string> crashBacktrace(const std::string& reportFile) const;
    // Each thread's stack of the running desko (by gdb, when installed):
    // where a desko that shows nothing waits. Kept in the case's folder too.
    std::string threadStacks();

    const std::string& folder() const { return m_folder; }
    const std::string& logFile() const { return m_logFile; }

private:
    std::vector<std::string> environment() const;
    std::string nextPicture(const std::string& name);
    // A screenshot (to path), and the area to read in it (when area is
    // given): within, or else the area of desko's windows right after it.
    // Counted for the step's note.
    bool shoot(const std::string& path, TestSupport::DesktopWindow* area = nullptr,
               const TestSupport::DesktopWindow* within = nullptr);
    // The part of the screen desko's windows (and their frames) cover; an
    // empty one when desko shows none.
    TestSupport::DesktopWindow windowsArea();
    // Reads a screenshot's area (the whole picture when the area is
    // empty), counted for the step's note.
    bool readText(const std::string& path, const TestSupport::DesktopWindow& area,
                  TestSupport::ScreenText* text);
    void noteStep(const std::string& name, bool passed);

    std::string m_program;
    TestSupport::Desktop& m_desktop;
    std::string m_folder;
    std::string m_logFile;
    std::string m_caFile;
    std::string m_dnsServer;
    std::string m_threadSanitizerSuppressions;  // empty unless built with ThreadSanitizer
    TestSupport::ChildProcess m_process;
    int m_step = 0;
    bool m_stoppedByTest = false;
    std::chrono::steady_clock::time_point m_begun;
    std::chrono::steady_clock::time_point m_lastNote;
    // The current step's pictures and readings, and their seconds.
    int m_shots = 0;
    int m_reads = 0;
    double m_shotSeconds = 0;
    double m_readSeconds = 0;
};

}  // namespace DeskoWalk
