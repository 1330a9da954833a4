// The one start-up of the bridge simulator for the interop suites: the
// scenario texts written to files in a fresh temporary folder, the local
// service with one bridge per text, the client's trust in the service's
// certificate authority, and the sign-in details of the service's users.
// A suite makes one in SetUpTestSuite and shares it between its tests (or a
// test makes its own); destroying it stops the service and removes the
// scenario folder. A client of the service signs in and says hello to a
// bridge with TestSupport::signInWithHello (bridge_sign_in/bridge_sign_in.h).
// Not thread-safe: the test thread owns it.
#pragma once

#include <string>
#include <vector>

#include "tools/test_support/bridge_simulator.h"

namespace TestSupport {

class BridgeSimFixture : public BridgeSimulator {
public:
    // How the client under test trusts the certificates of a PEM file.
    using TrustCertificates = bool (*)(const std::string& pemFile);

    BridgeSimFixture() = default;
    ~BridgeSimFixture();

    // Starts one bridge per scenario text (at least one) in a new folder named
    // by folderPrefix, then asks trust (when not null) to trust CA_FILE.
    // False with error() set on failure.
    [[nodiscard]] bool startScenarios(const char* folderPrefix,
                                      const std::vector<std::string>& scenarios,
                                      TrustCertificates trust);
    // Starts the service with its own default scenario, then asks trust as
    // startScenarios does.
    [[nodiscard]] bool startDefault(TrustCertificates trust);
    // The error of startScenarios or startDefault, or of the scripts.
    const std::string& error() const;

    // The folder holding the scenario files ("scenario.json" for one text,
    // else "scenario1.json", ...).
    const std::string& scenarioFolder() const { return m_scenarioFolder; }

private:
    bool trustService(TrustCertificates trust);

    std::string m_scenarioFolder;
    std::string m_error;
};

}  // namespace TestSupport
