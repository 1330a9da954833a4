// Crash handling: a crash log opened at start-up, and handlers for fatal
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE), abort, terminate, pure virtual
// calls and memory exhaustion that dump the debug rings and media logs into
// that log and write a crash report next to it, then end the process.
//
// Process-wide state; call the set-up functions from the start-up thread
// before other threads run. vn_crash_print takes no lock (it runs while the
// process dies).
#pragma once

#include <cstddef>

#include "common/vn_debugout/vn_debugout.h"

struct VnCrashExceptionInfo;

// With a directory: creates it with its parents (an existing one is fine) and keeps copies of
// both texts (511 and 63 characters); with null: back to the default
// ($XDG_DATA_HOME/Tavrin/ with the prefix "zezirediri").
void vn_crash_set_dump_directory(const char* directory, const char* prefix);
// Opens the crash log (once) and installs the handlers.
void vn_crash_handlers_install();
// "<directory><prefix>_YYYYMMDD_HHMMSS<suffix>" in UTC; answers the length
// the full name needs (as vn_snprintf does).
int vn_crash_file_name(char* out, size_t size, const char* suffix);
// Writes the crash report (signal, registers where known, backtrace) to
// file_name, reporting through print with echo. Refuses (and reports) a name
// that is a symbolic link or a file with a second name.
void vn_crash_write_minidump(const char* file_name, vn_print_function print, void* context,
                             const VnCrashExceptionInfo* exception_information);
// Writes the debug rings and media logs into the crash log.
void vn_crash_dump_logs(const char* reason);
// Formats into 512 bytes; to standard output with echo, and to the crash log
// when one is open. Usable as a vn_print_function.
void vn_crash_print(void* context, int echo, const char* format, ...);
// Reports a fatal error and ends the process with a failure exit code.
[[noreturn]] void vn_fatal_error_box(const char* text, int code, const char* tag);
