/*
 * Runs real system programs through ipc_process_run and checks the result code, the exit status
 * and the output file. The fixture gives each test a scratch folder, with the output path inside
 * it.
 */
#include "platform/ipc/process_run.h"
#include "tools/test_support/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class ProcessRun : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(scratch.made());
        dir = scratch.path();
        out = dir + "/out.txt";
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    TestSupport::ScratchFolder scratch{"process-run"};
    std::string dir;
    std::string out;
};

TEST_F(ProcessRun, WritesStandardOutputToTheFile) {
    const char* args[] = {"4.1", "3200"};
    int status = -1;
    ASSERT_EQ(ipc_process_run("/bin/echo", args, 2, out.c_str(), 10000, &status), IPC_RUN_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read(out), "4.1 3200\n");
    // The file is new in this folder, so its mode comes from the 0600 passed when the child opens
    // it.
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProcessRun, ArgumentsReachTheProgramUninterpreted) {
    const std::string planted = dir + "/planted";
    // A shell would run both touch commands in this text; passed straight to exec it is one
    // argument, which echo prints back whole.
    const std::string argument = "$(touch " + planted + "); touch " + planted;
    const char* args[] = {argument.c_str()};
    int status = -1;
    ASSERT_EQ(ipc_process_run("/bin/echo", args, 1, out.c_str(), 10000, &status), IPC_RUN_OK);
    EXPECT_EQ(read(out), argument + "\n");
    EXPECT_NE(access(planted.c_str(), F_OK), 0);
}

TEST_F(ProcessRun, TellsExitStatusFailureToStartAndTimeOut) {
    int status = -1;
    // A non-zero exit is still a completed run: the result is OK and the 1 shows up in status
    // alone.
    EXPECT_EQ(ipc_process_run("/bin/false", nullptr, 0, out.c_str(), 10000, &status), IPC_RUN_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ipc_process_run((dir + "/missing").c_str(), nullptr, 0, out.c_str(), 10000, &status),
              IPC_RUN_START_FAILED);
    EXPECT_EQ(ipc_process_run("echo", nullptr, 0, out.c_str(), 10000, &status),
              IPC_RUN_START_FAILED);  // no PATH search
    // The program exists here; it is opening the output file that fails, and that counts as a
    // failed start too.
    EXPECT_EQ(
        ipc_process_run("/bin/echo", nullptr, 0, (dir + "/no/such/dir").c_str(), 10000, &status),
        IPC_RUN_START_FAILED);
    EXPECT_EQ(ipc_process_run(nullptr, nullptr, 0, out.c_str(), 10000, &status),
              IPC_RUN_BAD_ARGUMENT);
    // Sleeps for 600 s against a limit of 100 ms, so only the kill can end it soon.
    const char* forever[] = {"600"};
    EXPECT_EQ(ipc_process_run("/bin/sleep", forever, 1, out.c_str(), 100, &status),
              IPC_RUN_TIMED_OUT);
}

}  // namespace
