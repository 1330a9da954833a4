/*
 * Checks the user profile, server status, date and time, conference info and conference parameter
 * messages. Writers are compared with exact text, and their output is read back and written again
 * to show that nothing was lost. Optional values are the main theme: separate has-flags or
 * defaults tell a value that was absent from one that was sent as false. Parsers and readers are
 * reused across documents within a test, so leftovers from an earlier document would make a later
 * check fail.
 */
#include "protocols/vn_management_client_messages/profile_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/vn_environment/vn_clock.h"
#include "protocols/vn_management_client_messages/tests/guid_texts.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class ProfileMessages : public MessageTest {};

// Each permission is a pair: the has-flag says it was named, the other holds its value. canChat is
// named but false and is written as enabled="false", while permissions that were not named are
// left out. defaultMissingPermissions then turns on only the unnamed ones.
TEST_F(ProfileMessages, UserProfileWritesAndReadsBack) {
    UserProfile p{};
    p.hasCanCreateCall = true;
    p.canCreateCall = true;
    p.hasCanChat = true;
    std::string text = written([&](TextWriter& w) { writeUserProfile(w, p); });
    EXPECT_EQ(mc("<userProfile xmlns=\"{ns}\"><permissions><canCreateCall enabled=\"true\" />"
                 "<canChat enabled=\"false\" /></permissions></userProfile>"),
              text);
    UserProfileReader reader;
    EXPECT_EQ("", readInto(reader, text));
    UserProfile back{};
    ASSERT_TRUE(reader.getProfile(&back));
    EXPECT_EQ(text, written([&](TextWriter& w) { writeUserProfile(w, back); }));
    back.defaultMissingPermissions();
    EXPECT_TRUE(back.canCreateHuddlet);
    EXPECT_TRUE(back.canUseExternalDevices);
    EXPECT_TRUE(back.canCallPhones);
    EXPECT_TRUE(back.canCreateCall);
    EXPECT_FALSE(back.canChat);  // named false stays false
}

TEST_F(ProfileMessages, UserProfileEdgeCases) {
    UserProfileReader reader;
    UserProfile p{};
    // An empty permissions element names nothing, so all flags stay false until the defaults are
    // applied, and then all five permissions become true.
    readInto(reader, mc("<userProfile xmlns=\"{ns}\"><permissions/></userProfile>"));
    reader.getProfile(&p);
    EXPECT_FALSE(p.hasCanChat || p.canChat || p.hasCanCreateCall);
    p.defaultMissingPermissions();
    EXPECT_TRUE(p.canChat && p.canCreateCall && p.canCreateHuddlet && p.canCallPhones &&
                p.canUseExternalDevices);

    // Three near misses in one document: a value in the wrong case still names the permission but
    // leaves it off, while one nested too deep and one outside permissions are not seen at all.
    readInto(reader, mc("<userProfile xmlns=\"{ns}\"><permissions><canChat enabled=\"TRUE\"/>"
                        "<x><canCallPhones enabled=\"true\"/></x></permissions>"
                        "<canCreateCall enabled=\"true\"/></userProfile>"));
    reader.getProfile(&p);
    EXPECT_TRUE(p.hasCanChat);
    EXPECT_FALSE(p.canChat);           // exact "true" only
    EXPECT_FALSE(p.hasCanCallPhones);  // too deep
    EXPECT_FALSE(p.hasCanCreateCall);  // outside permissions

    EXPECT_EQ("ignoring unexpected element userProfile at root of user profile\n",
              readInto(reader,
                       "<userProfile xmlns=\"urn:x\"><permissions><canChat "
                       "enabled=\"true\"/></permissions></userProfile>"));
    // The refused document also clears the hasCanChat flag left by the one before it.
    reader.getProfile(&p);
    EXPECT_FALSE(p.hasCanChat || p.canChat);
}

// Up and down events share one list so that their order can be checked. The number 100 marks
// serverUp, and a down event is stored as its reason code.
class RecordingStatus : public ServerStatusReceiver {
public:
    RecordingStatus() { events.reserve(8); }
    void serverUp() override { events.push_back(100); }
    void serverDown(uint32_t reason) override { events.push_back(reason); }
    std::vector<uint32_t> events;
};

TEST_F(ProfileMessages, ServerStatusItems) {
    EXPECT_EQ(mc("<serverUp xmlns=\"{ns}\" />"), written([](TextWriter& w) { writeServerUp(w); }));
    EXPECT_EQ(mc("<serverDown xmlns=\"{ns}\"><reason type=\"shutdown\"/></serverDown>"),
              written([](TextWriter& w) { writeServerDown(w, SERVER_DOWN_SHUTDOWN); }));
    // Reason 7 has no word, so the type attribute is written empty. This differs from the URI
    // lookup writer, which drops an attribute it has no word for.
    EXPECT_EQ(mc("<serverDown xmlns=\"{ns}\"><reason type=\"\"/></serverDown>"),
              written([](TextWriter& w) { writeServerDown(w, 7); }));

    RecordingStatus status;
    EXPECT_FALSE(status.subscribed());
    // Five items give four events. A missing reason and the wrongly capitalised "Upgrade" both
    // count as an unknown reason, and the serverUp in a foreign namespace reports nothing.
    const std::string items[] = {
        written([](TextWriter& w) { writeServerDown(w, SERVER_DOWN_UPGRADE); }),
        written([](TextWriter& w) { writeServerUp(w); }),
        mc("<serverDown xmlns=\"{ns}\"/>"),
        mc("<serverDown xmlns=\"{ns}\"><reason type=\"Upgrade\"/></serverDown>"),
        "<serverUp xmlns=\"urn:x\"/>",
    };
    for (const std::string& item : items) {
        // itemStart has to come before each item's XML, as the last check of this test shows.
        status.itemStart(nullptr, nullptr, 0, nullptr, 0);
        readInto(status, item);
    }
    EXPECT_EQ(
        (std::vector<uint32_t>{SERVER_DOWN_UPGRADE, 100, SERVER_DOWN_UNKNOWN, SERVER_DOWN_UNKNOWN}),
        status.events);
    // Without itemStart nothing is reported.
    readInto(status, written([](TextWriter& w) { writeServerUp(w); }));
    EXPECT_EQ(4u, status.events.size());
}

// The seven numbers are year, month, day, weekday, seconds of the day, offset and time value. The
// refused rows sit just past a limit, such as weekday 7, second 86400 and offset 46801, or have
// six or eight parts, a plus sign, or a lone minus. 4294967296 is one more than 32 bits hold, and
// 9223372036854775808 is one more than a signed 64-bit number holds.
TEST_F(ProfileMessages, DateTimeParsingRows) {
    struct Row {
        const char* text;
        bool ok;
    } rows[] = {
        {"2024.2.29.4.3600.-3600.1709168400", true},
        {"2024.13.1.0.0.0.0", false},
        {"2024.12.1.0.0.0", false},
        {"2024.12.1.0.0.0.0.0", false},
        {"2024.12.0.0.0.0.0", false},
        {"2024.12.1.7.0.0.0", false},
        {"2024.12.1.0.86400.0.0", false},
        {"2024.12.1.0.0.46801.0", false},
        {"2024.12.1.0.0.-46800.-5", true},
        {"+2024.12.1.0.0.0.0", false},
        {"2024.12.1.0.0.-.0", false},
        {"2024.12.1.0.0.0.9223372036854775808", false},
        {"4294967296.12.1.0.0.0.0", false},
        {"", false},
    };
    for (const Row& row : rows) {
        ConferenceDateTime v{};
        EXPECT_EQ(row.ok, parseConferenceDateTime(row.text, strlen(row.text), &v)) << row.text;
        if (row.ok) {
            // An accepted text must come back character for character, so the writer may not pad
            // numbers with zeros.
            EXPECT_EQ(row.text, written([&](TextWriter& w) { writeConferenceDateTime(w, v); }));
        }
    }
    // The clock is initialised and its start marked before the first call that measures time since
    // the start.
    vn_clock_initialise();
    vn_clock_mark_start();
    ConferenceDateTime now{};
    conferenceDateTimeFromClock(vn_clock_ms_since_start(), &now);
    struct tm calendar {};
    time_t timeValue = 0;
    vn_clock_ms_to_local_time(vn_clock_ms_since_start(), &calendar, &timeValue, nullptr);
    // struct tm counts years from 1900 and months from 0, while ConferenceDateTime holds them as
    // people write them.
    EXPECT_EQ(static_cast<uint32_t>(calendar.tm_year + 1900), now.year);
    EXPECT_EQ(static_cast<uint32_t>(calendar.tm_mon + 1), now.month);
    EXPECT_EQ(static_cast<uint32_t>(calendar.tm_wday), now.weekday);
    EXPECT_GE(now.timeValue, 1600000000);
    EXPECT_LE(now.secondsOfDay, 86399u);
    EXPECT_EQ(0, now.offsetSeconds);
}

TEST_F(ProfileMessages, ConferenceInfoWritesAndReadsBack) {
    ConferenceInfo info;
    // clear() sets the starting values, so only the fields changed below are expected in the text.
    info.clear();
    setText(info.name, "Weekly <sync>");
    setText(info.ownerName, "Ann");
    // 250 digits are more than the passcode keeps, and 200 of them come out in the text.
    setText(info.passcode, std::string(250, '9'));
    info.hasStartTime = true;
    info.startTime = ConferenceDateTime{2024, 2, 29, 4, 3600, 0, 1709168400};
    info.anyUnencrypted = true;
    info.messageBoardEnabled = false;
    // The wrapper and the element inside it have the same name, conferenceInfo. The start and end
    // writers produce the wrapper with the server name, and the middle call writes the conference
    // itself.
    std::string text = written([&](TextWriter& w) {
        writeConferenceInfoStart(w, "cb\"1");
        writeConferenceInfo(w, info);
        writeConferenceInfoEnd(w);
    });
    EXPECT_EQ(mc("<conferenceInfo xmlns=\"{ns}\" serverName=\"cb&quot;1\"><conferenceInfo "
                 "name=\"Weekly &lt;sync&gt;\" ownerName=\"Ann\" passcode=\"" +
                 std::string(200, '9') +
                 "\" startTime=\"2024.2.29.4.3600.0.1709168400\" anyUnencrypted=\"true\" "
                 "messageBoardEnabled=\"false\"/></conferenceInfo>"),
              text);
    ConferenceInfoParser parser;
    readInto(parser, text);
    ConferenceInfo back;
    ASSERT_TRUE(parser.getInfo(&back));
    EXPECT_TRUE(back.hasStartTime);
    EXPECT_FALSE(back.hasEndTime);
    EXPECT_EQ(written([&](TextWriter& w) { writeConferenceInfo(w, info); }),
              written([&](TextWriter& w) { writeConferenceInfo(w, back); }));

    // The parser also takes the inner element without its wrapper. Since it is reused, the empty
    // owner name and the true messageBoardEnabled show that the values of the previous conference
    // are gone.
    readInto(parser, "<conferenceInfo name=\"x\"/>");
    ASSERT_TRUE(parser.getInfo(&back));
    EXPECT_TRUE(back.messageBoardEnabled);  // absent stays true
    EXPECT_FALSE(back.anyUnencrypted);
    EXPECT_STREQ("", back.ownerName);

    // One bad time refuses the whole conference: month 13 here, and a text with only six numbers
    // next. The bare element afterwards is accepted, so the refusal does not last.
    readInto(parser, "<conferenceInfo endTime=\"2024.13.1.0.0.0.0\"/>");
    EXPECT_FALSE(parser.getInfo(&back));
    readInto(parser, "<conferenceInfo startTime=\"2024.1.1.0.0.0\"/>");
    EXPECT_FALSE(parser.getInfo(&back));
    readInto(parser, "<conferenceInfo/>");
    EXPECT_TRUE(parser.getInfo(&back));
}

TEST_F(ProfileMessages, ConferenceParametersWriteAndRead) {
    ConferenceParameters p{};
    setText(p.name, "a<b");
    p.uriRequired = true;
    EXPECT_EQ("<conference name=\"a&lt;b\" uri-required=\"true\" point-to-point=\"false\" />",
              written([&](TextWriter& w) { writeConferenceParameters(w, p); }));
    // A huddlet GUID that is not null changes the element from self-closed to one with a huddlet
    // child.
    p.huddletGuid = guidOf(kG1.c_str());
    std::string text = written([&](TextWriter& w) { writeConferenceParameters(w, p); });
    EXPECT_EQ(
        "<conference name=\"a&lt;b\" uri-required=\"true\" point-to-point=\"false\">"
        "<huddlet guid=\"" +
            kG1 + "\" /></conference>",
        text);
    ConferenceParameters back{};
    // The parser fills the struct it was given, so back must outlive it and changes with each
    // document read.
    ConferenceParametersParser parser(back);
    readInto(parser, text);
    EXPECT_EQ(text, written([&](TextWriter& w) { writeConferenceParameters(w, back); }));
    // The new document clears the huddlet GUID left by the previous one, and "TRUE" does not count
    // as true here.
    readInto(parser, "<conference name=\"n\" point-to-point=\"TRUE\"/>");
    EXPECT_FALSE(back.pointToPoint);
    EXPECT_TRUE(vn_guid_null(&back.huddletGuid));
}

}  // namespace
