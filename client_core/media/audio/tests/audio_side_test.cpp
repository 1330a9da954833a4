/*
 * Drives an AudioSide against a recording environment and checks the texts it sends, the notices
 * it gives and their order. A test calls the side directly, or feeds it a StatusRecord or a status
 * text, then compares what the environment and the Recorder gathered. Both logs are emptied when
 * taken, so an expectation covers what happened since the previous take, and a bare sent() or
 * recorder.take() drops lines the test does not judge. Tests on the fixture begin with start()
 * already done and its lines dropped, while the start-up and diagnostics tests build their own
 * environment and side.
 */
#include "client_core/media/audio/audio_side.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/audio/tests/audio_test_support.h"
#include "client_core/media/status_reports/status_record.h"
#include "common/text_utils/text_writer.h"

namespace {

using namespace AudioTest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One row of a device list as a test writes it. The two directions are numbers, not flags: a test
// below passes 2 for playback and still expects a playback device.
struct Entry {
    std::string name;
    std::string guid;
    uint32_t playback;
    uint32_t capture;
};

// Builds one part of a device list by hand, without the text parser. first and last mark where the
// part stands in the enumeration: both true is a complete list, both false a part in the middle.
// The list must fit the record's devices array, since count is used as the index as it grows.
std::unique_ptr<StatusRecord> enumeration(bool first, bool last,
                                          const std::vector<Entry>& entries) {
    // The braces value-initialise the record, so a test fills in just the section it is about.
    std::unique_ptr<StatusRecord> r(new StatusRecord{});
    r->audioDevices.first = first ? 1 : 0;
    r->audioDevices.last = last ? 1 : 0;
    for (const Entry& e : entries) {
        AudioDeviceEntry& d = r->audioDevices.devices[r->audioDevices.count++];
        // A text longer than the array is cut and still ends with a null; the case with 200
        // letters relies on this.
        std::snprintf(d.name, sizeof d.name, "%s", e.name.c_str());
        std::snprintf(d.guid, sizeof d.guid, "%s", e.guid.c_str());
        d.playback = e.playback;
        d.capture = e.capture;
    }
    return r;
}

// Joins the pieces in the order written. Each piece is taken by its length, so it needs no
// terminating null.
class StringWriter final : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Passed to the enumerate calls to keep the order and the selection in one string per device: a
// selected default device becomes "default *", an unselected one "default".
class NameList final : public MediaDeviceEnumerator {
public:
    void device(MediaDeviceInterface* device, bool selected) override {
        char name[128];
        device->getName(name, sizeof name);
        names.push_back(std::string(name) + (selected ? " *" : ""));
    }
    std::vector<std::string> names;
};

class AudioSideTest : public ::testing::Test {
protected:
    void SetUp() override {
        // start() comes before the handler is set, so the handler cannot hear of anything start()
        // does. The lines are taken last, which leaves each test an empty log.
        side.start();
        side.setDeviceEventHandler(&deviceHandler);
        env.takeLines();
    }
    // Read from the side on each call instead of being written as 100, so the prefixes in sent()
    // follow the handle the side really holds.
    uint64_t io() { return side.audioIo(); }
    // The texts the audio I/O object got since the last call.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        // The audio I/O object's texts and the framework's (connections).
        const std::string prefixes[] = {"control " + std::to_string(io()) + " ", "control 0 "};
        // Taking the lines empties the whole log, so prints, creates and indexed connects are lost
        // here too. Tests that judge those read env.takeLines() themselves.
        for (const std::string& line : env.takeLines()) {
            for (const std::string& prefix : prefixes) {
                // The blank at the end of the prefix keeps handle 100 from matching 1000. "control
                // 100 capture_device default\n" comes out as "capture_device default\n".
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    out.push_back(line.substr(prefix.size()));
                }
            }
        }
        return out;
    }
    // Hands the record straight to the side on the test's thread, so its effects can be checked as
    // soon as this returns.
    void report(bool first, bool last, const std::vector<Entry>& entries) {
        side.report(*enumeration(first, last, entries));
    }
    MediaDeviceInterface* device(uint32_t id) { return env.device(id); }

    // The order of these members matters: side is built from env and deviceHandler from recorder,
    // so each must come after what it refers to.
    RecordingEnvironment env;
    AudioSide side{env};
    Recorder recorder;
    RecordingDeviceHandler deviceHandler{recorder};
};

TEST(AudioSideStartUp, MakesTheAudioIoObjectAndRegistersTheDefaultDevice) {
    RecordingEnvironment env;
    AudioSide side(env);
    side.start();
    // 100 is the first handle the environment gives out, and many expected texts below contain it.
    EXPECT_THAT(env.lines(), ElementsAre("create audio_io 100", "control 100 enumerate_devices\n",
                                         "control 100 diagnostics\nenabled yes\n"));
    ASSERT_NE(nullptr, env.device(0));
    EXPECT_TRUE(env.device(0)->isDefault());
    char name[16];
    env.device(0)->getName(name, sizeof name);
    EXPECT_STREQ("default", name);
    char guid[16];
    // The default device has a name but reports no guid.
    EXPECT_FALSE(env.device(0)->getGuid(guid, sizeof guid));
    // A null enumerator just asks for the count. The default device counts in both directions
    // before any list has arrived.
    EXPECT_EQ(1u, side.enumerateCaptureDevices(nullptr));
    EXPECT_EQ(1u, side.enumeratePlaybackDevices(nullptr));
}

// The audio I/O object lists its devices once, on its own thread; the
// dispatcher's thread may hand the list on before start() has returned.
TEST(AudioSideStartUp, ADeviceListAnsweredAtOnceChoosesTheDefaultDevices) {
    RecordingEnvironment env;
    AudioSide side(env);
    // The environment runs this inside control(), so the side gets its device list while start()
    // is still on the stack.
    env.answerControls([&env](uint64_t object, const std::string& text) {
        // The texts the side sends in answer to the list come through here as well. Without this
        // test each of them would report the list again.
        if (text != "enumerate_devices\n") return;
        env.dispatcher().statusCallback(object, 5,
                                        "AudioIODeviceEnumeration\nDevice 0/2\nName Mic\n"
                                        "Guid {m}\nPlayback 0\nCapture 1\n");
        env.dispatcher().statusCallback(object, 5,
                                        "AudioIODeviceEnumeration\nDevice 1/2\nName Speakers\n"
                                        "Guid {s}\nPlayback 1\nCapture 0\n");
        // Hands both parts over now, before control() returns to start().
        env.dispatcher().dispatchPending();
    });
    side.start();
    // Takes the lambda out again, so later texts are recorded without being answered.
    env.answerControls(nullptr);
    // playback_device comes before diagnostics because the list was handled inside the first
    // control call. No capture text appears, as nothing needs the capture device yet.
    EXPECT_THAT(env.controls(side.audioIo()),
                ElementsAre("enumerate_devices\n", "playback_device default\n",
                            "diagnostics\nenabled yes\n"));
    NameList playback;
    EXPECT_EQ(2u, side.enumeratePlaybackDevices(&playback));
    EXPECT_THAT(playback.names, ElementsAre("default *", "Speakers"));
    NameList capture;
    EXPECT_EQ(2u, side.enumerateCaptureDevices(&capture));
    EXPECT_THAT(capture.names, ElementsAre("default *", "Mic"));
}

TEST(AudioSideStartUp, WithoutAnAudioIoObjectNothingIsSentToTheGlobalObject) {
    RecordingEnvironment env;
    // Must come before start(), which is where the object is asked for. The environment then
    // returns handle 0.
    env.failCreates();
    AudioSide side(env);
    side.start();
    side.setMicrophoneMuted(true);
    side.startLevelMonitor();
    side.report(*enumeration(true, true, {}));
    side.sendAudioEffects();
    // A text sent with handle 0 would show up here as a "control 0" line. The last print shows
    // that the capture path still ran, with no control text after it.
    EXPECT_THAT(env.lines(),
                ElementsAre("create audio_io failed",
                            "print Audio I/O object not made: calls will have no audio\n",
                            "print Setting capture device to device name\n"));
    // Balances startLevelMonitor(). It comes after the comparison, so anything it logs is not
    // judged.
    side.stopLevelMonitor();
}

TEST_F(AudioSideTest, ADeviceReportedForBothDirectionsInOneEnumerationHasBoth) {
    // Both rows carry the same name and guid, so they become one device that gains playback from
    // the second row. The counts of 2 are that device and the default.
    report(true, true, {{"Headset", "{h}", 0, 1}, {"Headset", "{h}", 2, 0}});
    EXPECT_EQ(2u, side.enumerateCaptureDevices(nullptr));
    EXPECT_EQ(2u, side.enumeratePlaybackDevices(nullptr));
    // Additions are told before the choice of the default. The headset has id 1 because the
    // default device took slot 0 at start().
    EXPECT_THAT(recorder.take(),
                ElementsAre("sourceAdded 1", "sinkAdded 1", "sourceChosen 0", "sinkChosen 0"));
    // Nothing needs the capture device yet; playback goes to the default.
    EXPECT_THAT(sent(), ElementsAre("playback_device default\n"));
}

TEST_F(AudioSideTest, ADeviceThatLosesCaptureButKeepsPlaybackStays) {
    report(true, true, {{"Headset", "{h}", 1, 1}});
    recorder.take();
    // A new complete list replaces the old one. Just the lost direction is announced, and the
    // device keeps its id because playback still holds it.
    report(true, true, {{"Headset", "{h}", 1, 0}});
    EXPECT_THAT(recorder.take(), ElementsAre("sourceRemoved 1"));
    ASSERT_NE(nullptr, device(1));
    EXPECT_EQ(1u, side.enumerateCaptureDevices(nullptr));
    EXPECT_EQ(2u, side.enumeratePlaybackDevices(nullptr));
}

TEST_F(AudioSideTest, SelectedDevicesThatVanishAreReplacedByTheDefault) {
    report(true, true, {{"Mic", "{m}", 0, 1}, {"Speaker", "", 1, 0}});
    // Nothing needs capture at this point, so the choice is kept and not sent. This is why
    // capture_guid comes last in the texts below, after startLevelMonitor().
    side.setCaptureDevice(device(1));
    side.setPlaybackDevice(device(2));
    side.startLevelMonitor();
    recorder.take();
    // Mic is sent by its guid and Speaker by its name.
    EXPECT_THAT(sent(), ElementsAre("playback_device default\n", "playback_device Speaker\n",
                                    "capture_guid {m}\n"));
    // A complete but empty list removes both devices. The level monitor is still running, so the
    // fall back to the default must also reopen capture.
    report(true, true, {});
    const std::vector<std::string> notices = recorder.take();
    // An assertion that ends the test, since the iterators below step two places into the list.
    ASSERT_EQ(4u, notices.size());
    // The two removals may come in either order, but both must come before the new choices.
    EXPECT_THAT(std::vector<std::string>(notices.begin(), notices.begin() + 2),
                UnorderedElementsAre("sourceRemoved 1", "sinkRemoved 2"));
    EXPECT_THAT(std::vector<std::string>(notices.begin() + 2, notices.end()),
                ElementsAre("sourceChosen 0", "sinkChosen 0"));
    EXPECT_THAT(sent(), ElementsAre("capture_device default\n", "playback_device default\n"));
    // The ids are free again, and the default device is the one left in the table.
    EXPECT_EQ(nullptr, device(1));
    EXPECT_EQ(nullptr, device(2));
    EXPECT_EQ(1u, env.deviceCount());
}

TEST_F(AudioSideTest, EntriesWithoutAnEnumerationStartMergeAndNothingGoesBeforeTheEnd) {
    report(true, true, {{"A", "{a}", 1, 0}});
    recorder.take();
    // Neither first nor last: B is added to the known devices and counted at once, while its
    // notice waits for the end of the enumeration.
    report(false, false, {{"B", "{b}", 0, 1}});
    EXPECT_EQ(2u, side.enumerateCaptureDevices(nullptr));
    EXPECT_TRUE(recorder.take().empty());
    // An empty closing part is enough to release the waiting notice. A is not listed in it and
    // must not be taken as removed.
    report(false, true, {});
    // A stays (seen in the last complete enumeration), B is announced.
    EXPECT_THAT(recorder.take(), ElementsAre("sourceAdded 2"));
    EXPECT_NE(nullptr, device(1));
}

TEST_F(AudioSideTest, ReportsArriveThroughTheDispatcher) {
    // Takes the way through the text parser instead of a record built by hand. The mark in "1*"
    // must not stop the row from counting as a capture device.
    env.dispatcher().statusCallback(io(), 5,
                                    "AudioIODeviceEnumeration\nDevice 0/1\nName Mic\nGuid {m}\n"
                                    "Playback 0\nCapture 1*\n");
    env.dispatcher().dispatchPending();
    EXPECT_THAT(recorder.take(), ElementsAre("sourceAdded 1", "sourceChosen 0", "sinkChosen 0"));
    EXPECT_EQ(2u, side.enumerateCaptureDevices(nullptr));
}

// Level monitor users and a connected encoder keep the capture device open.
TEST_F(AudioSideTest, CaptureIsOpenWhileALevelMonitorOrAnEncoderNeedsIt) {
    report(true, true, {});  // selects the default device
    // One row is a string of steps, the texts they must cause in order, and the level monitor
    // count left at the end.
    struct Case {
        const char* steps;  // S start, s stop, E connect encoder, e disconnect it
        std::vector<std::string> sent;
        uint32_t count;
    };
    const std::string open = "capture_device default\n";
    const std::string off = "capture_device_off\n";
    const std::string connect = "connect\nproducer_handle 100\nconsumer_handle 500";
    const std::string disconnect = "disconnect\nproducer_handle 100\nconsumer_handle 500";
    // The open text is repeated when an encoder comes or goes, or the monitor count leaves or
    // reaches zero, while capture is still needed. In "ESse", E gives connect and open, S gives
    // open, s gives open because the encoder remains, and e gives disconnect and off. In "SSs" the
    // second S and the s give nothing, as the count goes 1, 2, 1. A stop at zero is ignored and
    // not owed: "sS" ends at 1.
    const Case cases[] = {
        {"SSs", {open}, 1},
        {"SSss", {open, off}, 0},
        {"SsSs", {open, off, open, off}, 0},
        {"s", {}, 0},
        {"sS", {open}, 1},
        {"ESse", {connect, open, open, open, disconnect, off}, 0},
        {"SEes", {open, connect, open, disconnect, open, off}, 0},
    };
    for (const Case& c : cases) {
        sent();
        for (const char* p = c.steps; *p; ++p) {
            if (*p == 'S') side.startLevelMonitor();
            if (*p == 's') side.stopLevelMonitor();
            if (*p == 'E') {
                EXPECT_TRUE(side.connectEncoder(500, nullptr, nullptr, nullptr));
            }
            if (*p == 'e') {
                EXPECT_TRUE(side.disconnectEncoder(500));
            }
        }
        EXPECT_EQ(c.sent, sent()) << c.steps;
        EXPECT_EQ(c.count, side.levelMonitorCount()) << c.steps;
        while (side.levelMonitorCount()) side.stopLevelMonitor();
        // Drops the texts of the winding down above. Monitors are all that can be left over,
        // because each row that connects encoder 500 also disconnects it.
        sent();
    }
}

// The grab of the machine's sound runs only while a share asked for it and
// the content's encoder is there; it is made before the encoder is connected
// to its output and ends after the encoder is let go.
TEST_F(AudioSideTest, TheShareSoundGrabRunsOnlyWhileAskedAndHeard) {
    // Steps: W a share with sound starts, w it ends, A attach encoder 600,
    // a detach it, B attach 601.
    struct Case {
        // feeding is the handle of the encoder still getting the share's sound after the last
        // step, or 0 when none is.
        const char* steps;
        std::vector<std::string> lines;
        uint64_t feeding;
    };
    // The grab uses output 1 of the audio I/O object. The connect lines below lead from that
    // output to input 0 of the encoder.
    const std::string on = "control 100 audio_grab\noutput_index 1\nenabled yes";
    const std::string off = "control 100 audio_grab\noutput_index 1\nenabled no";
    const std::string in = "connect 100:1 600:0", out = "disconnect 100:1 600:0";
    // Whichever of W and A comes second starts the grab, and the first alone sends nothing. In
    // "WAWB" the A gives on and in, the second W changes nothing, and B is refused, so 600 is
    // still fed.
    const Case cases[] = {
        {"W", {}, 0},
        {"A", {}, 0},
        {"AW", {on, in}, 600},
        {"WA", {on, in}, 600},
        {"WAw", {on, in, out, off}, 0},
        {"WAa", {on, in, out, off}, 0},
        {"WAWB", {on, in}, 600},  // no second grab, no second encoder
        {"AWwW", {on, in, out, off, on, in}, 600},
    };
    for (const Case& c : cases) {
        // All rows share one side, so the share and encoder 600 left by the row before are cleared
        // first. The result is not checked, since 600 may not be attached, and the lines this
        // causes are dropped.
        side.setShareSound(false);
        side.detachShareSoundEncoder(600);
        env.takeLines();
        for (const char* p = c.steps; *p; ++p) {
            if (*p == 'W') side.setShareSound(true);
            if (*p == 'w') side.setShareSound(false);
            if (*p == 'A') {
                EXPECT_TRUE(side.attachShareSoundEncoder(600)) << c.steps;
            }
            if (*p == 'a') {
                EXPECT_TRUE(side.detachShareSoundEncoder(600)) << c.steps;
            }
            if (*p == 'B') {
                EXPECT_FALSE(side.attachShareSoundEncoder(601)) << c.steps;
            }
        }
        // Reads the whole log, because sent() would drop the indexed connect lines.
        EXPECT_EQ(c.lines, env.takeLines()) << c.steps;
        EXPECT_EQ(c.feeding, side.shareSoundFeeding()) << c.steps;
        EXPECT_EQ(0u, side.connectedEncoder()) << c.steps;  // the microphone is not touched
    }
}

TEST_F(AudioSideTest, CapturePrintsWhatItSets) {
    report(true, true, {{"Mic", "{m}", 0, 1}});
    // Drops the playback text the report caused, so the list below starts with capture.
    env.takeLines();
    side.startLevelMonitor();
    // The monitor holds capture open, so the new device is set at once, without an off in between.
    side.setCaptureDevice(device(1));
    side.stopLevelMonitor();
    // Each print comes just before the control text it describes. sent() would hide the prints, so
    // the log is read directly.
    EXPECT_THAT(
        env.takeLines(),
        ElementsAre("print Setting capture device to device name\n",
                    "control 100 capture_device default\n",
                    "print Setting capture device to guid\n", "control 100 capture_guid {m}\n",
                    "print Setting capture device off\n", "control 100 capture_device_off\n"));
    EXPECT_THAT(recorder.take(),
                ElementsAre("sourceAdded 1", "sourceChosen 0", "sinkChosen 0", "sourceChosen 1"));
}

TEST_F(AudioSideTest, WithNoCaptureDeviceAnEncoderOpensNothing) {
    // No device list has been reported, so no capture device is chosen and the connection goes out
    // alone.
    ASSERT_TRUE(side.connectEncoder(500, nullptr, nullptr, nullptr));
    EXPECT_THAT(sent(), ElementsAre("connect\nproducer_handle 100\nconsumer_handle 500"));
    // One encoder at a time: while 500 is connected, 501 is refused, and letting go of 501 fails
    // without disturbing 500.
    EXPECT_FALSE(side.connectEncoder(501, nullptr, nullptr, nullptr));
    EXPECT_FALSE(side.disconnectEncoder(501));
    EXPECT_EQ(500u, side.connectedEncoder());
}

TEST_F(AudioSideTest, DeviceTextsEnterControlTextsAsOneLine) {
    struct Case {
        std::string name;
        std::string guid;
        std::string capture;
        std::string playback;
    };
    // A line break left in a name would start a second line in the control text, so
    // "mic\nplayback_device_off" has to arrive as a single device name. Each control character
    // becomes one blank, which is why "\r\n" in the guid gives two. 200 letters are cut to 127,
    // leaving room for the null in 128 bytes.
    const Case cases[] = {
        {"mic\nplayback_device_off", "", "capture_device mic playback_device_off\n",
         "playback_device mic playback_device_off\n"},
        {"tab\tname\x7f", "", "capture_device tab name \n", "playback_device tab name \n"},
        {"Mic", "{id\r\nx}", "capture_guid {id  x}\n", "playback_guid {id  x}\n"},
        {std::string(200, 'a'), "", "capture_device " + std::string(127, 'a') + "\n",
         "playback_device " + std::string(127, 'a') + "\n"},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases) entries.push_back({c.name, c.guid, 1, 1});
    report(true, true, entries);
    // Keeps capture open, so that each setCaptureDevice() below sends its text at once.
    side.startLevelMonitor();
    sent();
    for (uint32_t i = 0; i < 4; ++i) {
        MediaDeviceInterface* d = nullptr;
        // Finds the device by name, so the test does not depend on ids following the order of the
        // list. Id 0 is left out as the default device.
        for (uint32_t id = 1; id <= 4 && !d; ++id) {
            char name[128];
            device(id)->getName(name, sizeof name);
            // Compares with the raw name, cut to 127 bytes but with its control characters. The
            // device keeps them, and blanks appear only in the texts sent.
            if (std::string(name) == cases[i].name.substr(0, 127)) d = device(id);
        }
        ASSERT_NE(nullptr, d) << i;
        side.setCaptureDevice(d);
        side.setPlaybackDevice(d);
        EXPECT_THAT(sent(), ElementsAre(cases[i].capture, cases[i].playback)) << i;
    }
}

TEST(AudioDeviceText, ControlCharactersBecomeBlanksAndUtf8IsNotCut) {
    char out[128];
    // The literal is split because a hex escape takes in all hex digits that follow: "\x01b" would
    // be the single character 0x1b.
    sanitiseDeviceText(
        "a\x01"
        "b\x1f"
        "c",
        out);
    EXPECT_STREQ("a b c", out);
    // A null text gives an empty string, so out is written in this case too.
    sanitiseDeviceText(nullptr, out);
    EXPECT_STREQ("", out);
    // 126 letters and a two-byte character make 128 bytes, one more than fits beside the null. The
    // character is dropped whole, not cut in half.
    const std::string accented = std::string(126, 'x') + "\xc3\xa9" + "tail";
    sanitiseDeviceText(accented.c_str(), out);
    EXPECT_EQ(std::string(126, 'x'), std::string(out));
    // One letter fewer: 125 + 2 = 127 bytes fit exactly, so the character stays.
    const std::string exact = std::string(125, 'x') + "\xc3\xa9" + "tail";
    sanitiseDeviceText(exact.c_str(), out);
    EXPECT_EQ(std::string(125, 'x') + "\xc3\xa9", std::string(out));
}

TEST_F(AudioSideTest, MutingSendsAndNotifiesEveryTime) {
    RecordingListener first(recorder, "first ");
    RecordingListener second(recorder, "second ");
    RecordingLevelHandler level(recorder);
    side.setMicrophoneMuteListener(&first);
    side.setLevelHandler(&level);
    // Both start with values the side does not hold, so the checks below show that
    // connectEncoder() wrote them.
    bool muted = true;
    uint8_t volume = 1;
    ASSERT_TRUE(side.connectEncoder(500, &second, &muted, &volume));
    EXPECT_FALSE(muted);
    EXPECT_EQ(0u, volume);
    sent();
    // The second round repeats the same value and must send and notify again. The order is fixed:
    // the side's own listener, the encoder's listener, then the level handler.
    for (int i = 0; i < 2; ++i) {
        side.setMicrophoneMuted(true);
        EXPECT_THAT(sent(), ElementsAre("capture_device_control\nmuted yes\n"));
        EXPECT_THAT(recorder.take(),
                    ElementsAre("first muted 1", "second muted 1", "levelMuted 1"));
    }
    EXPECT_TRUE(side.microphoneMuted());
    ASSERT_TRUE(side.disconnectEncoder(500));
    // With the encoder gone its listener gets nothing, while the other two still do.
    side.setMicrophoneMuted(false);
    EXPECT_THAT(recorder.take(), ElementsAre("first muted 0", "levelMuted 0"));
}

TEST_F(AudioSideTest, AudioIoReportsNotifyOnlyChanges) {
    RecordingListener first(recorder, "first ");
    RecordingLevelHandler level(recorder);
    side.setMicrophoneMuteListener(&first);
    side.setLevelHandler(&level);
    std::unique_ptr<StatusRecord> r(new StatusRecord{});
    r->audioIo.present = 1;
    r->audioIo.micMuted = true;
    r->audioIo.micVolume = 40;
    side.report(*r);
    EXPECT_THAT(recorder.take(), ElementsAre("first muted 1", "levelMuted 1", "first volume 40"));
    // The same record again changes nothing, so nobody is told. This differs from
    // setMicrophoneMuted(), which notifies even when the value stays.
    side.report(*r);
    EXPECT_TRUE(recorder.take().empty());
    // The record is reused with its audioIo values still in place. With present cleared they are
    // not looked at, and the level alone is passed on.
    r->audioIo.present = 0;
    r->microphoneLevel.present = 1;
    r->microphoneLevel.currLevel = 0.25f;
    side.report(*r);
    EXPECT_THAT(recorder.take(), ElementsAre("level 0.25"));
    // The state taken from the first report is kept, though it never went through
    // setMicrophoneMuted().
    EXPECT_TRUE(side.microphoneMuted());
}

TEST_F(AudioSideTest, LevelHandlerSwitchesLevelReports) {
    RecordingLevelHandler level(recorder);
    side.setLevelHandler(&level);
    // Taking the handler away also turns the level reports off at the audio I/O object.
    side.setLevelHandler(nullptr);
    EXPECT_THAT(sent(), ElementsAre("capture_device_control\nreport_level yes\n",
                                    "capture_device_control\nreport_level no\n"));
    std::unique_ptr<StatusRecord> r(new StatusRecord{});
    r->microphoneLevel.present = 1;
    r->microphoneLevel.currLevel = 0.5f;
    // A level that still arrives after the switch has nobody to go to and is dropped.
    side.report(*r);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(AudioSideTest, EffectsAndTestMessages) {
    side.setEchoCancellation(true);
    side.setNoiseSuppression(true);
    side.setAudioTestOption(true, 2);
    // Options run from 0 to 3. This one is refused without a text, which is why seven calls give
    // six texts below.
    side.setAudioTestOption(true, 4);  // no such option
    side.setAutomaticGainControl(true);
    side.setMicrophoneGainBounder(true);
    side.startAudioTest();
    // Each effects text carries the whole set of switches, not just the changed one, so the values
    // set earlier must reappear in the later texts.
    EXPECT_THAT(
        sent(),
        ElementsAre(
            "effects\necho_cancellation yes\nnoise_suppression no\nagc no\nmic_gain_bounder no\n"
            "test0 no\ntest1 no\ntest2 no\ntest3 no\n",
            "effects\necho_cancellation yes\nnoise_suppression yes\nagc no\nmic_gain_bounder no\n"
            "test0 no\ntest1 no\ntest2 no\ntest3 no\n",
            "effects\necho_cancellation yes\nnoise_suppression yes\nagc no\nmic_gain_bounder no\n"
            "test0 no\ntest1 no\ntest2 yes\ntest3 no\n",
            "effects\necho_cancellation yes\nnoise_suppression yes\nagc yes\nmic_gain_bounder no\n"
            "test0 no\ntest1 no\ntest2 yes\ntest3 no\n",
            "effects\necho_cancellation yes\nnoise_suppression yes\nagc yes\nmic_gain_bounder yes\n"
            "test0 no\ntest1 no\ntest2 yes\ntest3 no\n",
            "test\nspeaker_test yes\nmicrophone_test yes\necho_delay_test yes"));
}

TEST_F(AudioSideTest, DeviceListsStartWithTheDefaultAndMarkTheSelection) {
    report(true, true, {{"Mic", "{m}", 0, 1}, {"Both", "{b}", 1, 1}, {"Speaker", "{s}", 1, 0}});
    NameList capture;
    EXPECT_EQ(3u, side.enumerateCaptureDevices(&capture));
    // Ends the test on a wrong size before the names are indexed.
    ASSERT_EQ(3u, capture.names.size());
    EXPECT_EQ("default *", capture.names[0]);
    // The default device must come first, while the order of the others is left open.
    EXPECT_THAT(std::vector<std::string>(capture.names.begin() + 1, capture.names.end()),
                UnorderedElementsAre("Mic", "Both"));
    // Id 3 is Speaker, the third row reported. Choosing it takes the mark away from the default
    // device.
    side.setPlaybackDevice(device(3));
    NameList playback;
    EXPECT_EQ(3u, side.enumeratePlaybackDevices(&playback));
    EXPECT_EQ("default", playback.names[0]);
    EXPECT_THAT(std::vector<std::string>(playback.names.begin() + 1, playback.names.end()),
                UnorderedElementsAre("Both", "Speaker *"));
}

TEST_F(AudioSideTest, PlaybackOffNotifiesNobodyAndUnknownDevicesAreIgnored) {
    report(true, true, {});
    recorder.take();
    sent();
    side.setPlaybackDevice(nullptr);
    // Never registered with the environment, so the side must not accept it in either direction,
    // even though the pointer is valid.
    AudioDevice stranger("Stranger", "");
    side.setPlaybackDevice(&stranger);
    side.setCaptureDevice(&stranger);
    // Nothing holds capture open, so switching it off sends no text. The playback off above is the
    // single text left.
    side.setCaptureDevice(nullptr);
    EXPECT_THAT(sent(), ElementsAre("playback_device_off\n"));
    EXPECT_TRUE(recorder.take().empty());
}

// A playback input with a fixed SSRC, which the diagnostics print in hex without a prefix: "1a2b".
class HeldInput final : public PlaybackHolder {
public:
    uint32_t playbackSsrc() override { return 0x1a2b; }
};

TEST(AudioSideDiagnostics, WritesDevicesAndPlaybackInputs) {
    RecordingEnvironment env;
    AudioSide side(env);
    side.start();
    // Written before any device list has come, when neither direction has a chosen device although
    // the default one is registered.
    StringWriter before;
    side.writeDiagnostics(&before);
    EXPECT_EQ(
        "Audio playback device: none\n  Input 0: 0\n  Input 1: 0\nAudio capture device: none\n",
        before.text);
    // An empty complete list is enough to choose the default device for both directions.
    side.report(*enumeration(true, true, {}));
    HeldInput held;
    // 555 takes input 0, the first one free. The SSRC line is asked from held when the diagnostics
    // are written.
    side.playbackInputs().attach(555, &held);
    StringWriter after;
    side.writeDiagnostics(&after);
    EXPECT_EQ(
        "Audio playback device: default\n  Input 0: 555\n    playing back SSRC 1a2b\n"
        "  Input 1: 0\nAudio capture device: default\n",
        after.text);
    // held is declared after side and so is destroyed before it. Detaching keeps the side from
    // holding a pointer to a dead object.
    side.playbackInputs().detach(555);
}

TEST_F(AudioSideTest, DiagnosticsFlagTellsTheFirstListenerOfChanges) {
    RecordingListener first(recorder, "first ");
    side.setMicrophoneMuteListener(&first);
    side.diagnosticsFlag(true);
    // Repeats the value already set and must not give a second notice.
    side.diagnosticsFlag(true);
    side.diagnosticsFlag(false);
    EXPECT_THAT(recorder.take(), ElementsAre("first echo 1", "first echo 0"));
}

}  // namespace
