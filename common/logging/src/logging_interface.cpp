/*
 * Turns the printf-style calls into one vlog call each, with a level and a flag, and builds hex
 * dumps and line-split text on top of log. Error, warning and info use levels 1, 2 and 3,
 * logDefault uses 0, and only logFlagged sets the flag to 1. Dumps and split text send one record
 * for each output line.
 */
#include "common/logging/logging_interface.h"

#include "common/text_utils/text_writer.h"

// The calling function must name its last fixed parameter format, because va_start refers to it by
// that name.
#define FORWARD_TO_VLOG(level, flag)     \
    va_list args;                        \
    va_start(args, format);              \
    vlog((level), (flag), format, args); \
    va_end(args)

void LoggingInterface::error(const char* format, ...) {
    FORWARD_TO_VLOG(1, 0);
}
void LoggingInterface::warning(const char* format, ...) {
    FORWARD_TO_VLOG(2, 0);
}
void LoggingInterface::info(const char* format, ...) {
    FORWARD_TO_VLOG(3, 0);
}
void LoggingInterface::log(int level, const char* format, ...) {
    FORWARD_TO_VLOG(level, 0);
}
void LoggingInterface::logDefault(const char* format, ...) {
    FORWARD_TO_VLOG(0, 0);
}
void LoggingInterface::logFlagged(int level, const char* format, ...) {
    FORWARD_TO_VLOG(level, 1);
}

void LoggingInterface::hexDump(int level, const void* data, int length, int bytesPerLine) {
    hexDumpWithPrefix(level, data, length, nullptr, bytesPerLine);
}

void LoggingInterface::hexDumpWithPrefix(int level, const void* data, int length,
                                         const char* prefix, int bytesPerLine) {
    if (!data || length <= 0 || bytesPerLine <= 0) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int line = 0; line < length; line += bytesPerLine) {
        FixedTextBuffer<128> text;
        if (prefix) text.writeString(prefix);
        // Runs the full width even past the end of the data, so a short last line gets three
        // blanks for each missing byte and its text column still lines up.
        for (int i = 0; i < bytesPerLine; ++i) {
            if (line + i < length)
                text.printf("%02X ", static_cast<unsigned>(bytes[line + i]));
            else
                text.writeString("   ");
        }
        for (int i = 0; i < bytesPerLine && line + i < length; ++i) {
            const unsigned char c = bytes[line + i];
            text.writeChar(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
        }
        log(level, "%s", text.text());
    }
}

void LoggingInterface::logLines(int level, const char* text, int length, const char* prefix) {
    if (!text || length <= 0) return;
    int start = 0;
    // Goes one step past the last character so that text without a final line break still gives
    // its last line. The length test comes first, so text[length] is not read.
    for (int i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\r' || text[i] == '\n') {
            const int lineLength = i - start;
            if (lineLength > 0)
                log(level, "%s%*.*s", prefix ? prefix : "", lineLength, lineLength, text + start);
            start = i + 1;
        }
    }
}
