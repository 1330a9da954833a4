// An `openssl` command-line peer run by a test: stdin held open on a pipe,
// unbuffered output collected in a file, stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace OpensslPeer {

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `openssl <arguments>`; output goes to outputFile.
    bool start(const std::vector<std::string>& arguments, const std::string& outputFile);
    // Waits until the output holds text; false at the deadline.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline) const;
    std::string output() const;
    void stop();

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_outputFile;
};

// The hex after "Keying material: " in openssl's output, as bytes.
std::vector<unsigned char> keyingMaterial(const std::string& output);

}  // namespace OpensslPeer
