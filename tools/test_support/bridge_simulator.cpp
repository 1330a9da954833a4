#include "tools/test_support/bridge_simulator.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/test_support/local_service.h"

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

BridgeSimulator::BridgeSimulator() = default;

BridgeSimulator::~BridgeSimulator() {
    stop();
}

bool BridgeSimulator::start(const std::string& scenarioFile) {
    if (m_started) return true;
    m_folder = makeTempFolder("vn-bridge-");
    if (m_folder.empty()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    std::string command = "BRIDGE_SIM='" + bridgeSimProgram() + "' " + sourceDir() +
                          "/tools/local-service/demo-start.sh '" + m_folder + "'";
    if (!scenarioFile.empty()) command += " '" + scenarioFile + "'";
    std::string output;
    int status = runCommand(command + " 2>&1", &output);
    m_started = true;  // demo-stop.sh cleans up whatever did start
    if (status != 0) {
        m_error = "local service failed to start: " + output;
        return false;
    }
    std::ifstream env(m_folder + "/local-service.env");
    std::string line;
    while (std::getline(env, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

void BridgeSimulator::stop() {
    if (!m_started) return;
    runCommand(sourceDir() + "/tools/local-service/demo-stop.sh '" + m_folder +
               "' >/dev/null 2>&1");
    runCommand("rm -rf '" + m_folder + "'");
    m_started = false;
    m_values.clear();
}

std::string BridgeSimulator::value(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

int BridgeSimulator::port(const std::string& key) const {
    return std::atoi(value(key).c_str());
}

std::string BridgeSimulator::secret(const std::string& fileKey) const {
    std::ifstream in(value(fileKey));
    std::string line;
    std::getline(in, line);
    return line;
}

std::string BridgeSimulator::log() const {
    std::ifstream in(value("BRIDGE_LOG"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace TestSupport
