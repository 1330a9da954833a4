// Only one instance of the program runs per user: a later start hands its
// whole argument vector to the running instance and exits with 0.
//
// run_once runs on the thread of main before any other thread exists. In the
// first instance it starts the server thread, which lives until the process
// ends and calls the relaunch function (on that thread) once per hand-off.
#pragma once

#include <cstddef>
#include <string>

// count: the arguments received (0 to 10); texts: count NUL-terminated texts,
// valid only during the call.
typedef void (*RelaunchFunction)(int count, char** texts);

// Most arguments and bytes of argument text (NULs included) one hand-off
// stores; more are not read.
constexpr int kRunOnceMaxArguments = 10;
constexpr int kRunOnceArenaSize = 1024;
// Bytes of the arena never offered to an argument's message (the first
// argument may take at most kRunOnceArenaSize - kRunOnceArenaReserve).
constexpr int kRunOnceArenaReserve = 8;

// One hand-off as the server stores it: texts[0..count) point into arena
// (each text NUL-terminated) or at an empty text.
struct RunOnceHandOff {
    char* texts[kRunOnceMaxArguments];
    char arena[kRunOnceArenaSize];
};

// Receives the next message of a hand-off into buffer (size bytes offered).
// Answers its length, or -1 when the read fails, the sender has gone or the
// message is longer than size.
typedef long (*RunOnceReadFunction)(void* context, void* buffer, size_t size);

// Reads one hand-off: the count message, then one message per argument.
// Arguments beyond the tenth are not read; an argument that fails or does
// not fit what is left of the arena ends the reading, and it and the
// arguments after it are empty texts. Never writes past the texts or the
// arena, whatever the sender sends. Answers the count stored (0 to 10), or -1
// when not even the count arrived.
int run_once_read_hand_off(RunOnceReadFunction read, void* context, RunOnceHandOff* handOff);

// The line the server prints for one handed-over argument: credentials of a
// launch query left out.
std::string run_once_argument_line(int index, const char* text);

// Second instance: hands the arguments over and exits the process with 0.
// First instance: creates the sign of a running instance, starts the server
// (which calls relaunched) and returns. Without handOver (a new process
// asked for) nothing is handed over: the process becomes the instance that
// later starts hand their links to when none runs, and only runs beside
// the running one otherwise.
void run_once(int argc, char** argv, RelaunchFunction relaunched, bool handOver = true);

// True in a first instance whose sign of a running instance was made.
bool run_once_first_instance();

// The client side alone: true when the arguments went to a running instance
// (as far as its channel allowed); false when none runs, or when one holds
// the lock but opened no channel within a few seconds (this start then runs
// on its own). Used by run_once.
bool run_once_hand_over(int argc, char** argv);
