/*
 * Pins down the output and return values of the vn_printf family. Conversions shared with the C
 * library are run through both formatters and compared, while those that differ are checked
 * against literal text in tables. Further tests cover small buffers, stream and stdout output, and
 * very large floating-point values. The last test silences stdout, which cannot be undone within a
 * process, so it works in a forked child and reads the output through a pipe.
 */
#include "common/text_utils/vn_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "common/vn_random/vn_guid.h"
#include "platform/ip_address/ip_address.h"

namespace {

// The length check holds only if the result fits in 512 bytes and contains no NUL, so test formats
// must keep to that.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char out[512];
    int n = vn_snprintf(out, sizeof out, fmt, args...);
    EXPECT_EQ(size_t(n), std::strlen(out)) << fmt;
    return out;
}

// Conversions whose meaning is shared with the C library must agree with it.
template <typename... Args>
void expectSameAsLibc(const char* fmt, Args... args) {
    char ours[256];
    char libc[256];
    int n = vn_snprintf(ours, sizeof ours, fmt, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The format is a parameter here, not a literal, so the compiler's format warnings are turned
    // off around this one call.
    int m = std::snprintf(libc, sizeof libc, fmt, args...);
#pragma GCC diagnostic pop
    EXPECT_STREQ(ours, libc) << fmt;
    EXPECT_EQ(n, m) << fmt;
}

// The values sit at edges: 3000000000 does not fit a signed int, INT_MIN has no positive
// counterpart, and 99.99999 with four decimals must carry into the integer part to give 100.0000.
TEST(VnPrintf, AgreesWithLibcOnSharedConversions) {
    expectSameAsLibc("plain text");
    expectSameAsLibc("%d|%i|%u", 42, -7, 3000000000u);
    expectSameAsLibc("%d %d", INT_MIN, INT_MAX);
    expectSameAsLibc("%x %X %x", 0xdeadbeefu, 0xabcdefu, 0u);
    expectSameAsLibc("[%5d] [%-5d] [%05d] [%5u]", 42, 42, 42, 7u);
    expectSameAsLibc("[%8x] [%-8X] [%08x]", 0x1fu, 0x1fu, 0x1fu);
    expectSameAsLibc("[%*d] [%-*d]", 6, 12, 6, 12);
    expectSameAsLibc("[%s] [%10s] [%-10s] [%.3s] [%10.2s]", "abc", "abc", "abc", "abcdef",
                     "abcdef");
    expectSameAsLibc("[%.*s]", 2, "xyz");
    expectSameAsLibc("[%c%c]", 'o', 'k');
    expectSameAsLibc("100%% [%.2f] [%.3f] [%8.2f] [%-8.1f]", 3.14159, 1.0626, -2.376, 7.26);
    expectSameAsLibc("[%f] [%.1f] [%.4f]", 123.456, 0.04, 99.99999);
    expectSameAsLibc("%s:%u %s [%08x] %d bytes", "socket.cpp", 120u, "recv", 0x1234u, 1500);
}

// Pairs finished output with the expected text, so one loop can check rows whose argument types
// differ.
struct Case {
    std::string got;
    const char* want;
};

// These results differ on purpose from the C library or have no equivalent there, so they must not
// move to the comparison test. Halves round away from zero: 2.5 gives 3 and -1.25 gives -1.3. Zero
// padding ignores the sign, giving 000-5, and goes on the right with '-', giving 50000. Precision
// cuts a number's text, so %.2d of 12345 gives 12.
TEST(VnPrintf, FormatsTheEngineOwnConversions) {
    // The number after L is a bit width, and the value is reduced to it before printing: 200 in 8
    // signed bits is 200 - 256 = -56, and 0x12345 in 16 bits leaves 2345. In the last rows a
    // conversion that is not accepted ends the output, keeping only the text before it.
    const Case cases[] = {
        {format("%L64u", UINT64_MAX), "18446744073709551615"},
        {format("%L64d", INT64_MIN), "-9223372036854775808"},
        {format("%L64x", uint64_t(0x123456789abcdefULL)), "123456789abcdef"},
        {format("%L064X", uint64_t(0xFEDCBA9876543210ULL)), "FEDCBA9876543210"},
        {format("%L8d", 200), "-56"},
        {format("%L8d", 128), "-128"},
        {format("%L8u", 0x1FF), "255"},
        {format("%L16x", 0x12345), "2345"},
        {format("%L16d", 0x8000), "-32768"},
        {format("%L32d", -5), "-5"},
        {format("%p", reinterpret_cast<void*>(uintptr_t(0x1234abcd))), "1234ABCD"},
        {format("%p", reinterpret_cast<void*>(uintptr_t(0x10))), "10"},
        {format("%p", static_cast<void*>(nullptr)), "0"},
        {format("%6p", reinterpret_cast<void*>(uintptr_t(0xab))), "    AB"},
        {format("%p", reinterpret_cast<void*>(uintptr_t(0x7ffd1234abcdULL))), "7FFD1234ABCD"},
        {format("%.0f", 2.5), "3"},
        {format("%.2f", 0.05), "0.05"},
        {format("%5.1f", -1.25), " -1.3"},
        {format("%.0f", 0.0), "0"},
        {format("%.3f", 0.0005), "0.001"},
        {format("%f", -0.0000001), "-0.000000"},
        {format("%.2d", 12345), "12"},
        {format("%05d", -5), "000-5"},
        {format("%-05d", 5), "50000"},
        {format("%#x", 255), "ff"},
        {format("%+d % d", 3, 4), "3 4"},
        {format("%.s|", "whole"), "whole|"},
        {format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {format("%5c|", 'z'), "z|"},
        {format("%5%|"), ""},
        {format("%%|%5s", "ab"), "%|   ab"},
        {format("abc%"), "abc"},
        {format("a%5.sb", "x"), "a"},
        {format("a%Ldb", 1), "a"},
        {format("a%ldb", 1L), "a"},
        {format("a%L12db", 1), "a"},
        {format("a%qb"), "a"},
    };
    // format ran while the table was being built, so its length check has already covered every
    // row.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(VnPrintf, PrintsAddressesAndGuids) {
    IpAddress v6;
    // The parse must succeed before the address is printed, so a failure here ends the test.
    ASSERT_TRUE(ip_address_parse(&v6, "::1", 3));
    IpAddress v4;
    ASSERT_TRUE(ip_address_parse(&v4, "10.0.0.1", 8));
    IpAddress bad;
    // An invalid address prints as "-", without brackets even when '#' is given.
    ip_address_set_invalid(&bad);
    IpAddress full;
    ASSERT_TRUE(ip_address_parse(&full, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff", 38));
    vn_guid g;
    // The mixed-case input shows that %G prints lower-case digits whatever was parsed.
    ASSERT_TRUE(vn_guid_from_string(&g, "0123ABCD-4567-89ef-0011-223344556677"));
    const Case cases[] = {
        {format("%I", &v6), "::1"},
        {format("%#I", &v6), "[::1]"},
        {format("%#I:%u", &full, 5222u), "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:5222"},
        {format("%#I", &v4), "10.0.0.1"},
        {format("%I", &v4), "10.0.0.1"},
        {format("%#I", &bad), "-"},
        {format("%.3I", &v4), "10."},
        {format("%12I|", &v4), "    10.0.0.1|"},
        {format("%-12I|", &v4), "10.0.0.1    |"},
        {format("%G", &g), "0123abcd-4567-89ef-0011-223344556677"},
        {format("<%G>", &g), "<0123abcd-4567-89ef-0011-223344556677>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(VnPrintf, BoundedBufferKeepsPrefixAndReturnsFullLength) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    // The result is the full length, 10 letters plus 2 digits, although only 7 characters fit
    // beside the NUL.
    EXPECT_EQ(vn_snprintf(out, sizeof out, "%s%d", "abcdefghij", 12), 12);
    EXPECT_STREQ(out, "abcdefg");
    std::memset(out, 'X', sizeof out);
    // Size 0 writes nothing at all, while size 1 below still writes the terminator.
    EXPECT_EQ(vn_snprintf(out, 0, "%s", "abc"), 3);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(vn_snprintf(out, 1, "%s", "abc"), 3);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(vn_snprintf(out, sizeof out, "%q"), 0);
    EXPECT_STREQ(out, "");
}

TEST(VnPrintf, BoundedBufferMatchesLibcTruncation) {
    // The full text "key=   99;beef" has 14 characters, so sizes up to 14 truncate and those from
    // 15 hold it whole.
    for (size_t size = 0; size <= 24; ++size) {
        char ours[32];
        char libc[32];
        std::memset(ours, 'X', sizeof ours);
        std::memset(libc, 'X', sizeof libc);
        int n = vn_snprintf(ours, size, "%s=%5d;%x", "key", 99, 0xbeefu);
        int m = std::snprintf(libc, size, "%s=%5d;%x", "key", 99, 0xbeefu);
        EXPECT_EQ(n, m);
        // Comparing all 32 bytes, filler included, also proves that nothing is written beyond the
        // terminator.
        EXPECT_EQ(std::memcmp(ours, libc, sizeof ours), 0) << size;
    }
}

TEST(VnPrintf, StreamSinkWritesEachPiece) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vn_fprintf(f, "x=%d %s", 5, "y"), 5);
    // A stream needs repositioning between writing and reading, and the reading has to start at
    // the beginning.
    std::rewind(f);
    char back[16] = {};
    // One byte fewer than the array is requested, so the zero fill always leaves a terminator.
    ASSERT_EQ(std::fread(back, 1, sizeof back - 1, f), 5u);
    EXPECT_STREQ(back, "x=5 y");
    std::fclose(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vn_stdout_printf("%u-%s", 7u, "z"), 3);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7-z");
}

TEST(VnPrintf, HugeValuesForFloatStayBounded) {
    std::string big = format("%.2f", 1e300);
    // 1e300 has 301 digits before the point; the point and two decimals make 304.
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(big.size() - 3), ".00");
    EXPECT_EQ(format("%.1f", 1.0 / 0.0), "inf");
    EXPECT_EQ(format("%.1f", -1.0 / 0.0), "-inf");
    EXPECT_EQ(format("%f", 0.0 / 0.0), "nan");
}

}  // namespace

TEST(VnPrintf, SilencedStdoutDropsBothOwnAndPlainLines) {
    // In a child of its own: silencing lasts for the rest of the process.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Unflushed output would be copied into the child by fork and could appear twice.
    std::fflush(stdout);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        close(fds[0]);
        // From here the child's stdout is the pipe, so the parent sees exactly what gets through.
        dup2(fds[1], 1);
        std::printf("before ");
        vn_stdout_printf("%s ", "own");
        // The text printed earlier may still be buffered, yet the parent expects to receive it, so
        // silencing must not discard it.
        bool silenced = vn_stdout_silence();
        std::printf("plain line\n");
        vn_stdout_printf("own line %d\n", 7);
        // _exit does not flush stdio buffers, so any line that escaped the silencing is pushed out
        // here for the parent to find. _exit also keeps the child from running the test program's
        // exit handlers.
        std::fflush(stdout);
        _exit(silenced ? 0 : 3);
    }
    // While the parent holds a write end, read would never report the end of the data and the loop
    // below would hang.
    close(fds[1]);
    std::string seen;
    char buffer[256];
    // The pipe is drained before waiting, so the child cannot block on a full pipe while the
    // parent waits for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0u, seen.find("before own ")) << seen;
    // Both silenced messages contain "line" and the earlier text does not, so one search covers
    // both output paths.
    EXPECT_EQ(std::string::npos, seen.find("line")) << seen;
}
