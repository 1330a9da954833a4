#include "tools/test_support/dnsmasq_service.h"

#include <cstdlib>
#include <fstream>

#include "tools/test_support/local_service.h"

namespace TestSupport {

namespace {

// Single-quotes a word for the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

DnsmasqService::DnsmasqService() = default;

DnsmasqService::~DnsmasqService() {
    stop();
}

bool DnsmasqService::start(const std::vector<std::string>& records) {
    if (m_started) return true;
    m_folder = makeTempFolder("vn-dnsmasq-");
    if (m_folder.empty()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    std::string command = sourceDir() + "/tools/local-service/dnsmasq-start.sh " + quoted(m_folder);
    for (const std::string& record : records) command += " " + quoted(record);
    // A free port can be taken by another server between its choice and
    // its use: three tries, each with a port of its own.
    std::string output;
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
        output.clear();
        status = runCommand(command + " 2>&1", &output);
    }
    m_started = true;  // stop cleans up whatever did start
    if (status != 0) {
        m_error = "dnsmasq failed to start: " + output;
        return false;
    }
    std::ifstream env(m_folder + "/dnsmasq/dnsmasq.env");
    std::string line;
    while (std::getline(env, line)) {
        if (line.rfind("DNS_PORT=", 0) == 0) m_port = std::atoi(line.c_str() + 9);
    }
    if (m_port == 0) {
        m_error = "dnsmasq did not report its port: " + output;
        return false;
    }
    return true;
}

void DnsmasqService::stop() {
    if (!m_started) return;
    runCommand(sourceDir() + "/tools/local-service/dnsmasq-stop.sh " + quoted(m_folder) +
               " >/dev/null 2>&1");
    runCommand("rm -rf " + quoted(m_folder));
    m_started = false;
}

}  // namespace TestSupport
