/*
 * Runs one program beside the test with fork and exec, and follows it through m_pid, which is
 * positive only while a child has not been reaped. The waitpid call sits in running() alone;
 * waitExit() and stop() poll through it, so the exit status is recorded in one place. The pid
 * stays registered with recordServerPid until then.
 */
#include "tools/test_support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

extern char** environ;

namespace TestSupport {

namespace {

// The test's environment with the changes applied, as "NAME=VALUE" texts.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) result.emplace_back(*entry);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        for (auto it = result.begin(); it != result.end();) {
            // The comparison includes the '=', so a change to PATH leaves PATH_INFO=x alone. Old
            // entries go before the new one is added, so the last change to a name wins.
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? result.erase(it) : it + 1;
        }
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& outputFile) {
    stop();
    if (argv.empty()) return false;
    // Everything the child needs is prepared before fork: it only execs.
    const std::vector<std::string> env = changedEnvironment(environment);
    std::vector<char*> envp;
    // These pointers refer into env and argv, which must stay unchanged until the child has called
    // exec.
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    // O_CLOEXEC closes the original descriptors at exec, while the copies dup2 makes as 0, 1 and 2
    // stay open.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || devNull < 0) {
        if (out >= 0) close(out);
        if (devNull >= 0) close(devNull);
        return false;
    }
    // Taken before fork, so that the child can tell from a different getppid() that its parent is
    // gone.
    const pid_t parent = getpid();
    m_status = -1;
    m_signalled = false;
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);  // the test ended before the line above
        dup2(devNull, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec fails, which then shows as exit status 127; _exit skips the exit
        // handlers and stream buffers inherited from the test.
        _exit(127);
    }
    close(out);
    close(devNull);
    if (m_pid < 0) return false;
    recordServerPid(m_pid);
    return true;
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0) return true;
    if (done == m_pid) {
        m_signalled = WIFSIGNALED(status);
        // A child ended by SIGTERM (15) gives 143.
        m_status = m_signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    forgetServerPid(m_pid);
    m_pid = -1;
    return false;
}

bool ChildProcess::waitExit(std::chrono::milliseconds deadline) {
    return waitFor([this] { return !running(); }, deadline);
}

void ChildProcess::stop() {
    // An ended child is reaped here and not signalled; one still unreaped keeps its pid, so the
    // signal cannot reach another process.
    if (!running()) return;
    kill(m_pid, SIGTERM);
    if (waitExit(std::chrono::seconds(5))) return;
    kill(m_pid, SIGKILL);
    waitExit(std::chrono::seconds(5));
}

}  // namespace TestSupport
