// Test fixture over tools/local-service/demo-start.sh: the whole local
// service (prosody, dnsmasq, coturn and the call-bridge simulator bridge-sim
// playing a scenario) on free loopback ports in a private temporary folder,
// stopped when destroyed. A missing server binary or an unbuilt bridge-sim
// fails loudly. Not thread-safe: one test thread owns each instance.
#pragma once

#include <string>

#include "tools/test_support/local_service.h"

namespace TestSupport {

class BridgeSimulator : public ScriptedService {
public:
    BridgeSimulator();

    // Starts with a scenario file (empty: the demo scenario); false with
    // error() set (the scripts' output) on failure. value() reads
    // local-service.env ("C2S_PORT", "BRIDGE_JID", "TURN_PORT", ...).
    [[nodiscard]] bool start(const std::string& scenarioFile = std::string());

    // The first line of a file the environment names (a password file).
    std::string secret(const std::string& fileKey) const;
    // What the simulator printed so far.
    std::string log() const;
};

// The bridge-sim program of this build (from VN_BINARY_DIR, set by ctest).
std::string bridgeSimProgram();

}  // namespace TestSupport
