// Only one instance of the program runs per user: a later start hands its
// whole argument vector to the running instance and exits with 0.
//
// run_once runs on the thread of main before any other thread exists. In the
// first instance it starts the server thread, which lives until the process
// ends and calls the relaunch function (on that thread) once per hand-off.
#pragma once

// count: the arguments received (0 to 10); texts: count NUL-terminated texts,
// valid only during the call.
typedef void (*RelaunchFunction)(int count, char** texts);

// Most arguments and bytes of argument text (NULs included) one hand-off
// stores; more are not read.
constexpr int kRunOnceMaxArguments = 10;
constexpr int kRunOnceArenaSize = 1024;

// Second instance: hands the arguments over and exits the process with 0.
// First instance: creates the sign of a running instance, starts the server
// (which calls relaunched) and returns.
void run_once(int argc, char** argv, RelaunchFunction relaunched);

// True in a first instance whose sign of a running instance was made.
bool run_once_first_instance();

// The client side alone: true when an instance runs (the arguments were then
// sent as far as the channel allowed). Used by run_once.
bool run_once_hand_over(int argc, char** argv);
