/*
 * Exercises routing by the host number held in bits 8 to 15 of a framework handle: number 0 is
 * served locally, others go out as byte records over a link. Tests either send through the
 * mf_remote calls and inspect what the tap captured, or build a record by hand and feed it to
 * mf_remote_receive, then look at the local recorder, a callback or captured output. The captured
 * records and reported deaths sit in globals, each behind its own mutex. The link tap and death
 * callback are global settings too, so whoever installs one must remove it.
 */
#include "media/media_framework/mf_remote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/media_framework/tests/mf_test_support.h"

namespace {

using MfTest::Instance;

const char kStubLine[] = "\nsorry, mf_remote is not supported on this platform\n";

// Replaces bits 8 to 15 and keeps the rest, so 0x10000 with host 3 becomes 0x10300. The host must
// lie in 0 to 255, since a larger one would spill into the bits above.
mf_framework_handle_t onHost(mf_framework_handle_t framework, int host) {
    return (framework & ~0xFF00ull) | (static_cast<uint64_t>(host) << 8);
}

struct Sent {
    int host;
    std::vector<uint8_t> record;
};
std::mutex sent_lock;
std::vector<Sent> sent;

// Copies the bytes, so a captured record stays readable whatever the caller does with its buffer
// after the call.
void tap(int host, const uint8_t* record, size_t length) {
    std::lock_guard<std::mutex> hold(sent_lock);
    sent.push_back({host, std::vector<uint8_t>(record, record + length)});
}

// Records the link is given while it lives.
class LinkTap {
public:
    // Clearing first keeps records of an earlier test out of this one's counts. Two of these must
    // not overlap: they share one list, and the first to be destroyed removes the tap for both.
    LinkTap() {
        std::lock_guard<std::mutex> hold(sent_lock);
        sent.clear();
        mf_remote_set_link_tap(tap);
    }
    ~LinkTap() { mf_remote_set_link_tap(nullptr); }
    // Returns a copy taken under the lock, so a test can walk it while further records arrive.
    std::vector<Sent> records() {
        std::lock_guard<std::mutex> hold(sent_lock);
        return sent;
    }
};

// Reads a little-endian 32-bit value; the caller must make sure that at + 3 is inside the record.
// The top byte is cast before its shift because 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t word(const std::vector<uint8_t>& r, size_t at) {
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

// Builds the 20-byte start shared by the records here: type, then framework and object, each as
// low word before high word, all little-endian. Object 0x1234567890 gives the words 0x34567890 and
// 0x12, hence bytes 90 78 56 34 12 00 00 00.
std::vector<uint8_t> header(uint32_t type, uint64_t framework, uint64_t object) {
    std::vector<uint8_t> r;
    for (uint64_t v : {uint64_t{type}, framework & 0xFFFFFFFF, framework >> 32, object & 0xFFFFFFFF,
                       object >> 32}) {
        for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return r;
}
void append32(std::vector<uint8_t>* r, uint32_t v) {
    for (int i = 0; i < 4; ++i) r->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The terminating NUL is part of the text on the wire, so length fields count it: "ping" takes 5.
void appendText(std::vector<uint8_t>* r, const std::string& text) {
    r->insert(r->end(), text.begin(), text.end());
    r->push_back(0);
}

TEST(HostRouting, HostZeroControlIsAPlainControlMessage) {
    Instance mf(false);
    const int direct_result = mf_control_message(mf.handle(), 0x777, "hello", 5, nullptr, 0);
    const std::vector<std::string> direct = mf.recorder().texts(MF_STATUS_ERROR);
    // Without this the second call's messages would be added to the first's and the comparison
    // below would fail.
    mf.recorder().clear();
    EXPECT_EQ(mf_remote_control_text(mf.handle(), 0x777, "hello"), direct_result);
    EXPECT_EQ(mf.recorder().texts(MF_STATUS_ERROR), direct);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], "Unknown Object handle 777 was sent a control message:\nhello\n");
}

// Success is returned although the link only prints its notice, once per send: one line for the
// first call, two for the next pair. The local recorder must stay empty throughout.
TEST(HostRouting, HostThreeGoesToTheStubLinkAndNowhereElse) {
    Instance mf(false);
    const mf_framework_handle_t remote = onHost(mf.handle(), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mf_remote_control_text(remote, 0x777, "hello"), MF_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kStubLine);
    mf.drain();
    EXPECT_TRUE(mf.recorder().statuses().empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(mf_remote_send_data(remote, 0x777, "abc", 3, false), MF_OK);
    EXPECT_EQ(mf_remote_debug(remote, "help"), MF_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kStubLine) + kStubLine);
    EXPECT_TRUE(mf.recorder().statuses().empty());
}

TEST(HostRouting, RefusesBadHandlesAndArguments) {
    Instance mf(false);
    EXPECT_EQ(mf_remote_control_text(0x12345678, 1, "hello"), MF_E_BAD_HANDLE);
    EXPECT_EQ(mf_remote_send_data(0x1BEEF0000ull, 1, "a", 1, true), MF_E_BAD_HANDLE);
    EXPECT_EQ(mf_remote_debug(0, "help"), MF_E_BAD_HANDLE);
    EXPECT_EQ(mf_remote_control_text(mf.handle(), 1, nullptr), MF_E_BAD_ARGUMENT);
    EXPECT_EQ(mf_remote_control(mf.handle(), 1, "a", 1, nullptr, 4), MF_E_BAD_ARGUMENT);
    // The text length alone uses up the limit, so a single data byte makes the total too long. The
    // literal is far shorter than the length claimed, so the refusal has to come before the text
    // is read.
    EXPECT_EQ(mf_remote_control(mf.handle(), 1, "a", MF_MAX_MESSAGE_LENGTH, "b", 1),
              MF_E_BAD_ARGUMENT);
}

TEST(HostRouting, ControlRecordLayoutAndItsDeliveryOnTheOtherSide) {
    Instance mf(false);
    LinkTap link;
    const mf_framework_handle_t remote = onHost(mf.handle(), 3);
    ASSERT_EQ(mf_remote_control(remote, 0x1234567890ull, "ping", 4, "xy", 2), MF_OK);
    std::vector<Sent> records = link.records();
    ASSERT_EQ(records.size(), 1u);
    const std::vector<uint8_t>& r = records[0].record;
    EXPECT_EQ(records[0].host, 3);
    std::vector<uint8_t> expected = header(MF_REMOTE_CONTROL, remote, 0x1234567890ull);
    // The caller passed 4, but the record says 5 because the NUL is counted. The whole record is
    // 20 + 8 + 5 + 2 = 35 bytes.
    append32(&expected, 5);
    append32(&expected, 2);
    appendText(&expected, "ping");
    expected.push_back('x');
    expected.push_back('y');
    EXPECT_EQ(r, expected);
    // The receiving process hands it to its instance of the same number.
    ASSERT_EQ(mf_remote_receive(3, r.data(), r.size()), MF_OK);
    EXPECT_EQ(mf.recorder().count("Unknown Object handle 1234567890 was sent a control "
                                  "message:\nping\n",
                                  MF_STATUS_ERROR),
              1);
}

// The callbacks get the record's own handles; these name the test's instance
// so that its recorder sees them.
TEST(HostRouting, StatusAndDataRecordsReachTheLocalCallbacks) {
    Instance mf(false);
    std::vector<uint8_t> status = header(MF_REMOTE_STATUS, mf.handle(), 42);
    // A status record carries no text length: the code follows the header and the text runs to its
    // NUL at the end.
    append32(&status, MF_STATUS_REPORT);
    appendText(&status, "Report\nKey 1");
    ASSERT_EQ(mf_remote_receive(2, status.data(), status.size()), MF_OK);
    EXPECT_EQ(mf.recorder().count("Report\nKey 1", MF_STATUS_REPORT), 1);

    std::vector<uint8_t> data = header(MF_REMOTE_DATA_TO_CLIENT, mf.handle(), 42);
    // "Snapshot\n" is 9 characters plus the NUL, followed by 3 data bytes.
    append32(&data, 10);
    append32(&data, 3);
    appendText(&data, "Snapshot\n");
    data.insert(data.end(), {1, 2, 3});
    ASSERT_EQ(mf_remote_receive(2, data.data(), data.size()), MF_OK);
    std::vector<MfTest::Data> got = mf.recorder().data();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "Snapshot\n");
    EXPECT_EQ(got[0].bytes, std::string("\x01\x02\x03", 3));
}

TEST(HostRouting, MalformedRecordsAreRefused) {
    Instance mf(false);
    const uint64_t fw = onHost(mf.handle(), 1);
    // Takes the lengths separately from the body so that they can contradict it. Bodies given as
    // std::string("ping", 5) include the literal's NUL.
    auto control = [&](uint32_t text_length, uint32_t data_length, const std::string& body) {
        std::vector<uint8_t> r = header(MF_REMOTE_CONTROL, fw, 5);
        append32(&r, text_length);
        append32(&r, data_length);
        r.insert(r.end(), body.begin(), body.end());
        return r;
    };
    std::vector<uint8_t> unknown = header(9, fw, 5);
    std::vector<uint8_t> short_header = header(MF_REMOTE_CONTROL, fw, 5);
    // One byte less than the 20 a header needs.
    short_header.resize(19);
    std::vector<uint8_t> short_status = header(MF_REMOTE_STATUS, fw, 5);
    // One byte cannot hold the 4-byte status code, let alone a text.
    short_status.push_back(1);
    std::vector<uint8_t> backchannel = header(MF_REMOTE_BACKCHANNEL, fw, 5);
    backchannel.resize(backchannel.size() + 27);
    std::vector<uint8_t> rtp = header(MF_REMOTE_SEND_DATA, fw, 5);
    // Announces 100 bytes of data, of which one follows.
    append32(&rtp, 100);
    rtp.push_back(1);
    // The two bad host numbers come with well-formed bodies, so only the sender can cause their
    // refusal. In the huge case, 28 + 0xFFFFFFFF + 0xFFFFFFFF wraps to 26 in 32 bits, less than
    // the 33 bytes present, so a 32-bit sum would not reveal the overrun.
    struct Case {
        const char* name;
        int whence;
        std::vector<uint8_t> record;
    } cases[] = {
        {"unknown type", 1, unknown},
        {"header cut", 1, short_header},
        {"host 255", 255, control(5, 0, std::string("ping", 5))},
        {"negative host", -1, control(5, 0, std::string("ping", 5))},
        {"text without its NUL", 1, control(4, 0, "ping")},
        {"NUL inside the text", 1, control(5, 0, std::string("pi\0g", 5))},
        {"lengths beyond the record", 1, control(5, 100, std::string("ping", 5))},
        {"lengths short of the record", 1, control(2, 0, std::string("ping", 5))},
        {"huge lengths", 1, control(0xFFFFFFFFu, 0xFFFFFFFFu, std::string("ping", 5))},
        {"status without text", 1, short_status},
        {"back-channel of 27 bytes", 1, backchannel},
        {"data shorter than said", 1, rtp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mf_remote_receive(c.whence, c.record.data(), c.record.size()), MF_E_BAD_ARGUMENT);
    }
    // A refused record must also leave no trace: an error code alone would not show that nothing
    // was delivered on the way.
    mf.drain();
    EXPECT_TRUE(mf.recorder().statuses().empty());
}

TEST(HostRouting, DebugCommandOutputGoesBackToTheAskingHost) {
    Instance mf(false);
    LinkTap link;
    std::vector<uint8_t> command = header(MF_REMOTE_DEBUG, onHost(mf.handle(), 5), 0);
    appendText(&command, "no_such_command");
    ASSERT_EQ(mf_remote_receive(5, command.data(), command.size()), MF_OK);
    std::vector<Sent> records = link.records();
    ASSERT_FALSE(records.empty());
    std::string output;
    for (const Sent& s : records) {
        EXPECT_EQ(s.host, 5);
        // Guarantees at least one byte after the header before the text there is read as a C
        // string.
        ASSERT_GT(s.record.size(), 20u);
        EXPECT_EQ(word(s.record, 0), MF_REMOTE_DEBUG_OUTPUT);
        // The extra 1 is the NUL that ends each chunk.
        EXPECT_LE(s.record.size() - 20, static_cast<size_t>(MF_REMOTE_DEBUG_CHUNK) + 1);
        // Output may be split over several records, so the pieces are joined before searching; the
        // expected message could straddle two chunks.
        output += reinterpret_cast<const char*>(s.record.data() + 20);
    }
    EXPECT_NE(output.find("mf_debug: invalid command 'no_such_command'"), std::string::npos)
        << output;
}

std::mutex died_lock;
std::vector<mf_framework_handle_t> died;
void onDeath(mf_framework_handle_t framework) {
    std::lock_guard<std::mutex> hold(died_lock);
    died.push_back(framework);
}

// Covers three outcomes in order: no callback set, a host known from an earlier record, and the
// same host again. The debug output record is what makes host 4 known, so it must be received
// before the death is reported.
TEST(HostRouting, HostDeathReachesTheCallbackOnce) {
    Instance mf(false);
    mf_remote_set_death_callback(nullptr);
    testing::internal::CaptureStdout();
    mf_remote_host_died(4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mf_remote: host 4 died with no death callback\n");

    mf_remote_set_death_callback(onDeath);
    const uint64_t fw = onHost(mf.handle(), 4);
    std::vector<uint8_t> output = header(MF_REMOTE_DEBUG_OUTPUT, fw, 0);
    appendText(&output, "line\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(mf_remote_receive(4, output.data(), output.size()), MF_OK);
    mf_remote_host_died(4);
    // The first report used up what was known of host 4, so this one prints the unknown-host line
    // and adds nothing to the list.
    mf_remote_host_died(4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\nmf_remote: unknown host 4 died\n");
    {
        std::lock_guard<std::mutex> hold(died_lock);
        EXPECT_EQ(died, std::vector<mf_framework_handle_t>{fw});
    }
    // The callback outlives the test unless removed, and later deaths would still be added to the
    // list.
    mf_remote_set_death_callback(nullptr);
}

// The limit applies to the formatted text alone: the "mf_remote: " prefix and the newline come on
// top, so 400 characters shrink to 255 between them.
TEST(HostRouting, LinePrinterCutsAt255Characters) {
    testing::internal::CaptureStdout();
    mf_remote("mf_timeout obj %s handle %L64u status %d since run %d", "video_scaler", 7ull, 2, 90);
    mf_remote("%s", std::string(400, 'x').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mf_remote: mf_timeout obj video_scaler handle 7 status 2 since run 90\nmf_remote: " +
                  std::string(255, 'x') + "\n");
}

TEST(HostRoutingDeathTest, MasterHostDeathEndsTheProcess) {
    // This style runs the binary afresh for the child instead of continuing from a bare fork,
    // which matters when other threads may exist. The exit happens in that child, so the test run
    // itself goes on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mf_remote_host_died(0), testing::ExitedWithCode(1), "");
}

}  // namespace
