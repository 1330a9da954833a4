// The application folders of an account that has never run the program: its
// data folder (and the folders above it) do not exist yet.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/os/os.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

TEST(OsFolders, AMissingDataFolderIsMadeWithItsParentsForTheUserAlone) {
    const std::string root = TestSupport::makeTempFolder("os_folders");
    ASSERT_FALSE(root.empty());
    const std::string home = root + "/home";
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    {
        // No XDG_DATA_HOME: the data folder is <home>/.local/share, and
        // neither .local nor share exists.
        TestSupport::ScopedEnv homeEnv("HOME", home.c_str());
        TestSupport::ScopedEnv dataEnv("XDG_DATA_HOME", nullptr);
        TestSupport::ScopedEnv tempEnv("TMPDIR", root.c_str());
        ClientCore::Os::createApplicationDirectories("brand", "client");
        char logPath[1024];
        ASSERT_TRUE(ClientCore::Os::getApplicationFilePath(
            logPath, sizeof logPath, "xmppLog.txt", ClientCore::Os::LOCATION_APPLICATION_DATA));
        EXPECT_EQ(home + "/.local/share/brand/client/xmppLog.txt", logPath);
    }
    for (const std::string& folder :
         {home + "/.local", home + "/.local/share", home + "/.local/share/brand",
          home + "/.local/share/brand/client"}) {
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info)) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(0700u, info.st_mode & 0777u) << folder;
    }
    // The home folder itself is left as it was.
    struct stat info;
    ASSERT_EQ(0, stat(home.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 0777u);
    TestSupport::runCommand("rm -rf '" + root + "'");
}

}  // namespace
