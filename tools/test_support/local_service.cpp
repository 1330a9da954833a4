/*
 * Runs the start and stop scripts of test servers through the shell and supplies what they need:
 * folders, loopback ports, pid records and a wait for a UDP listener. A derived fixture hands its
 * script names to ScriptedService; startScript makes the folder, runs the script with runCommand
 * and loads the environment file into m_values, which value() and port() read. stop() empties that
 * map, so values have to be read before it. The pid functions do nothing without the folder named
 * by VN_TEST_RUN_DIR, while makeTempFolder falls back to the scratch root.
 */
#include "tools/test_support/local_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace TestSupport {

std::string sourceDir() {
    const char* dir = std::getenv("VN_SOURCE_DIR");
    return dir ? dir : ".";
}

namespace {

// The run folder of tools/test.sh, or empty.
std::string runFolder() {
    const char* dir = std::getenv("VN_TEST_RUN_DIR");
    struct stat info;
    // An unset or empty variable and a path that is no folder all count as no run, so callers only
    // test for an empty string.
    if (!dir || !*dir || stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return dir;
}

std::string pidRecord(int pid) {
    const std::string run = runFolder();
    return run.empty() ? std::string() : run + "/pids/" + std::to_string(pid);
}

}  // namespace

std::string makeTempFolder(const char* prefix) {
    const std::string run = runFolder();
    const std::string root = run.empty() ? scratchRoot() : run;
    if (root.empty()) return {};
    std::string pattern = root + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern must be writable and holds the real name
    // afterwards.
    if (!mkdtemp(pattern.data())) return {};
    // mkdtemp gives mode 0700; 0755 lets a server under another user enter, while only the owner
    // can write.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

void recordServerPid(int pid) {
    const std::string record = pidRecord(pid);
    if (record.empty() || pid <= 0) return;
    mkdir((runFolder() + "/pids").c_str(), 0755);
    // The command line lets the clean-up tell our process from a later one
    // that got the same number.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    // The arguments in cmdline are separated by NUL bytes, so the file is copied byte for byte.
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(record, std::ios::binary) << commandLine;
}

void forgetServerPid(int pid) {
    const std::string record = pidRecord(pid);
    if (!record.empty()) unlink(record.c_str());
}

int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end even when output is null; otherwise a talkative command could block on a
    // full pipe or die writing to a closed one.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output) output->append(buffer, n);
    }
    int status = pclose(pipe);
    // A shell ended by a signal gives -1, as a failed popen does, so 0 always means a normal,
    // successful exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

int freeLoopbackPort(bool udp) {
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port is still 0 here, which makes the kernel choose a free one; getsockname then reads
    // the choice back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

int freeLoopbackPortPair() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Clearing the lowest bit makes the port even: 40001 becomes 40000, to be paired with
        // 40001. The probe proved only 40001 free, so both are bound again below. A failed probe
        // gives 0 and is skipped.
        const int port = freeLoopbackPort(true) & ~1;
        if (port <= 1024) continue;
        int even = socket(AF_INET, SOCK_DGRAM, 0);
        int odd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool free = bind(even, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        address.sin_port = htons(static_cast<uint16_t>(port + 1));
        free = free && bind(odd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (even >= 0) close(even);
        if (odd >= 0) close(odd);
        if (free) return port;
    }
    return 0;
}

namespace {

// Whether binding 127.0.0.1:port fails: someone holds it.
bool udpPortTaken(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Without a socket nothing can be told, so the port counts as not taken and the caller goes on
    // polling.
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return taken;
}

}  // namespace

bool waitForUdpListener(int port, const std::function<bool()>& running) {
    bool bound = false;
    waitFor(
        [&] {
            // The port is tested before running(), so a listener that is already bound counts
            // without asking running(). The result is kept in bound because the wait also ends
            // when running() fails.
            bound = udpPortTaken(port);
            return bound || !running();
        },
        std::chrono::seconds(60));
    return bound;
}

// Keeps the three pointers, not copies of the text, so the strings must outlive the object;
// literals do.
ScriptedService::ScriptedService(const char* folderPrefix, const char* environmentFile,
                                 const char* stopScript)
    : m_folderPrefix(folderPrefix), m_environmentFile(environmentFile), m_stopScript(stopScript) {}

ScriptedService::~ScriptedService() {
    stop();
}

bool ScriptedService::startScript(const std::string& assignments, const char* script,
                                  const std::string& arguments) {
    if (m_started) return true;
    m_folder = makeTempFolder(m_folderPrefix);
    if (m_folder.empty()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    std::string output;
    // The pieces are joined without separators: assignments must end with a space and arguments
    // begin with one. Standard error is merged in because runCommand captures only standard
    // output, and error() shows this text.
    int status = runCommand(assignments + sourceDir() + "/tools/local-service/" + script + " '" +
                                m_folder + "'" + arguments + " 2>&1",
                            &output);
    m_started = true;  // the stop script cleans up whatever did start
    if (status != 0) {
        m_error = "local service failed to start: " + output;
        return false;
    }
    std::ifstream env(m_folder + "/" + m_environmentFile);
    std::string line;
    while (std::getline(env, line)) {
        auto eq = line.find('=');
        // Splits at the first '=', so A=b=c gives key A with value b=c. Lines without '=' are
        // skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

void ScriptedService::stop() {
    if (!m_started) return;
    // The stop script is given the folder, so it must run before the folder is deleted.
    runCommand(sourceDir() + "/tools/local-service/" + m_stopScript + " '" + m_folder +
               "' >/dev/null 2>&1");
    runCommand("rm -rf '" + m_folder + "'");
    m_started = false;
    m_values.clear();
}

std::string ScriptedService::value(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

int ScriptedService::port(const std::string& key) const {
    return std::atoi(value(key).c_str());
}

LocalService::LocalService() : ScriptedService("vn-service-", "service.env", "stop.sh") {}

bool LocalService::start() {
    return startScript(std::string(), "start.sh", std::string());
}

PulseAudioService::PulseAudioService(const char* folderPrefix)
    : ScriptedService(folderPrefix, "pulseaudio/pulseaudio.env", "pulseaudio-stop.sh") {}

bool PulseAudioService::start() {
    return startScript(std::string(), "pulseaudio-start.sh", std::string());
}

std::string PulseAudioService::state() const {
    const int pid = std::atoi(value("PULSE_PID").c_str());
    std::string out = "the PulseAudio daemon ";
    // Signal 0 sends nothing and only checks that the process can be signalled. The test for pid >
    // 0 matters: kill with pid 0 addresses the caller's own process group and would succeed.
    out += pid > 0 && kill(pid, 0) == 0 ? "runs" : "is gone";
    out += "; the end of its log:\n";
    std::ifstream log(folder() + "/pulseaudio/pulseaudio.log");
    std::deque<std::string> last;
    for (std::string line; std::getline(log, line);) {
        last.push_back(line);
        if (last.size() > 15) last.pop_front();
    }
    for (const std::string& line : last) out += line + "\n";
    return out;
}

}  // namespace TestSupport
