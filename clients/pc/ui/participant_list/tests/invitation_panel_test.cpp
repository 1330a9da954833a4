// The invitation panel's texts from the conference's information: which
// blocks each set of fields gives, a translation's custom text replacing
// them all, the exact mailto URL, and the copied web link named by the
// call's numeric id.
#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QWidgetAction>
#include <cstring>

#include "clients/pc/ui/participant_list/invitation_panel.h"

namespace DeskoParticipantListTest {
namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::InvitationPanel;

// Looks a key up in the panel's own translation context, so the expected texts follow whatever
// catalogue is loaded. Without a translation Qt gives back the key itself.
QString tr(const char* key) {
    return QCoreApplication::translate("Desko::Ui::InvitationPanel", key);
}

// The members default to empty strings and not null, so {} means a conference without information
// and each one can go straight to snprintf. Braces fill them in this order.
struct Fields {
    const char* uri = "";
    const char* numericId = "";
    const char* dialIn = "";
    const char* webbridgeUrl = "";
    const char* hyperlink = "";
    const char* passcode = "";
};

// Gives each test a fresh call with a reference held on its adapter. A test builds its panel on
// the call and then feeds it conference information through inform(), as often as it likes.
class InvitationPanelTest : public DeskoTest::UserModelsCase {
protected:
    // Widgets need the application object, so it is made before the first test.
    static void SetUpTestSuite() { application(); }
    void SetUp() override {
        DeskoTest::UserModelsCase::SetUp();
        core = user->createCall(Core::CallParameters{});
        // A failed assertion leaves SetUp early with call still null, which is why TearDown tests
        // it.
        ASSERT_NE(core, nullptr);
        call = Desko::Models::callAdapter(core);
        call->reference(this, __FILE__, __LINE__);
    }
    void TearDown() override {
        if (call) {
            Core::TreeLock tree(*user);
            core->signalDestroy();
            // The call is destroyed under the lock, but the lock is given up before the reference
            // taken in SetUp is released, and both happen before the base class tears down the
            // user.
            tree.unlock();
            call->release(this, __FILE__, __LINE__);
        }
        DeskoTest::UserModelsCase::TearDown();
    }
    // The conference's information becomes fields; false when the panel
    // never heard of it.
    bool inform(const Fields& f, InvitationPanel& panel) {
        VnManagementClientMessages::ConferenceInfo info{};
        // Each call starts from cleared information, so a field left out in one case does not keep
        // its value from the case before.
        info.clear();
        snprintf(info.uri, sizeof info.uri, "%s", f.uri);
        snprintf(info.numericId, sizeof info.numericId, "%s", f.numericId);
        snprintf(info.dialIn, sizeof info.dialIn, "%s", f.dialIn);
        snprintf(info.webbridgeUrl, sizeof info.webbridgeUrl, "%s", f.webbridgeUrl);
        snprintf(info.hyperlink, sizeof info.hyperlink, "%s", f.hyperlink);
        snprintf(info.passcode, sizeof info.passcode, "%s", f.passcode);
        // The spy must be in place before the information arrives, or a signal sent at once would
        // be missed and the wait would time out.
        QSignalSpy changed(call, &Desko::Models::Call::signalInfoChanged);
        core->conferenceInfoReceived(info);
        const bool heard = runUntil([&] { return !changed.isEmpty(); });
        (void)panel;
        return heard;
    }

    Core::Call* core = nullptr;
    Desko::Models::Call* call = nullptr;
};

TEST_F(InvitationPanelTest, EachSetOfFieldsGivesItsBlocksTable) {
    const QString intro = tr("lan_email_invite_introduction") + QStringLiteral("\n\n");
    // Each case compares the whole text, so a surplus block or line break fails too. In the last
    // one the values look like placeholders: both must go in with one arg() call of two values.
    // Chained calls would put "%1" in first and then replace that very "%1" with the id.
    struct Case {
        const char* what;
        Fields fields;
        QString text;
    } cases[] = {
        {"no fields", {}, intro},
        {"a web bridge without an id", {"", "", "", "https://bridge.test/", "", ""}, intro},
        {"a web bridge with an id",
         {"", "4711", "", "https://bridge.test/", "", ""},
         intro + tr("lan_email_invite_weblink").arg(QStringLiteral("https://bridge.test/")) +
             "\n" + tr("lan_email_invite_call_id").arg(QStringLiteral("4711")) + "\n\n"},
        {"a direct link never writes the id",
         {"", "4711", "", "https://bridge.test/", "https://bridge.test/c/4711", ""},
         intro + tr("lan_email_invite_weblink").arg(QStringLiteral("https://bridge.test/c/4711")) +
             "\n\n"},
        {"a phone without an id",
         {"", "", "+44 20 7946 0000", "", "", ""},
         intro + tr("lan_email_invite_call_in_phone_no_id").arg(QStringLiteral("+44 20 7946 0000")) +
             "\n\n"},
        {"everything",
         {"room@video.test", "4711", "+1 555 0100", "", "https://bridge.test/c/4711", "9876"},
         intro + tr("lan_email_invite_weblink").arg(QStringLiteral("https://bridge.test/c/4711")) +
             "\n\n" + tr("lan_email_invite_call_in") + "\n" +
             tr("lan_email_invite_call_in_video").arg(QStringLiteral("room@video.test")) + "\n" +
             tr("lan_email_invite_call_in_phone").arg(QStringLiteral("+1 555 0100"),
                                                      QStringLiteral("4711")) +
             "\n\n" + tr("lan_email_invite_passcode").arg(QStringLiteral("9876")) + "\n"},
        {"a %2 in a value stays",
         {"%2@video.test", "1%2", "%1", "", "", ""},
         intro + tr("lan_email_invite_call_in_video").arg(QStringLiteral("%2@video.test")) +
             "\n" +
             tr("lan_email_invite_call_in_phone").arg(QStringLiteral("%1"), QStringLiteral("1%2")) +
             "\n\n"},
    };
    InvitationPanel panel(call);
    // All cases share one panel, so this also shows that a later, shorter set of fields removes
    // earlier blocks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(inform(c.fields, panel));
        EXPECT_EQ(panel.invitationText(), c.text);
        // The action follows the direct link alone: a web bridge with an id writes a link into the
        // text but leaves the action hidden.
        EXPECT_EQ(panel.webLinkAction()->isVisible(), std::strlen(c.fields.hyperlink) > 0);
    }
}

// A catalogue whose custom invitation replaces the composed one.
class CustomText : public QTranslator {
public:
    QString translate(const char*, const char* key, const char*, int) const override {
        // The null string for the other keys tells Qt there is no translation here, so it goes on
        // to other translators and at last to the key. An empty but non-null string would count as
        // a translation.
        return std::strcmp(key, "lan_email_invite_custom_text") == 0
                   ? QStringLiteral("Come to our call.")
                   : QString();
    }
    // A QTranslator without loaded data calls itself empty, and installTranslator() reports
    // failure for such a one.
    bool isEmpty() const override { return false; }
};

TEST_F(InvitationPanelTest, ACustomTranslationReplacesTheWholeText) {
    CustomText custom;
    QCoreApplication::installTranslator(&custom);
    InvitationPanel panel(call);
    // The passcode would normally add a block of its own; the custom text must push it out.
    ASSERT_TRUE(inform({"", "4711", "", "", "", "9876"}, panel));
    EXPECT_EQ(panel.invitationText(), QStringLiteral("Come to our call."));
    QCoreApplication::removeTranslator(&custom);
}

TEST_F(InvitationPanelTest, TheMailUrlCarriesSubjectAndBodyEncodedExactly) {
    InvitationPanel panel(call);
    // In a URL "&" would start another field and "#" would end the query, so a passcode with both
    // shows whether the body is encoded fully.
    ASSERT_TRUE(inform({"", "", "", "", "", "1&2#3 x"}, panel));
    const auto encoded = [](const QString& text) {
        QString out;
        // Works on UTF-8 bytes, so a character outside ASCII becomes several escapes. Letters,
        // digits and "-._~" stay; "&" is 0x26 and becomes "%26", a line break becomes "%0A".
        for (char byte : text.toUtf8()) {
            // isalnum() is undefined for negative values, which a plain char may have.
            const auto c = static_cast<unsigned char>(byte);
            if (std::isalnum(c) || std::strchr("-._~", c))
                out += QLatin1Char(static_cast<char>(c));
            else
                out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        }
        return out;
    };
    const QString expected = QStringLiteral("mailto:?subject=") +
                             encoded(tr("lan_email_invite_subject")) + QStringLiteral("&body=") +
                             encoded(panel.invitationText());
    // Spelled out by hand, so a mistake in the lambda above cannot hide the same mistake in the
    // panel. The last escape is the line break after the passcode.
    EXPECT_TRUE(expected.contains(QStringLiteral("1%262%233%20x%0A")));
    std::vector<QUrl> opened;
    InvitationPanel::setMailOpener([&](const QUrl& url) { opened.push_back(url); });
    panel.emailPressed();
    // The opener is shared by all panels and would outlive this test, while its lambda refers to
    // the local vector.
    InvitationPanel::setMailOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded), expected);
}

TEST_F(InvitationPanelTest, CopiedWebLinkNamesTheCallByItsNumericId) {
    InvitationPanel panel(call);
    ASSERT_TRUE(inform({"", "4711", "", "", "https://bridge.test/c/4711", ""}, panel));
    QSignalSpy notices(&panel, &InvitationPanel::inviteCopiedNotification);
    panel.copyWeblinkPressed();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://bridge.test/c/4711"));
    ASSERT_EQ(notices.size(), 1);
    // The notice's second argument is its text, which names the call by id and not by link.
    EXPECT_EQ(notices[0][1].toString(),
              tr("lan_invitation_copy_weblink_complete").arg(QStringLiteral("4711")));
    panel.copyInvitationPressed();
    EXPECT_EQ(QApplication::clipboard()->text(), panel.invitationText());
    // Without a link the web link keeps its last text, its row hidden.
    ASSERT_TRUE(inform({"", "4711", "", "", "", ""}, panel));
    EXPECT_EQ(panel.webLink(), QStringLiteral("https://bridge.test/c/4711"));
    EXPECT_FALSE(panel.webLinkAction()->isVisible());
}

}  // namespace
}  // namespace DeskoParticipantListTest
