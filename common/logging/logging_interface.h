// What every module logs through. Implementations (the hub's loggers) may be
// called from any thread. Levels: 1 error, 2 warning, 3 information. The
// flag reaches the sinks unchanged. Formats are those of vn_printf.
#pragma once

#include <cstdarg>
#include <cstdint>

class LoggingInterface {
public:
    virtual void vlog(int level, int flag, const char* format, va_list args) = 0;

    void error(const char* format, ...);
    void warning(const char* format, ...);
    void info(const char* format, ...);
    void log(int level, const char* format, ...);
    // Level 0, flag 0.
    void logDefault(const char* format, ...);
    // Any level, flag 1.
    void logFlagged(int level, const char* format, ...);

    // One line per bytesPerLine bytes: "%02X " per byte (three spaces past
    // the end), then the bytes as text ('.' outside 32-126). Lines are cut at
    // 127 characters, so keep bytesPerLine at or below 31.
    void hexDump(int level, const void* data, int length, int bytesPerLine);
    void hexDumpWithPrefix(int level, const void* data, int length, const char* prefix,
                           int bytesPerLine);
    // Logs each non-empty line of text (CR and LF separate lines), prefixed.
    void logLines(int level, const char* text, int length, const char* prefix);

protected:
    ~LoggingInterface() = default;
};
