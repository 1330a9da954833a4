/*
 * Runs a program as a child process with its standard output sent to a file and waits for it under
 * a time limit. SpawnSetup collects the redirections and signal settings, posix_spawn applies them
 * in the child, and a polling loop then collects the wait status or kills the child's process
 * group at the deadline. The result code tells how the run went; the child's own status is handed
 * back separately.
 */
#include "platform/ipc/process_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// Changes of the wall clock do not move this one, so a deadline built on it holds. 12 s and
// 345678901 ns give 12345.
uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Follows the shell's convention: exit code 3 stays 3, death by SIGKILL (9) becomes 137.
int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

// Redirections and a clean signal state for the child.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    bool prepare(const char* stdout_path) {
        if (posix_spawn_file_actions_init(&actions) != 0) return false;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // From here the destructor frees both objects; a failure above has already freed what was
        // made.
        ready = true;
        // Blocked and ignored signals survive an exec, hence the empty mask and the reset to
        // default actions.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        // Its own process group, so that the kill at the time limit reaches
        // whatever it started too.
        return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETPGROUP) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
               posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, stdout_path,
                                                O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
    ~SpawnSetup() {
        if (!ready) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

int ipc_process_run(const char* program, const char* const* args, int arg_count,
                    const char* stdout_path, uint32_t timeout_ms, int* exit_status) {
    if (!program || !stdout_path || arg_count < 0 || (arg_count > 0 && !args)) {
        return IPC_RUN_BAD_ARGUMENT;
    }
    // argv[0] is the program and a null ends the list, so two arguments make four entries.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (int i = 0; i < arg_count; ++i) argv.push_back(const_cast<char*>(args[i]));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.prepare(stdout_path)) return IPC_RUN_START_FAILED;
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
        return IPC_RUN_START_FAILED;
    }
    const uint64_t deadline = monotonic_ms() + timeout_ms;
    int wait_status = 0;
    for (;;) {
        // Polled before the deadline is checked, so a child that has already ended counts as
        // finished even with a timeout of 0.
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return IPC_RUN_START_FAILED;  // reaped elsewhere
        if (monotonic_ms() >= deadline) {
            // A negative pid addresses the whole group; the blocking wait below reaps the child so
            // that no zombie stays.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
            return IPC_RUN_TIMED_OUT;
        }
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (exit_status) *exit_status = status_of(wait_status);
    return IPC_RUN_OK;
}
