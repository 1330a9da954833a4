// Stand-in for the Windows debug-help minidump: a text crash report written
// by our own signal handler (signal, fault address, registers, backtrace).
// Called from a signal handler while the process dies: no locks, no heap
// after vn_crash_report_prepare has run once at start-up.
#pragma once

#include <signal.h>

// What the platform knows about the fault: the signal, its details and the
// interrupted context (a ucontext_t), either of the last two may be null.
struct VnCrashExceptionInfo {
    int signalNumber;
    const siginfo_t* signalInfo;
    const void* userContext;
};

// Loads what the backtrace needs so that the handler allocates nothing.
void vn_crash_report_prepare();

// The name of a fatal signal ("SIGSEGV" ...; "signal" for others), without
// a library call, so a signal handler may use it.
const char* vn_crash_signal_name(int signalNumber);

// Writes the report to the open file descriptor. False when it could not be
// written whole.
bool vn_crash_report_write(int fd, const VnCrashExceptionInfo* info);
