/*
 * Runs the openssl tool as a child process and reads what it prints. Starting connects the child's
 * stdin to a pipe and sends both output streams to one file; waiting polls that file until a text
 * shows up, and stopping closes the pipe and reaps the child. The hex parser then turns a line of
 * collected output into bytes.
 */
#include "common/vn_ssl/tests/openssl_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace OpensslPeer {

Process::~Process() {
    stop();
}

bool Process::start(const std::vector<std::string>& arguments, const std::string& outputFile) {
    m_outputFile = outputFile;
    int input[2];
    if (pipe(input) != 0) return false;
    // Truncating keeps text from an earlier run from satisfying waitForOutput.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    // If the child kept the write end, its stdin would never reach end of file when the parent
    // closes its own.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    // stdbuf: openssl writes through stdio, which would hold its lines back.
    std::vector<std::string> command = {"stdbuf", "-o0", "-e0", "openssl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of command, which must stay unchanged until the spawn.
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "stdbuf", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(out);
    // posix_spawnp returns the error itself, and the pid is unspecified after a failure, so it is
    // reset to keep stop from signalling it.
    if (rc != 0) {
        close(input[1]);
        m_pid = -1;
        return false;
    }
    m_stdin = input[1];
    return true;
}

std::string Process::output() const {
    std::ifstream file(m_outputFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(20));  // polling a file: no event to wait on
    }
    return true;
}

// Resetting both members makes a second call harmless, such as the destructor's after an explicit
// stop. waitpid blocks until the child has exited, so no zombie remains.
void Process::stop() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::vector<unsigned char> keyingMaterial(const std::string& output) {
    static const std::string marker = "Keying material: ";
    std::vector<unsigned char> bytes;
    const size_t at = output.find(marker);
    if (at == std::string::npos) return bytes;
    size_t i = at + marker.size();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // Takes two digits at a time and stops at the first pair that isn't hex: "0AfF" gives 0x0A and
    // 0xFF, and "ABC" gives just 0xAB.
    while (i + 1 < output.size() && nibble(output[i]) >= 0 && nibble(output[i + 1]) >= 0) {
        bytes.push_back(static_cast<unsigned char>(nibble(output[i]) << 4 | nibble(output[i + 1])));
        i += 2;
    }
    return bytes;
}

}  // namespace OpensslPeer
