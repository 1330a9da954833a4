// audio_io on its default platform, the sound server (a private PulseAudio
// daemon, tools/local-service/pulseaudio-start.sh), when the server starts
// only after the object: a desktop session may start the program before its
// sound server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/media_framework/audio_objects/mf_audio_io.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

namespace {

using SoundServer = TestSupport::PulseAudioService;

bool listsTheServersSink(const std::vector<std::string>& reports) {
    for (const std::string& report : reports) {
        if (report.find("Name vn_sink\n") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(AudioIoSoundServer, DevicesOfAServerThatStartsAfterTheObjectAreFound) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio")) << "install pulseaudio";
    // The object's own way to the sound server, not a test platform.
    mf_audio_io_set_platform(mf_audio_io_platform{});
    // The server's socket is reached through a path named before it runs.
    const std::string folder = TestSupport::makeTempFolder("vn-late-pulse-socket-");
    const std::string socket = folder + "/native";
    TestSupport::ScopedEnv server("PULSE_SERVER", ("unix:" + socket).c_str());
    // ALSA without a device of its own, as where only the sound server plays
    // (with one, the object would take ALSA's device until it is destroyed).
    const std::string alsa = folder + "/asound.conf";
    {
        std::ofstream out(alsa);
        out << "pcm.other { type null }\n";
    }
    TestSupport::ScopedEnv alsaConfig("ALSA_CONFIG_PATH", alsa.c_str());

    const mf_object_handle_t io = T::newHandle();
    ASSERT_EQ(T::create(io, "audio_io"), MF_OK);
    // Without a server the object lists no device.
    T::send(io, "enumerate_devices");
    ASSERT_TRUE(T::flush(io, "audio_io"));
    const std::vector<std::string> before = T::startingWith(io, "AudioIODeviceEnumeration\n");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), "AudioIODeviceEnumeration\nDevice 0/0\n");

    SoundServer sound;
    ASSERT_TRUE(sound.start()) << sound.error();
    const std::string started = sound.value("PULSE_SERVER");
    ASSERT_EQ(started.rfind("unix:", 0), 0u) << started;
    ASSERT_EQ(symlink(started.substr(5).c_str(), socket.c_str()), 0) << socket;

    // The object tries again by itself (every 800 ms) and then lists the
    // server's devices (every 1.6 s until it has found some).
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return listsTheServersSink(T::startingWith(io, "AudioIODeviceEnumeration\n")); },
        std::chrono::seconds(20)))
        << "the sound server's devices were never listed";
    EXPECT_EQ(T::destroy(io), MF_OK);
    TestSupport::runCommand("rm -rf '" + folder + "'");
}
