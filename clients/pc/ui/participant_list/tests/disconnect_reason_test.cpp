// The disconnect reason's text: each code with words of its own, and every
// other code (including ones beyond the protocol's list) as "unable to
// connect"; no raw key reaches the user.
// First: the model fakes must not see Qt's keyword macros.
#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include "clients/pc/ui/participant_list/disconnect_reason.h"

#include <gtest/gtest.h>

#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace {

using namespace VnManagementClientMessages;

TEST(DisconnectReasonText, EachCodeReadsAsItsEnglishText) {
    DeskoParticipantListTest::application();
    DeskoTest::English english;
    ASSERT_TRUE(english.loaded());
    const QString unable = QStringLiteral("Unable to connect");
    const struct {
        uint32_t code;
        QString text;
    } cases[] = {
        {DISCONNECT_REASON_BUSY, QStringLiteral("Busy")},
        {DISCONNECT_REASON_REJECTED, QStringLiteral("Declined")},
        {DISCONNECT_REASON_TIMEOUT, QStringLiteral("No answer")},
        {DISCONNECT_REASON_EMPTY_SDP_LATE_MEDIA_ACK, QStringLiteral("Cancelled")},
        {DISCONNECT_REASON_NONE, unable},
        {DISCONNECT_REASON_REMOTE_TEARDOWN, unable},
        {DISCONNECT_REASON_REMOTE_ERROR, unable},
        {DISCONNECT_REASON_NOT_FOUND, unable},
        {DISCONNECT_REASON_CLIENT_REQUEST, unable},
        {DISCONNECT_REASON_UNKNOWN_CONFERENCE, unable},
        {DISCONNECT_REASON_LAST + 1, unable},
        {0xffffffffu, unable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Desko::Ui::disconnectReasonText(c.code), c.text) << c.code;
}

}  // namespace
