/*
 * Checks how processor time is read from the kernel's statistics text and how the free CPU derived
 * from it is held or measured. The parser tests pass literal text with a processor set, or null
 * for the machine's line, and compare sums. The other two build an instance whose workers do not
 * run, so a measurement happens just when the test calls for it. Console answers reach the tests
 * through collect, which appends to g_output, so that string has to be cleared before each
 * command.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "media/media_framework/mf_debug.h"
#include "media/media_framework/src/mf_internal.h"
#include "media/media_framework/tests/mf_test_support.h"

namespace {

// Four processors; user nice system idle iowait irq softirq (in ticks).
const char kStat[] =
    "cpu  1000 100 300 9000 50 20 30 0 0 0\n"
    "cpu0 100 10 30 900 5 2 3 0 0 0\n"
    "cpu1 200 20 60 1800 10 4 6 0 0 0\n"
    "cpu2 300 30 90 2700 15 6 9 0 0 0\n"
    "cpu3 400 40 120 3600 20 8 12 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n"
    "cpufreq 1 2 3 4 5\n"
    "cpu99x 1 2 3 4\n"
    "cpu5 1 2\n"
    "procs_running 3";

std::string g_output;  // the console's answers (tests run on one thread)

// Appends instead of replacing, because one command may answer in several calls and the test
// compares the joined text. A single piece longer than 511 characters is cut by vsnprintf.
void collect(mf_framework_handle_t, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_output += text;
}

cpu_set_t setOf(std::initializer_list<int> processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int p : processors) CPU_SET(p, &set);
    return set;
}

// userUs is user plus nice; busyUs is system plus irq plus softirq. Idle and iowait belong to
// neither.
struct ParseCase {
    const char* name;
    bool machine;  // no set: the machine's line
    std::vector<int> processors;
    long ticksPerSecond;
    bool found;
    uint64_t userUs, busyUs;
    uint32_t cpus;
};

}  // namespace

TEST(MfCpuUsage, SystemTimesAreSummedOverTheAllowedProcessors) {
    // Worked case for processors 1 and 3: user is 200 + 20 + 400 + 40 = 660 ticks and busy is 60 +
    // 4 + 6 + 120 + 8 + 12 = 210. At 100 ticks a second one tick is 10000 microseconds, at 1000 it
    // is 1000. A clock of 0 is expected to count as 100.
    const ParseCase cases[] = {
        {"machine line", true, {}, 100, true, 1100 * 10000ull, 350 * 10000ull, 0},
        {"one processor", false, {2}, 100, true, 330 * 10000ull, 105 * 10000ull, 1},
        {"two of four", false, {1, 3}, 100, true, 660 * 10000ull, 210 * 10000ull, 2},
        {"all four", false, {0, 1, 2, 3}, 100, true, 1100 * 10000ull, 350 * 10000ull, 4},
        // cpu5's line is too short; cpu7 is not listed.
        {"unlisted or short", false, {5, 7}, 100, false, 0, 0, 0},
        {"listed and unlisted", false, {0, 7}, 100, true, 110 * 10000ull, 35 * 10000ull, 1},
        {"clock of 1000 ticks", false, {0}, 1000, true, 110 * 1000ull, 35 * 1000ull, 1},
        {"unknown clock", false, {0}, 0, true, 110 * 10000ull, 35 * 10000ull, 1},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_set_t set = setOf({});
        for (int p : c.processors) CPU_SET(p, &set);
        mf_system_times times;
        // A value no case expects, so the zeros wanted for the machine line and for a failed
        // search prove that the parser wrote the field.
        times.cpus = 77;
        EXPECT_EQ(mf_system_times_parse(kStat, std::strlen(kStat), c.machine ? nullptr : &set,
                                        c.ticksPerSecond, &times),
                  c.found);
        EXPECT_EQ(times.user_us, c.userUs);
        EXPECT_EQ(times.busy_us, c.busyUs);
        EXPECT_EQ(times.cpus, c.cpus);
    }
}

TEST(MfCpuUsage, TextsWithoutProcessorLinesFindNothing) {
    // The last text needs its explicit length: 12 characters, the NUL and 13 more make 26, while a
    // plain literal would end at the NUL.
    const std::string texts[] = {
        "",          "intr 1 2 3\n",   "cpu\n",
        "cpu 1 2\n", "cpux 1 2 3 4\n", std::string("cpu0 1 2 3 4\0cpu1 5 6 7 8\n", 26)};
    const cpu_set_t all = setOf({0, 1});
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        mf_system_times times;
        const bool machine = mf_system_times_parse(text.data(), text.size(), nullptr, 100, &times);
        EXPECT_FALSE(machine);
        const bool listed = mf_system_times_parse(text.data(), text.size(), &all, 100, &times);
        // The text with a NUL in its first line: cpu0 is read up to the NUL.
        EXPECT_EQ(listed, text.size() == 26);
    }
    mf_system_times times;
    EXPECT_FALSE(mf_system_times_parse(nullptr, 10, nullptr, 100, &times));
    // A processor listed twice counts once.
    const std::string twice = "cpu1 1 2 3 4\ncpu1 10 20 30 40\ncpu0 5 0 5 0\n";
    // The first cpu1 line gives user 1 + 2 = 3 and busy 3, cpu0 gives 5 and 5, so both sums are 8.
    // Counting the second cpu1 line too would make user 38.
    EXPECT_TRUE(mf_system_times_parse(twice.data(), twice.size(), &all, 100, &times));
    EXPECT_EQ(times.cpus, 2u);
    EXPECT_EQ(times.user_us, 8 * 10000ull);
    EXPECT_EQ(times.busy_us, 8 * 10000ull);
}

// A thread confined to one processor measures the others' share on that
// processor alone, against the one processor the description counts.
TEST(MfCpuUsage, AConfinedProcessMeasuresItsOwnProcessors) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Processor 0 may be outside the set this process is allowed, so the test confines itself to
    // the first one that is in it.
    int first = -1;
    for (int p = 0; p < CPU_SETSIZE && first < 0; ++p) {
        if (CPU_ISSET(p, &allowed)) first = p;
    }
    ASSERT_GE(first, 0);
    MfTest::Instance mf(false, 1);
    mf_cpu_usage* cpu = &mf.context()->cpu;
    // An affinity call with pid 0 changes the calling thread alone. The test's own thread
    // therefore keeps the whole set, which the last part relies on, and the join makes the fields
    // safe to read here.
    std::thread confined([&] {
        const cpu_set_t one = setOf({first});
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        for (int i = 0; i < 3; ++i) {
            mf_cpu_usage_update(mf.context());
            mf.clock().advanceMs(2000);
        }
    });
    confined.join();
    EXPECT_EQ(cpu->last_system_cpus, 1u);
    const float available = cpu->available.load();
    EXPECT_GE(available, 0.0f);
    EXPECT_LE(available, cpu->rating.load());
    // Back on the whole set: the measurement starts again over it.
    const uint32_t count = static_cast<uint32_t>(CPU_COUNT(&allowed));
    const uint32_t measurements = cpu->measurements;
    mf_cpu_usage_update(mf.context());
    EXPECT_EQ(cpu->last_system_cpus, count);
    EXPECT_EQ(cpu->measurements, measurements + 1);
}

// The console holds the free CPU the objects choose video sizes for (a
// benchmark on a busy machine), and lets it be measured again.
TEST(MfCpuUsage, TheConsoleHoldsTheFreeCpuAndGivesItBack) {
    MfTest::Instance mf(false, 1);
    mf_cpu_usage* cpu = &mf.context()->cpu;
    // The measured value has to survive while a held one covers it: "cpu auto" must bring back
    // 123.
    cpu->available_smoothed.store(123.0f);
    struct Case {
        const char* command;
        bool answered;
        const char* output;
        float seen;
    };
    // The cases share state, so their order matters: the three refused commands must leave 18720
    // in force. 5000.5 is held exactly although the answer prints 5000.
    const Case cases[] = {
        {"cpu fixed 18720", true, "setting mf to fixed cpu 18720\n", 18720.0f},
        {"cpu fixed 0", false, "mf_debug: invalid command 'cpu fixed 0'\n", 18720.0f},
        {"cpu fixed -5", false, "mf_debug: invalid command 'cpu fixed -5'\n", 18720.0f},
        {"cpu fixed", false, "mf_debug: invalid command 'cpu fixed'\n", 18720.0f},
        {"cpu fixed 5000.5", true, "setting mf to fixed cpu 5000\n", 5000.5f},
        {"cpu auto", true, "setting mf to measured cpu\n", 123.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        g_output.clear();
        EXPECT_EQ(mf_debug(mf.handle(), c.command, collect), c.answered);
        EXPECT_EQ(g_output, std::string("mf_debug: command '") + c.command + "'\n" + c.output);
        EXPECT_EQ(mf_get_cpu_available_smoothed(mf.context()), c.seen);
    }
    // The held value is a global and not part of the instance, so it would carry over into later
    // tests.
    mf_cpu_fixed_available.store(0);
}
