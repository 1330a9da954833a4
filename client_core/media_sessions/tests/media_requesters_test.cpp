// The media and resource requesters against the in-memory stream: what is
// sent, the outcome lines and what each caller is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/media_sessions/media_requesters.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

namespace Vc = ClientCore::VnControl;
namespace Mc = VnManagementClientMessages;

const char kServer[] = "bridge.vn.example";

// The outcome of the conversion is not looked at, so pass a well-formed GUID; g starts zeroed so
// that no field is left undefined.
vn_guid connectionGuid(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

// One object stands in for the four handler interfaces, so a test can pass the same one to each
// kind of request and read the outcomes in the order they arrived. The two success overloads keep
// replies that carry a GUID apart from plain ones.
struct Told : Vc::ResourceCreateResponseHandler,
              Vc::ConnectionCreateResponseHandler,
              Vc::ResourceRequestResponseHandler,
              Vc::RequestMediaResponseHandler {
    void success(const vn_guid& guid) override {
        char text[37] = {};
        vn_guid_format(text, &guid);
        // The string takes exactly the 36 characters of the GUID text, leaving the last byte of
        // the buffer as its terminator.
        outcomes.push_back(std::string("guid ") + std::string(text, 36));
    }
    void success() override { outcomes.push_back("success"); }
    void failure(uint32_t code) override { outcomes.push_back("failure " + std::to_string(code)); }
    std::vector<std::string> outcomes;
};

class RequestersTest : public ::testing::Test {
protected:
    // Comes before the test body because the expected payloads there are built from namespace text
    // read after this call.
    void SetUp() override { ASSERT_TRUE(VnMessages::setBaseUri("http://vn.example/s")); }
    // Runs work, answers the IQ it sent with answer; what was printed.
    template <class Work, class Answer>
    std::string printedBy(Work work, Answer answer) {
        ::testing::internal::CaptureStdout();
        // The capture spans both the send and the reply, since the outcome line is printed when
        // the reply arrives and not when the request leaves.
        work();
        // The newest IQ has index size - 1; when nothing was ever sent there is no such index and
        // the answer is skipped.
        if (!stream.sent().empty()) answer(stream.sent().size() - 1);
        return ::testing::internal::GetCapturedStdout();
    }
    XmppTesting::FakeStream stream;
    Told told;
};

// An empty string and a null pointer both count as a missing address. The destroy row expects two
// lines because that request announces itself before the address is checked.
TEST_F(RequestersTest, ResourceRequestsNeedAServer) {
    const Mc::ResourceCreateRequest create{};
    const Mc::ResourceModifyRequest modify{};
    struct Row {
        const char* line;
        std::function<bool()> send;
    } rows[] = {
        {"VN Server address unknown; can't send resource create message\n",
         [&] { return Vc::sendResourceCreate(create, &told, &stream, ""); }},
        {"VN Server address unknown; can't send resource modify message\n",
         [&] { return Vc::sendResourceModify(modify, &told, &stream, nullptr); }},
        {"Sending resource destroy\nVN Server address unknown; can't send resource destroy "
         "message\n",
         [&] { return Vc::sendResourceDestroy(vn_guid{}, &told, &stream, ""); }},
    };
    for (const Row& row : rows) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(row.send());
        EXPECT_EQ(row.line, ::testing::internal::GetCapturedStdout());
    }
    EXPECT_TRUE(stream.sent().empty());
    // A refused request is reported through the return value alone; the handler must not hear of
    // it as well.
    EXPECT_TRUE(told.outcomes.empty());
}

// The create reply carries the new GUID in configuredGuid and the connect reply in guid, yet both
// reach the caller through the same success(guid) call.
TEST_F(RequestersTest, CreateAndConnectHandTheirGuidOn) {
    const char kGuid[] = "01234567-89ab-cdef-0123-456789abcdef";
    const std::string mc = VnMessages::managementClientNamespace().text;
    Mc::ResourceCreateRequest create{};
    create.type = Mc::RESOURCE_TYPE_SIP;
    std::string printed =
        printedBy([&] { EXPECT_TRUE(Vc::sendResourceCreate(create, &told, &stream, kServer)); },
                  [&](size_t i) {
                      stream.deliverResult(
                          i, "<creating xmlns=\"" + mc + "\" configuredGuid=\"" + kGuid + "\"/>");
                  });
    EXPECT_EQ(std::string("Create resource succeeded with configured GUID ") + kGuid + "\n",
              printed);
    EXPECT_EQ(kServer, stream.sent()[0].to);
    EXPECT_EQ(Xmpp::IQ_SET, stream.sent()[0].type);
    printed = printedBy(
        [&] {
            EXPECT_TRUE(
                Vc::sendConnectionCreate(Mc::ConnectionCreateRequest{}, &told, &stream, kServer));
        },
        [&](size_t i) {
            stream.deliverResult(
                i, "<connectionCreating xmlns=\"" + mc + "\" guid=\"" + kGuid + "\"/>");
        });
    EXPECT_EQ(std::string("Connect resource succeeded with GUID ") + kGuid + "\n", printed);
    printed = printedBy(
        [&] {
            // This request gets no reply at all: the time-out must reach the handler as failure
            // code 1, the last entry of the expected list.
            EXPECT_TRUE(Vc::sendConnectionDestroy(connectionGuid(kGuid), &told, &stream, kServer));
        },
        [&](size_t i) { stream.deliverTimeout(i); });
    EXPECT_EQ("Disconnect resource failed\n", printed);
    const std::vector<std::string> expected = {std::string("guid ") + kGuid,
                                               std::string("guid ") + kGuid, "failure 1"};
    EXPECT_EQ(expected, told.outcomes);
}

// The requests of this test are numbered by order of sending: the two selections are 0 and 1, the
// status is 2 and the DTMF data is 3.
TEST_F(RequestersTest, MediaRequestsLogAndTellTheirCaller) {
    VnMediaMessages::StreamSelectionList list;
    list.clear();
    // Without a handler the outcome is still logged.
    std::string printed =
        printedBy([&] { EXPECT_TRUE(Vc::sendStreamSelection(list, nullptr, &stream, kServer)); },
                  [&](size_t i) { stream.deliverResult(i); });
    EXPECT_EQ("Stream selection succeeded\n", printed);
    printed =
        printedBy([&] { EXPECT_TRUE(Vc::sendStreamSelection(list, &told, &stream, kServer)); },
                  [&](size_t i) { stream.deliverError(i, Xmpp::STANZA_ERROR_UNEXPECTED_REQUEST); });
    EXPECT_EQ("Stream selection failed\n", printed);
    // The stanza error arrives as its numeric code. There is one entry although two selections
    // were sent, as the first had no handler to tell.
    EXPECT_EQ(std::vector<std::string>{"failure 24"}, told.outcomes);
    // Status and DTMF await nothing: an error reply has nobody to reach.
    VnMediaMessages::MediaSessionStatus status{};
    EXPECT_TRUE(Vc::sendSessionStatus(status, &stream, kServer));
    EXPECT_TRUE(Vc::sendDtmfData(vn_guid{}, "12", &stream, kServer));
    EXPECT_EQ(nullptr, stream.sent()[2].handler);
    EXPECT_EQ(nullptr, stream.sent()[3].handler);
    // With no handler registered for the IQ the stream has nobody to pass the error to, and says
    // so by returning false.
    EXPECT_FALSE(stream.deliverError(3, Xmpp::STANZA_ERROR_BAD_REQUEST));
    // A refused send tells nobody.
    stream.setAcceptSends(false);
    EXPECT_FALSE(Vc::sendStreamSelection(list, &told, &stream, kServer));
    // The count is still 1, from the earlier failed selection: when the stream refuses the send,
    // the return value is the whole report.
    EXPECT_EQ(1u, told.outcomes.size());
}

}  // namespace
