#include "tools/test_support/bridge_simulator.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace TestSupport {

std::string bridgeSimProgram() {
    if (const char* dir = std::getenv("VN_BINARY_DIR"))
        return std::string(dir) + "/tools/local-service/bridge_sim/bridge-sim";
    // Without the variable: the program is built beside the simulator's tests.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return path.substr(0, path.rfind('/')) + "/bridge-sim";
}

BridgeSimulator::BridgeSimulator()
    : ScriptedService("vn-bridge-", "local-service.env", "demo-stop.sh") {}

bool BridgeSimulator::start(const std::string& scenarioFile) {
    return startScript("BRIDGE_SIM='" + bridgeSimProgram() + "' ", "demo-start.sh",
                       scenarioFile.empty() ? std::string() : " '" + scenarioFile + "'");
}

bool BridgeSimulator::start(const std::vector<std::string>& scenarioFiles) {
    std::string arguments;
    for (const std::string& file : scenarioFiles) arguments += " '" + file + "'";
    return startScript("BRIDGE_SIM='" + bridgeSimProgram() + "' ", "demo-start.sh", arguments);
}

std::string BridgeSimulator::bridgeKey(int bridge, const char* what) {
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
    text << in.rdbuf();
    return text.str();
}

}  // namespace TestSupport
