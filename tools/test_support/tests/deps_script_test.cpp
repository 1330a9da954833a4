// tools/deps.sh against stand-ins for dpkg-query and apt-get: it waits for
// the package locks another apt or dpkg holds, bounded, and says which step
// failed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/test_support/local_service.h"
#include "tools/test_support/scratch_folder.h"

namespace {

std::string sourceDir() {
    const char* dir = std::getenv("VN_SOURCE_DIR");
    return dir ? dir : ".";
}

void writeScript(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0700);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class DepsScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.made());
        m_folder = m_scratch.path();
        // One package is missing; apt-get is refused for a lock a given
        // number of times, then ends with a given status.
        // Asked once for every package (-W -f=FORMAT PACKAGE...), it answers
        // a line each, as dpkg-query does.
        writeScript(m_folder + "/dpkg-query",
                    "#!/bin/sh\n"
                    "shift 2\n"
                    "for p in \"$@\"; do\n"
                    "  if [ \"$p\" = xvfb ]; then echo \"$p deinstall ok config-files\";\n"
                    "  else echo \"$p install ok installed\"; fi\n"
                    "done\n");
        writeScript(
            m_folder + "/apt-get",
            "#!/bin/sh\n"
            "echo \"$*\" >> \"$STUB_DIR/calls\"\n"
            "n=$(cat \"$STUB_DIR/locked\" 2>/dev/null || echo 0)\n"
            "if [ \"$n\" -gt 0 ]; then\n"
            "  echo $((n - 1)) > \"$STUB_DIR/locked\"\n"
            "  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by "
            "process 7 (apt-get)' >&2\n"
            "  exit 100\n"
            "fi\n"
            "[ \"$STUB_FAIL\" = \"$1 $2 $3\" ] && { echo 'E: Broken packages' >&2; exit 100; "
            "}\n"
            "exit 0\n");
        writeScript(m_folder + "/sudo", "#!/bin/sh\nexec \"$@\"\n");
    }
    // Runs the script; answers its exit status and keeps its standard error.
    int run(int lockedTimes, int waitSeconds, const std::string& failingStep) {
        std::ofstream(m_folder + "/locked") << lockedTimes << "\n";
        const std::string command =
            "STUB_DIR='" + m_folder + "' STUB_FAIL='" + failingStep + "' PATH='" + m_folder +
            ":/usr/bin:/bin' DEPS_LOCK_WAIT_SECONDS=" + std::to_string(waitSeconds) +
            " DEPS_LOCK_RETRY_SECONDS=0 bash '" + sourceDir() + "/tools/deps.sh' >/dev/null 2>'" +
            m_folder + "/errors'";
        const int status = std::system(command.c_str());
        errors = readFile(m_folder + "/errors");
        calls = readFile(m_folder + "/calls");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TestSupport::ScratchFolder m_scratch{"deps-script"};
    std::string m_folder;
    std::string errors;
    std::string calls;
};

TEST_F(DepsScript, WaitsForTheLocksThenSaysWhichStepFailed) {
    struct Case {
        const char* name;
        int lockedTimes;
        int waitSeconds;
        const char* failingStep;
        int status;
        size_t calls;
        const char* message;  // in standard error; null: none
    } const cases[] = {
        {"the lock is freed in time", 2, 300, "", 0, 4, nullptr},
        {"the lock outlasts the wait", 3, 0, "", 100, 1,
         "deps: 'apt-get update' failed (exit 100)"},
        {"the install fails for another reason", 0, 300, "-o DPkg::Lock::Timeout=300 install", 100,
         2, "deps: 'apt-get install' failed (exit 100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((m_folder + "/calls").c_str());
        EXPECT_EQ(c.status, run(c.lockedTimes, c.waitSeconds, c.failingStep)) << errors;
        EXPECT_EQ(c.calls, countOf(calls, "\n")) << calls;
        // Every apt-get waits for dpkg's lock itself.
        EXPECT_EQ(c.calls,
                  countOf(calls, "-o DPkg::Lock::Timeout=" + std::to_string(c.waitSeconds)))
            << calls;
        if (c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
            EXPECT_NE(errors.find("Still missing: xvfb"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors.find("failed"), std::string::npos) << errors;
        }
    }
}

}  // namespace
