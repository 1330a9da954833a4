#include "media/media_common/media_config.h"

#include <cstdlib>
#include <cstring>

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
    vn_os_mutex* lock = nullptr;
    char folder[FOLDER_SIZE] = "";
    char brand[BRAND_SIZE] = "";
};

MediaCommon::OnceGuard g_folder_once;
FolderState g_folder;

MediaCommon::OnceGuard g_config_once;
char g_config_path[PATH_SIZE] = "";
char g_trace_prefix[PREFIX_SIZE] = "";

FolderState& folder_state() {
    MediaCommon::run_once(g_folder_once, [] {
        g_folder.lock = vn_os_mutex_create();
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
        vn_os_mutex_lock(s.lock);
        vn_snprintf(g_config_path, sizeof(g_config_path), "%s%sconfig.txt", s.folder, s.brand);
        char folder[FOLDER_SIZE];
        vn_string_copy(folder, sizeof(folder), s.folder);
        vn_os_mutex_unlock(s.lock);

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
    vn_os_mutex_lock(s.lock);
    size_t n = vn_string_copy(s.folder, sizeof(s.folder) - 1, folder ? folder : "");
    if (n > 0 && s.folder[n - 1] != '/') {
        s.folder[n] = '/';
        s.folder[n + 1] = '\0';
    }
    vn_os_mutex_unlock(s.lock);
}

void media_set_brand(const char* brand) {
    FolderState& s = folder_state();
    vn_os_mutex_lock(s.lock);
    vn_string_copy(s.brand, sizeof(s.brand), brand ? brand : "");
    vn_os_mutex_unlock(s.lock);
}

void media_get_brand(char* buffer, size_t size) {
    FolderState& s = folder_state();
    vn_os_mutex_lock(s.lock);
    vn_string_copy(buffer, size, s.brand);
    vn_os_mutex_unlock(s.lock);
}

int media_app_folder_path(char* buffer, size_t size, const char* name) {
    FolderState& s = folder_state();
    vn_os_mutex_lock(s.lock);
    int n = vn_snprintf(buffer, size, "%s%s", s.folder, name ? name : "");
    vn_os_mutex_unlock(s.lock);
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
    FILE* file = fopen(g_config_path, "r");
    if (!file) {
        return false;
    }
    size_t key_length = strlen(key);
    char line[LINE_SIZE];
    bool found = false;
    while (fgets(line, sizeof(line), file)) {
        const char* value;
        size_t value_length;
        if (match_line(line, key, key_length, &value, &value_length)) {
            vn_string_copy_n(buffer, size, value, value_length);
            found = true;
            break;
        }
    }
    fclose(file);
    return found;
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

FILE* config_file_open_trace_file(const char* name) {
    char path[PATH_SIZE];
    if (config_file_trace_file_path(name, path, sizeof(path)) == 0) {
        return nullptr;
    }
    vn_stdout_printf("configfile debug: name is %s\n", path);
    return fopen(path, "wb");
}
