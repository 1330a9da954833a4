#include "platform/desktop/desktop_folders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool copyOut(const std::string& path, char* out, size_t size) {
    if (!out || path.empty() || path.size() + 1 > size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return withoutTrailingSlash(value);
    return std::string();
}

std::string home() {
    std::string h = absoluteEnv("HOME");
    if (!h.empty()) return h;
    struct passwd record;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &record, buffer, sizeof(buffer), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return withoutTrailingSlash(found->pw_dir);
    return std::string();
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path from user-dirs.dirs.
std::string documentsFromUserDirs(const std::string& homeFolder) {
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (homeFolder.empty()) return std::string();
        config = homeFolder + "/.config";
    }
    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file) return std::string();
    std::string result;
    char line[1024];
    const char key[] = "XDG_DOCUMENTS_DIR=\"";
    while (std::fgets(line, sizeof(line), file)) {
        if (std::strncmp(line, key, sizeof(key) - 1) != 0) continue;
        std::string value(line + sizeof(key) - 1);
        const size_t quote = value.find('"');
        if (quote == std::string::npos) break;
        value.resize(quote);
        if (value.compare(0, 5, "$HOME") == 0 && !homeFolder.empty())
            value = homeFolder + value.substr(5);
        if (!value.empty() && value[0] == '/') result = withoutTrailingSlash(value);
        break;
    }
    std::fclose(file);
    return result;
}

}  // namespace

bool vn_desktop_data_folder(char* out, size_t size) {
    std::string path = absoluteEnv("XDG_DATA_HOME");
    if (path.empty()) {
        const std::string h = home();
        if (h.empty()) return false;
        path = h + "/.local/share";
    }
    return copyOut(path, out, size);
}

bool vn_desktop_temp_folder(char* out, size_t size) {
    std::string path = absoluteEnv("TMPDIR");
    if (path.empty()) path = "/tmp";
    return copyOut(path, out, size);
}

bool vn_desktop_documents_folder(char* out, size_t size) {
    const std::string h = home();
    std::string path = documentsFromUserDirs(h);
    if (path.empty()) {
        if (h.empty()) return false;
        path = h + "/Documents";
    }
    return copyOut(path, out, size);
}

bool vn_desktop_create_folder(const char* path) {
    if (!path || !path[0]) return false;
    if (mkdir(path, 0700) == 0) return true;
    struct stat info;
    if (errno != EEXIST || lstat(path, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return chmod(path, info.st_mode & 07755) == 0;
}

bool vn_desktop_create_folders(const char* path) {
    if (!path || path[0] != '/') return false;
    const std::string full = withoutTrailingSlash(path);
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        const std::string parent = full.substr(0, slash);
        if (mkdir(parent.c_str(), 0700) == 0) continue;
        struct stat info;
        if (errno != EEXIST || stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return vn_desktop_create_folder(full.c_str());
}
