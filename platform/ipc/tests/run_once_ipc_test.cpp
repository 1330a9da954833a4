/*
 * Exercises the runtime folder, the named semaphore and the message channel against the real
 * system. The fixture points XDG_RUNTIME_DIR at a scratch folder, from which the code under test
 * derives its lock files, semaphore names and socket paths, and puts the old value back
 * afterwards. Forked children play a process that dies and a client of another user; threads play
 * clients that must run while the test accepts and reads.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ipc/run_once_ipc.h"
#include "tools/test_support/scratch_folder.h"

namespace {

// Each test gets a runtime folder of its own so that runs do not meet.
class RunOnceIpc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.made());
        m_folder = m_scratch.path();
        const char* old = getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        // Copied because the setenv below may invalidate the pointer getenv returned.
        if (old) m_old = old;
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld)
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    TestSupport::ScratchFolder m_scratch{"ipc-test"};
    std::string m_folder;
    std::string m_old;
    // Tells a variable that was unset from one that was empty, so that TearDown restores the right
    // state.
    bool m_hadOld = false;
};

}  // namespace

TEST_F(RunOnceIpc, RuntimeFolderMustBeClosedToOthers) {
    EXPECT_EQ(ipc_runtime_folder(), m_folder);
    // 0755 & 077 leaves 055, so the folder is refused and the one under /tmp is used.
    chmod(m_folder.c_str(), 0755);
    std::string fallback = ipc_runtime_folder();
    EXPECT_NE(fallback, m_folder);
    ASSERT_FALSE(fallback.empty());
    struct stat st;
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RunOnceIpc, SemaphoreExistsWhileItsCreatorHoldsIt) {
    EXPECT_EQ(ipc_semaphore_open("TestSemaphore"), nullptr);
    ipc_semaphore* created = ipc_semaphore_create("TestSemaphore", 0, 2);
    ASSERT_NE(created, nullptr);
    // A flock belongs to the open file, not to the process, so a second create conflicts even
    // within this one.
    EXPECT_EQ(ipc_semaphore_create("TestSemaphore", 0, 2), nullptr);
    // The opener learns the maximum, 2, from the lock file; the count goes 0, 1, 2 and the third
    // release is refused.
    ipc_semaphore* opened = ipc_semaphore_open("TestSemaphore");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(ipc_semaphore_release(opened));
    EXPECT_TRUE(ipc_semaphore_release(opened));
    EXPECT_FALSE(ipc_semaphore_release(opened));  // at its maximum
    EXPECT_EQ(ipc_semaphore_count(created), 2);
    ipc_semaphore_close(opened);
    ipc_semaphore_close(created);
    // The lock file is still there, but nobody holds its lock, so open treats the semaphore as
    // gone.
    EXPECT_EQ(ipc_semaphore_open("TestSemaphore"), nullptr);
}

TEST_F(RunOnceIpc, SemaphoreOfADeadProcessDoesNotCount) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Exiting drops the child's lock while the semaphore and the lock file stay behind, which is
    // the state the checks below need.
    if (child == 0) {
        // Dies without closing anything.
        _exit(ipc_semaphore_create("TestSemaphore", 0, 5) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ipc_semaphore_open("TestSemaphore"), nullptr);
    ipc_semaphore* created = ipc_semaphore_create("TestSemaphore", 0, 5);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ipc_semaphore_count(created), 0);
    ipc_semaphore_close(created);
}

// A runtime folder too deep for a socket's address (a test's or a
// container's) still gives a channel, and a different one per folder.
TEST_F(RunOnceIpc, ADeepRuntimeFolderStillGivesAChannel) {
    // The slashes, the 100 letters and "TestPipe" come to 110 bytes before the scratch folder is
    // counted, already over the 107 an address holds.
    const std::string deep = m_folder + "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    const std::string path = ipc_pipe_path("TestPipe");
    ASSERT_FALSE(path.empty());
    ipc_pipe_server* server = ipc_pipe_server_create(path);
    ASSERT_NE(server, nullptr) << path;
    // The path is worked out afresh, as a separate client would do it. The connection completes in
    // the listen queue, so no accept is needed.
    ipc_pipe* client = ipc_pipe_connect(ipc_pipe_path("TestPipe"));
    EXPECT_NE(client, nullptr);
    ipc_pipe_close(client);
    ipc_pipe_server_close(server);
    setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    EXPECT_NE(ipc_pipe_path("TestPipe"), path);
}

// Each message travels with its mark byte, so 3, 0 and 10 bytes go out as 4, 1 and 11.
TEST_F(RunOnceIpc, MessagesKeepTheirBoundariesIncludingEmptyOnes) {
    std::string path = ipc_pipe_path("TestPipe");
    ipc_pipe_server* server = ipc_pipe_server_create(path);
    ASSERT_NE(server, nullptr);
    // The server already listens, so the client may connect before or after the accept below.
    std::thread client([&] {
        ipc_pipe* pipe = ipc_pipe_connect(path);
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(ipc_pipe_write(pipe, "abc", 3), 3);
        EXPECT_EQ(ipc_pipe_write(pipe, "", 0), 0);
        EXPECT_EQ(ipc_pipe_write(pipe, "0123456789", 10), 10);
        ipc_pipe_close(pipe);
    });
    ipc_pipe* pipe = ipc_pipe_server_accept(server, 5000);
    ASSERT_NE(pipe, nullptr);
    // Room for 8 bytes makes the read offer 9 with the mark; the third message needs 11, is cut
    // off and fails. It is used up all the same, so the next read meets the end of the stream.
    char buffer[8];
    EXPECT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), 0);
    EXPECT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), -1);  // longer than offered
    EXPECT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), -1);  // peer gone
    client.join();
    ipc_pipe_close(pipe);
    ipc_pipe_server_close(server);
    // Closing the server removed the socket's path.
    EXPECT_EQ(ipc_pipe_connect(path), nullptr);
}

TEST_F(RunOnceIpc, ClientOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A folder the other user may enter, so that only the peer check stops it.
    chmod(m_folder.c_str(), 0711);
    // Built by hand because ipc_pipe_path would turn down a folder of mode 0711 and go to /tmp.
    std::string path = m_folder + "/OpenPipe";
    ipc_pipe_server* server = ipc_pipe_server_create(path);
    ASSERT_NE(server, nullptr);
    // Connecting needs write permission on the socket, which the server created as 0600.
    chmod(path.c_str(), 0777);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is changed, the process may no longer change its
        // group. Codes 10 and 11 tell which step failed.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        ipc_pipe* pipe = ipc_pipe_connect(path);
        if (!pipe) _exit(11);
        ipc_pipe_write(pipe, "intruder", 8);
        ipc_pipe_close(pipe);
        _exit(0);
    }
    int status = 0;
    // The child is gone before anything is accepted, but its connection stays queued with the
    // credentials it had when connecting, so accept meets it first.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's client could not connect";
    // The refused client is skipped; the next one of our own user is served.
    std::thread own([&] {
        ipc_pipe* pipe = ipc_pipe_connect(path);
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(ipc_pipe_write(pipe, "own", 3), 3);
        ipc_pipe_close(pipe);
    });
    ipc_pipe* pipe = ipc_pipe_server_accept(server, 5000);
    ASSERT_NE(pipe, nullptr);
    char buffer[16];
    ASSERT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "own");
    own.join();
    ipc_pipe_close(pipe);
    ipc_pipe_server_close(server);
}

TEST_F(RunOnceIpc, SilentClientTimesOut) {
    std::string path = ipc_pipe_path("TestPipe");
    ipc_pipe_server* server = ipc_pipe_server_create(path);
    ASSERT_NE(server, nullptr);
    // Kept open until the end, so that the failed read comes from the 50 ms timeout and not from a
    // closed peer.
    ipc_pipe* silent = ipc_pipe_connect(path);
    ASSERT_NE(silent, nullptr);
    ipc_pipe* pipe = ipc_pipe_server_accept(server, 50);
    ASSERT_NE(pipe, nullptr);
    char buffer[4];
    EXPECT_EQ(ipc_pipe_read(pipe, buffer, sizeof buffer), -1);
    ipc_pipe_close(pipe);
    ipc_pipe_close(silent);
    ipc_pipe_server_close(server);
}
