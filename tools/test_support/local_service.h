// Test fixtures over the scripts of tools/local-service/: each LocalService
// starts its own servers on free loopback ports in a private temporary folder
// and stops them when destroyed. A missing server binary fails loudly.
// Not thread-safe: one test thread owns each instance.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace TestSupport {

// Servers that a start script of tools/local-service/ starts in a fresh
// temporary folder (writing KEY=VALUE lines to an environment file there) and
// the matching stop script stops.
class ScriptedService {
public:
    ~ScriptedService();  // stops everything it started
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    void stop();
    // A key of the environment file; empty when absent.
    std::string value(const std::string& key) const;
    int port(const std::string& key) const;  // 0 when absent
    const std::string& folder() const { return m_folder; }
    const std::string& error() const { return m_error; }

protected:
    // Names of the folder prefix, the environment file and the stop script.
    ScriptedService(const char* folderPrefix, const char* environmentFile, const char* stopScript);
    // Runs "[assignments ]tools/local-service/SCRIPT 'FOLDER'[ arguments]";
    // false with error() set (the script's output) on failure.
    bool startScript(const std::string& assignments, const char* script,
                     const std::string& arguments);

private:
    const char* m_folderPrefix;
    const char* m_environmentFile;
    const char* m_stopScript;
    std::string m_folder;
    std::string m_error;
    std::map<std::string, std::string> m_values;
    bool m_started = false;
};

class LocalService : public ScriptedService {
public:
    LocalService();
    // Runs tools/local-service/start.sh; false with error() set on failure.
    // value() reads service.env ("C2S_PORT", "DOMAIN", "CA_FILE", ...).
    [[nodiscard]] bool start();
};

// A private PulseAudio daemon (tools/local-service/pulseaudio-start.sh): a
// null sink vn_sink, the default, and a mono source vn_mic looped from its
// monitor. value("PULSE_SERVER") is what clients export.
class PulseAudioService : public ScriptedService {
public:
    explicit PulseAudioService(const char* folderPrefix = "vn-pulse-");
    [[nodiscard]] bool start();
    // For a failure's message: whether the daemon still runs, and the end
    // of its log.
    std::string state() const;
};

// Folder of the source tree (from VN_SOURCE_DIR, set by ctest) for scripts and data.
std::string sourceDir();
// Makes a fresh temporary folder that the servers' own users can enter: in
// the run folder VN_TEST_RUN_DIR when tools/test.sh set one (so that the
// pid files of the servers started there mark them as this run's, and the
// folder goes with the run), else in the test program's scratch root
// (scratchRoot()), removed with all it holds when the program ends.
std::string makeTempFolder(const char* prefix);
// Records a server process started without a pid file in a run folder (in
// VN_TEST_RUN_DIR/pids/, with its command line), so that tools/test.sh can
// stop it if the test dies first; forget it once it has been stopped. Nothing
// happens outside a tools/test.sh run.
void recordServerPid(int pid);
void forgetServerPid(int pid);
// Runs a shell command, returns its exit status and appends its standard output.
int runCommand(const std::string& command, std::string* output = nullptr);
// True when the named program is on PATH.
bool haveProgram(const char* name);
// A free TCP or UDP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort(bool udp = false);
// An even UDP port on 127.0.0.1 whose successor is free too at the time of
// the call (RTP and RTCP: ffmpeg's RTP input binds both), or 0.
int freeLoopbackPortPair();
// Waits until a UDP socket of 127.0.0.1 is bound to port (ffmpeg's RTP input
// binds it once it has read its SDP, which a loaded machine may hold up for
// many seconds) while running() holds; false once running() fails or after
// a minute.
bool waitForUdpListener(int port, const std::function<bool()>& running);

}  // namespace TestSupport
