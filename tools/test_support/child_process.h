// A program a test runs beside itself (a window manager, the program under
// test): its standard output and error go to a file, it gets SIGTERM when
// the test process ends, and tools/test.sh stops it if the test dies first.
// Not thread-safe: one test thread owns each instance.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace TestSupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH unless it holds a '/') with the
    // test's environment changed by `environment` ("NAME=VALUE" sets,
    // "NAME" alone removes); both output streams are appended to
    // outputFile. False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& outputFile);
    // True while the process has not ended (an ended one is reaped here).
    bool running();
    // Waits until the process has ended; false when it still runs at the deadline.
    bool waitExit(std::chrono::milliseconds deadline);
    // After the end: the exit code, or 128 + the signal that ended it.
    int exitStatus() const { return m_status; }
    bool endedBySignal() const { return m_signalled; }
    int pid() const { return m_pid; }
    // Asks it to end (SIGTERM), then kills it after five seconds.
    void stop();

private:
    int m_pid = -1;
    int m_status = -1;
    bool m_signalled = false;
};

}  // namespace TestSupport
