// Appends printf-formatted text to a caller's buffer for the statistics
// texts of the receiver and the sender: what does not fit is cut, and the
// buffer always stays terminated.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct rtp_stats_writer {
    char* buffer;  // size bytes, terminated by the caller before the first add
    size_t size;
    size_t used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used + 1 >= size) {
            return;
        }
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer + used, size - used, format, args);
        va_end(args);
        if (n > 0) {
            used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
        }
    }
};
