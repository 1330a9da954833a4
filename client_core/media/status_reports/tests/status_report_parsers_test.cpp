// The status-report parsers on their own: texts into a StatusRecord.
#include "client_core/media/status_reports/status_report_parsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ClientCore {
namespace Media {
namespace {

// The record is not cleared here, so successive calls on one record show how values accumulate.
// The count of lines that parseReportLines returns is dropped; a test that needs it calls that
// function directly.
void parse(const StatusReportParser& parser, StatusRecord* record, const std::string& lines) {
    parseReportLines(parser, record, lines.data(), lines.size());
}

const StatusReportParsers& parsers() {
    return statusReportParsers();
}

TEST(StatusReportParsers, DecoderCountersAddUpAndGaugesTakeTheLatest) {
    StatusRecord record{};
    // Two reports go into one record. The packet counts add, 10 + 7 = 17, while the width is
    // overwritten by the later 640. GapDensity is kept in hundredths, so the latest 0.5 is stored
    // as 50.
    parse(parsers().decoder, &record, "PacketsReceived 10\nDecodedWidth 320\nGapDensity 1.25\n");
    parse(parsers().decoder, &record, "PacketsReceived 7\nDecodedWidth 640\nGapDensity 0.5\n");
    EXPECT_EQ(record.decoder.packetsReceived, 17u);
    EXPECT_EQ(record.decoder.decodedWidth, 640u);
    EXPECT_EQ(record.decoder.gapDensity, 50u);
}

TEST(StatusReportParsers, SsrcIsHexadecimalAndAnOversizedPayloadTypeIsIgnored) {
    StatusRecord record{};
    // The valid 96 comes before the 300, which shows that a refused value leaves the earlier one
    // in place and does not zero it. The digits of Ssrc are read as hexadecimal without a 0x
    // prefix.
    parse(parsers().decoder, &record, "PayloadType 96\nSsrc 1a2b\nPayloadType 300\n");
    EXPECT_EQ(record.decoder.ssrc, 0x1a2bu);
    EXPECT_EQ(record.decoder.payloadType, 96u);
    // Nothing has set the fir payload type before, so the refused 300 leaves it at 0. The report
    // still marks fir as present.
    parse(parsers().fir, &record, "Ssrc 1a2b\nPayloadType 300\n");
    EXPECT_EQ(record.fir.present, 1u);
    EXPECT_EQ(record.fir.ssrc, 0x1a2bu);
    EXPECT_EQ(record.fir.payloadType, 0u);
}

TEST(StatusReportParsers, DecoderFieldsOfEveryParseKind) {
    StatusRecord record{};
    // The feature list contains spaces, so a text value runs to the end of its line. The last four
    // lines are an unknown key, a key with no separator, a key with an empty value and a number
    // that starts with a letter; none of them may disturb the record or stop the parse.
    parse(parsers().decoder, &record,
          "HighestSeq 70000\nSrtpROC 3\nNetworkJitter 12\nDecoderPassthroughConsumers 2\n"
          "VnMediaControlFeatures SPR B HLLO L\nUnknownKey 5\nDecodedHeight\nDecodedWidth \n"
          "FramesDecoded x12\n");
    EXPECT_EQ(record.decoder.highestSeq32, 70000u);
    EXPECT_EQ(record.decoder.highestSeq16, 0u);  // does not fit 16 bits
    EXPECT_EQ(record.decoder.srtpRolloverCounter, 3u);
    EXPECT_EQ(record.decoder.networkJitterMs, 12u);
    EXPECT_EQ(record.decoder.decoderPassthroughConsumers, 2u);
    EXPECT_STREQ(record.decoder.vnMediaControlFeatures, "SPR B HLLO L");
    EXPECT_EQ(record.decoder.decodedHeight, 0u);
    EXPECT_EQ(record.decoder.decodedWidth, 0u);
    EXPECT_EQ(record.decoder.framesDecoded, 0u);
}

TEST(StatusReportParsers, EncoderFields) {
    StatusRecord record{};
    // Both LipSync values are hexadecimal: "10" becomes 0x10, which is 16, and the NTP value needs
    // all 64 bits. A height of 70000 must be refused and leave 0; cut to 16 bits it would show up
    // as 4464.
    parse(parsers().encoder, &record,
          "Ssrc deadbeef\nLipSyncRTP 10\nLipSyncNTP e0000000ffffffff\nPacketsSent 4\n"
          "EncoderConsumerWidth 1280\nEncoderConsumerHeight 70000\n");
    parse(parsers().encoder, &record, "PacketsSent 6\n");
    EXPECT_EQ(record.encoder.ssrc, 0xdeadbeefu);
    EXPECT_EQ(record.encoder.lipSyncRtp, 0x10u);
    EXPECT_EQ(record.encoder.lipSyncNtp, 0xe0000000ffffffffull);
    EXPECT_EQ(record.encoder.packetsSent, 10u);
    EXPECT_EQ(record.encoder.encoderConsumerWidth, 1280u);
    EXPECT_EQ(record.encoder.encoderConsumerHeight, 0u);
}

TEST(StatusReportParsers, ComposePaneAudioIoAndMicrophoneLevel) {
    StatusRecord record{};
    parse(parsers().composePane, &record, "PaneSurfaceX 16\nPaneSourceHeight 720\n");
    EXPECT_EQ(record.composePane.paneSurfaceX, 16u);
    EXPECT_EQ(record.composePane.paneSourceHeight, 720u);
    // MicVolume 256 is out of range and leaves the 200 from the line before it.
    parse(parsers().audioIo, &record, "MicMuted 1\nMicVolume 200\nMicVolume 256\n");
    EXPECT_TRUE(record.audioIo.micMuted);
    EXPECT_EQ(record.audioIo.micVolume, 200u);
    parse(parsers().audioIo, &record, "MicMuted 0\n");
    EXPECT_FALSE(record.audioIo.micMuted);
    // 1e300 is a valid number but too large for a float, nan is not a usable level, and abc is no
    // number at all. Each leaves its field at the initial 0, while a negative fraction is
    // accepted.
    parse(parsers().microphoneLevel, &record,
          "CurrLevel -12.5\nPeakLevel 1e300\nFloorLevel nan\nPeakLevel abc\n");
    EXPECT_FLOAT_EQ(record.microphoneLevel.currLevel, -12.5f);
    EXPECT_EQ(record.microphoneLevel.peakLevel, 0.0f);
    EXPECT_EQ(record.microphoneLevel.floorLevel, 0.0f);
}

TEST(StatusReportParsers, DiagnosticsKeepTheHighestLevelAndIgnoreLossOfAHundred) {
    StatusRecord record{};
    // As the framework prints them: owner, age, kind, level, value, name.
    parse(parsers().mediaDiagnostics, &record,
          "1 100 50 2 0 packet loss\n1 200 50 5 0 \n1 300 50 9 100 packet loss\n"
          "7 0 30 3 0\n7 0 14 9 0\n7 0 53 1\n7 0 40\n7 x 70 9 0\nno messages\n");
    const uint32_t* words = record.mediaDiagnostics.diagnostics.words;
    EXPECT_EQ(words[kDiagPacketLoss], 5u);
    EXPECT_EQ(words[kDiagCameraMuted], 3u);
    EXPECT_EQ(words[kDiagNetworkJitter], 1u);
    // No kind in the next test's table maps to 5, 8, 9 or 22, so a nonzero word there would mean
    // that a message was stored at the wrong index.
    for (uint32_t level : {5u, 8u, 9u, 22u, uint32_t{kDiagLowCpu}, uint32_t{kDiagVideoLoss}}) {
        EXPECT_EQ(words[level], 0u) << level;
    }
}

TEST(StatusReportParsers, DiagnosticsKindsFillTheirLevels) {
    struct Case {
        uint32_t kind;
        int level;
    };
    // Several kinds may share one index, as 34, 35 and 36 share 3, and 53 and 54 share 25. The
    // last row holds kinds without an index, for which the lookup answers -1; a caller must check
    // for that before indexing.
    const Case cases[] = {{30, 0}, {31, 1},  {32, 2},  {34, 3},  {35, 3},  {36, 3},  {33, 4},
                          {70, 6}, {4, 7},   {11, 10}, {12, 11}, {13, 12}, {16, 13}, {17, 13},
                          {2, 14}, {10, 14}, {20, 15}, {21, 16}, {22, 17}, {23, 18}, {24, 18},
                          {3, 19}, {40, 20}, {50, 21}, {51, 23}, {52, 24}, {53, 25}, {54, 25},
                          {1, -1}, {14, -1}, {15, -1}, {60, -1}, {0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(mediaDiagnosticsLevelOfKind(c.kind), c.level) << c.kind;
    }
}

TEST(StatusReportParsers, AudioDeviceSelectionByAsterisk) {
    StatusRecord record{};
    // An asterisk after the number marks the selected device. On the second device "Playback 0*"
    // must not count as selected, because its number is 0, and the later "Capture 0" must clear
    // the selection that "Capture 1*" made.
    parse(parsers().audioDevices, &record,
          "Device 0/2\nName Speakers\nGuid {a}\nPlayback 2*\nCapture 3\n"
          "Device 1/2\nName Headset\nPlayback 0*\nCapture 1*\nCapture 0\n");
    const AudioDeviceEnumerationStatus& devices = record.audioDevices;
    ASSERT_EQ(devices.count, 2u);
    // The report holds both Device 0/2 and Device 1/2, the two ends of the enumeration, so both
    // flags are set.
    EXPECT_EQ(devices.first, 1u);
    EXPECT_EQ(devices.last, 1u);
    EXPECT_STREQ(devices.devices[0].guid, "{a}");
    EXPECT_EQ(devices.devices[0].playback, 2u);
    EXPECT_EQ(devices.devices[0].playbackSelected, 1u);
    EXPECT_EQ(devices.devices[0].capture, 3u);
    EXPECT_EQ(devices.devices[0].captureSelected, 0u);
    EXPECT_EQ(devices.devices[1].playback, 0u);
    EXPECT_EQ(devices.devices[1].playbackSelected, 0u);
    EXPECT_EQ(devices.devices[1].captureSelected, 0u);  // 1* then 0
}

TEST(StatusReportParsers, FortyNinthAudioDeviceIsNotKept) {
    std::string text;
    for (int i = 0; i < 49; ++i) {
        // There are no Device lines here: each Name opens a new entry, and the Guid and Playback
        // lines after it belong to that entry. Once the 49th Name is refused, its Guid must be
        // dropped too, or it would overwrite g47 in the last entry.
        text += "Name dev" + std::to_string(i) + "\nGuid g" + std::to_string(i) + "\nPlayback 1*\n";
    }
    StatusRecord record{};
    parse(parsers().audioDevices, &record, text);
    ASSERT_EQ(record.audioDevices.count, kMaxAudioDevices);
    EXPECT_STREQ(record.audioDevices.devices[47].name, "dev47");
    EXPECT_STREQ(record.audioDevices.devices[47].guid, "g47");  // not the 49th's
}

TEST(StatusReportParsers, FifthCameraIsNotKeptNorMixedIntoTheFourth) {
    std::string text = "Device 0/5\n";
    for (int i = 0; i < 5; ++i) {
        text += "Name cam" + std::to_string(i) + "\nFriendlyName Camera " + std::to_string(i) +
                "\nResolution 640,480,30.0,0\n";
    }
    // The closing 4/5 line must still set last, even though the fifth camera itself found no room.
    text += "Device 4/5\n";
    StatusRecord record{};
    parse(parsers().cameras, &record, text);
    const CameraEnumerationStatus& cameras = record.cameras;
    ASSERT_EQ(cameras.count, kMaxCameraDevices);
    EXPECT_EQ(cameras.first, 1u);
    EXPECT_EQ(cameras.last, 1u);
    EXPECT_STREQ(cameras.devices[3].name, "cam3");
    EXPECT_STREQ(cameras.devices[3].friendlyName, "Camera 3");
    // A count of 2 would mean that the fifth camera's Resolution line had been added to the
    // fourth.
    EXPECT_EQ(cameras.devices[3].resolutionCount, 1u);
}

TEST(StatusReportParsers, ThirtyThirdResolutionIsRefusedWithALine) {
    std::string text = "Name cam\n";
    for (int i = 0; i < 33; ++i) {
        text += "Resolution " + std::to_string(100 + i) + ",90,29.97,1\n";
    }
    // Neither line has a valid form, yet each prints the same message as the 33rd resolution,
    // since a full entry is noticed before the values are judged.
    text += "Resolution 1,2\nResolution ,2,3\n";
    StatusRecord record{};
    testing::internal::CaptureStdout();
    parse(parsers().cameras, &record, text);
    std::string printed = testing::internal::GetCapturedStdout();
    const CameraDeviceEntry& entry = record.cameras.devices[0];
    ASSERT_EQ(entry.resolutionCount, kMaxCameraResolutions);
    // Widths start at 100, so index 31 holds 131; the refused 33rd line carried 132.
    EXPECT_EQ(entry.resolutions[31].width, 131u);
    EXPECT_EQ(entry.resolutions[31].height, 90u);
    // Frame rates are kept in tenths and cut, not rounded: 29.97 gives 299, where rounding would
    // give 300.
    EXPECT_EQ(entry.resolutions[31].frameRate, 299u);
    // The 33rd and the two malformed lines after it: the entry is full.
    EXPECT_EQ(printed,
              "Too many resolutions from camera\n"
              "Too many resolutions from camera\n"
              "Too many resolutions from camera\n");
}

TEST(StatusReportParsers, NamesAreTruncatedAndControlCharactersBlanked) {
    std::string longName(300, 'n');
    StatusRecord record{};
    // The literal is split before the d because a hexadecimal escape takes every hex digit that
    // follows, and \x7fd would be read as one character. The tab, the carriage return, \x01 and
    // \x7f each become one space, hence the two spaces before the d.
    parse(parsers().cameras, &record,
          "Name " + longName + "\nFriendlyName a\tb\rc\x01\x7f" + "d\n");
    const CameraDeviceEntry& entry = record.cameras.devices[0];
    EXPECT_EQ(std::strlen(entry.name), kStatusTextSize - 1);
    EXPECT_STREQ(entry.friendlyName, "a b c  d");
}

TEST(StatusReportParsers, LinesAreBoundedAndALastLineWithoutFeedIsIgnored) {
    StatusRecord record{};
    // The first number overflows and adds nothing, and the last line has no line feed, so just the
    // 4 is counted.
    parse(parsers().decoder, &record,
          "PacketsReceived 99999999999999999999999\nPacketsReceived 4\nPacketsReceived 5");
    EXPECT_EQ(record.decoder.packetsReceived, 4u);
    std::string huge(kMaxStatusTextLength + 100, '7');
    EXPECT_EQ(parseReportLines(parsers().decoder, &record, huge.data(), huge.size()), 0u);
    std::string lines = "PacketsReceived 1\n";
    // The overlong middle line carries the text past the limit, and the valid line behind it is
    // not taken. One line is reported, and the counter goes from 4 to 5.
    lines += std::string(kMaxStatusTextLength, 'x') + "\nPacketsReceived 1\n";
    EXPECT_EQ(parseReportLines(parsers().decoder, &record, lines.data(), lines.size()), 1u);
    EXPECT_EQ(record.decoder.packetsReceived, 5u);
}

}  // namespace
}  // namespace Media
}  // namespace ClientCore
