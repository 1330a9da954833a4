// Test fixture over tools/local-service/demo-start.sh: the whole local
// service (prosody, dnsmasq, coturn and the call-bridge simulator bridge-sim
// playing a scenario) on free loopback ports in a private temporary folder,
// stopped when destroyed. A missing server binary or an unbuilt bridge-sim
// fails loudly. Not thread-safe: one test thread owns each instance.
#pragma once

#include <map>
#include <string>

namespace TestSupport {

class BridgeSimulator {
public:
    BridgeSimulator();
    ~BridgeSimulator();  // stops everything it started
    BridgeSimulator(const BridgeSimulator&) = delete;
    BridgeSimulator& operator=(const BridgeSimulator&) = delete;

    // Starts with a scenario file (empty: the demo scenario); false with
    // error() set (the scripts' output) on failure.
    [[nodiscard]] bool start(const std::string& scenarioFile = std::string());
    void stop();

    // A key of local-service.env ("C2S_PORT", "BRIDGE_JID", "TURN_PORT", ...);
    // empty when absent.
    std::string value(const std::string& key) const;
    int port(const std::string& key) const;  // 0 when absent
    // The first line of a file the environment names (a password file).
    std::string secret(const std::string& fileKey) const;
    // What the simulator printed so far.
    std::string log() const;
    const std::string& folder() const { return m_folder; }
    const std::string& error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_error;
    std::map<std::string, std::string> m_values;
    bool m_started = false;
};

// The bridge-sim program of this build (from VN_BINARY_DIR, set by ctest).
std::string bridgeSimProgram();

}  // namespace TestSupport
