/*
 * Turns bridge and user numbers into script arguments and into key names of the started service's
 * environment. Passwords and logs are not held in memory: the keys give file paths, and the files
 * are read anew on each call. The lookups therefore need a successful start first.
 */
#include "tools/test_support/bridge_simulator.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace TestSupport {

std::string bridgeSimProgram() {
    const char* program = "/tools/local-service/bridge_sim/bridge-sim";
    if (const char* dir = std::getenv("VN_BINARY_DIR")) return std::string(dir) + program;
    // A test program run by hand: the build folder is the nearest folder
    // above it that holds CMakeCache.txt.
    char self[4096];
    // readlink adds no terminating zero, so the text is built from the returned length; a failure
    // leaves dir empty and skips the search.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    while (!dir.empty()) {
        // Each turn drops the last path component: /b/tests/run tries /b/tests, then /b, then the
        // root, where dir becomes empty and the loop ends.
        dir.erase(dir.rfind('/'));
        if (access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0) return dir + program;
    }
    return std::string(".") + program;
}

BridgeSimulator::BridgeSimulator()
    : ScriptedService("vn-bridge-", "local-service.env", "demo-stop.sh") {}

bool BridgeSimulator::start(const std::string& scenarioFile) {
    return startScript("BRIDGE_SIM='" + bridgeSimProgram() + "' ", "demo-start.sh",
                       scenarioFile.empty() ? std::string() : " '" + scenarioFile + "'");
}

bool BridgeSimulator::start(const std::vector<std::string>& scenarioFiles) {
    std::string arguments;
    // The leading space separates the arguments, and the quotes keep a path with spaces as one
    // argument.
    for (const std::string& file : scenarioFiles) arguments += " '" + file + "'";
    return startScript("BRIDGE_SIM='" + bridgeSimProgram() + "' ", "demo-start.sh", arguments);
}

std::string BridgeSimulator::bridgeKey(int bridge, const char* what) {
    // Numbers below 1 also give the first bridge's key.
    return bridge <= 1 ? std::string("BRIDGE_") + what
                       : "BRIDGE" + std::to_string(bridge) + "_" + what;
}

std::string BridgeSimulator::secret(const std::string& fileKey) const {
    std::ifstream in(value(fileKey));
    std::string line;
    std::getline(in, line);
    return line;
}

std::string BridgeSimulator::log(int bridge) const {
    std::ifstream in(value(bridgeKey(bridge, "LOG")));
    std::ostringstream text;
    // An empty log sets failbit on text, but str() still returns the empty string.
    text << in.rdbuf();
    return text.str();
}

std::string BridgeSimulator::bridgeJid(int bridge) const {
    return value(bridgeKey(bridge, "JID"));
}

std::string BridgeSimulator::userJid(int user) const {
    return value("USER" + std::to_string(user)) + "@" + value("DOMAIN");
}

std::string BridgeSimulator::password(int user) const {
    return secret("PASS_FILE" + std::to_string(user));
}

uint16_t BridgeSimulator::clientPort() const {
    return static_cast<uint16_t>(port("C2S_PORT"));
}

}  // namespace TestSupport
