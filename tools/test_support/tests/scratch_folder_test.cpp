/*
 * Checks where scratch folders are made, that they are removed with their contents, and who may
 * remove them. Each folder lies directly in one root for the whole program, which stays when a
 * folder goes. The later tests cover a forked child and a death test's child process, where two
 * processes know the same paths and only the right one may delete.
 */
#include "tools/test_support/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

TEST(ScratchFolder, IsMadeInTheProgramsRootAndGoesWithAllItHolds) {
    const std::string& root = TestSupport::scratchRoot();
    ASSERT_TRUE(isFolder(root)) << root;
    std::string path;
    {
        TestSupport::ScratchFolder folder("case");
        ASSERT_TRUE(folder.made());
        path = folder.path();
        EXPECT_EQ(root, parentOf(path));
        // rfind with start 0 can match only at the beginning, so this asks whether the name starts
        // with the stem.
        EXPECT_EQ(0u, std::filesystem::path(path).filename().string().rfind("case-", 0)) << path;
        ASSERT_TRUE(isFolder(path));
        EXPECT_EQ(path + "/a.txt", folder.file("a.txt"));
        // Nested folders with a file inside make sure that the removal is recursive; removing a
        // single empty folder would not do.
        std::filesystem::create_directories(folder.file("deep/deeper"));
        std::ofstream(folder.file("deep/deeper/b.bin")) << "bytes";
        std::ofstream(folder.file("a.txt")) << "text";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(isFolder(root));
}

TEST(ScratchFolder, TwoFoldersOfOneStemAreApart) {
    TestSupport::ScratchFolder first("same");
    TestSupport::ScratchFolder second("same");
    ASSERT_TRUE(first.made() && second.made());
    EXPECT_NE(first.path(), second.path());
}

// The root is made where the temporary files go, and servers running under
// users of their own can enter it.
TEST(ScratchFolder, TheRootIsInTheTemporaryFolderAndEnterable) {
    const std::string& root = TestSupport::scratchRoot();
    ASSERT_FALSE(root.empty());
    struct stat info;
    ASSERT_EQ(0, stat(root.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 0777u);
    // A folder of the local service's outside a run folder lies there too.
    TestSupport::ScopedEnv noRun("VN_TEST_RUN_DIR", nullptr);
    const std::string service = TestSupport::makeTempFolder("scratch-service-");
    ASSERT_FALSE(service.empty());
    EXPECT_EQ(root, parentOf(service));
    // makeTempFolder returns only a path, with no object to clean up after it, so the test removes
    // the folder itself.
    std::filesystem::remove(service);
}

TEST(ScratchFolder, TheTemporaryFolderIsTmpdirWhenItNamesAFolderElseTmp) {
    TestSupport::ScratchFolder folder("tmpdir");
    ASSERT_TRUE(folder.made());
    const std::string file = folder.file("plain-file");
    std::ofstream(file) << "not a folder";
    // The trailing slashes must not show in the result: the last case expects the bare folder
    // path.
    const std::string slashed = folder.path() + "//";
    const struct {
        const char* tmpdir;  // null: unset
        std::string root;
    } cases[] = {
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"/nonexistent/vn-scratch", "/tmp"},
        {file.c_str(), "/tmp"},
        {folder.path().c_str(), folder.path()},
        {slashed.c_str(), folder.path()},
    };
    for (const auto& c : cases) {
        // Restored at the end of each round, so every case starts from the program's own TMPDIR.
        TestSupport::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(c.root, TestSupport::tempRoot()) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

// A forked child that ends (its destructors run at exit) leaves the
// parent's folder in place.
TEST(ScratchFolder, AForkedChildLeavesTheParentsFolder) {
    // Held by pointer so that child and parent can each run the destructor at a chosen moment.
    auto folder = std::make_unique<TestSupport::ScratchFolder>("forked");
    ASSERT_TRUE(folder->made());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child destroys its copy of the object, which must leave the folder on disk alone.
        folder.reset();
        // _exit skips the exit handlers and static destructors the child has inherited, so only
        // the folder's destructor is tried here.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(isFolder(folder->path()));
    const std::string path = folder->path();
    folder.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A death test's second run of the program ends without its destructors:
// its folders lie in the parent's root, which the parent removes at its end.
TEST(ScratchFolder, ADeathTestsRunOfTheProgramUsesTheParentsRoot) {
    const std::string root = TestSupport::scratchRoot();
    ASSERT_FALSE(root.empty());
    // In this style the program is started afresh for the death test and runs this test again up
    // to the EXPECT_EXIT, so the child works out its root anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string note = root + "/child-folder.txt";
    EXPECT_EXIT(
        {
            TestSupport::ScratchFolder child("child");
            std::ofstream(note) << TestSupport::scratchRoot() << "\n" << child.path() << "\n";
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child builds the note's path from its own root. Had it made another root, the note would
    // not be here, both lines would stay empty and the checks fail.
    std::ifstream in(note);
    std::string childRoot, childFolder;
    std::getline(in, childRoot);
    std::getline(in, childFolder);
    EXPECT_EQ(root, childRoot);
    EXPECT_EQ(root, parentOf(childFolder)) << childFolder;
    // std::_Exit ran no destructors in the child, so its folder is still there and is removed by
    // hand.
    std::filesystem::remove_all(childFolder);
    std::filesystem::remove(note);
}

}  // namespace
