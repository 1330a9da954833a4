// Test fixture over tools/local-service/demo-start.sh: the whole local
// service (prosody, dnsmasq, coturn and one call-bridge simulator bridge-sim
// per scenario) on free loopback ports in a private temporary folder,
// stopped when destroyed. A missing server binary or an unbuilt bridge-sim
// fails loudly. Not thread-safe: one test thread owns each instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/test_support/local_service.h"

namespace TestSupport {

class BridgeSimulator : public ScriptedService {
public:
    BridgeSimulator();

    // Starts with a scenario file (empty: the demo scenario); false with
    // error() set (the scripts' output) on failure. value() reads
    // local-service.env ("C2S_PORT", "BRIDGE_JID", "TURN_PORT", ...).
    [[nodiscard]] bool start(const std::string& scenarioFile = std::string());
    // Starts one bridge per scenario file (at least one, at most 9): the
    // first is BRIDGE_JID, the n-th BRIDGEn_JID (see bridgeKey).
    [[nodiscard]] bool start(const std::vector<std::string>& scenarioFiles);

    // The environment key of bridge n (1-based): "BRIDGE_<what>" for the
    // first, "BRIDGEn_<what>" for the others (what: "JID", "LOG", "PID", ...).
    static std::string bridgeKey(int bridge, const char* what);

    // The first line of a file the environment names (a password file).
    std::string secret(const std::string& fileKey) const;
    // What simulator n (1-based) printed so far.
    std::string log(int bridge = 1) const;

    // Bridge n's JID (1-based).
    std::string bridgeJid(int bridge = 1) const;
    // User n's bare JID ("USERn@DOMAIN") and password (first line of
    // PASS_FILEn); the client port on 127.0.0.1.
    std::string userJid(int user = 1) const;
    std::string password(int user = 1) const;
    uint16_t clientPort() const;
};

// The bridge-sim program of this build: in VN_BINARY_DIR (set by ctest), or
// in the build folder above the running test program.
std::string bridgeSimProgram();

}  // namespace TestSupport
