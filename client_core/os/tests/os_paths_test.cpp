#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client_core/os/os.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class OsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::makeTempFolder("os_paths");
        ASSERT_FALSE(root.empty());
        data = root + "/data";
        temp = root + "/tmp";
        home = root + "/home";
        for (const std::string& f : {data, temp, home, home + "/.config"}) mkdir(f.c_str(), 0700);
        setEnv("XDG_DATA_HOME", data.c_str());
        setEnv("TMPDIR", temp.c_str());
        setEnv("HOME", home.c_str());
        setEnv("XDG_CONFIG_HOME", nullptr);
        ClientCore::Os::createApplicationDirectories("o", "a");
    }
    void TearDown() override {
        m_env.clear();  // restores the variables in reverse order
        TestSupport::runCommand("rm -rf '" + root + "'");
    }
    void setEnv(const char* name, const char* valueOrNull) {
        m_env.push_back(std::make_unique<TestSupport::ScopedEnv>(name, valueOrNull));
    }

    std::string root, data, temp, home;

private:
    std::vector<std::unique_ptr<TestSupport::ScopedEnv>> m_env;
};

TEST_F(OsPaths, CreatesTheThreeFolders) {
    EXPECT_TRUE(isFolder(temp + "/o"));
    EXPECT_TRUE(isFolder(data + "/o"));
    EXPECT_TRUE(isFolder(data + "/o/a"));
    // A second call finds them made.
    ClientCore::Os::createApplicationDirectories("o", "a");
    EXPECT_TRUE(isFolder(data + "/o/a"));
}

TEST_F(OsPaths, BuildsPathsInEachLocation) {
    struct Case {
        int location;
        const char* name;
        std::string expected;
    } const cases[] = {
        {1, "xmppLog.txt", data + "/o/a/xmppLog.txt"},
        {0, "call.wav", temp + "/o/call.wav"},
        {2, "report.txt", home + "/Documents/report.txt"},
        {1, "", data + "/o/a/"},  // the crash folder: ends with a separator
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), c.name, c.location))
            << c.location;
        EXPECT_EQ(c.expected, out);
    }
}

// The temporary folder is shared with other users: the organisation's
// folder in it is used only when it is the user's own, never through a link,
// and is closed to others' writes.
TEST_F(OsPaths, TheTemporaryFolderIsUsedOnlyWhenItIsTheUsersOwn) {
    const std::string own = temp + "/o";
    char out[256];
    chmod(own.c_str(), 0777);
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "dump", 0));
    struct stat info;
    ASSERT_EQ(0, stat(own.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 0777u);

    // A link in its place, even to a folder of the user's.
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, rmdir(own.c_str()));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), own.c_str()));
    EXPECT_FALSE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "dump", 0));
    ASSERT_EQ(0, unlink(own.c_str()));

    // Gone: made again, for the user only.
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "dump", 0));
    ASSERT_EQ(0, stat(own.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);

    // Another user's folder (only root can make one here).
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(own.c_str(), 65534, 65534));
        EXPECT_FALSE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "dump", 0));
    }
    // The other locations are under the user's own folders, not checked.
    EXPECT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "x", 1));
}

TEST_F(OsPaths, DocumentsFollowUserDirs) {
    {
        std::ofstream dirs(home + "/.config/user-dirs.dirs");
        dirs << "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    }
    char out[256];
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "x.txt", 2));
    EXPECT_EQ(home + "/Papers/x.txt", out);
}

TEST_F(OsPaths, OtherLocationsFailAndLeaveOutputUntouched) {
    for (int location : {3, -1, 100}) {
        char out[256] = "untouched";
        EXPECT_FALSE(
            ClientCore::Os::getApplicationFilePath(out, sizeof(out), "xmppLog.txt", location));
        EXPECT_STREQ("untouched", out);
    }
}

TEST_F(OsPaths, NameIsTakenByLengthAndOutputIsCutAndTerminated) {
    const std::vector<char> unterminated = {'x', 'm', 'p', 'p', 'L', 'o', 'g'};
    char out[256];
    ASSERT_TRUE(ClientCore::Os::getApplicationPath(out, sizeof(out), unterminated.data(), 4, 1));
    EXPECT_EQ(data + "/o/a/xmpp", out);

    char small[10];
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(small, sizeof(small), "xmppLog.txt", 1));
    EXPECT_EQ(data.substr(0, 9), small);
}

TEST_F(OsPaths, RelativeDataHomeFallsBackToTheHomeFolder) {
    setEnv("XDG_DATA_HOME", "relative/path");
    char out[256];
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "f", 1));
    EXPECT_EQ(home + "/.local/share/o/a/f", out);
}

// The brand and the application name become folders: only a plain name may.
TEST_F(OsPaths, OnlyPlainNamesBecomeFolders) {
    struct Case {
        std::string name;
        bool plain;
    } const cases[] = {
        {"tavrin", true},
        {"Acme-2_b.x", true},
        {std::string(ClientCore::Os::kMaxPlainNameLength, 'a'), true},
        {std::string(ClientCore::Os::kMaxPlainNameLength + 1, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"/abs", false},
        {"sp ace", false},
        {"tab\t", false},
        {"caf\xC3\xA9", false},
        {"..hidden", true},  // a name of its own, not a step up
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, ClientCore::Os::isPlainName(c.name.c_str())) << c.name;
    EXPECT_FALSE(ClientCore::Os::isPlainName(nullptr));

    EXPECT_FALSE(ClientCore::Os::createApplicationDirectories("../escape", "a"));
    EXPECT_FALSE(ClientCore::Os::createApplicationDirectories("o", ".."));
    EXPECT_FALSE(isFolder(root + "/escape"));
    EXPECT_FALSE(isFolder(temp + "/../escape"));
    // The names stored before stay.
    char out[256];
    ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(out, sizeof(out), "f", 1));
    EXPECT_EQ(data + "/o/a/f", out);
}

// Log files in the data folder are never written through a planted link or
// into something other than a regular file, and are the user's alone.
TEST_F(OsPaths, PrivateFilesAreOpenedOnlyAsTheUsersOwnRegularFiles) {
    const std::string folder = data + "/o/a";
    const std::string victim = root + "/victim.txt";
    std::ofstream(victim) << "keep";
    const std::string log = folder + "/xmppLog.txt";
    ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
    for (bool append : {false, true}) {
        EXPECT_EQ(nullptr, ClientCore::Os::openPrivateFile(log.c_str(), append));
        std::ifstream in(victim);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("keep", text);
    }
    ASSERT_EQ(0, unlink(log.c_str()));

    // A FIFO in its place is refused at once, not waited on.
    ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
    EXPECT_EQ(nullptr, ClientCore::Os::openPrivateFile(log.c_str(), false));
    ASSERT_EQ(0, unlink(log.c_str()));

    // An existing file: truncated (or appended to), its mode made 0600.
    std::ofstream(log) << "old";
    ASSERT_EQ(0, chmod(log.c_str(), 0644));
    FILE* file = ClientCore::Os::openPrivateFile(log.c_str(), true);
    ASSERT_NE(nullptr, file);
    fputs("+more", file);
    fclose(file);
    struct stat info;
    ASSERT_EQ(0, stat(log.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("old+more", text);
    }
    file = ClientCore::Os::openPrivateFile(log.c_str(), false);
    ASSERT_NE(nullptr, file);
    fclose(file);
    ASSERT_EQ(0, stat(log.c_str(), &info));
    EXPECT_EQ(0, info.st_size);
    EXPECT_EQ(nullptr, ClientCore::Os::openPrivateFile(nullptr, false));
}

}  // namespace
