/*
 * Checks the rings through the text a dump prints, and the pointer probes on real memory. A
 * capturing print function collects each printed line with its echo flag in a global list, which
 * the tests search by substring. Tests that dump run in a child process, where both the list and
 * the one-time dump flag start fresh; the child's exit code carries failed expectations back to
 * the parent.
 */
#include "common/vn_debugout/vn_debugout.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_environment/memory_allocator_interface.h"

namespace {

// Serves rings from the heap. They are never freed, which matches the ring code: it keeps them
// until the process ends.
class HeapAllocator : public MemoryAllocator {
public:
    void* alloc(size_t size, const char*) override { return std::malloc(size); }
    void free(void* block) override { std::free(block); }
    void* allocStatic(size_t size, const char*) override { return std::calloc(1, size); }
    uint32_t alignment() override { return 16; }
};
HeapAllocator g_allocator;

struct Line {
    int echo;
    std::string text;
};
std::vector<Line> g_lines;

// Stands in for the crash handler's print function; lines are cut at 511 characters.
void capture(void*, int echo, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_lines.push_back({echo, text});
}

// Gives the index of the first matching line at or after from, or -1, so callers can compare the
// order of lines.
int find(const std::string& text, size_t from = 0) {
    for (size_t i = from; i < g_lines.size(); ++i)
        if (g_lines[i].text.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// Dumps run once per process, so each dump test runs in a child of its own.
#define IN_CHILD(body)                                        \
    EXPECT_EXIT(                                              \
        {                                                     \
            body;                                             \
            std::exit(::testing::Test::HasFailure() ? 1 : 0); \
        },                                                    \
        ::testing::ExitedWithCode(0), "")

// Ten writes into 8 slots leave writes 2 to 9, hence the heading 2->10. The second initialisation
// must change nothing, so no ring named second may appear.
TEST(VnDebugout, RingOfEightAfterTenWritesDumpsTheLastEight) {
    IN_CHILD({
        vn_debugout_thread_init("media", &g_allocator, 8);
        vn_debugout_thread_init("second", &g_allocator, 16);  // keeps the first ring
        for (uint32_t i = 0; i < 10; ++i) vn_debugout_write("frame", i, i * 2, 0xabcd, 0xffffffffu);
        vn_debugout_dump("TEST_REASON", capture, nullptr);

        const int heading = find("dbgout 'media' : printing entries 2->10");
        ASSERT_GE(heading, 0);
        EXPECT_LT(find("This is the exiting thread"), heading);
        EXPECT_EQ(1, g_lines[heading].echo);
        EXPECT_EQ(
            " num   us ago |                     string       v0       v1       v2       v3 \n",
            g_lines[heading + 1].text);
        for (int k = 0; k < 8; ++k) {
            // Row k holds write k + 2 and is numbered 7 - k, so the last row is write 9 with
            // number 0 and values 9 and 0x12. The age between the two compared parts varies from
            // run to run and is left out.
            const std::string& line = g_lines[heading + 2 + k].text;
            char expected[128];
            std::snprintf(expected, sizeof(expected), "%4d ", 7 - k);
            EXPECT_EQ(expected, line.substr(0, 5)) << line;
            std::snprintf(expected, sizeof(expected), "| %26s %08x %08x 0000abcd ffffffff \n",
                          "frame", k + 2, (k + 2) * 2);
            EXPECT_NE(std::string::npos, line.find(expected)) << line;
        }
        EXPECT_EQ(-1, find("dbgout 'second'"));
        EXPECT_GE(find(">>>TEST_REASON<<<"), 0);
        EXPECT_GE(find("NOTE looks like the exiting thread WAS a media thread"), 0);
    });
}

// One write into 4 slots gives -3->1; the three empty slots print no row and the single entry gets
// number 0. The dumping thread has no ring here, so its own section must be missing.
TEST(VnDebugout, OtherThreadsRingsPrintBeforeTheExitingOneWithoutEcho) {
    IN_CHILD({
        std::thread other([] {
            vn_debugout_thread_init("worker", &g_allocator, 4);
            vn_debugout_write("tick", 1, 2, 3, 4);
        });
        other.join();  // its ring outlives it
        vn_debugout_dump("R", capture, nullptr);
        const int worker = find("dbgout 'worker' : printing entries -3->1");
        ASSERT_GE(worker, 0);
        EXPECT_EQ(0, g_lines[worker].echo);
        EXPECT_GE(find("   0 ", worker), 0);
        EXPECT_EQ(-1, find("This is the exiting thread"));
        EXPECT_GE(find("NOTE looks like the exiting thread WAS NOT a media thread"), 0);
    });
}

// Even a dump that finds no ring uses up the single chance, so the line count must stay the same.
TEST(VnDebugout, SecondDumpPrintsNothing) {
    IN_CHILD({
        vn_debugout_dump("first", capture, nullptr);
        EXPECT_GE(find("vn_debugout_dump: nothing to dump"), 0);
        const size_t printed = g_lines.size();
        vn_debugout_dump("second", capture, nullptr);
        EXPECT_EQ(printed, g_lines.size());
    });
}

// This thread has a ring and would count as a media thread; its name must win.
TEST(VnDebugout, MfInitThreadIsNamedInTheNote) {
    IN_CHILD({
        vn_debugout_thread_init("mf_init thing", &g_allocator, 2);
        vn_debugout_dump("R", capture, nullptr);
        EXPECT_GE(find("WAS NOT a media thread but WAS the thread that called mf_init"), 0);
    });
}

// 12 & 11 is 8, not 0, so initialisation aborts before allocating; the pattern is matched against
// the assertion text on stderr.
TEST(VnDebugoutDeathTest, EntryCountMustBeAPowerOfTwo) {
    EXPECT_DEATH(vn_debugout_thread_init("bad", &g_allocator, 12), "is_power_of_two");
}

// A new thread is sure to have no ring; returning without a crash is the whole check.
TEST(VnDebugout, WriteWithoutRingDoesNothing) {
    std::thread t([] { vn_debugout_write("nothing", 1, 2, 3, 4); });
    t.join();
}

TEST(VnPointerProbe, TellsMappedFromUnmappedAndReadOnlyMemory) {
    int local = 5;
    static const char kConstant[] = "read only text";
    // Larger than the readable probe's 256-byte piece, so its loop runs 391 times, the last for
    // 160 bytes.
    std::vector<char> heap(100000);
    EXPECT_TRUE(vn_pointer_is_readable(&local, sizeof(local)));
    EXPECT_TRUE(vn_pointer_is_readable(heap.data(), heap.size()));
    EXPECT_FALSE(vn_pointer_is_readable(nullptr, 4));
    EXPECT_FALSE(vn_pointer_is_readable(reinterpret_cast<void*>(0xBEEF), 4));
    EXPECT_FALSE(vn_pointer_is_readable(&local, 0));
    EXPECT_TRUE(vn_pointer_is_writable(&local, sizeof(local)));
    EXPECT_TRUE(vn_pointer_is_writable(heap.data(), heap.size()));
    EXPECT_TRUE(vn_pointer_is_readable(kConstant, sizeof(kConstant)));
    // The cast only satisfies the parameter type: the probe looks up the permissions and writes
    // nothing to the constant.
    EXPECT_FALSE(vn_pointer_is_writable(const_cast<char*>(kConstant), sizeof(kConstant)));
    EXPECT_FALSE(vn_pointer_is_writable(reinterpret_cast<void*>(0xBEEF), 4));
}

}  // namespace
