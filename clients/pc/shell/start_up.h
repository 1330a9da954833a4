// What main does before any layer starts: the argument vector with the
// platform arguments, the launch-link rewrite, the values of config.txt, the
// start-up options and the protocol log targets, and the console log sink.
//
// Everything here runs on the thread of main before other threads exist,
// apart from console_log_sink, which any logging thread may call. The
// returned vectors, buffers and targets live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace LoggingHub {
struct LogRecord;
}

// Arguments kept from the command line; two platform arguments follow them.
constexpr int kMaxKeptArguments = 32;
// Size of each launch-link buffer (the rewritten text with its NUL).
constexpr size_t kLaunchLinkBufferSize = 616;
// Size of each start-up value buffer.
constexpr size_t kStartUpValueSize = 128;

// Copies at most the first 32 arguments into a static vector and appends
// "-platform" and the Linux platform ("offscreen" when QT_QPA_PLATFORM asks
// for it, else "xcb"); *argc becomes the kept count plus 2. Answers the vector.
char** prepare_arguments(int* argc, char** argv);

// Rewrites the first argument (from index 1) longer than 6 characters that
// begins with "tavrin:" or "sip:" into a "?url=" launch query held in one of
// two static buffers. A text that would not fit its buffer is left as it is.
void launch_link_rewrite(int argc, char** argv);

// The value of key in "config.txt" of the current folder, or, when the
// current folder has none, in the one beside the program (the build writes
// the version there): the first line (up to 255 characters, '#' lines
// skipped) holding the key and an '=' after it; blanks after '=' skipped, the
// value runs to the line end, size - 1 characters at most. False when the
// file, the buffer or the key is missing.
bool config_read_value(const char* key, char* buffer, size_t size);
// The program's folder, where config.txt is looked for after the current
// folder (null or empty: nowhere else). Copied.
void config_set_program_folder(const char* folder);
// The folder of the running program (from /proc/self/exe) into out; false
// when it cannot be read or does not fit.
bool program_folder(char* out, size_t size);

// Where one area's protocol log goes: stream null means nothing is written.
struct LogTarget {
    FILE* stream = nullptr;
    const char* fileName = nullptr;  // the option's text; null for standard output
};

// Empties the four file targets (closing their streams).
void log_targets_reset();
// rest: the text behind a logging option's name. Empty: the standard-output
// target; '=' and a name: the file target of that name (two options naming
// one file share it; it opens with log_targets_open). Null for anything else
// or a fifth distinct name.
LogTarget* log_target_for_option(const char* rest);
// Opens ("w") each named file target that is not open yet. Called once the
// process knows it is the instance that runs: a start that hands its
// arguments over must leave the running instance's logs alone.
void log_targets_open();
// The target of the default XMPP traffic log file (opened "w"); prints
// "Log file is <path>" when it opened, else that it could not be opened.
LogTarget* log_target_open_default(const char* path);

struct StartUpValues {
    char version[kStartUpValueSize] = "unknown";
    char brand[kStartUpValueSize] = "tavrin";
    char applicationName[kStartUpValueSize] = "client";
    char forcedCallBridge[kStartUpValueSize] = "";
    LogTarget* xmppLog = nullptr;
    bool xmppLogGiven = false;
    LogTarget* controlLog = nullptr;
    LogTarget* modelLog = nullptr;
    bool modelReferenceDebug = false;
    bool newProcess = false;
};

// Fills values from config.txt ("version", "brand") and the options
// (--xmppLogging[=file], --vnControlLogging[=file], --modelLogging[=file],
// --modelReferenceDebug, --logToConsole, --newProcess, --version=, --brand=,
// --callbridge=). A brand that is not a plain name (ClientCore::Os::isPlainName)
// is replaced by the default with one log line. Answers 0, or -1 after
// printing the usage line of a malformed logging option.
int read_start_up_values(int argc, char** argv, StartUpValues* values);

// Console logging (--logToConsole); read by console_log_sink.
void set_console_logging(bool on);
bool console_logging();
// Prints "<time stamp>: <text>\n" when console logging is on.
void console_log_sink(void* context, const LoggingHub::LogRecord* record);
