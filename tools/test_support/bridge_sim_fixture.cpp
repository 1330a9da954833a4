/*
 * Writes scenario texts to disk, starts the service over them and then lets the client trust its
 * certificate authority. Trust comes last because the path in CA_FILE is looked up from the
 * started service. Failures found here are kept in m_error, which hides the base class's error
 * while it is set, so both start paths clear it first.
 */
#include "tools/test_support/bridge_sim_fixture.h"

#include <fstream>

#include "tools/test_support/local_service.h"

namespace TestSupport {

BridgeSimFixture::~BridgeSimFixture() {
    // Stopping comes first so that the scenario files are not removed while the service still
    // runs.
    stop();
    if (!m_scenarioFolder.empty()) runCommand("rm -rf '" + m_scenarioFolder + "'");
}

bool BridgeSimFixture::startScenarios(const char* folderPrefix,
                                      const std::vector<std::string>& scenarios,
                                      TrustCertificates trust) {
    m_error.clear();
    if (scenarios.empty()) {
        m_error = "no scenario";
        return false;
    }
    m_scenarioFolder = makeTempFolder(folderPrefix);
    std::vector<std::string> files;
    for (size_t i = 0; i < scenarios.size(); ++i) {
        files.push_back(m_scenarioFolder + "/scenario" +
                        (scenarios.size() == 1 ? std::string() : std::to_string(i + 1)) + ".json");
        std::ofstream out(files.back());
        out << scenarios[i];
        // Flushing makes a failed open or write show here, before the service is started with the
        // file.
        if (!out.flush()) {
            m_error = "cannot write " + files.back();
            return false;
        }
    }
    if (!start(files)) return false;
    return trustService(trust);
}

bool BridgeSimFixture::startDefault(TrustCertificates trust) {
    m_error.clear();
    return start() && trustService(trust);
}

bool BridgeSimFixture::trustService(TrustCertificates trust) {
    if (trust && !trust(value("CA_FILE"))) {
        m_error = "cannot trust " + value("CA_FILE");
        return false;
    }
    return true;
}

const std::string& BridgeSimFixture::error() const {
    return m_error.empty() ? BridgeSimulator::error() : m_error;
}

}  // namespace TestSupport
