/*
 * Keeps lock-free rings of recent events, one for each thread that asks, and prints them when the
 * process goes down. Initialisation puts a header and its entries in one block, stores it in a
 * thread-local pointer and links it to a global list that grows only at its tail. Writing uses the
 * thread-local pointer alone. The dump walks the list, probes headers and entry arrays through the
 * kernel before reading them, and leaves the caller's own ring for last.
 */
#include "common/vn_debugout/vn_debugout.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/vn_environment/memory_allocator_interface.h"

namespace {

// A ring is a programming contract: a broken one is our bug, not input.
#define DEBUGOUT_ASSERT(condition, text)                          \
    do {                                                          \
        if (!(condition)) {                                       \
            std::fprintf(stderr, "Assertion failed: %s\n", text); \
            std::abort();                                         \
        }                                                         \
    } while (0)

struct DebugoutEntry {
    uint64_t timestamp;   // cycle counter
    const char* message;  // static text; null while never written
    uint32_t values[4];
};

// Heads one ring and is also its node in the global list. writeIndex counts writes and is masked
// only when a slot is picked, so it also tells how far the ring has come.
struct DebugoutState {
    const char* name;
    uint32_t marker;
    MemoryAllocator* allocator;
    std::atomic<uint32_t> writeIndex;
    uint32_t entryCount;  // a power of two
    std::atomic<DebugoutState*> next;
    DebugoutEntry* entries;  // follows the header in the same block
};

thread_local DebugoutState* t_state = nullptr;
std::atomic<DebugoutState*> g_head{nullptr};
std::atomic<int> g_dumped{0};

const char kSeparator[] =
    "==============================================================================\n";

// The dump turns cycles into microseconds as if the counter ran at 2.1 GHz.
constexpr uint64_t kCyclesPerMicrosecond = 2100;

// Links a ring behind the last one without a lock. A failed exchange hands back the pointer it
// found, so the loop learns the next ring from the failure and moves on; of two threads racing for
// one tail, the loser links behind the winner. Rings are never unlinked, which keeps the walk
// valid.
void append(DebugoutState* state) {
    DebugoutState* expected = nullptr;
    if (g_head.compare_exchange_strong(expected, state)) return;
    DebugoutState* at = expected;
    for (;;) {
        DebugoutState* none = nullptr;
        if (at->next.compare_exchange_strong(none, state)) return;
        at = none;
    }
}

bool readableState(const DebugoutState* state) {
    return vn_pointer_is_readable(state, sizeof(DebugoutState));
}

// Prints one ring, oldest entry first, or a single line when it cannot be used. Pointer, marker
// and count are checked in that order because each check relies on the one before.
void printRing(const DebugoutState* state, uint64_t now, int echo, vn_print_function print,
               void* context) {
    if (!readableState(state)) {
        print(context, echo, "dbgout buffer pointer corrupt (%p)\n", state);
        return;
    }
    if (state->marker != VN_DEBUGOUT_MARKER_VALUE) {
        print(context, echo, "dbgout marker corrupt (%x)\n", state->marker);
        return;
    }
    const uint32_t count = state->entryCount;
    // Zero needs its own test, as 0 & (0 - 1) is 0 too. A count of 12 fails the second, 12 & 11
    // being 8; the slot mask below needs a power of two.
    if (count == 0 || (count & (count - 1)) != 0 ||
        !vn_pointer_is_readable(state->entries, sizeof(DebugoutEntry) * count)) {
        print(context, echo, "dbgout entries corrupt\n");
        return;
    }
    const int end = static_cast<int>(state->writeIndex.load());
    // Negative until the ring has filled: one write into 4 slots gives -3 to 1. Masking still
    // finds the slots, as -3 & 3 is 1, and unwritten ones are skipped by their null message.
    const int start = end - static_cast<int>(count);
    print(context, echo, "dbgout '%s' : printing entries %d->%d\n", state->name, start, end);
    print(context, echo, "%4s %8s | %26s %8s %8s %8s %8s \n", "num", "us ago", "string", "v0", "v1",
          "v2", "v3");
    for (int index = start; index < end; ++index) {
        const DebugoutEntry& e = state->entries[static_cast<uint32_t>(index) & (count - 1)];
        if (!e.message) continue;
        // Microseconds cut to 32 bits and printed in hexadecimal: 2,100,000 cycles become 1000,
        // shown as 000003e8.
        const uint32_t ago = static_cast<uint32_t>((now - e.timestamp) / kCyclesPerMicrosecond);
        print(context, echo, "%4d %08x | %26s %08x %08x %08x %08x \n", end - index - 1, ago,
              e.message, e.values[0], e.values[1], e.values[2], e.values[3]);
    }
}

}  // namespace

// Fills the header before append makes the ring visible, since another thread's dump may walk the
// list at any moment. The count is checked even when the thread already has a ring; a null
// allocator aborts like a failed allocation.
void vn_debugout_thread_init(const char* name, MemoryAllocator* allocator, uint32_t entry_count) {
    DEBUGOUT_ASSERT(entry_count != 0 && (entry_count & (entry_count - 1)) == 0, "is_power_of_two");
    if (t_state) return;
    const size_t size = sizeof(DebugoutState) + sizeof(DebugoutEntry) * entry_count;
    void* block = allocator ? allocator->allocStatic(size, "debugout state") : nullptr;
    DEBUGOUT_ASSERT(block != nullptr, "state!=0");
    // Leaves a null message in each entry, which is how the dump knows a slot was never written.
    std::memset(block, 0, size);
    DebugoutState* state = new (block) DebugoutState;
    state->allocator = allocator;
    state->marker = VN_DEBUGOUT_MARKER_VALUE;
    state->entryCount = entry_count;
    state->name = name;
    state->writeIndex.store(0);
    state->next.store(nullptr);
    state->entries = reinterpret_cast<DebugoutEntry*>(state + 1);
    t_state = state;
    append(state);
}

// Picks the slot by masking the running count: the tenth write to a ring of 8 lands in slot 9 & 7
// = 1 and replaces the second. The count may wrap at 2^32 without disturbing the slot order,
// because the ring size divides 2^32.
void vn_debugout_write(const char* message, uint32_t value1, uint32_t value2, uint32_t value3,
                       uint32_t value4) {
    DebugoutState* state = t_state;
    if (!state) return;
    DEBUGOUT_ASSERT(state->marker == VN_DEBUGOUT_MARKER_VALUE,
                    "dbg_state->marker==VN_DEBUGOUT_MARKER_VALUE");
    const uint32_t i = state->writeIndex.fetch_add(1) & (state->entryCount - 1);
    DebugoutEntry& e = state->entries[i];
    e.timestamp = __rdtsc();
    e.message = message;
    e.values[0] = value1;
    e.values[1] = value2;
    e.values[2] = value3;
    e.values[3] = value4;
}

// Prints other threads' rings with echo 0, then the caller's ring and the closing notes with echo
// 1, so the echoed part concerns the exiting thread only.
void vn_debugout_dump(const char* reason, vn_print_function print, void* context) {
    int expected = 0;
    // Lets one caller through; a second thread, or a fault during the dump that leads back here,
    // returns at once.
    if (!g_dumped.compare_exchange_strong(expected, 1)) return;
    const uint64_t now = __rdtsc();
    const DebugoutState* mine = t_state;
    bool mineFound = false;
    DebugoutState* head = g_head.load();
    if (!head) {
        print(context, 0, "vn_debugout_dump: nothing to dump\n");
    } else {
        print(context, 0, "vn_debugout_dump: start\n");
        if (mine && !readableState(mine)) {
            print(context, 0,
                  "==================== my state pointer corrupt "
                  "================================\n");
            mine = nullptr;
        } else if (mine && mine->marker != VN_DEBUGOUT_MARKER_VALUE) {
            print(context, 0,
                  "==================== my state bad marker! "
                  "====================================\n");
            mine = nullptr;
        }
        for (const DebugoutState* at = head; at; at = at->next.load()) {
            if (!readableState(at)) {
                print(context, 0,
                      "==================== dbg_state pointer corrupt "
                      "================================\n");
                // The next pointer of a damaged header cannot be followed, so the walk ends. If
                // the caller's ring comes later in the list, it is not printed.
                break;
            }
            if (at->marker != VN_DEBUGOUT_MARKER_VALUE) {
                print(context, 0,
                      "======================== bad marker! "
                      "=========================================\n");
                break;
            }
            if (at == mine) {
                mineFound = true;
                continue;
            }
            print(context, 0, "%s", kSeparator);
            printRing(at, now, 0, print, context);
        }
        if (mineFound) {
            print(context, 0, "%s", kSeparator);
            print(context, 0,
                  "========== This is the exiting "
                  "thread=========================================\n");
            printRing(mine, now, 1, print, context);
        }
    }
    print(context, 1, "%s", kSeparator);
    print(context, 1, "vn_debugout_dump: exit message is:\n>>>%s<<<\n", reason ? reason : "");
    // Tested first, because a thread with this name owns a ring too and would otherwise get the
    // media note.
    if (mine && mine->name && std::strcmp(mine->name, "mf_init thing") == 0) {
        print(context, 1,
              "vn_debugout_dump: NOTE looks was WAS NOT a media thread but WAS the thread that "
              "called mf_init\n");
    } else if (mineFound) {
        print(context, 1,
              "vn_debugout_dump: NOTE looks like the exiting thread WAS a media thread\n");
    } else {
        print(context, 1,
              "vn_debugout_dump: NOTE looks like the exiting thread WAS NOT a media thread\n");
    }
    print(context, 1,
          "vn_debugout_dump: NOTE full thread dump supressed but written to crash.txt\n");
    print(context, 1, "vn_debugout_dump: done\n");
    print(context, 1, "%s", kSeparator);
    std::fflush(stdout);
}

// The probes read (or look up) the range through the kernel, so a bad
// address gives an error code instead of a fault; both are safe inside a
// signal handler.
bool vn_pointer_is_readable(const void* address, size_t size) {
    if (!address || size == 0) return false;
    char scratch[256];
    const char* at = static_cast<const char*>(address);
    while (size > 0) {
        const size_t n = size < sizeof(scratch) ? size : sizeof(scratch);
        struct iovec local = {scratch, n};
        struct iovec remote = {const_cast<char*>(at), n};
        // Copies at most 256 bytes a round into scratch, whose content is never used. A short
        // count means part of the piece is unreadable and fails like an error.
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
            return false;
        at += n;
        size -= n;
    }
    return true;
}

namespace {

// Parses one hexadecimal field of /proc/self/maps; stops at the first
// non-hex character.
const char* parseHex(const char* p, const char* end, uintptr_t* value) {
    // For "1f-" the value is 1, then 31, and the result points at the '-'. Without a digit it is 0
    // and p comes back unchanged.
    uintptr_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        v = (v << 4) | static_cast<uintptr_t>(digit);
    }
    *value = v;
    return p;
}

}  // namespace

bool vn_pointer_is_writable(void* address, size_t size) {
    if (!address || size == 0) return false;
    uintptr_t from = reinterpret_cast<uintptr_t>(address);
    const uintptr_t to = from + size;
    if (to < from) return false;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Walk the mappings in address order; the range must be covered by
    // consecutive writable ones.
    char buffer[4096];
    size_t held = 0;
    bool covered = false;
    for (;;) {
        const ssize_t got = read(fd, buffer + held, sizeof(buffer) - held);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
        size_t consumed = 0;
        for (;;) {
            const char* line = buffer + consumed;
            const char* end = static_cast<const char*>(std::memchr(line, '\n', held - consumed));
            if (!end) break;
            consumed = static_cast<size_t>(end - buffer) + 1;
            uintptr_t low = 0, high = 0;
            const char* p = parseHex(line, end, &low);
            if (p >= end || *p != '-') continue;
            p = parseHex(p + 1, end, &high);
            // Keeps p[2] inside the line. p stands on the space before the permissions, so p[1] is
            // the read flag and p[2] the write flag.
            if (p + 3 >= end) continue;
            const bool writable = p[2] == 'w';
            if (from >= low && from < high) {
                if (!writable) {
                    close(fd);
                    return false;
                }
                // Now the first address not yet shown to be writable. For 0x1800 to 0x2800 over
                // mappings 0x1000-0x2000 and 0x2000-0x3000 it becomes 0x2000, then 0x3000, and the
                // range is covered. At a gap it stays put, and the file ends with covered false.
                from = high;
                if (from >= to) {
                    covered = true;
                    break;
                }
            }
        }
        if (covered) break;
        std::memmove(buffer, buffer + consumed, held - consumed);
        held -= consumed;
        // With a full buffer the next read would ask for 0 bytes, get 0 and end the walk.
        if (held == sizeof(buffer)) held = 0;  // a line longer than the buffer: skip it
    }
    close(fd);
    return covered;
}
