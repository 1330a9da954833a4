/*
 * Checks crash handling by letting child processes die and reading what they leave behind. A
 * forked child points the dump folder at a scratch directory, installs the handlers, writes to the
 * logs and crashes in a chosen way; the parent then reads its wait status and searches the log and
 * the report. The remaining tests cover file names, the default folder, the creation of parent
 * folders, refused links and the fatal error exit. The dump folder is process-wide state that
 * outlasts a test, and passing a null directory clears it.
 */
#include "common/logging/vn_crash.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_media_log/vn_media_log.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

// Calls a pure virtual function from the base constructor. Outside the
// anonymous namespace and through a call the optimiser cannot see into, so
// that it cannot assume the only override is the one below.
struct VnCrashTestBase;
void vnCrashTestCallPure(VnCrashTestBase* object);
struct VnCrashTestBase {
    // While this constructor runs, the object's dynamic type is still the base, so the call
    // reaches the pure slot and not the override in VnCrashTestDerived.
    __attribute__((noinline)) VnCrashTestBase() { vnCrashTestCallPure(this); }
    virtual ~VnCrashTestBase() = default;
    virtual void pure() = 0;
};
#if defined(__clang__)
#define VN_CRASH_TEST_OPAQUE __attribute__((noinline, optnone))
#else
#define VN_CRASH_TEST_OPAQUE __attribute__((noipa))
#endif
VN_CRASH_TEST_OPAQUE void vnCrashTestCallPure(VnCrashTestBase* object) {
    object->pure();
}
struct VnCrashTestDerived : VnCrashTestBase {
    void pure() override {}
};

namespace {

// "test_YYYYMMDD_HHMMSS" followed by suffix.
bool isCrashFileName(const std::string& name, const std::string& suffix) {
    // Each d stands for one digit and other characters must match exactly, which works because the
    // fixed part "test" contains no d.
    const std::string pattern = "test_dddddddd_dddddd";
    // Checking the length first keeps name[i] in range below and leaves no room for extra
    // characters between the time and the suffix.
    if (name.size() != pattern.size() + suffix.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(name[i]))
                              : name[i] != pattern[i])
            return false;
    }
    return name.compare(pattern.size(), std::string::npos, suffix) == 0;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. Names starting with a dot are skipped,
    // which drops the entries for the folder itself and its parent, but hidden files as well.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty text, which makes a search for expected text
    // fail but lets a check for absent text pass.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Meant for a flat folder: unlink does not remove subfolders, and rmdir fails while anything is
// left.
void removeFolder(const std::string& folder) {
    for (const std::string& name : filesIn(folder)) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

class StaticAllocator : public MemoryAllocator {
public:
    void* alloc(size_t size, const char*) override { return std::calloc(1, size); }
    void free(void* block) override { std::free(block); }
    void* allocStatic(size_t size, const char*) override { return std::calloc(1, size); }
    uint32_t alignment() override { return 16; }
};

// Abort, Terminate, PureCall and NewHandler reach the crash filter through a deliberate access
// fault, so the process dies of SIGSEGV whatever the first cause was. Fpe, Bus and Ill go straight
// to the filter and keep their own signal.
enum class Crash { NullWrite, Abort, Terminate, PureCall, NewHandler, Fpe, Bus, Ill };

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with this macro and Clang through __has_feature. The latter sits
// in a nested #if because a preprocessor that lacks it could not parse the call.
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Not instrumented: the sanitizers would report the fault before it happens.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crash(Crash how) {
    switch (how) {
        case Crash::NullWrite: {
            // The pointer is volatile as well as its target, so the compiler has to load the
            // address and cannot act on knowing that it is a constant.
            volatile int* volatile nowhere = reinterpret_cast<volatile int*>(16);
            *nowhere = 1;
            break;
        }
        case Crash::Abort:
            std::abort();
        case Crash::Terminate:
            std::terminate();
        case Crash::PureCall: {
            // Constructing the object is the crash: the base constructor makes the pure call
            // before the derived part exists.
            VnCrashTestDerived d;
            break;
        }
        case Crash::NewHandler:
            // Calls the installed handler directly, so that memory need not really run out. It
            // relies on the handlers being installed first, since without one get_new_handler
            // returns null.
            std::get_new_handler()();
            break;
        case Crash::Fpe:
            // The first delivery runs the filter. The process dies of the signal only because the
            // filter then restores the default action and raises it again.
            raise(SIGFPE);
            break;
        case Crash::Bus:
            raise(SIGBUS);
            break;
        case Crash::Ill:
            raise(SIGILL);
            break;
    }
}

// Runs a child that sets up crash handling in folder and crashes; answers
// its wait status.
int runCrashingChild(const std::string& folder, Crash how) {
    // The handlers and the crash stay in the child, so the test process keeps its own signal
    // actions.
    const pid_t child = fork();
    if (child == 0) {
        static StaticAllocator allocator;
        vn_crash_set_dump_directory((folder + "/").c_str(), "test");
        vn_crash_handlers_install();
        // Written between the two installs to show that the second one leaves the log alone.
        // Opening it again within the same second would truncate the file and lose this line, and
        // a second later it would leave two logs.
        vn_crash_print(nullptr, 0, "first install\n");
        vn_crash_handlers_install();  // keeps the open log
        // With 8 passed here and a single entry written below, the heading that the parent looks
        // for reads "entries -7->1".
        vn_debugout_thread_init("media thread", &allocator, 8);
        vn_debugout_write("about to crash", 1, 2, 3, 4);
        vn_media_log(VN_MEDIA_LOG_RTP, VN_MEDIA_LOG_LEVEL_ERROR, "rtp line %d", 42);
        crash(how);
        _exit(0);  // survived: the parent sees exit code 0 and fails
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(VnCrash, EveryWayOfCrashingLeavesLogAndReport) {
    struct Case {
        Crash how;
        const char* name;
        int signal;
        // The text expected between >>> and <<< in the log. Where no reason handler ran, g_reason
        // still has its initial value, UNHANDLED_EXCEPTION.
        const char* reason;
    } const cases[] = {
        {Crash::NullWrite, "null write", SIGSEGV, "UNHANDLED_EXCEPTION"},
        {Crash::Abort, "abort", SIGSEGV, "SIGABRT_HANDLER"},
        {Crash::Terminate, "terminate", SIGSEGV, "TERMINATE_HANDLER"},
        {Crash::PureCall, "pure virtual call", SIGSEGV, "PURECALL_HANDLER"},
        {Crash::NewHandler, "memory exhaustion", SIGSEGV, "NEW_HANDLER"},
        {Crash::Fpe, "SIGFPE", SIGFPE, "UNHANDLED_EXCEPTION"},
        {Crash::Bus, "SIGBUS", SIGBUS, "UNHANDLED_EXCEPTION"},
        {Crash::Ill, "SIGILL", SIGILL, "UNHANDLED_EXCEPTION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ThreadSanitizer defers signal handlers, and the access fault that
        // the SIGABRT handler raises to reach the crash filter is then taken
        // as its own deadly signal, so the filter never runs. The ASan build
        // covers this path.
        if (kUnderThreadSanitizer && c.how == Crash::Abort) continue;
        // A new folder for each case, so that the files found in it come from this child alone.
        TestSupport::ScratchFolder scratch("vn_crash_test");
        ASSERT_TRUE(scratch.made());
        const std::string folder = scratch.path();
        const int status = runCrashingChild(folder, c.how);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(c.signal, WTERMSIG(status));

        std::string log, dump;
        for (const std::string& name : filesIn(folder)) {
            // The log is named at install and the report at the crash, so their times can differ
            // by a second. The names are therefore matched by shape and not against each other.
            if (isCrashFileName(name, "_log.txt")) {
                EXPECT_TRUE(log.empty()) << "a second crash log " << name;
                log = name;
            } else if (isCrashFileName(name, "_coredump.dmp")) {
                dump = name;
            } else {
                ADD_FAILURE() << "unexpected file " << name;
            }
        }
        ASSERT_FALSE(log.empty());
        ASSERT_FALSE(dump.empty());
        const std::string logText = readFile(folder + "/" + log);
        EXPECT_NE(std::string::npos, logText.find("first install\n"));
        EXPECT_NE(std::string::npos, logText.find(std::string(">>>") + c.reason + "<<<"));
        EXPECT_NE(std::string::npos,
                  logText.find("dbgout 'media thread' : printing entries -7->1"));
        EXPECT_NE(std::string::npos, logText.find("about to crash 00000001 00000002"));
        EXPECT_NE(std::string::npos, logText.find("vn_media_log 'RTP':\n"));
        EXPECT_NE(std::string::npos, logText.find(" E rtp line 42\n"));
        // The texts name what this platform does: a signal and a crash report.
        const std::string signalName = c.signal == SIGSEGV  ? "SIGSEGV"
                                       : c.signal == SIGFPE ? "SIGFPE"
                                       : c.signal == SIGBUS ? "SIGBUS"
                                                            : "SIGILL";
        EXPECT_NE(std::string::npos, logText.find("*** Fatal signal " + std::to_string(c.signal) +
                                                  " (" + signalName + ")\n"));
        // The filter prints this after the report has been written, so finding it shows that the
        // log was still usable at that point.
        EXPECT_NE(std::string::npos,
                  logText.find("Written crash report to " + folder + "/" + dump + "\n"));
        // Leaving out the first letter catches the word with a capital or a small one.
        EXPECT_EQ(std::string::npos, logText.find("indows")) << logText;
        const std::string dumpText = readFile(folder + "/" + dump);
        EXPECT_NE(std::string::npos, dumpText.find("signal " + std::to_string(c.signal)));
        EXPECT_NE(std::string::npos, dumpText.find("backtrace:\n"));
        // The closing line shows that the report was written through to its end and not cut off by
        // a second fault.
        EXPECT_NE(std::string::npos, dumpText.find("end of report\n"));
        removeFolder(folder);
    }
}

time_t preciseSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST(VnCrash, FileNameIsDirectoryPrefixAndUtcTime) {
    vn_crash_set_dump_directory("/nonexistent-vn-crash/dumps/", "brand");
    // The name is read from the precise clock; time() reads the coarse one,
    // which may still show the second before.
    const time_t before = preciseSeconds();
    char name[256];
    const int length = vn_crash_file_name(name, sizeof(name), "_log.txt");
    const time_t after = preciseSeconds();
    EXPECT_EQ(static_cast<int>(std::strlen(name)), length);
    std::vector<std::string> allowed;
    // The clock may tick over while the name is built, so the second read before the call and the
    // one read after it are both accepted.
    for (time_t t : {before, after}) {
        struct tm utc;
        gmtime_r(&t, &utc);
        char expected[128];
        strftime(expected, sizeof(expected),
                 "/nonexistent-vn-crash/dumps/brand_%Y%m%d_%H%M%S_log.txt", &utc);
        allowed.push_back(expected);
    }
    EXPECT_TRUE(name == allowed[0] || name == allowed[1]) << name;

    char small[12];
    // As with snprintf, the result is the full length even when the text is cut, here to 11
    // characters and a terminator. The time fields have a fixed width, so the length holds even if
    // the second has changed since the first call.
    EXPECT_EQ(length, vn_crash_file_name(small, sizeof(small), "_log.txt"));
    EXPECT_STREQ("/nonexisten", small);
    // Clears the folder so that a later test does not inherit it. With a null directory the prefix
    // argument is not looked at.
    vn_crash_set_dump_directory(nullptr, nullptr);
}

TEST(VnCrash, DefaultFolderIsTavrinUnderTheDataFolder) {
    TestSupport::ScratchFolder scratch("vn_crash_test");
    ASSERT_TRUE(scratch.made());
    const std::string data = scratch.path();
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", data.c_str());
    // This only marks the folder as unset. The default is worked out inside the next
    // vn_crash_file_name call, which therefore has to come while XDG_DATA_HOME points at the
    // scratch folder.
    vn_crash_set_dump_directory(nullptr, nullptr);
    char name[512];
    vn_crash_file_name(name, sizeof(name), "_x");
    // A search with rfind from position 0 can match only at the very start, so this tests for a
    // prefix and leaves the time open.
    EXPECT_EQ(0, std::string(name).rfind(data + "/Tavrin/zezirediri_", 0)) << name;
    // Asking for a name makes the default folder as a side effect, and nothing else appears beside
    // it.
    EXPECT_EQ(std::vector<std::string>{"Tavrin"}, filesIn(data));
}

// A fresh account has no data folder yet: the dump folder is made with its
// parents, each for the user alone.
TEST(VnCrash, DumpFolderIsMadeWithItsParents) {
    TestSupport::ScratchFolder scratch("vn_crash_test");
    ASSERT_TRUE(scratch.made());
    const std::string home = scratch.path();
    const std::string dumps = home + "/.local/share/brand/client";
    vn_crash_set_dump_directory(dumps.c_str(), "brand");
    for (const std::string& folder :
         {home + "/.local", home + "/.local/share", home + "/.local/share/brand", dumps}) {
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info)) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        // The mask drops the file type bits, leaving just the permissions to compare.
        EXPECT_EQ(0700u, info.st_mode & 0777u) << folder;
    }
    vn_crash_set_dump_directory(nullptr, nullptr);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Collects the formats printed (the texts checked here carry no arguments
// that matter).
void collect(void* context, int, const char* format, ...) {
    *static_cast<std::string*>(context) += format;
}

// A link or a second name planted where a crash file will be written: the
// file it points to keeps its contents, and nothing is written through it.
TEST(VnCrash, CrashFilesNeverGoThroughALinkOrASecondName) {
    TestSupport::ScratchFolder scratch("vn_crash_test");
    ASSERT_TRUE(scratch.made());
    const std::string folder = scratch.path();
    const std::string victim = folder + "/victim";
    writeFile(victim, "precious");

    const std::string viaSymlink = folder + "/report-symlink.dmp";
    ASSERT_EQ(0, symlink(victim.c_str(), viaSymlink.c_str()));
    const std::string viaHardLink = folder + "/report-hardlink.dmp";
    ASSERT_EQ(0, link(victim.c_str(), viaHardLink.c_str()));
    std::string printed;
    // The two are refused at different steps. O_NOFOLLOW makes the open fail on the symbolic link,
    // while the hard link opens as a regular file and is turned down for its link count of 2,
    // before the truncation that would have emptied the victim.
    for (const std::string& path : {viaSymlink, viaHardLink}) {
        printed.clear();
        vn_crash_write_minidump(path.c_str(), collect, &printed, nullptr);
        // collect keeps the format unexpanded, hence the literal %s. Equality also shows that this
        // was the only message, so the report writer was not reached.
        EXPECT_EQ(printed, "Could not open crash report file %s\n") << path;
    }
    EXPECT_EQ(readFile(victim), "precious");

    // The crash log, in a child (installing handlers changes the process):
    // links for every name the next few seconds could give.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vn_crash_set_dump_directory(folder.c_str(), "test");
        const time_t now = preciseSeconds();
        for (time_t t = now; t < now + 4; ++t) {
            struct tm utc;
            gmtime_r(&t, &utc);
            char name[64];
            strftime(name, sizeof(name), "/test_%Y%m%d_%H%M%S_log.txt", &utc);
            // Exit code 3 marks a failed setup, which the parent's check for 0 then reports.
            if (symlink(victim.c_str(), (folder + name).c_str()) != 0) _exit(3);
        }
        // Failing to open the log does not stop the install: it prints a note to standard error,
        // leaves the log descriptor at -1 and still sets the handlers.
        vn_crash_handlers_install();
        // With echo at 0 and no log open, this text goes nowhere. Had a link been followed, it
        // would have ended up in the victim file.
        vn_crash_print(nullptr, 0, "written through the link\n");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(victim), "precious");

    // A plain file left from before is reused and truncated.
    const std::string plain = folder + "/plain.dmp";
    writeFile(plain, "old contents that must go");
    printed.clear();
    // A regular file with one name and the same owner passes the checks and is cut to zero length
    // before writing, so no tail of longer old contents remains. The report is written even though
    // no exception is given.
    vn_crash_write_minidump(plain.c_str(), collect, &printed, nullptr);
    EXPECT_EQ(printed.rfind("Written crash report to ", 0), 0u) << printed;
    EXPECT_EQ(readFile(plain).find("old contents"), std::string::npos);
    removeFolder(folder);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which keeps the fork
// clear of threads that other tests may start.
TEST(VnCrashDeathTest, FatalErrorEndsTheProcessAsFailed) {
    // The macro runs the call in a child process and matches the pattern against its standard
    // error, so the immediate exit does not end the test run. The function ignores its second and
    // third arguments.
    EXPECT_EXIT(vn_fatal_error_box("Unsupported version of Windows", 5, "start"),
                ::testing::ExitedWithCode(EXIT_FAILURE),
                "TavrinClient Fatal Error: Unsupported version of Windows");
}

}  // namespace
