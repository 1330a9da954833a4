// The media log: eight named in-memory logs of the last 32 formatted lines
// each, with levels enabled per log, printed only when the process dies (by
// the crash handler). Process-wide, made on first use, never freed; its first
// dump silences it for good. Any thread may call any function.
#pragma once

#include "common/vn_debugout/vn_debugout.h"

#define VN_MEDIA_LOG_MARKER 0x12562345u
#define VN_MEDIA_NUM_LOGS 8

enum {
    VN_MEDIA_LOG_GENERAL = 0,
    VN_MEDIA_LOG_PIPE = 1,
    VN_MEDIA_LOG_H264 = 2,
    VN_MEDIA_LOG_MF = 3,
    VN_MEDIA_LOG_VIDEO = 4,
    VN_MEDIA_LOG_GPU = 5,
    VN_MEDIA_LOG_AUDIO = 6,
    VN_MEDIA_LOG_RTP = 7,
};

enum {
    VN_MEDIA_LOG_LEVEL_DEBUG = 0,
    VN_MEDIA_LOG_LEVEL_INFO = 1,
    VN_MEDIA_LOG_LEVEL_WARNING = 2,
    VN_MEDIA_LOG_LEVEL_ERROR = 3,
};

// Formats with vn_printf and stores the line (at most 127 characters,
// trailing line feeds removed) when the log is enabled at that level. Levels
// outside 0..3 are clamped. log must be 0..7 (a programming error otherwise).
void vn_media_log(int log, int level, const char* format, ...);
// Enables levels 0 up to level (clamped) for log, or for every log with -1.
// There is no disabling.
void vn_media_log_enable(int log, int level);
// With echo on, every stored line is also printed to standard output.
void vn_media_log_set_echo(bool on);
// Prints every log, oldest line first; afterwards nothing more is stored.
void vn_media_log_dump(vn_print_function print, void* context);

const char* vn_media_log_level_name(int level, bool short_form);
const char* vn_media_log_name(int log);
