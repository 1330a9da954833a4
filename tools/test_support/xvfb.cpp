/*
 * Runs a private X server as a child process and learns its display number through a pipe. start()
 * forks, the child execs Xvfb with the pipe's write end as its -displayfd, and the parent collects
 * characters up to a newline for at most 60 seconds. m_pid ties the methods together: start() sets
 * it, and stop() signals and reaps that process, so start() calls stop() first to replace an
 * earlier server.
 */
#include "tools/test_support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tools/test_support/local_service.h"

namespace TestSupport {

bool Xvfb::start(const char* screen, const std::vector<std::string>& extra) {
    stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Everything the child needs is prepared before fork: it only execs.
    const std::string fd = std::to_string(fds[1]);
    // -noreset: a server resets when its last client leaves, and a test that
    // connects during the reset is refused (between two tests, say).
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                                     screen, "-nolisten",  "tcp",      "-noreset"};
    for (const std::string& argument : extra) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);  // the test ended before the line above
        // dup2 leaves close-on-exec off on the copies, so 0 to 2 survive the exec while devNull
        // itself closes.
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb inherits
        execvp("Xvfb", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(devNull);
    // With the parent's write end still open, read() would never report end of file after an early
    // exit of Xvfb.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return false;
    }
    recordServerPid(m_pid);
    std::string number;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) {
            closed = true;
            break;
        }
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        int status = 0;
        if (closed && waitpid(m_pid, &status, 0) == m_pid) {
            forgetServerPid(m_pid);
            m_pid = -1;
            // This is the raw wait status: a failed exec, _exit(127), shows as 32512 (127 * 256).
            m_error = "Xvfb exited at start (status " + std::to_string(status) + ")";
        } else {
            m_error = "Xvfb reported no display within a minute";
        }
        // Ends a server that is still running after the timeout; m_error is kept.
        stop();
        return false;
    }
    m_error.clear();
    m_display = ":" + number;
    return true;
}

void Xvfb::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        forgetServerPid(m_pid);
    }
    m_pid = -1;
    m_display.clear();
}

}  // namespace TestSupport
