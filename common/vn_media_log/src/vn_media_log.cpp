/*
 * Keeps a ring of recent lines for each log in the static g_log, which the logging, enabling and
 * echo calls first bring up through setUp. vn_media_log drops lines of a disabled level before
 * formatting, formats without the lock and takes it only to fill a slot. vn_media_log_dump raises
 * dumpStarted, which turns later logging calls away, and then reads the rings without the lock.
 */
#include "common/vn_media_log/vn_media_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <time.h>
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Works in every build, unlike assert, which NDEBUG removes. The do/while makes it one statement
// that takes a semicolon.
#define MEDIA_LOG_ASSERT(condition, text)                         \
    do {                                                          \
        if (!(condition)) {                                       \
            std::fprintf(stderr, "Assertion failed: %s\n", text); \
            std::abort();                                         \
        }                                                         \
    } while (0)

// Divides 2^32 evenly, so the order of slots stays unbroken when a 32-bit writeCount wraps to 0.
constexpr int kEntries = 32;
constexpr int kLevels = 4;
constexpr size_t kLineSize = 128;

struct MediaLogEntry {
    char text[kLineSize];
    int level;  // -1 while empty
    uint64_t ticks;
};

struct MediaLogState {
    // Written by setUp and compared before a line is stored or dumped, to notice that g_log was
    // overwritten.
    uint32_t marker;
    MediaLogEntry entries[VN_MEDIA_NUM_LOGS][kEntries] VN_GUARDED_BY(lock);
    // Counts the lines ever stored, not those held. The remainder by kEntries is the next slot to
    // write, which in a full ring holds the oldest line.
    uint32_t writeCount[VN_MEDIA_NUM_LOGS] VN_GUARDED_BY(lock);
    // One mask per level, with bit 1 << log for each log.
    std::atomic<uint32_t> enableMask[kLevels];
    std::atomic<bool> echo;
    std::atomic<bool> dumpStarted;
    VnStdMutex lock;
};

MediaLogState g_log;
std::atomic<int> g_setup{0};  // 0 none, 1 in progress, 2 ready

const char kSeparator[] =
    "==============================================================================\n";

void setUp() {
    if (g_setup.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    // Only the thread that moves g_setup from 0 to 1 fills g_log; the others spin below. The
    // release store of 2 pairs with the acquire loads, so a thread that sees 2 also sees the
    // filled state.
    if (g_setup.compare_exchange_strong(expected, 1)) {
        g_log.marker = VN_MEDIA_LOG_MARKER;
        g_log.enableMask[0].store(0);
        for (int level = 1; level < kLevels; ++level) g_log.enableMask[level].store(0xffffffffu);
        for (auto& log : g_log.entries)
            for (auto& e : log) e.level = -1;
        g_setup.store(2, std::memory_order_release);
        return;
    }
    while (g_setup.load(std::memory_order_acquire) != 2) {
    }
}

// The performance counter of the common time base: CLOCK_MONOTONIC in
// nanoseconds, read directly so that the media log stays usable (and
// signal-safe to dump) without the environment being initialised.
uint64_t counterTicks() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
constexpr uint64_t kTicksPerMs = 1000000;

int clampLevel(int level) {
    return level < 0 ? 0 : (level > 3 ? 3 : level);
}

}  // namespace

const char* vn_media_log_name(int log) {
    static const char* const kNames[VN_MEDIA_NUM_LOGS] = {"GENERAL", "PIPE", "H264",  "MF",
                                                          "VIDEO",   "GPU",  "AUDIO", "RTP"};
    return log >= 0 && log < VN_MEDIA_NUM_LOGS ? kNames[log] : "UNKNOWN";
}

const char* vn_media_log_level_name(int level, bool short_form) {
    static const char* const kLong[kLevels] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    static const char* const kShort[kLevels] = {"d", "i", "w", "E"};
    if (level < 0 || level >= kLevels) return short_form ? "?" : "UNKNOWN";
    return short_form ? kShort[level] : kLong[level];
}

void vn_media_log(int log, int level, const char* format, ...) {
    setUp();
    // Must come first: the shift and the array index below need log in 0..7.
    MEDIA_LOG_ASSERT(log >= 0 && log < VN_MEDIA_NUM_LOGS, "log>=0 && log<VN_MEDIA_NUM_LOGS");
    if (g_log.dumpStarted.load()) return;
    level = clampLevel(level);
    if ((g_log.enableMask[level].load() & (1u << log)) == 0) return;

    char text[1024];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
    MEDIA_LOG_ASSERT(VN_MEDIA_LOG_MARKER == g_log.marker, "VN_MEDIA_LOG_MARKER==g_log.marker");

    {
        VnStdLock guard(g_log.lock);
        // After 40 lines the next slot is 40 % 32 = 8, where the oldest line still held is
        // replaced.
        MediaLogEntry& e = g_log.entries[log][g_log.writeCount[log] % kEntries];
        const size_t n = length < kLineSize - 1 ? length : kLineSize - 1;
        std::memcpy(e.text, text, n);
        e.text[n] = '\0';
        e.level = level;
        e.ticks = counterTicks();
        ++g_log.writeCount[log];
    }
    // Runs after the lock is released and prints the local text, so the echo is not cut to the
    // slot's 127 characters, and lines of several threads may appear in another order than they
    // were stored.
    if (g_log.echo.load())
        vn_stdout_printf("vn_media_log [%s %s]: %s\n", vn_media_log_name(log),
                         vn_media_log_level_name(level, false), text);
}

void vn_media_log_enable(int log, int level) {
    setUp();
    level = clampLevel(level);
    // An index that is neither -1 nor a log gives no bits, so the call changes nothing.
    const uint32_t bits =
        log == -1 ? 0xffu : (log >= 0 && log < VN_MEDIA_NUM_LOGS ? 1u << log : 0u);
    for (int l = 0; l <= level; ++l) g_log.enableMask[l].fetch_or(bits);
}

void vn_media_log_set_echo(bool on) {
    setUp();
    g_log.echo.store(on);
}

// Reads the rings without the lock on purpose (see below).
void vn_media_log_dump(vn_print_function print, void* context) VN_NO_THREAD_SAFETY_ANALYSIS {
    // Does not call setUp, whose wait would never end if the thread doing the setup is the one
    // that died.
    if (g_setup.load(std::memory_order_acquire) != 2) return;
    // Raised before the rings are read; a call already past its own check can still write a line.
    g_log.dumpStarted.store(true);
    if (g_log.marker != VN_MEDIA_LOG_MARKER) {
        print(context, 1, "vn_media_log marker corrupt (%x)\n", g_log.marker);
        return;
    }
    print(context, 1, "vn_media_log_dump: start\n");
    const uint64_t now = counterTicks();
    // No lock: the dump runs while the process dies; a line being written
    // at that moment may show half-copied, which the reader can tell.
    for (int log = 0; log < VN_MEDIA_NUM_LOGS; ++log) {
        print(context, 1, "%s", kSeparator);
        print(context, 1, "vn_media_log '%s':\n", vn_media_log_name(log));
        const uint32_t count = g_log.writeCount[log];
        for (uint32_t i = 0; i < kEntries; ++i) {
            // Starts at the next slot to write. With three lines stored, slots 3 to 31 come first
            // and are skipped as empty, then slots 0, 1 and 2 follow in order.
            const MediaLogEntry& e = g_log.entries[log][(count + i) % kEntries];
            if (e.level < 0) continue;
            // The age in milliseconds, printed in hex: 1500 ms shows as 000005dc.
            const uint32_t ago = static_cast<uint32_t>((now - e.ticks) / kTicksPerMs);
            print(context, 1, "%08x %s %s\n", ago, vn_media_log_level_name(e.level, true), e.text);
        }
    }
    print(context, 1, "%s", kSeparator);
}
