/*
 * Checks MediaCodec from lookup through fmtp text to negotiation and cloning. A codec starts from
 * a payload type and may then take a kind by name, which fills in that kind's defaults. Tests push
 * name and value pairs in through parse, then either inspect the params fields or have written()
 * turn them back into text. The larger tests are tables with a fresh codec per row, so rows cannot
 * influence one another. No state is shared between tests, and codecs are freed through CodecPtr.
 */
#include "common/session_description/media_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Codecs come from MediaCodec::create or clone, so they must go back through MediaCodec::destroy.
// Without this deleter unique_ptr would call plain delete.
struct CodecDeleter {
    void operator()(MediaCodec* codec) const { MediaCodec::destroy(codec); }
};
using CodecPtr = std::unique_ptr<MediaCodec, CodecDeleter>;

// With a null name the codec keeps the kind its payload type gives. The result of setTypeByName is
// dropped here, so a misspelt name in a table does not fail at this point; it shows up later as
// CODEC_UNKNOWN.
CodecPtr makeCodec(uint8_t payloadType, const char* name = nullptr) {
    CodecPtr codec(MediaCodec::create(payloadType));
    if (name) MediaCodec::setTypeByName(codec.get(), name, std::strlen(name));
    return codec;
}

// Collects written parameters as "name=value;..." (value-only as the value).
class StringParameterWriter : public MediaCodec::ParameterWriter {
public:
    // Text arrives with a length, so the string is built from both and does not rely on a
    // terminator.
    void writeValue(const char* text, size_t length) override { add(std::string(text, length)); }
    void writeNumber(const char* name, size_t nameLength, uint32_t value) override {
        add(std::string(name, nameLength) + "=" + std::to_string(value));
    }
    void writeText(const char* name, size_t nameLength, const char* text,
                   size_t textLength) override {
        add(std::string(name, nameLength) + "=" + std::string(text, textLength));
    }
    std::string text;

private:
    // The separator goes in front of an item, and not before the first one. The trailing ";"
    // expected in the H265 row therefore has to come from what the codec hands over, not from this
    // join.
    void add(const std::string& item) { text += (text.empty() ? "" : ";") + item; }
};

// The writer is new on every call, so a test can call this repeatedly on one codec without text
// piling up.
std::string written(const MediaCodec* codec) {
    StringParameterWriter writer;
    MediaCodec::writeFmtp(codec, &writer);
    return writer.text;
}

// An empty name stands for a value-only parameter, such as the telephone-event list "0-11,13".
// Both strings must be non-null because strlen reads them.
bool parse(MediaCodec* codec, const char* name, const char* value) {
    return MediaCodec::parseFmtpParameter(codec, name, std::strlen(name), value,
                                          std::strlen(value));
}

// G722 is expected at 8000 because RTP fixes its clock at that rate, although the codec samples at
// 16 kHz. The video kinds carry 0 channels.
TEST(MediaCodecTable, StaticPayloadTypesGiveTheirKindAndDefaults) {
    struct Case {
        uint8_t payloadType;
        uint32_t kind;
        uint32_t clockRate;
        uint32_t channels;
    } const cases[] = {
        {0, CODEC_PCMU, 8000, 1},   {8, CODEC_PCMA, 8000, 1},   {9, CODEC_G722, 8000, 1},
        {4, CODEC_G723, 8000, 1},   {15, CODEC_G728, 8000, 1},  {18, CODEC_G729, 8000, 1},
        {31, CODEC_H261, 90000, 0}, {34, CODEC_H263, 90000, 0},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(c.payloadType);
        // Streaming a uint8_t would print it as a character, hence the cast to unsigned in the
        // failure messages.
        EXPECT_EQ(codec->kind, c.kind) << unsigned(c.payloadType);
        EXPECT_EQ(codec->clockRate, c.clockRate) << unsigned(c.payloadType);
        EXPECT_EQ(codec->channels, c.channels) << unsigned(c.payloadType);
        EXPECT_EQ(codec->m_canary, 0xBEEFu);
    }
    // 96 to 127 is RTP's dynamic range, where the number alone says nothing about the codec. 255
    // does not fit RTP's 7-bit field, yet it must also yield an unknown kind rather than a failed
    // creation.
    for (uint8_t dynamic : {uint8_t(96), uint8_t(111), uint8_t(127), uint8_t(255)}) {
        CodecPtr codec = makeCodec(dynamic);
        EXPECT_EQ(codec->kind, CODEC_UNKNOWN) << unsigned(dynamic);
        EXPECT_EQ(codec->clockRate, 0u);
    }
}

// "H26" and "H2644" sit one character either side of a real name, so they catch a comparison that
// accepts prefixes.
TEST(MediaCodecTable, NamesMatchCaseInsensitivelyAndUnknownNamesAreKept) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t clockRate;
    } const cases[] = {
        {"h264", CODEC_H264, 90000},
        {"H264", CODEC_H264, 90000},
        {"OPUS", CODEC_OPUS, 48000},
        {"Telephone-Event", CODEC_TELEPHONE_EVENT, 8000},
        {"mp4a-latm", CODEC_MP4A_LATM, 90000},
        {"x-h264uc", CODEC_X_H264UC, 90000},
        {"vp8", CODEC_VP8, 90000},
        {"x-bw", CODEC_X_BW, 90000},
        {"red", CODEC_UNKNOWN, 0},
        {"H26", CODEC_UNKNOWN, 0},
        {"H2644", CODEC_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(96);
        // The result is true even for "red", which matches no kind. Callers have to look at kind,
        // not at this result, to learn whether a name was recognised.
        EXPECT_TRUE(MediaCodec::setTypeByName(codec.get(), c.name, std::strlen(c.name)));
        EXPECT_EQ(codec->kind, c.kind) << c.name;
        EXPECT_EQ(codec->clockRate, c.clockRate) << c.name;
        EXPECT_EQ(codec->payloadType, 96) << c.name;
    }
    EXPECT_TRUE(media_codec_kind_is_audio(CODEC_OPUS));
    EXPECT_TRUE(media_codec_kind_is_video(CODEC_VP9));
    // X-BW is neither audio nor video, so code must not take "not audio" to mean video.
    EXPECT_FALSE(media_codec_kind_is_audio(CODEC_X_BW));
    EXPECT_FALSE(media_codec_kind_is_video(CODEC_X_BW));
    EXPECT_STREQ(MediaCodec::getName(makeCodec(0).get()), "PCMU");
}

TEST(MediaCodecTable, EngineNamesDependOnParameters) {
    struct Case {
        const char* name;
        uint32_t clockRate;
        uint32_t aacObject;
        uint32_t h264Profile;
        const char* expected;  // null: no engine name
    } const cases[] = {
        {"G7221", 16000, 0, 0, "g7221"},       {"G7221", 32000, 0, 0, "g7221c"},
        {"G7221", 48000, 0, 0, nullptr},       {"MP4A-LATM", 90000, 2, 0, "aac_lc"},
        {"MP4A-LATM", 90000, 23, 0, "aac_ld"}, {"MP4A-LATM", 90000, 39, 0, "aac_eld"},
        {"MP4A-LATM", 90000, 5, 0, nullptr},   {"speex", 16000, 0, 0, "speex_wb"},
        {"speex", 32000, 0, 0, "speex_uwb"},   {"speex", 11025, 0, 0, nullptr},
        {"isac", 32000, 0, 0, "isac_swb"},     {"H264", 90000, 0, 4, "h264hp"},
        {"H264", 90000, 0, 1, "h264"},         {"G723", 8000, 0, 0, nullptr},
        {"PCMA", 8000, 0, 0, "g711a"},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(96, c.name);
        // The overrides come after makeCodec because choosing a kind loads its defaults and would
        // wipe out values set earlier.
        codec->clockRate = c.clockRate;
        // A zero in the aacObject or h264Profile column of other rows means unused, and these
        // guards keep it from being written.
        if (codec->kind == CODEC_MP4A_LATM) codec->params.aac.object = c.aacObject;
        if (codec->kind == CODEC_H264) codec->params.h264.profile = c.h264Profile;
        // Sixteen bytes hold the longest expected name, "speex_uwb", with its terminator.
        char name[16];
        bool found = MediaCodec::getInternalName(codec.get(), name, sizeof(name));
        if (c.expected) {
            // This has to stop the test, because the buffer is uninitialised and may be read only
            // after a successful call.
            ASSERT_TRUE(found) << c.name;
            EXPECT_STREQ(name, c.expected);
        } else {
            EXPECT_FALSE(found) << c.name << " " << c.clockRate;
        }
    }
    // A buffer judged too small is answered with false, not with a shortened name.
    char small[7];
    EXPECT_FALSE(MediaCodec::getInternalName(makeCodec(0).get(), small, sizeof(small)));
}

// FMTP round trips per kind: parameters read, written, read again give the same text.
TEST(MediaCodecFmtp, RoundTripsPerKind) {
    struct Case {
        const char* codec;
        // An empty list means nothing is read, so the row shows the defaults: "annexb=yes" for
        // G729 and "0-15" for telephone-event. The list is a view of an array that lives as long
        // as this local table, so a Case must not be copied out of the function.
        std::initializer_list<std::pair<const char*, const char*>> read;
        // The codec picks order and spelling, not the input: LATM writes object after config, and
        // "00A1b2" returns in lower case. Events behave as a set, so "16,3,5,4" becomes "3-5",
        // sorted, joined and without 16. For H265, 1f is 31, level 3.1, written on HEVC's scale of
        // 30 per level as 93.
        const char* expectedWritten;
    } const cases[] = {
        {"G729", {{"annexb", "no"}}, "annexb=no"},
        {"G729", {}, "annexb=yes"},
        {"G7221", {{"bitrate", "24000"}}, "bitrate=24000"},
        {"MP4A-LATM",
         {{"profile-level-id", "24"},
          {"object", "23"},
          {"bitrate", "64000"},
          {"config", "00A1b2"},
          {"cpresent", "0"}},
         "profile-level-id=24;bitrate=64000;config=00a1b2;object=23;cpresent=0"},
        {"mpeg4-generic",
         {{"mode", "AAC-hbr"},
          {"sizelength", "13"},
          {"indexLength", "3"},
          {"indexDeltaLength", "3"},
          {"streamtype", "5"},
          {"unknown-x", "1"}},
         "profile-level-id=30;streamtype=5;mode=AAC-hbr;sizeLength=13;indexLength=3;"
         "indexDeltaLength=3"},
        {"speex", {{"vbr", "vad"}, {"cng", "on"}, {"mode", "any"}}, "vbr=vad;cng=on"},
        {"speex", {{"vbr", "off"}, {"cng", "maybe"}}, ""},
        {"isac",
         {{"maxbitrate", "32000"}, {"ibitrate", "20000"}},
         "maxbitrate=32000;ibitrate=20000"},
        {"opus", {{"stereo", "1"}, {"useinbandfec", "1"}, {"maxplaybackrate", "16000"}}, ""},
        {"telephone-event", {{"", "0-11,13"}}, "0-11,13"},
        {"telephone-event", {}, "0-15"},
        {"telephone-event", {{"", "0-255"}}, "0-15"},
        {"telephone-event", {{"", "16,3,5,4"}}, "3-5"},
        {"H261",
         {{"qcif", "1"}, {"cif", "2"}, {"maxbr", "5000"}, {"d", "1"}},
         "qcif=1;cif=2;maxbr=5000"},
        {"H263-1998",
         {{"", ""}, {"CIF", "1"}, {"custom", "1280,720,2"}, {"maxbr", "20000"}},
         "cif=1;custom=1280,720,2;maxBr=20000"},
        {"H264", {{"profile-level-id", "42e01f"}}, "profile-level-id=42e01f"},
        {"H264",
         {{"profile-level-id", "640028"},
          {"packetization-mode", "1"},
          {"max-br", "1000"},
          {"sprop-parameter-sets", "Z0IA,aM4="},
          {"max-fps", "3000"}},
         // a lower max-br pulls the written level down to 1.3 and the rest out as limits
         "profile-level-id=64000d;max-mbps=245760;max-fs=8192;max-cpb=25000;max-dpb=32768;"
         "max-br=1000;max-fps=3000;packetization-mode=1"},
        {"X-H264UC",
         {{"packetization-mode", "0"}, {"anything", "x"}},
         "packetization-mode=1;mst-mode=NI-TC"},
        {"H265",
         {{"profile-level-id", "00001f"}},
         "profile-space=0;profile-id=1;level-id=93;max-fps=3000;"},
        {"X-BW", {{"mtu", "enabled"}}, "mtu=enabled"},
        {"X-BW", {{"mtu", "yes"}}, "mtu=disabled"},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(100, c.codec);
        for (const auto& pair : c.read) {
            // True means the parameter was tolerated, not that it will be written. The opus row
            // accepts three parameters and writes none, and speex accepts "cng=maybe" but leaves
            // it out.
            EXPECT_TRUE(parse(codec.get(), pair.first, pair.second))
                << c.codec << " " << pair.first << "=" << pair.second;
        }
        EXPECT_EQ(written(codec.get()), c.expectedWritten) << c.codec;
    }
}

TEST(MediaCodecFmtp, RefusesBadValuesAndUnknownNames) {
    struct Case {
        const char* codec;
        const char* name;
        const char* value;
    } const cases[] = {
        {"G729", "annexb", "maybe"},
        {"G729", "bitrate", "1"},
        {"G7221", "bitrate", "fast"},
        {"MP4A-LATM", "config", "abc"},                         // odd length
        {"MP4A-LATM", "config", "zz"},                          // bad digit
        {"MP4A-LATM", "config", "00112233445566778899aabbcc"},  // 13 bytes
        {"MP4A-LATM", "cpresent", "2"},
        {"MP4A-LATM", "mode", "AAC-hbr"},
        {"mpeg4-generic", "mode", "AAC-lbr"},
        {"speex", "vbr", "maybe"},
        {"isac", "rate", "1"},
        {"opus", "bitrate", "1"},
        {"telephone-event", "", "17"},
        {"telephone-event", "", "0-300"},
        {"telephone-event", "", "1,,2"},
        {"telephone-event", "", ""},
        {"H263", "custom", "352,288"},
        {"H263", "custom", "352,x,1"},
        {"H263", "foo", "1"},
        {"H261", "sqcif", "1"},
        {"H264", "profile-level-id", "4d001f"},  // profile codes are upper case
        {"H264", "profile-level-id", "42e01"},
        {"H264", "profile-level-id", "42e0zz"},
        {"H264", "profile-level-id", "42e009"},  // level 0.9 has no row
        {"H264", "packetization-mode", "3"},
        {"H264", "packetization-mode", "10"},
        {"H264", "frobnicate", "1"},
        {"X-H264UC", "packetization-mode", "x"},
        {"H265", "profile-level-id", "42e01f"},
        {"H265", "sif", "1"},
        {"H265", "profile-level-id", "00005d"},  // level_idc 93 has no row
        {"X-BW", "rate", "1"},
        {"PCMU", "anything", "1"},  // no strategy
        {"VP8", "max-fr", "30"},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(100, c.codec);
        // How unknown names are treated depends on the kind: H264 refuses "frobnicate", while
        // X-H264UC accepts "anything=x" in the round trip table and refuses just the malformed
        // packetization-mode. Likewise the event range "0-300" is refused although "0-255" is
        // accepted and cut to 0-15.
        EXPECT_FALSE(parse(codec.get(), c.name, c.value))
            << c.codec << " " << c.name << "=" << c.value;
    }
}

// The six hex digits split into 42 (profile, stored as code 1), e0 (constraint bits) and 1f, which
// is 31 or level 3.1. The limits below are that level's row.
TEST(MediaCodecFmtp, H264ProfileLevelIdSetsTheLevelLimits) {
    CodecPtr codec = makeCodec(97, "H264");
    ASSERT_TRUE(parse(codec.get(), "profile-level-id", "42e01f"));
    const CodecParamsH264& p = codec->params.h264;
    EXPECT_EQ(p.profile, 1u);
    EXPECT_EQ(p.constraint, 0xE0);
    EXPECT_EQ(p.maxMbps, 108000u);
    EXPECT_EQ(p.maxFs, 3600u);
    EXPECT_EQ(p.maxDpb, 18000u);
    // maxBr is held in bit/s, so the level's 14000 kbit/s becomes 14000000, while maxCpb keeps the
    // unscaled 14000.
    EXPECT_EQ(p.maxBr, 14000000u);
    EXPECT_EQ(p.maxCpb, 14000u);
}

// Every value set here exceeds level 5.2, the highest level written, so the text says 34 (52 in
// hex) and spells out all five limits. max-br is divided by 1000 on the way out; max-cpb is not.
TEST(MediaCodecFmtp, H264AboveLevel52WritesEveryLimit) {
    CodecPtr codec = makeCodec(97, "H264");
    CodecParamsH264& p = codec->params.h264;
    p.profile = 2;
    p.maxMbps = 3000000;
    p.maxFs = 40000;
    p.maxDpb = 200000;
    p.maxBr = 300000000;
    p.maxCpb = 300000;
    EXPECT_EQ(written(codec.get()),
              "profile-level-id=4D0034;max-mbps=3000000;max-fs=40000;max-cpb=300000;"
              "max-dpb=200000;max-br=300000");
    // A profile code with no known hex prefix is written as "XX" instead of failing. The prefix
    // compared is 23 characters: 17 for "profile-level-id=" and 6 digits.
    p.profile = 99;
    EXPECT_EQ(written(codec.get()).substr(0, 23), "profile-level-id=XX0034");
}

TEST(MediaCodecFmtp, H264MaxBrIsInKilobits) {
    // Raising the bitrate alone does not raise the written level: the other limits stay at level
    // 1, so it remains 0a, which is 10.
    CodecPtr codec = makeCodec(97, "H264");
    ASSERT_TRUE(parse(codec.get(), "max-br", "1000"));
    EXPECT_EQ(codec->params.h264.maxBr, 1000000u);
    // Above level 1's 64 kbit/s, so written back.
    EXPECT_EQ(written(codec.get()), "profile-level-id=2C000a;max-br=1000");
}

// Rates given in units (kbit/s, 100 bit/s) are stored in bit/s: a number whose
// product does not fit is not stored, rather than wrapping to a tiny rate.
TEST(MediaCodecFmtp, ScaledRatesThatOverflowAreNotStored) {
    struct Case {
        const char* codec;
        const char* name;
        // The boundary rows straddle 4294967295. For H264, 4294967 times 1000 fits and 4294968
        // times 1000 does not; for H261 the factor is 100, so 42949672 fits and 42949673 does not.
        const char* value;
        uint32_t stored;  // 0: the earlier value stays
    } const cases[] = {
        {"H264", "max-br", "4294967", 4294967000u}, {"H264", "max-br", "4294968", 0},
        {"H265", "max-br", "99999999", 0},          {"H261", "maxbr", "42949672", 4294967200u},
        {"H261", "maxbr", "42949673", 0},           {"H263", "maxbr", "50000000", 0},
    };
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(97, c.codec);
        // Seeding with 2000 gives a known nonzero rate, so a skipped store can be told from one
        // that wrote zero or a wrapped number.
        ASSERT_TRUE(parse(codec.get(), c.name, "2000")) << c.codec;
        // H265 falls into the last branch because it keeps its rate in the h264 parameters.
        const uint32_t before = codec->kind == CODEC_H261   ? codec->params.h261.maxBitRate
                                : codec->kind == CODEC_H263 ? codec->params.h263.maxBitRate
                                                            : codec->params.h264.maxBr;
        // An overflowing number still counts as accepted; it is dropped without turning the result
        // false.
        EXPECT_TRUE(parse(codec.get(), c.name, c.value)) << c.codec << " " << c.value;
        const uint32_t after = codec->kind == CODEC_H261   ? codec->params.h261.maxBitRate
                               : codec->kind == CODEC_H263 ? codec->params.h263.maxBitRate
                                                           : codec->params.h264.maxBr;
        EXPECT_EQ(after, c.stored ? c.stored : before) << c.codec << " " << c.value;
    }
}

// Widths run from 100 to 110, so the tenth format, at index 9, has width 109. The one with 110 is
// dropped, yet parse still returns true and the log line is the sole sign of it.
TEST(MediaCodecFmtp, H263KeepsTenCustomFormatsAndLogsTheEleventh) {
    CodecPtr codec = makeCodec(34);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 11; ++i) {
        std::string value = std::to_string(100 + i) + ",200,1";
        EXPECT_TRUE(parse(codec.get(), "custom", value.c_str()));
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(codec->params.h263.customCount, 10u);
    EXPECT_EQ(codec->params.h263.custom[9].width, 109u);
    EXPECT_EQ(out, "Run out of custom resolution space for H.263\n");
}

// The H263 writer spells the name "maxBr" while other input uses "maxbr", so matching must ignore
// case for its own output to be readable. 300 units of 100 bit/s give 30000.
TEST(MediaCodecFmtp, MaxBrWrittenWithCapitalBReadsBack) {
    CodecPtr codec = makeCodec(34);
    ASSERT_TRUE(parse(codec.get(), "maxBr", "300"));
    EXPECT_EQ(codec->params.h263.maxBitRate, 30000u);
}

TEST(MediaCodecFmtp, UnknownNameLogsItsFixedText) {
    CodecPtr codec = makeCodec(18);
    // Capture starts before the parse because the message goes to stdout during that call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse(codec.get(), "bitrate", "8"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown g.729 FMTP parameter 'bitrate'\n");
}

TEST(MediaCodecFmtp, SettingAKindResetsParametersToItsDefaults) {
    CodecPtr codec = makeCodec(111, "opus");
    ASSERT_TRUE(parse(codec.get(), "maxptime", "40"));
    EXPECT_EQ(codec->params.opus.parametersReceived, 1);
    // The kind is unchanged, but setting it must still reload the defaults. A shortcut for an
    // equal kind would leave maxptime at 40 and parametersReceived at 1.
    MediaCodec::setType(codec.get(), CODEC_OPUS);
    EXPECT_EQ(codec->params.opus.maxptime, 120u);
    EXPECT_EQ(codec->params.opus.maxaveragebitrate, 0xFFFFFFFFu);
    EXPECT_EQ(codec->params.opus.parametersReceived, 0);
    CodecPtr latm = makeCodec(100, "MP4A-LATM");
    // Both AAC kinds use params.aac but differ in defaults: cpresent starts at 1 for LATM and at 0
    // for mpeg4-generic.
    EXPECT_EQ(latm->params.aac.cpresent, 1);
    EXPECT_EQ(latm->params.aac.profileLevelId, 30u);
    CodecPtr generic = makeCodec(100, "mpeg4-generic");
    EXPECT_EQ(generic->params.aac.cpresent, 0);
}

TEST(MediaCodecStrategy, EqualParametersAndNegotiatePerKind) {
    CodecPtr a = makeCodec(97, "H264");
    CodecPtr b = makeCodec(98, "H264");
    MediaCodecInternal* h264 = MediaCodec::strategyForKind(CODEC_H264);
    ASSERT_NE(h264, nullptr);
    // The payload types 97 and 98 differ, yet the codecs compare equal, so the comparison covers
    // fmtp parameters and not the number.
    EXPECT_TRUE(h264->equalParameters(a.get(), b.get()));
    ASSERT_TRUE(parse(b.get(), "packetization-mode", "1"));
    EXPECT_FALSE(h264->equalParameters(a.get(), b.get()));

    CodecPtr localBw = makeCodec(120, "X-BW");
    CodecPtr remoteBw = makeCodec(120, "X-BW");
    localBw->params.bw.mtu = 1;
    // The outcome is written into the first argument, the local codec. Here local mtu is on and
    // the remote is left at its default, and the result is off.
    MediaCodec::strategyForKind(CODEC_X_BW)->negotiate(localBw.get(), remoteBw.get());
    EXPECT_EQ(localBw->params.bw.mtu, 0);

    CodecPtr localG729 = makeCodec(18);
    CodecPtr remoteG729 = makeCodec(18);
    remoteG729->params.g729.annexb = 0;
    MediaCodec::strategyForKind(CODEC_G729)->negotiate(localG729.get(), remoteG729.get());
    EXPECT_EQ(localG729->params.g729.annexb, 0);
    // Kinds without fmtp handling have no strategy, so callers must test for null before using the
    // result.
    EXPECT_EQ(MediaCodec::strategyForKind(CODEC_PCMU), nullptr);
}

TEST(MediaCodecLifecycle, CloneCopiesEverythingButTheLink) {
    CodecPtr codec = makeCodec(97, "H264");
    ASSERT_TRUE(parse(codec.get(), "profile-level-id", "42e01f"));
    codec->feedbackFlags = RTCP_FB_NACK | RTCP_FB_NACK_PLI;
    codec->xCapsCount = 1;
    codec->xCaps[0] = {1, 1280, 720, 30.0f};
    // The copy has its own owner and is destroyed separately from the source.
    CodecPtr copy(MediaCodec::clone(codec.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, CODEC_H264);
    EXPECT_EQ(copy->feedbackFlags, codec->feedbackFlags);
    EXPECT_EQ(copy->xCaps[0].width, 1280u);
    // 108000 comes from the level 3.1 parsed above, which shows that parameters are carried over
    // and not reset to the kind's defaults.
    EXPECT_EQ(copy->params.h264.maxMbps, 108000u);
    // A copy starts unlinked, so it can be placed in another list without bringing the source's
    // chain along.
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(copy->m_canary, 0xBEEFu);
}

}  // namespace
