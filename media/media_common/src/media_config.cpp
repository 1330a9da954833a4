#include "media/media_common/media_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"
#include "platform/desktop/desktop_folders.h"

namespace {

const size_t FOLDER_SIZE = 512;
const size_t BRAND_SIZE = 128;
const size_t PATH_SIZE = 512;
const size_t PREFIX_SIZE = 256;
const size_t LINE_SIZE = 256;

struct FolderState {
    VnStdMutex lock;
    char folder[FOLDER_SIZE] VN_GUARDED_BY(lock) = "";
    char brand[BRAND_SIZE] VN_GUARDED_BY(lock) = "";
};

MediaCommon::OnceGuard g_folder_once;
FolderState g_folder;

MediaCommon::OnceGuard g_config_once;
char g_config_path[PATH_SIZE] = "";
char g_trace_prefix[PREFIX_SIZE] = "";

FolderState& folder_state() {
    MediaCommon::run_once(g_folder_once, [] {
        VnStdLock hold(g_folder.lock);
        char data[FOLDER_SIZE];
        if (vn_desktop_data_folder(data, sizeof(data))) {
            vn_snprintf(g_folder.folder, sizeof(g_folder.folder), "%s/Tavrin/", data);
        }
        vn_string_copy(g_folder.brand, sizeof(g_folder.brand), "Tavrin");
    });
    return g_folder;
}

void config_file_init() {
    MediaCommon::run_once(g_config_once, [] {
        FolderState& s = folder_state();
        char folder[FOLDER_SIZE];
        {
            VnStdLock hold(s.lock);
            vn_snprintf(g_config_path, sizeof(g_config_path), "%s%sconfig.txt", s.folder, s.brand);
            vn_string_copy(folder, sizeof(folder), s.folder);
        }

        uint64_t now = media_ntp_time_now();
        char local[PREFIX_SIZE];
        ntp_format_local_time(local, sizeof(local), static_cast<uint32_t>(now),
                              static_cast<uint32_t>(now >> 32));
        char name[PREFIX_SIZE];
        vn_snprintf(name, sizeof(name), "vn_trace_%s", local);
        for (char* c = name; *c; ++c) {
            bool keep =
                (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
            if (!keep) {
                *c = '_';
            }
        }
        vn_snprintf(g_trace_prefix, sizeof(g_trace_prefix), "%s%s_", folder, name);
    });
}

// The kernel's time stamp type, as stat gives it.
using WallTime = decltype(stat::st_mtim);

// The configuration file's lines (read in runs of at most 255 characters) as one
// scan of the file found them, and the file's identity, size and times then.
// A later read that finds the same identity, size and times uses those lines
// instead of opening the file again. The kernel stamps every change with a
// change time no earlier than its coarse clock, so a scan is kept only when
// the change time it saw lies before the coarse time taken before the scan:
// any later change then shows as a new change time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    WallTime modified = {};
    WallTime changed = {};
};

bool same_time(const WallTime& a, const WallTime& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool time_before(const WallTime& a, const WallTime& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct ConfigScan {
    FileStamp stamp;
    std::vector<std::string> lines;
};

// The kept scan. Never destroyed: threads may still read switches while the
// process exits.
struct KeptScan {
    VnStdMutex lock;
    std::shared_ptr<const ConfigScan> scan VN_GUARDED_BY(lock);
};

KeptScan& kept_scan() {
    static KeptScan* kept = new KeptScan();
    return *kept;
}

// Opens and scans the file into lines exactly as a line-by-line read sees
// them; null when it cannot be opened. Keeps the scan for later reads when
// the file did not change during or just before it.
std::shared_ptr<const ConfigScan> scan_config_file() {
    WallTime before = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    FILE* file = fopen(g_config_path, "r");
    if (!file) {
        return nullptr;
    }
    auto scan = std::make_shared<ConfigScan>();
    char line[LINE_SIZE];
    while (fgets(line, sizeof(line), file)) {
        scan->lines.emplace_back(line);
    }
    struct stat st;
    bool stamped = fstat(fileno(file), &st) == 0;
    fclose(file);
    if (stamped) {
        scan->stamp = stamp_of(st);
    }
    KeptScan& kept = kept_scan();
    VnStdLock hold(kept.lock);
    if (stamped && time_before(st.st_ctim, before)) {
        kept.scan = scan;
    } else {
        kept.scan.reset();
    }
    return scan;
}

// The file's lines as of now: the kept scan while the file is unchanged,
// otherwise a new scan. Null when the file is missing or unreadable.
std::shared_ptr<const ConfigScan> current_config_scan() {
    struct stat st;
    if (stat(g_config_path, &st) != 0) {
        return nullptr;
    }
    {
        KeptScan& kept = kept_scan();
        VnStdLock hold(kept.lock);
        if (kept.scan && same_stamp(kept.scan->stamp, stamp_of(st))) {
            return kept.scan;
        }
    }
    return scan_config_file();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// When line is "key = value" (whole name, blanks around it), points value at
// the text after '=' and its blanks, up to CR, LF or the end.
bool match_line(const char* line, const char* key, size_t key_length, const char** value,
                size_t* value_length) {
    if (line[0] == '#') {
        return false;
    }
    const char* equals = strchr(line, '=');
    if (!equals) {
        return false;
    }
    const char* name = line;
    while (name < equals && is_blank(*name)) {
        ++name;
    }
    const char* name_end = equals;
    while (name_end > name && is_blank(name_end[-1])) {
        --name_end;
    }
    if (static_cast<size_t>(name_end - name) != key_length || memcmp(name, key, key_length) != 0) {
        return false;
    }
    const char* v = equals + 1;
    while (*v == ' ') {
        ++v;
    }
    size_t n = 0;
    while (v[n] && v[n] != '\r' && v[n] != '\n') {
        ++n;
    }
    *value = v;
    *value_length = n;
    return true;
}

}  // namespace

void media_set_app_folder(const char* folder) {
    FolderState& s = folder_state();
    VnStdLock hold(s.lock);
    size_t n = vn_string_copy(s.folder, sizeof(s.folder) - 1, folder ? folder : "");
    if (n > 0 && s.folder[n - 1] != '/') {
        s.folder[n] = '/';
        s.folder[n + 1] = '\0';
    }
}

void media_set_brand(const char* brand) {
    FolderState& s = folder_state();
    VnStdLock hold(s.lock);
    vn_string_copy(s.brand, sizeof(s.brand), brand ? brand : "");
}

void media_get_brand(char* buffer, size_t size) {
    FolderState& s = folder_state();
    VnStdLock hold(s.lock);
    vn_string_copy(buffer, size, s.brand);
}

int media_app_folder_path(char* buffer, size_t size, const char* name) {
    FolderState& s = folder_state();
    int n = 0;
    {
        VnStdLock hold(s.lock);
        n = vn_snprintf(buffer, size, "%s%s", s.folder, name ? name : "");
    }
    return size == 0 ? 0 : (n < static_cast<int>(size) ? n : static_cast<int>(size) - 1);
}

int config_file_path(char* buffer, size_t size) {
    config_file_init();
    int n = vn_snprintf(buffer, size, "%s", g_config_path);
    return size == 0 ? 0 : (n < static_cast<int>(size) ? n : static_cast<int>(size) - 1);
}

bool config_file_read_string(const char* key, char* buffer, size_t size) {
    if (!buffer || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    if (!key || !*key) {
        return false;
    }
    config_file_init();
    std::shared_ptr<const ConfigScan> scan = current_config_scan();
    if (!scan) {
        return false;
    }
    size_t key_length = strlen(key);
    for (const std::string& line : scan->lines) {
        const char* value;
        size_t value_length;
        if (match_line(line.c_str(), key, key_length, &value, &value_length)) {
            vn_string_copy_n(buffer, size, value, value_length);
            return true;
        }
    }
    return false;
}

bool config_file_read_bool(const char* key, bool* out) {
    char value[64];
    if (!config_file_read_string(key, value, sizeof(value)) || strlen(value) > 15) {
        return false;
    }
    static const char* const yes[] = {"true", "on", "1", "yes"};
    static const char* const no[] = {"false", "off", "0", "no"};
    for (const char* word : yes) {
        if (strcmp(value, word) == 0) {
            *out = true;
            return true;
        }
    }
    for (const char* word : no) {
        if (strcmp(value, word) == 0) {
            *out = false;
            return true;
        }
    }
    return false;
}

bool config_file_read_int(const char* key, int* out) {
    char value[16];
    if (!config_file_read_string(key, value, sizeof(value))) {
        return false;
    }
    *out = atoi(value);
    return true;
}

int config_file_trace_file_path(const char* name, char* buffer, size_t size) {
    bool on = false;
    if (!buffer || size == 0 || !config_file_read_bool(name, &on) || !on) {
        return 0;
    }
    int n = vn_snprintf(buffer, size, "%s%s", g_trace_prefix, name);
    return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

FILE* media_open_private_file(const char* path) {
    if (!path || !*path) return nullptr;
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fchmod(fd, 0600) != 0 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

FILE* config_file_open_trace_file(const char* name) {
    char path[PATH_SIZE];
    if (config_file_trace_file_path(name, path, sizeof(path)) == 0) {
        return nullptr;
    }
    vn_stdout_printf("configfile debug: name is %s\n", path);
    return media_open_private_file(path);
}
