#include "tools/test_support/scratch_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace TestSupport {

namespace {

// Where a parent test program's scratch root is handed to the processes it
// starts.
constexpr const char* kRootVariable = "VN_TEST_SCRATCH_ROOT";

bool isFolder(const char* path) {
    struct stat info;
    return path && *path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

class ScratchRoot {
public:
    ScratchRoot() {
        const char* inherited = std::getenv(kRootVariable);
        if (isFolder(inherited)) {
            m_path = inherited;  // the parent's: it removes it
            return;
        }
        std::string pattern = tempRoot() + "/vn-test-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        chmod(pattern.c_str(), 0755);
        m_path = pattern;
        m_owner = static_cast<int>(getpid());
        setenv(kRootVariable, m_path.c_str(), 1);
    }
    ~ScratchRoot() {
        if (m_owner == static_cast<int>(getpid())) removeTree(m_path);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_owner = 0;  // 0: not this process's to remove
};

}  // namespace

std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    if (!isFolder(dir)) return "/tmp";
    std::string root = dir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

const std::string& scratchRoot() {
    static const ScratchRoot root;
    return root.path();
}

namespace {

// Made before main, while the program has one thread: the variable that
// hands the root on is set before any thread could be reading the
// environment.
[[maybe_unused]] const std::string& g_rootAtStart = scratchRoot();

}  // namespace

ScratchFolder::ScratchFolder(const std::string& stem) {
    const std::string& root = scratchRoot();
    if (root.empty()) return;
    std::string pattern = root + "/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data())) {
        m_path = pattern;
        m_owner = static_cast<int>(getpid());
    }
}

ScratchFolder::~ScratchFolder() {
    if (!m_path.empty() && m_owner == static_cast<int>(getpid())) removeTree(m_path);
}

}  // namespace TestSupport
