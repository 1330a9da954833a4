// Runs a helper program to its end, the stand-in for process creation with
// redirected standard output: the program is started directly with
// posix_spawn (no command interpreter, no PATH search), each argument
// reaches it as one argv entry, its standard input is /dev/null, its
// standard output is written to a file and no other descriptor of ours is
// inherited. The caller waits; a program still running at the time limit is
// killed (with any process group it made) and reaped.
//
// Any thread; one call per program, nothing kept between calls.
#pragma once

#include <cstdint>

enum : int {
    IPC_RUN_OK = 0,             // ended by itself: *exit_status holds its status
    IPC_RUN_START_FAILED = -1,  // no such program, not executable, no stdout file
    IPC_RUN_TIMED_OUT = -2,     // killed at the time limit
    IPC_RUN_BAD_ARGUMENT = -3,  // null program or stdout path
};

// args: the arguments after the program name, arg_count of them.
// stdout_path is created 0600 when missing and truncated. exit_status gets
// the exit code, or 128 + the signal for a program a signal ended.
int ipc_process_run(const char* program, const char* const* args, int arg_count,
                    const char* stdout_path, uint32_t timeout_ms, int* exit_status);
