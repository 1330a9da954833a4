// PulseAudio's endpoint notifications against a private daemon
// (tools/local-service/pulseaudio-start.sh): sinks and sources that pactl
// loads and unloads, and default changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/pulse_endpoint_platform.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace {

using PulseNotifyService = TestSupport::PulseAudioService;

// Calls come on the daemon connection's thread.
class PulseRecorder : public VnAudio::EndpointNotificationClient {
public:
    // Keeps only a reference and calls the platform from onDeviceAdded, so the platform must live
    // as long as the recorder is registered with it.
    explicit PulseRecorder(VnAudio::EndpointPlatform& platform) : m_platform(platform) {}
    void onDeviceStateChanged(const std::string& id, VnAudio::EndpointState) override {
        add("state " + id);
    }
    void onDeviceAdded(const std::string& id) override {
        std::string name;
        // The name is asked for inside the notification and before m_lock is taken, so the
        // recorded line shows which name the platform already knew when it announced the endpoint.
        m_platform.friendlyNameOf(id, &name);
        add("added " + id + " " + name);
    }
    void onDeviceRemoved(const std::string& id) override { add("removed " + id); }
    void onDefaultDeviceChanged(VnAudio::Direction direction, VnAudio::Role role,
                                const std::string& id) override {
        // The line holds the direction's number, then the role's: a new default sink vn_extra is
        // recorded as "default 0 0 vn_extra" for role 0, while a source's line begins with
        // "default 1".
        add("default " + std::to_string(static_cast<int>(direction)) + " " +
            std::to_string(static_cast<int>(role)) + " " + id);
    }
    // Matches a whole line exactly, name included. The lock is needed because the test polls while
    // the connection's thread appends.
    bool saw(const std::string& line) {
        VnStdLock hold(m_lock);
        for (const std::string& s : m_seen) {
            if (s == line) return true;
        }
        return false;
    }
    size_t count() {
        VnStdLock hold(m_lock);
        return m_seen.size();
    }

private:
    // Takes m_lock itself, so callers must not hold it.
    void add(const std::string& line) {
        VnStdLock hold(m_lock);
        m_seen.push_back(line);
    }
    VnAudio::EndpointPlatform& m_platform;
    VnStdMutex m_lock;
    std::vector<std::string> m_seen VN_GUARDED_BY(m_lock);
};

}  // namespace

// Drives a private daemon with pactl and polls the recorder for the expected lines, since the
// notifications arrive on another thread at their own time.
TEST(PulseEndpointNotify, LoadedSinksDefaultsAndUnloadsAreReported) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
    PulseNotifyService service;
    ASSERT_TRUE(service.start()) << service.error();
    const std::string server = service.value("PULSE_SERVER");
    // The variable has to be set before the platform is created below, so that it connects to the
    // private daemon and not to the user's own.
    TestSupport::ScopedEnv env("PULSE_SERVER", server.c_str());
    // Names the server in the command itself and returns standard output and errors together; for
    // load-module the output is the new module's index.
    auto pactl = [&](const std::string& args) {
        std::string out;
        TestSupport::runCommand("PULSE_SERVER='" + server + "' pactl " + args + " 2>&1", &out);
        return out;
    };
    int error = 0;
    std::unique_ptr<VnAudio::EndpointPlatform> platform =
        VnAudio::createPulseEndpointPlatform("vn-test", &error);
    ASSERT_TRUE(platform) << error;
    PulseRecorder recorder(*platform);
    ASSERT_EQ(platform->registerNotificationClient(&recorder), 0);
    // The present endpoints are known by name, and are not "added".
    std::string name;
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return platform->friendlyNameOf("vn_mic", &name) == 0; }));
    EXPECT_EQ(name, "vn_mic");
    const std::string module = pactl(
        "load-module module-null-sink sink_name=vn_extra "
        "sink_properties=device.description=Extra_Speakers");
    ASSERT_FALSE(module.empty());
    // The full line is awaited, so the description has to be available already when the endpoint
    // is announced.
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return recorder.saw("added vn_extra Extra_Speakers"); }));
    pactl("set-default-sink vn_extra");
    // One change of the default sink is reported once for each role, so both role 0 and role 1 are
    // awaited.
    EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.saw("default 0 0 vn_extra"); }));
    EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.saw("default 0 1 vn_extra"); }));
    EXPECT_FALSE(recorder.saw("default 1 0 vn_mic"));  // the source's default stayed
    // The output ends in a newline, which stoi stops at; converting back gives a bare number that
    // fits in the command.
    pactl("unload-module " + std::to_string(std::stoi(module)));
    EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.saw("removed vn_extra"); }));
    // Unregistering comes before the count is taken, so the count is final and any later growth
    // means that a notification still got through.
    ASSERT_EQ(platform->unregisterNotificationClient(&recorder), 0);
    size_t seen = recorder.count();
    pactl("load-module module-null-sink sink_name=vn_late");
    // A later change reaches nobody: once the sink is listed its event has
    // passed the connection.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::vector<std::shared_ptr<VnAudio::Endpoint>> sinks;
        platform->activeEndpoints(VnAudio::Direction::Render, &sinks);
        for (auto& sink : sinks) {
            std::string id;
            if (sink->id(&id) == 0 && id == "vn_late") return true;
        }
        return false;
    }));
    // Checked only after vn_late is listed; checked earlier, an event still on its way would go
    // unnoticed.
    EXPECT_EQ(recorder.count(), seen);
}

namespace {

// The endpoint ids the platform lists in the direction; empty on failure.
std::vector<std::string> endpointIds(VnAudio::EndpointPlatform& platform,
                                     VnAudio::Direction direction) {
    std::vector<std::shared_ptr<VnAudio::Endpoint>> endpoints;
    std::vector<std::string> ids;
    // A failed listing and a listing without endpoints both give an empty vector, which lets the
    // restart test treat a lost server as "no sinks".
    if (platform.activeEndpoints(direction, &endpoints) != 0) return ids;
    for (auto& endpoint : endpoints) {
        std::string id;
        // An endpoint that can't tell its id is left out, and the others are still returned.
        if (endpoint->id(&id) == 0) ids.push_back(id);
    }
    return ids;
}

bool lists(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The sound server restarts (a desktop session's server may be restarted
// by the user or crash): the platform connects to the new one by itself,
// and its clients hear the new server's events.
TEST(PulseEndpointRestart, AServerStartedAgainIsConnectedToAgain) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
    // The server's socket is reached through one path for both servers.
    const std::string folder = TestSupport::makeTempFolder("vn-pulse-restart-");
    // A symbolic link at this path leads to whichever server is running. PULSE_SERVER can
    // therefore stay unchanged while the server behind it is replaced.
    const std::string socket = folder + "/native";
    TestSupport::ScopedEnv env("PULSE_SERVER", ("unix:" + socket).c_str());
    auto pointAt = [&](PulseNotifyService& service) {
        // symlink fails when the path already exists, so the link to the previous server is
        // removed first. On the first call there is nothing to remove, and unlink's result is
        // ignored.
        unlink(socket.c_str());
        const std::string server = service.value("PULSE_SERVER");
        // The rfind call tests for the prefix: "unix:/run/a/native" passes, and substr(5) leaves
        // "/run/a/native" as the link's target. An address of another kind makes the helper answer
        // false.
        return server.rfind("unix:", 0) == 0 &&
               symlink(server.substr(5).c_str(), socket.c_str()) == 0;
    };
    // Held by pointer so that the first server can be destroyed in the middle of the test, before
    // the second one starts.
    auto first = std::make_unique<PulseNotifyService>();
    ASSERT_TRUE(first->start()) << first->error();
    // The link must be in place before the platform is created, as that is the path it connects
    // through.
    ASSERT_TRUE(pointAt(*first));
    int error = 0;
    std::unique_ptr<VnAudio::EndpointPlatform> platform =
        VnAudio::createPulseEndpointPlatform("vn-test", &error);
    ASSERT_TRUE(platform) << error;
    PulseRecorder recorder(*platform);
    ASSERT_EQ(platform->registerNotificationClient(&recorder), 0);
    EXPECT_TRUE(lists(endpointIds(*platform, VnAudio::Direction::Render), "vn_sink"));

    first->stop();
    first.reset();
    // With the server gone the old sinks must not be listed from memory.
    EXPECT_TRUE(endpointIds(*platform, VnAudio::Direction::Render).empty());
    PulseNotifyService second;
    ASSERT_TRUE(second.start()) << second.error();
    // The link can be moved only now, because the second server's address is known once it has
    // started.
    ASSERT_TRUE(pointAt(second));
    // Nothing tells the platform about the new server; the test only keeps listing until vn_sink
    // appears, with a longer limit to leave time for reconnecting.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return lists(endpointIds(*platform, VnAudio::Direction::Render), "vn_sink"); },
        std::chrono::seconds(20)))
        << "the restarted server's sink was never listed";
    EXPECT_TRUE(lists(endpointIds(*platform, VnAudio::Direction::Capture), "vn_mic"));
    std::shared_ptr<VnAudio::Endpoint> speaker;
    EXPECT_EQ(
        platform->defaultEndpoint(VnAudio::Direction::Render, VnAudio::Role::Console, &speaker), 0);
    // Events of the new server reach the registered client.
    const std::string server = second.value("PULSE_SERVER");
    std::string out;
    // Goes to the second server by its own address, so the command works independently of the
    // link.
    TestSupport::runCommand("PULSE_SERVER='" + server +
                                "' pactl load-module module-null-sink sink_name=vn_after "
                                "sink_properties=device.description=After_Speakers 2>&1",
                            &out);
    EXPECT_TRUE(TestSupport::waitFor([&] { return recorder.saw("added vn_after After_Speakers"); }))
        << out;
    EXPECT_EQ(platform->unregisterNotificationClient(&recorder), 0);
    // The platform is destroyed before the folder with the link it connects through is deleted,
    // and after its client has been unregistered.
    platform.reset();
    TestSupport::runCommand("rm -rf '" + folder + "'");
}
