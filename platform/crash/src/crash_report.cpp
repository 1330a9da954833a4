#include "platform/crash/crash_report.h"

#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// Formatting by hand: snprintf is not safe inside a signal handler.
class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) {}
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void hex(uint64_t value, int digits) {
        char buffer[16];
        for (int i = digits - 1; i >= 0; --i) {
            buffer[i] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        }
        bytes(buffer, static_cast<size_t>(digits));
    }
    void decimal(int64_t value) {
        char buffer[24];
        int at = sizeof(buffer);
        const bool negative = value < 0;
        uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            buffer[--at] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        if (negative) buffer[--at] = '-';
        bytes(buffer + at, sizeof(buffer) - static_cast<size_t>(at));
    }
    void bytes(const char* data, size_t length) {
        while (length > 0) {
            const ssize_t n = write(m_fd, data, length);
            if (n <= 0) {
                m_ok = false;
                return;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    bool ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = true;
};

}  // namespace

const char* vn_crash_signal_name(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void vn_crash_report_prepare() {
    void* frames[2];
    backtrace(frames, 2);
}

bool vn_crash_report_write(int fd, const VnCrashExceptionInfo* info) {
    Writer w(fd);
    w.text("crash report\n");
    if (info) {
        w.text("signal ");
        w.decimal(info->signalNumber);
        w.text(" (");
        w.text(vn_crash_signal_name(info->signalNumber));
        w.text(")");
        if (info->signalInfo) {
            w.text(" code ");
            w.decimal(info->signalInfo->si_code);
            w.text(" address 0x");
            w.hex(reinterpret_cast<uintptr_t>(info->signalInfo->si_addr), 16);
        }
        w.text("\n");
#if defined(__x86_64__)
        if (info->userContext) {
            const mcontext_t& m = static_cast<const ucontext_t*>(info->userContext)->uc_mcontext;
            static const struct {
                const char* name;
                int index;
            } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},
                              {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},
                              {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
                              {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                              {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                              {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL}};
            w.text("registers:\n");
            for (const auto& r : kRegisters) {
                w.text("  ");
                w.text(r.name);
                w.text(" 0x");
                w.hex(static_cast<uint64_t>(m.gregs[r.index]), 16);
                w.text("\n");
            }
        }
#endif
    }
    w.text("backtrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    if (w.ok()) backtrace_symbols_fd(frames, count, fd);
    w.text("end of report\n");
    return w.ok() && count > 0;
}
