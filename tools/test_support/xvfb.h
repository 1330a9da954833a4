// An X server of the test's own: Xvfb on a display number it picks itself.
// Its output goes nowhere and it ends with the test process, so a test that
// crashes leaves neither a server nor an open output pipe behind (ctest
// waits for that pipe to close). Not thread-safe: one test thread owns it.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Starts Xvfb with one screen of `screen` ("1024x768x24"), no TCP, no
    // reset when its last client leaves, and the extra arguments; false when
    // it exited or reported no display within a minute (a loaded machine
    // held its start-up for over 20 seconds), with error() saying which.
    bool start(const char* screen, const std::vector<std::string>& extra = {});
    void stop();
    const std::string& display() const { return m_display; }  // ":N"; empty when not started
    const std::string& error() const { return m_error; }

private:
    int m_pid = -1;
    std::string m_display;
    std::string m_error;
};

}  // namespace TestSupport
