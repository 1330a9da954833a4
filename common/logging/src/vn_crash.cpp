#include "common/logging/vn_crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_media_log/vn_media_log.h"
#include "platform/crash/crash_report.h"
#include "platform/desktop/desktop_folders.h"

namespace {

// Process-wide crash state. Written at start-up; read by the handlers while
// the process dies, so no locks.
char g_directory[512];
char g_prefix[64];
bool g_directorySet = false;
int g_logFd = -1;  // the crash log
const char* volatile g_reason = "UNHANDLED_EXCEPTION";
bool g_installed = false;

void copyText(char* out, size_t size, const char* text) {
    std::strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// The default dump folder: the application-data folder's "Tavrin" folder.
void useDefaultDirectory() {
    char data[sizeof(g_directory)];
    copyText(g_prefix, sizeof(g_prefix), "zezirediri");
    if (!vn_desktop_data_folder(data, sizeof(data) - 8)) {
        g_directory[0] = '\0';  // current folder; tried again next time
        return;
    }
    vn_snprintf(g_directory, sizeof(g_directory), "%s/Tavrin/", data);
    vn_desktop_create_folders(g_directory);
    g_directorySet = true;
}

// UTC calendar fields without the C library (which is not signal-safe).
void utcNow(unsigned* year, unsigned* month, unsigned* day, unsigned* hour, unsigned* minute,
            unsigned* second) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t t = now.tv_sec;
    int64_t days = t / 86400;
    int64_t rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    *hour = static_cast<unsigned>(rest / 3600);
    *minute = static_cast<unsigned>(rest % 3600 / 60);
    *second = static_cast<unsigned>(rest % 60);
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<unsigned>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<unsigned>(m);
    *day = static_cast<unsigned>(d);
}

// The filter: runs for every fatal signal, and for the reason handlers
// below through the access fault they raise.
void crashFilter(int signalNumber, siginfo_t* info, void* userContext) {
    vn_crash_print(nullptr, 1, "*** Fatal signal %d (%s)\n", signalNumber,
                   vn_crash_signal_name(signalNumber));
    vn_debugout_dump(g_reason, vn_crash_print, nullptr);
    vn_media_log_dump(vn_crash_print, nullptr);
    char name[sizeof(g_directory) + sizeof(g_prefix) + 64];
    vn_crash_file_name(name, sizeof(name), "_coredump.dmp");
    VnCrashExceptionInfo exception = {signalNumber, info, userContext};
    vn_crash_write_minidump(name, vn_crash_print, nullptr, &exception);
    // End the process by the signal itself, so that the parent sees how it
    // died.
    signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// Stores the reason and raises an access fault, so that the filter runs
// with the failing stack. Never returns.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"), noinline)) void faultWithReason(
    const char* reason) {
    g_reason = reason;
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0xBEEF)) = 0xDEAD;
    raise(SIGSEGV);
    _exit(128 + SIGSEGV);
}

void newHandler() {
    faultWithReason("NEW_HANDLER");
}
void terminateHandler() {
    faultWithReason("TERMINATE_HANDLER");
}
void abortHandler(int) {
    faultWithReason("SIGABRT_HANDLER");
}

alignas(16) char g_alternateStack[64 * 1024];

}  // namespace

// A pure virtual call lands here instead of the C++ runtime's default, so
// that it is reported with its own reason.
extern "C" void __cxa_pure_virtual() {
    if (g_installed) faultWithReason("PURECALL_HANDLER");
    static const char kText[] = "pure virtual method called\n";
    writeAll(STDERR_FILENO, kText, sizeof(kText) - 1);
    std::abort();
}

void vn_crash_set_dump_directory(const char* directory, const char* prefix) {
    if (!directory) {
        g_directorySet = false;
        return;
    }
    // A fresh account may have no data folder yet: its parents are made too.
    vn_desktop_create_folders(directory);
    copyText(g_directory, sizeof(g_directory), directory);
    const size_t length = std::strlen(g_directory);
    if (length > 0 && g_directory[length - 1] != '/' && length + 1 < sizeof(g_directory)) {
        g_directory[length] = '/';
        g_directory[length + 1] = '\0';
    }
    copyText(g_prefix, sizeof(g_prefix), prefix);
    g_directorySet = true;
}

// Opens a crash file for writing without following a symbolic link in its
// last component and only when it is a plain file of ours with no other name:
// the folder may be reachable by others, and a planted link must not make a
// crash overwrite (or truncate) some other file. Truncates only after the
// checks. -1 on refusal.
static int openCrashFile(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid() || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int vn_crash_file_name(char* out, size_t size, const char* suffix) {
    if (!g_directorySet) useDefaultDirectory();
    unsigned year, month, day, hour, minute, second;
    utcNow(&year, &month, &day, &hour, &minute, &second);
    return vn_snprintf(out, size, "%s%s_%04u%02u%02u_%02u%02u%02u%s", g_directory, g_prefix, year,
                       month, day, hour, minute, second, suffix ? suffix : "");
}

void vn_crash_handlers_install() {
    if (g_logFd < 0) {
        char name[sizeof(g_directory) + sizeof(g_prefix) + 64];
        vn_crash_file_name(name, sizeof(name), "_log.txt");
        g_logFd = openCrashFile(name);
        if (g_logFd < 0) std::fprintf(stderr, "Could not open crash log %s\n", name);
    }
    vn_crash_report_prepare();

    // The handlers must run even when the stack is what overflowed.
    stack_t alternate = {};
    alternate.ss_sp = g_alternateStack;
    alternate.ss_size = sizeof(g_alternateStack);
    sigaltstack(&alternate, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = crashFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signalNumber, &action, nullptr);

    struct sigaction abortAction = {};
    abortAction.sa_handler = abortHandler;
    abortAction.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&abortAction.sa_mask);
    sigaction(SIGABRT, &abortAction, nullptr);

    std::set_terminate(terminateHandler);
    std::set_new_handler(newHandler);
    g_installed = true;
}

void vn_crash_write_minidump(const char* file_name, vn_print_function print, void* context,
                             const VnCrashExceptionInfo* exception_information) {
    const int fd = openCrashFile(file_name);
    if (fd < 0) {
        print(context, 1, "Could not open crash report file %s\n", file_name);
        return;
    }
    if (vn_crash_report_write(fd, exception_information))
        print(context, 1, "Written crash report to %s\n", file_name);
    else
        print(context, 1, "Failed to write crash report %s\n", file_name);
    close(fd);
}

void vn_crash_dump_logs(const char* reason) {
    vn_debugout_dump(reason, vn_crash_print, nullptr);
    vn_media_log_dump(vn_crash_print, nullptr);
}

void vn_crash_print(void*, int echo, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int length = vn_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof(text))) length = sizeof(text) - 1;
    if (echo) writeAll(STDOUT_FILENO, text, static_cast<size_t>(length));
    if (g_logFd >= 0) writeAll(g_logFd, text, static_cast<size_t>(length));
}

void vn_fatal_error_box(const char* text, int, const char*) {
    // No modal box here: the text goes to standard error and the process ends
    // as failed (a fatal error is never a success).
    std::fprintf(stderr, "TavrinClient Fatal Error: %s\n", text ? text : "");
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}
