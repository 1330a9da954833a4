/*
 * Tests the audio codec table and the choice of the send codec without an engine object or a
 * session. The table tests build an offer from the rows and compare it as text, including payload
 * numbers and special parameters. The send tests describe a remote side, call chooseAudioSendCodec
 * with a current codec, a loss and often a made-up rating function, and check what is picked. Only
 * one test changes the process-wide table, and it puts the shipped rows back.
 */
#include "client_core/media/audio/audio_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ClientCore::Media;

// Shorthand for a codec in a test description, so that {96, CODEC_SPEEX, 8000} reads as number,
// kind and rate.
struct Codec {
    uint8_t payloadType;
    uint32_t kind;
    uint32_t clockRate;
};

struct DescriptionDeleter {
    void operator()(MediaDescription* d) const { MediaDescription::destroy(d); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// Builds an audio description that lists the codecs in the given order, which the tie test relies
// on. The returned pointer owns the description.
Description describe(const std::vector<Codec>& codecs) {
    Description d(MediaDescription::create());
    MediaDescription::setMediaKind(d.get(), MEDIA_KIND_RTP);
    d->mediaType = MEDIA_TYPE_AUDIO;
    for (const Codec& c : codecs) {
        MediaCodec* codec = MediaCodec::create(c.payloadType);
        MediaCodec::setType(codec, c.kind);
        // Written after setType so that the case's own rate stands, such as 11025 for Speex, which
        // matches no row.
        codec->clockRate = c.clockRate;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(MediaDescription::addCodec(d.get(), codec));
    }
    return d;
}

// Turns the codec list into strings such as "96 speex/8000", so one comparison covers order,
// number, name and rate.
std::vector<std::string> listed(const MediaDescription* d) {
    std::vector<std::string> out;
    for (const MediaCodec* c = MediaDescription::getCodecs(d); c; c = c->next) {
        out.push_back(std::to_string(c->payloadType) + " " + MediaCodec::getName(c) + "/" +
                      std::to_string(c->clockRate));
    }
    return out;
}

TEST(AudioCodecTable, ShipsFifteenRowsOfferingSpeexAndOpus) {
    const std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    // Fatal on purpose: the lines below index rows up to 14. Other tests also rely on fixed
    // positions (0, 3 and 12), so inserting a row means updating them.
    ASSERT_EQ(15u, rows.size());
    std::vector<std::string> on;
    for (const AudioCodecRow& r : rows) {
        EXPECT_EQ(r.allowedForSend, r.offeredForReceive) << r.name;
        if (r.offeredForReceive) on.push_back(r.name);
    }
    EXPECT_EQ((std::vector<std::string>{"Speex NB", "Speex WB", "Opus"}), on);
    EXPECT_STREQ("G.711u", rows[0].name);
    EXPECT_EQ(0u, rows[0].payloadType);
    EXPECT_STREQ("DTMF", rows[14].name);
    EXPECT_EQ(uint32_t{CODEC_TELEPHONE_EVENT}, rows[14].kind);
}

// Numbers are handed out from 96 upward in table order: the two Speex rows and Opus take 96 to 98,
// telephone-event 99. The probe, when asked for, comes last with 100.
TEST(AudioCodecTable, OffersDynamicNumbersThenTelephoneEventThenTheProbe) {
    struct Case {
        bool probe;
        std::vector<std::string> codecs;
    };
    const Case cases[] = {
        {true,
         {"96 speex/8000", "97 speex/16000", "98 opus/48000", "99 telephone-event/8000",
          "100 X-BW/90000"}},
        {false, {"96 speex/8000", "97 speex/16000", "98 opus/48000", "99 telephone-event/8000"}},
    };
    for (const Case& c : cases) {
        Description d = describe({});
        ASSERT_TRUE(addOfferedAudioCodecs(d.get(), defaultAudioCodecs(), c.probe));
        EXPECT_EQ(c.codecs, listed(d.get()));
        const MediaCodec* probe = MediaDescription::findCodec(d.get(), CODEC_X_BW, 90000);
        EXPECT_EQ(c.probe, probe != nullptr);
        // The EXPECT above does not stop the test, so the pointer is checked before it is read.
        if (probe) {
            EXPECT_EQ(1u, probe->params.bw.mtu);
        }
    }
}

// PCMU keeps its static number 0 and uses up no dynamic one, so G.722.1 still gets 96, AAC 97 and
// telephone-event 98.
TEST(AudioCodecTable, StaticRowsKeepTheirNumbersAndTheSpecialRowsGetTheirParameters) {
    std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    for (AudioCodecRow& r : rows) r.offeredForReceive = false;
    rows[0].offeredForReceive = true;   // PCMU 0
    rows[3].offeredForReceive = true;   // G.722.1
    rows[12].offeredForReceive = true;  // AAC LD
    Description d = describe({});
    ASSERT_TRUE(addOfferedAudioCodecs(d.get(), rows, false));
    EXPECT_EQ((std::vector<std::string>{"0 PCMU/8000", "96 G7221/16000", "97 MP4A-LATM/90000",
                                        "98 telephone-event/8000"}),
              listed(d.get()));
    const MediaCodec* g7221 = MediaDescription::findCodec(d.get(), CODEC_G7221, 16000);
    ASSERT_NE(nullptr, g7221);
    EXPECT_EQ(24000u, g7221->params.g7221.bitrate);
    const MediaCodec* aac = MediaDescription::findCodec(d.get(), CODEC_MP4A_LATM, 90000);
    ASSERT_NE(nullptr, aac);
    EXPECT_EQ(64000u, aac->params.aac.bitrate);
    EXPECT_EQ(23u, aac->params.aac.object);
    EXPECT_EQ(24u, aac->params.aac.profileLevelId);
}

// With every row off the call must fail and leave the description empty: neither telephone-event
// nor the probe is offered alone, although the probe is asked for. RxAudio turns this failure into
// a null description.
TEST(AudioCodecTable, NoOfferedRowOffersNothing) {
    std::vector<AudioCodecRow> rows = defaultAudioCodecs();
    for (AudioCodecRow& r : rows) r.offeredForReceive = false;
    Description d = describe({});
    EXPECT_FALSE(addOfferedAudioCodecs(d.get(), rows, true));
    EXPECT_EQ(nullptr, MediaDescription::getCodecs(d.get()));
}

class RowNames final : public AudioCodecEnumerator {
public:
    // Copies the name into a string, so the list does not depend on the row after the call.
    void codec(const AudioCodecRow& row) override { names.push_back(row.name); }
    std::vector<std::string> names;
};

TEST(AudioCodecTable, IsReplacedAsAWholeAndEnumeratedInOrder) {
    std::vector<AudioCodecRow> rows(2);
    std::strcpy(rows[0].name, "Only Opus");
    rows[0].kind = CODEC_OPUS;
    rows[0].clockRate = 48000;
    rows[0].payloadType = kDynamicPayloadType;
    std::strcpy(rows[1].name, "PCMA");
    rows[1].kind = CODEC_PCMA;
    rows[1].clockRate = 8000;
    // Two rows replace all fifteen; the enumeration below would show any that were left over.
    setAudioCodecs(rows.data(), 2);
    RowNames names;
    enumerateAudioCodecs(&names);
    EXPECT_EQ((std::vector<std::string>{"Only Opus", "PCMA"}), names.names);
    const std::vector<AudioCodecRow> shipped = defaultAudioCodecs();
    // The table is shared by the whole process, so the shipped rows go back in before later tests
    // use it.
    setAudioCodecs(shipped.data(), static_cast<uint32_t>(shipped.size()));
    EXPECT_EQ(15u, audioCodecs().size());
    // A null enumerator must be accepted; the check is simply that the call returns.
    enumerateAudioCodecs(nullptr);
}

// ---- the send codec ----

float fixedRatings(const char* name, int, int) {
    // The numbers are set around the switching margin: Opus at 5.5 lies exactly 1.5 above wideband
    // Speex at 4.0, and binary floats hold both values exactly, so the boundary is tested without
    // rounding.
    const std::string n = name;
    if (n == "speex_wb") return 4.0f;
    if (n == "speex_nb") return 3.0f;
    if (n == "opus") return 5.5f;
    return 0.0f;
}

// Raises Opus by a hundredth, to 1.51 above wideband Speex, which is just past the margin.
float closeRatings(const char* name, int bitRate, int loss) {
    return std::string(name) == "opus" ? 5.51f : fixedRatings(name, bitRate, loss);
}

// Makes every codec equal, so only the order can decide.
float equalRatings(const char*, int, int) {
    return 2.0f;
}

// The zero kind and rate mean that no codec is in use yet. The choice carries the remote side's
// numbers, 111 and 101, not the ones our own offer would assign.
TEST(AudioSendCodec, OpusWinsOverSpeexWithTheEngineRatings) {
    Description remote = describe({{96, CODEC_SPEEX, 8000},
                                   {97, CODEC_SPEEX, 16000},
                                   {111, CODEC_OPUS, 48000},
                                   {101, CODEC_TELEPHONE_EVENT, 8000}});
    const AudioSendCodecChoice choice =
        chooseAudioSendCodec(remote.get(), defaultAudioCodecs(), 0, 0, 0);
    ASSERT_TRUE(choice.change);
    EXPECT_EQ(111u, choice.codec->payloadType);
    EXPECT_STREQ("opus", choice.engineName);
    EXPECT_FALSE(choice.sendsBitRate);
    ASSERT_NE(nullptr, choice.telephoneEvent);
    EXPECT_EQ(101u, choice.telephoneEvent->payloadType);
    // The engine's real ratings must differ by more than the margin, so Opus would also displace a
    // wideband Speex already in use.
    EXPECT_GT(engineAudioCodecRating("opus", 0, 0),
              engineAudioCodecRating("speex_wb", 0, 0) + 1.5f);
}

// Wideband stands first in the description but after narrowband in the table, so getting 97 shows
// that the description's order settles a tie.
TEST(AudioSendCodec, EqualRatingsChooseTheFirstInTheDescription) {
    Description remote = describe({{97, CODEC_SPEEX, 16000}, {96, CODEC_SPEEX, 8000}});
    const AudioSendCodecChoice choice =
        chooseAudioSendCodec(remote.get(), defaultAudioCodecs(), 0, 0, 0, equalRatings);
    ASSERT_TRUE(choice.change);
    EXPECT_EQ(97u, choice.codec->payloadType);
    EXPECT_EQ(nullptr, choice.telephoneEvent);
}

// The margin keeps the encoder from switching back and forth over small differences. It protects
// only a current codec that the remote side still lists: narrowband Speex is missing here, so Opus
// is taken at once.
TEST(AudioSendCodec, TheCurrentCodecStaysUnlessTheBestIsMoreThanOneAndAHalfAbove) {
    Description remote = describe({{97, CODEC_SPEEX, 16000}, {98, CODEC_OPUS, 48000}});
    struct Case {
        AudioCodecRating rating;
        uint32_t currentKind;
        uint32_t currentClock;
        bool change;
        const char* chosen;
    };
    const Case cases[] = {
        {fixedRatings, CODEC_SPEEX, 16000, false, ""},     // 5.5 is exactly 1.5 above 4.0
        {closeRatings, CODEC_SPEEX, 16000, true, "opus"},  // 5.51 is more
        {fixedRatings, CODEC_SPEEX, 8000, true, "opus"},   // the current one is not offered
        {fixedRatings, CODEC_OPUS, 48000, false, ""},      // the best is the current one
        {fixedRatings, 0, 0, true, "opus"},                // none yet
    };
    for (const Case& c : cases) {
        const AudioSendCodecChoice choice = chooseAudioSendCodec(
            remote.get(), defaultAudioCodecs(), c.currentKind, c.currentClock, 0, c.rating);
        EXPECT_EQ(c.change, choice.change) << c.currentKind << "/" << c.currentClock;
        // The engine name is compared only when there is a change; otherwise an empty string
        // stands in for it.
        EXPECT_STREQ(c.chosen, choice.change ? choice.engineName : "");
    }
}

// Each list lacks a codec that may be sent: it is empty, switched off in the table, of unknown
// kind, at a rate without a row, or telephone-event alone, which does not count as a codec for
// speech.
TEST(AudioSendCodec, CodecsTheTableDoesNotAllowAreNeverChosen) {
    struct Case {
        std::vector<Codec> codecs;
    };
    const Case cases[] = {
        {{}},
        {{{0, CODEC_PCMU, 8000}, {18, CODEC_G729, 8000}}},  // in the table, not allowed
        {{{96, CODEC_UNKNOWN, 8000}}},                      // an unknown encoding
        {{{96, CODEC_SPEEX, 11025}}},                       // no row at that rate
        {{{101, CODEC_TELEPHONE_EVENT, 8000}}},
    };
    for (const Case& c : cases) {
        Description remote = describe(c.codecs);
        EXPECT_FALSE(chooseAudioSendCodec(remote.get(), defaultAudioCodecs(), 0, 0, 0).change);
    }
    // A null remote description is valid input and also yields no change.
    EXPECT_FALSE(chooseAudioSendCodec(nullptr, defaultAudioCodecs(), 0, 0, 0).change);
}

TEST(AudioSendCodec, RatesWithAQuarterOfTheLoss) {
    // Static so that the lambda can write to it without a capture. The assignment below resets it
    // when the test is repeated in one process.
    static int seenLoss = -1;
    seenLoss = -1;
    Description remote = describe({{98, CODEC_OPUS, 48000}});
    chooseAudioSendCodec(remote.get(), defaultAudioCodecs(), 0, 0, 203,
                         [](const char*, int, int loss) {
                             seenLoss = loss;
                             return 1.0f;
                         });
    // 203 divided by 4 is 50.75, and integer division drops the fraction, so the rating function
    // sees 50.
    EXPECT_EQ(50, seenLoss);
}

}  // namespace
