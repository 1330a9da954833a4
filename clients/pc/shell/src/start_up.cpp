/*
 * Works out what the process needs before it starts its layers: arguments, launch link, settings
 * and log targets. Results stay in static storage because callers get pointers into it, and the
 * argument vector may point at the rewritten links. Settings are layered: built-in defaults, then
 * config.txt, then the command line, so the last one wins. Logging options only reserve a target
 * by file name while they are parsed; the files are opened by a separate, later call.
 */
#include "clients/pc/shell/start_up.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "client_core/os/os.h"
#include "common/logging/logging_hub.h"

namespace {

// Room for 32 kept arguments, the option, its value and the closing null.
char* g_arguments[kMaxKeptArguments + 3];
// Writable arrays, since the vector holds plain char pointers and string literals are const.
char g_platformOption[] = "-platform";
char g_platformXcb[] = "xcb";
char g_platformOffscreen[] = "offscreen";

char g_serviceLink[kLaunchLinkBufferSize];
char g_sipLink[kLaunchLinkBufferSize];

// One slot for each distinct file name, not for each option: --xmppLogging=a followed by
// --xmppLogging=b takes two.
constexpr int kFileTargets = 4;
LogTarget g_standardOutput;
bool g_standardOutputMade = false;
LogTarget g_defaultXmppLog;
LogTarget g_fileTargets[kFileTargets];

std::atomic<bool> g_consoleLogging{false};

char g_programFolder[4096];

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Protocol logs carry the user's traffic: readable by the user alone, and
// never written through a link planted in their place.
FILE* openLog(const char* path) {
    return ClientCore::Os::openPrivateFile(path, false);
}

// out must hold kStartUpValueSize bytes; longer text is cut to 127 characters and still
// terminated.
void copyValue(char* out, const char* value) {
    snprintf(out, kStartUpValueSize, "%s", value);
}

}  // namespace

char** prepare_arguments(int* argc, char** argv) {
    // With 40 arguments, 32 are kept and *argc ends as 34; the last 8 are dropped.
    int kept = *argc < kMaxKeptArguments ? *argc : kMaxKeptArguments;
    if (kept < 0) kept = 0;
    // Only the pointers are copied, so the argument texts must outlive the vector, and a later
    // change to argv[i] does not show here.
    for (int i = 0; i < kept; ++i) g_arguments[i] = argv[i];
    const char* platform = getenv("QT_QPA_PLATFORM");
    g_arguments[kept] = g_platformOption;
    g_arguments[kept + 1] =
        platform && strcmp(platform, "offscreen") == 0 ? g_platformOffscreen : g_platformXcb;
    // The null ends the vector as C expects of argv and is not counted in *argc.
    g_arguments[kept + 2] = nullptr;
    *argc = kept + 2;
    return g_arguments;
}

void launch_link_rewrite(int argc, char** argv) {
    static const char kScheme[] = "tavrin:";
    static const char kSip[] = "sip:";
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // "sip:ab" has 6 characters and is passed over, while "sip:abc" is rewritten.
        if (strlen(argument) <= 6) continue;
        if (startsWith(argument, kScheme)) {
            const char* room = argument + strlen(kScheme);
            const char* query = strchr(room, '?');
            size_t roomLength = query ? static_cast<size_t>(query - room) : strlen(room);
            // Counts "?url=", the room, '&' with the query, and the NUL. "tavrin:room1?pw=2"
            // becomes "?url=room1&pw=2" and needs 5 + 5 + 1 + 4 + 1 = 16 bytes. The link's own '?'
            // turns into '&' because "?url=" already opens the query.
            size_t needed = 5 + roomLength + (query ? 1 + strlen(query + 1) : 0) + 1;
            // Ends the whole search: no later argument is rewritten in its place.
            if (needed > sizeof g_serviceLink) return;
            if (query) {
                snprintf(g_serviceLink, sizeof g_serviceLink, "?url=%.*s&%s",
                         static_cast<int>(roomLength), room, query + 1);
            } else {
                snprintf(g_serviceLink, sizeof g_serviceLink, "?url=%s", room);
            }
            argv[i] = g_serviceLink;
            return;
        }
        if (startsWith(argument, kSip)) {
            const char* rest = argument + strlen(kSip);
            // "sip:bob@host" becomes "?url=bob@host", which is 5 + 8 + 1 = 14 bytes.
            if (5 + strlen(rest) + 1 > sizeof g_sipLink) return;
            snprintf(g_sipLink, sizeof g_sipLink, "?url=%s", rest);
            argv[i] = g_sipLink;
            return;
        }
    }
}

void config_set_program_folder(const char* folder) {
    snprintf(g_programFolder, sizeof g_programFolder, "%s", folder ? folder : "");
}

bool program_folder(char* out, size_t size) {
    if (!out || size == 0) return false;
    char path[4096];
    // readlink does not terminate its result, so one byte is held back for the NUL.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = 0;
    char* slash = strrchr(path, '/');
    if (!slash) return false;
    *slash = 0;
    // "/opt/app/client" gives "/opt/app", which needs 9 bytes with its NUL; out is untouched when
    // that does not fit.
    if (static_cast<size_t>(slash - path) + 1 > size) return false;
    memcpy(out, path, static_cast<size_t>(slash - path) + 1);
    return true;
}

// buffer is written only when the key is found, so a caller's default survives a missing file or
// key.
bool config_read_value(const char* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0) return false;
    FILE* file = fopen("config.txt", "re");
    // The second folder is tried only when the first file cannot be opened, not when that file
    // lacks the key.
    if (!file && g_programFolder[0]) {
        // The 16 extra bytes cover "/config.txt" and the NUL, 12 in all.
        char path[sizeof g_programFolder + 16];
        snprintf(path, sizeof path, "%s/config.txt", g_programFolder);
        file = fopen(path, "re");
    }
    if (!file) return false;
    char line[256];
    bool found = false;
    // fgets hands over a longer line in pieces of 255 characters, and each piece is then examined
    // as a line of its own.
    while (!found && fgets(line, sizeof line, file)) {
        if (line[0] == '#') continue;
        const char* at = strstr(line, key);
        if (!at) continue;
        const char* equals = strchr(at + strlen(key), '=');
        if (!equals) continue;
        const char* value = equals + 1;
        while (*value == ' ') ++value;
        size_t length = 0;
        // Stopping at '\r' too keeps a file with CRLF line ends from leaving a stray character in
        // the value. "version = 1.2" gives "1.2"; nothing behind the '=' counts as found and gives
        // an empty value.
        while (value[length] && value[length] != '\r' && value[length] != '\n' &&
               length < size - 1) {
            ++length;
        }
        memcpy(buffer, value, length);
        buffer[length] = 0;
        found = true;
    }
    fclose(file);
    return found;
}

// Targets handed out earlier point into these slots and are empty afterwards. Standard output and
// the default XMPP log lie outside the array and stay open.
void log_targets_reset() {
    for (LogTarget& target : g_fileTargets) {
        if (target.stream) fclose(target.stream);
        target = LogTarget();
    }
}

LogTarget* log_target_for_option(const char* rest) {
    if (rest[0] == 0) {
        if (!g_standardOutputMade) {
            g_standardOutput.stream = stdout;
            g_standardOutputMade = true;
        }
        return &g_standardOutput;
    }
    // Reached by a text such as "--xmppLoggingX", whose rest is "X".
    if (rest[0] != '=') return nullptr;
    const char* name = rest + 1;
    // Sharing one stream keeps two options from opening the same file twice and writing over each
    // other.
    for (LogTarget& target : g_fileTargets) {
        if (target.fileName && strcmp(target.fileName, name) == 0) return &target;
    }
    for (LogTarget& target : g_fileTargets) {
        if (!target.fileName) {
            // The name is not copied: it points into the argument text, which must stay valid.
            target.fileName = name;
            return &target;
        }
    }
    return nullptr;
}

void log_targets_open() {
    for (LogTarget& target : g_fileTargets) {
        // Skipping open targets lets a repeated call leave running logs alone; one that failed to
        // open has a null stream and is tried again.
        if (target.fileName && !target.stream) target.stream = openLog(target.fileName);
    }
}

LogTarget* log_target_open_default(const char* path) {
    // A repeated call replaces the earlier log; path is kept by pointer, so its text must outlive
    // the target.
    if (g_defaultXmppLog.stream) fclose(g_defaultXmppLog.stream);
    g_defaultXmppLog.fileName = path;
    g_defaultXmppLog.stream = openLog(path);
    if (g_defaultXmppLog.stream) {
        printf("Log file is %s\n", path);
    } else {
        printf("Log file %s could not be opened\n", path);
    }
    return &g_defaultXmppLog;
}

int read_start_up_values(int argc, char** argv, StartUpValues* values) {
    *values = StartUpValues();
    if (config_read_value("version", values->version, sizeof values->version)) {
        printf("read version '%s' from config.txt\n", values->version);
    }
    config_read_value("brand", values->brand, sizeof values->brand);

    log_targets_reset();
    struct LoggingOption {
        const char* name;
        // A pointer to member lets one loop fill whichever log field the option stands for.
        LogTarget* StartUpValues::*target;
        const char* usage;
    };
    static const LoggingOption loggingOptions[] = {
        {"--xmppLogging", &StartUpValues::xmppLog,
         "Use --xmppLogging=filename to log to a file or --xmppLogging to log to stdout\n"},
        {"--vnControlLogging", &StartUpValues::controlLog,
         "Use --vnControlLogging=filename to log to a file or --vnControlLogging to log to "
         "stdout\n"},
        {"--modelLogging", &StartUpValues::modelLog,
         "Use --modelLogging=filename to log to a file or --modelLogging to log to stdout\n"},
    };
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        bool handled = false;
        for (const LoggingOption& option : loggingOptions) {
            // No name in the table begins another, so the order of entries does not matter.
            if (!startsWith(argument, option.name)) continue;
            // "--xmppLogging=a.log" passes on "=a.log", and a bare "--xmppLogging" passes on an
            // empty text.
            LogTarget* target = log_target_for_option(argument + strlen(option.name));
            if (!target) {
                fputs(option.usage, stdout);
                return -1;
            }
            values->*option.target = target;
            if (option.target == &StartUpValues::xmppLog) values->xmppLogGiven = true;
            handled = true;
            break;
        }
        if (handled) continue;
        // An argument that matches nothing below is passed over without an error.
        if (strcmp(argument, "--modelReferenceDebug") == 0) {
            values->modelReferenceDebug = true;
        } else if (strcmp(argument, "--logToConsole") == 0) {
            set_console_logging(true);
        } else if (strcmp(argument, "--newProcess") == 0) {
            values->newProcess = true;
        } else if (startsWith(argument, "--version=")) {
            copyValue(values->version, argument + strlen("--version="));
        } else if (startsWith(argument, "--brand=")) {
            copyValue(values->brand, argument + strlen("--brand="));
        } else if (startsWith(argument, "--callbridge=")) {
            copyValue(values->forcedCallBridge, argument + strlen("--callbridge="));
        }
    }
    // The brand names folders: "../x" or "a/b" would leave the data folder.
    if (!ClientCore::Os::isPlainName(values->brand)) {
        // Checked after the loop, so a brand from config.txt and one from --brand= both pass
        // through here.
        printf("Brand refused (not a plain name); using '%s'\n", StartUpValues().brand);
        copyValue(values->brand, StartUpValues().brand);
    }
    return 0;
}

void set_console_logging(bool on) {
    g_consoleLogging = on;
}
bool console_logging() {
    return g_consoleLogging;
}

void console_log_sink(void*, const LoggingHub::LogRecord* record) {
    // The flag is read for each record, so switching it takes effect with the next one.
    if (!g_consoleLogging || !record) return;
    printf("%" PRIu64 ": %s\n", record->timestamp, record->text ? record->text : "");
}
