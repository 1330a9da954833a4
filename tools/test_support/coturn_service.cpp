/*
 * Runs a TURN server through a start and a stop script in a temporary folder. The start script
 * leaves its results in coturn.env, from which the port, realm, user and relay range are taken;
 * the password comes from a separate file named there. Once m_started is set, stop() runs the stop
 * script and deletes the folder.
 */
#include "tools/test_support/coturn_service.h"

#include <cstdlib>
#include <fstream>

#include "tools/test_support/local_service.h"

namespace TestSupport {

namespace {

std::string coturnQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

CoturnService::CoturnService() = default;

CoturnService::~CoturnService() {
    stop();
}

bool CoturnService::start() {
    if (m_started) return true;
    m_folder = makeTempFolder("vn-coturn-");
    if (m_folder.empty()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    std::string output;
    // Joining standard error to the output puts the script's own messages into m_error.
    int status = runCommand(
        sourceDir() + "/tools/local-service/coturn-start.sh " + coturnQuoted(m_folder) + " 2>&1",
        &output);
    m_started = true;  // stop cleans up whatever did start
    if (status != 0) {
        m_error = "coturn failed to start: " + output;
        return false;
    }
    std::ifstream env(m_folder + "/coturn/coturn.env");
    std::string line, passwordFile;
    while (std::getline(env, line)) {
        // Splitting at the first '=' keeps later ones in the value: A=b=c gives A and b=c.
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "TURN_PORT") m_port = std::atoi(value.c_str());
        if (name == "TURN_REALM") m_realm = value;
        if (name == "TURN_USER") m_user = value;
        if (name == "TURN_PASSWORD_FILE") passwordFile = value;
        if (name == "TURN_MIN_PORT") m_minPort = std::atoi(value.c_str());
        if (name == "TURN_MAX_PORT") m_maxPort = std::atoi(value.c_str());
    }
    std::ifstream password(passwordFile);
    std::getline(password, m_password);
    // A missing environment or password file raises no error above; it shows here as a zero port
    // or empty text.
    if (m_port == 0 || m_user.empty() || m_password.empty()) {
        m_error = "coturn did not report its port and credentials: " + output;
        return false;
    }
    return true;
}

void CoturnService::stop() {
    if (!m_started) return;
    runCommand(sourceDir() + "/tools/local-service/coturn-stop.sh " + coturnQuoted(m_folder) +
               " >/dev/null 2>&1");
    // The folder goes last because the stop script is given its path.
    runCommand("rm -rf " + coturnQuoted(m_folder));
    m_started = false;
}

}  // namespace TestSupport
