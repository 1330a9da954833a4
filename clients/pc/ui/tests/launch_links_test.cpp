// Launch links: the query table, relaunch arguments and update offers, and
// what a link leads to (guest sign-in, lookup, join, dialled address), with
// the main window's side recorded by a fake.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <string>
#include <vector>

#include "clients/pc/ui/launch_links.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;
namespace Mc = VnManagementClientMessages;

namespace {

// Records what a link asks of the main window and answers from flags the test sets. Nothing
// changes by itself: a test moves the connection state and completes lookups by hand, so each
// stage can be checked separately.
struct FakeLaunchLinkServices : LaunchLinkServices {
    bool isConnected() override { return connected; }
    bool isConnecting() override { return connecting; }
    QByteArray bareJid() override { return jid; }
    // Only counts; connected stays true until the test clears it, which leaves the time between
    // asking for a disconnect and its completion open to checks.
    void disconnect() override { ++disconnects; }
    void signInAsGuest(const char* j, const char* p) override {
        guestSignIns.push_back(std::string(j) + " " + p);
    }
    // The attempt is recorded before sendLookups is consulted, so a refused lookup is listed too.
    // The number after the slash tells the two kinds apart: a url gives "room one/1", a numeric id
    // "42/2". On true the handler is kept in pending and the test must finish it through
    // lookupSucceeded or lookupFailed, or delete it. On false pending is left as it was.
    bool lookupConferenceUri(const QByteArray& text, uint32_t type,
                             LinkLookupResponseHandler* handler) override {
        lookups.push_back(text.toStdString() + "/" + std::to_string(type));
        if (!sendLookups) return false;
        pending = handler;
        return true;
    }
    void joinCallByUri(const Mc::ConferenceUriLookupResultRequest& r, const QString& text,
                       const QString& passcode, bool share) override {
        joins.push_back("uri " + std::string(r.name) + " " + text.toStdString() + " " +
                        passcode.toStdString() + (share ? " share" : ""));
    }
    void joinCallByCallId(const Mc::ConferenceUriLookupResultRequest& r, const QString& text,
                          const QString& passcode, bool share) override {
        joins.push_back("id " + std::string(r.name) + " " + text.toStdString() + " " +
                        passcode.toStdString() + (share ? " share" : ""));
    }
    void joinCallByGuid(const vn_guid& guid, bool share) override {
        // The text form of a guid has 36 characters; the last byte holds the terminator.
        char text[37] = {};
        vn_guid_format(text, &guid);
        joins.push_back("guid " + std::string(text) + (share ? " share" : ""));
    }
    void callAddress(const QByteArray& address, bool share) override {
        joins.push_back("call " + address.toStdString() + (share ? " share" : ""));
    }
    void bringToFront() override { ++fronts; }
    void hideBackButton() override { backHidden = true; }
    // One flag answers both kinds of question; the recorded list shows which was asked.
    bool confirm(Question q, const QString&) override {
        questions.push_back(q);
        return agree;
    }
    bool offerUpdate(const QString& version) override {
        offers.push_back(version.toStdString());
        return acceptUpdate;
    }
    // Returns, unlike a real exit, so whatever the caller does afterwards still runs under the
    // test.
    void exitProcess(int code) override { exits.push_back(code); }
    // Adds no line break of its own; the breaks the tests search for come from the caller.
    void print(const QByteArray& line) override { printed += line.toStdString(); }

    bool connected = false, connecting = false, sendLookups = true, agree = true;
    bool acceptUpdate = false, backHidden = false;
    QByteArray jid = "me@one.example";
    int disconnects = 0, fronts = 0;
    std::vector<std::string> guestSignIns, lookups, joins, offers;
    std::vector<int> questions, exits;
    std::string printed;
    LinkLookupResponseHandler* pending = nullptr;
};

// In lower case with hyphens because it comes back through vn_guid_format and is compared
// character by character.
const char* kGuid = "0123abcd-4567-89ab-cdef-0123456789ab";

// Sends the events already posted, so that a lookup's outcome passed on that way has arrived
// before the checks that follow.
void deliver() {
    QCoreApplication::sendPostedEvents();
}

}  // namespace

TEST(LaunchLinks, QueryTable) {
    // The rows fix the decoding rules. In a url, + and %20 become spaces, and broken escapes such
    // as %zz or a final %4 stay as written. The guest's jid is decoded but the password is taken
    // raw: p%41+x stays p%41+x. Names are case-sensitive, so URL= sets nothing, and screenShare
    // counts only for exactly "true". Empty parts and unknown names are skipped without stopping
    // the rest, so passcode=42 is still read after "other=1&&".
    struct Case {
        const char* query;
        const char* url;
        const char* numericId;
        const char* passcode;
        bool share;
        const char* guestJid;
        const char* guestPw;
        bool guid;
    } cases[] = {
        {"url=room%20one&passcode=1234", "room one", "", "1234", false, "", "", false},
        {"url=a+b%2Bc%zz%4", "a b+c%zz%4", "", "", false, "", "", false},
        {"url=", "", "", "", false, "", "", false},
        {"URL=x&Passcode=1", "", "", "", false, "", "", false},
        {"numericId=555&passcode=9", "", "555", "9", false, "", "", false},
        {"screenShare=true", "", "", "", true, "", "", false},
        {"screenShare=truee&screenShare=TRUE", "", "", "", false, "", "", false},
        {"guestJid=g%40two.example&guestPw=p%41+x", "", "", "", false, "g@two.example", "p%41+x",
         false},
        {"guid=0123abcd-4567-89ab-cdef-0123456789ab", "", "", "", false, "", "", true},
        {"guid=not-a-guid", "", "", "", false, "", "", false},
        {"\"url=a&b\"&passcode=7", "", "", "7", false, "", "", false},
        {"other=1&&passcode=42", "", "", "42", false, "", "", false},
    };
    for (const Case& c : cases) {
        LaunchQuery q;
        q.parse(QByteArray(c.query));
        EXPECT_EQ(q.url.toStdString(), c.url) << c.query;
        EXPECT_EQ(q.numericId.toStdString(), c.numericId) << c.query;
        EXPECT_EQ(q.passcode.toStdString(), c.passcode) << c.query;
        EXPECT_EQ(q.screenShare, c.share) << c.query;
        EXPECT_STREQ(q.guestJid, c.guestJid) << c.query;
        EXPECT_STREQ(q.guestPassword, c.guestPw) << c.query;
        // A malformed guid leaves the field null, the same as no guid at all.
        EXPECT_EQ(!vn_guid_null(&q.guid), c.guid) << c.query;
    }
    // Long values are cut to the 256-byte fields.
    LaunchQuery q;
    q.parse(QByteArray("url=") + QByteArray(400, 'u') + "&guestPw=" + QByteArray(400, 'p'));
    // Of 400 characters 255 remain, the last byte being the terminator; the url is cut alike
    // although it is read back as a QString.
    EXPECT_EQ(q.url.size(), 255);
    EXPECT_EQ(std::strlen(q.guestPassword), 255u);
}

TEST(LaunchLinks, RelaunchArgumentsAndUpdateOffer) {
    // An offer needs both a version and a size above zero. The versions NULL and null2 read as
    // empty, and a size must be a number throughout: 12x gives 0, not 12.
    struct Case {
        std::vector<const char*> args;
        const char* version;
        uint32_t size;
        bool offers;
    } cases[] = {
        {{"desko", "--updateavailable=2.1", "--updatesize=100"}, "2.1", 100, true},
        {{"desko", "--updateavailable=NULL", "--updatesize=100"}, "", 100, false},
        {{"desko", "--updateavailable=null2", "--updatesize=100"}, "", 100, false},
        {{"desko", "--updateavailable=2.1", "--updatesize=0"}, "2.1", 0, false},
        {{"desko", "--updateavailable=2.1", "--updatesize=12x"}, "2.1", 0, false},
        {{"desko", "--updateavailable=2.1"}, "2.1", 0, false},
    };
    for (const Case& c : cases) {
        QStringList args;
        for (const char* a : c.args) args << QString::fromUtf8(a);
        RelaunchRequest r = parseRelaunchArguments(args);
        EXPECT_EQ(r.updateVersion.toStdString(), c.version);
        EXPECT_EQ(r.updateSize, c.size);
        EXPECT_EQ(r.offersUpdate(), c.offers);
    }

    DeskoTest::application();
    FakeLaunchLinkServices s;
    LaunchLinks links(&s);
    links.relaunched({"desko", "--updateavailable=3.0", "--updatesize=10"});
    EXPECT_EQ(s.offers, std::vector<std::string>{"3.0"});
    EXPECT_TRUE(s.exits.empty());  // declined: goes on
    s.acceptUpdate = true;
    // Accepting ends the process with code 123, even though the same arguments also carry a link.
    links.relaunched({"desko", "--updateavailable=3.0", "--updatesize=10", "?url=x"});
    EXPECT_EQ(s.exits, std::vector<int>{123});
    // The button leads to an exit as well; only the number of exits is checked here, not the
    // second code.
    links.updateNowClicked();
    EXPECT_EQ(s.exits.size(), 2u);
}

TEST(LaunchLinks, RelaunchReplacesTheQueryAndNeverLogsGuestCredentials) {
    DeskoTest::application();
    FakeLaunchLinkServices s;
    LaunchLinks links(&s);
    // Start arguments are only stored; handleUriOpen acts on them later, whereas relaunched stores
    // and acts in one call.
    links.takeStartArguments({"desko", "?url=old&passcode=1&screenShare=true", "-x"});
    EXPECT_EQ(links.query().url, QStringLiteral("old"));
    links.relaunched({"desko", "?numericId=77&guestJid=g%40two&guestPw=secret&passcode=9753"});
    // The new query replaces the old one whole instead of merging with it: neither the url nor
    // screenShare, which the new link does not name, survives.
    EXPECT_TRUE(links.query().url.isEmpty());
    EXPECT_EQ(links.query().passcode, QStringLiteral("9753"));
    EXPECT_FALSE(links.query().screenShare);
    // The arguments are searched for in the form they were passed, with the jid still escaped.
    EXPECT_EQ(s.printed.find("secret"), std::string::npos) << s.printed;
    EXPECT_EQ(s.printed.find("g%40two"), std::string::npos) << s.printed;
    EXPECT_EQ(s.printed.find("9753"), std::string::npos) << s.printed;
    EXPECT_NE(s.printed.find("Process relaunched; arguments:\n"), std::string::npos);
    // The names stay in the printed line and only the three private values are blanked, so the log
    // still shows what kind of link came in.
    EXPECT_NE(s.printed.find("restarted event uri numericId=77&guestJid=&guestPw=&passcode=\n"),
              std::string::npos)
        << s.printed;
    // Not connected: the guest signs in at once and the credentials go.
    ASSERT_EQ(s.guestSignIns.size(), 1u);
    EXPECT_EQ(s.guestSignIns[0], "g@two secret");
    EXPECT_TRUE(links.guestSession());
    EXPECT_TRUE(s.backHidden);
    EXPECT_FALSE(links.query().hasGuestCredentials());
    // Only the credentials are used up; the numeric id stays in the query while the guest signs
    // in.
    EXPECT_EQ(links.query().numericId, QStringLiteral("77"));
}

TEST(LaunchLinks, LookupThenJoinWithTheStoredPasscode) {
    DeskoTest::application();
    FakeLaunchLinkServices s;
    s.connected = true;
    LaunchLinks links(&s);
    links.takeStartArguments({"desko", "?url=room%20one&passcode=1234"});
    links.handleUriOpen();
    ASSERT_EQ(s.lookups, std::vector<std::string>{"room one/1"});
    // The url leaves the query as soon as the lookup is sent, but the passcode has to stay until
    // the answer, because the join needs it.
    EXPECT_TRUE(links.query().url.isEmpty());
    EXPECT_EQ(links.query().passcode, QStringLiteral("1234"));
    // Zeroed first, so every field the test does not set is empty.
    Mc::ConferenceUriLookupResultRequest record{};
    std::strcpy(record.name, "Room");
    // After this call pending points at a deleted handler and must not be used until another
    // lookup replaces it.
    s.pending->lookupSucceeded(record);  // deletes itself
    deliver();
    // "Room" comes from the server's record and "room one" from the link; both reach the join
    // along with the stored passcode.
    EXPECT_EQ(s.joins, std::vector<std::string>{"uri Room room one 1234"});
    EXPECT_TRUE(links.query().passcode.isEmpty());
    EXPECT_EQ(s.fronts, 1);

    // A numeric id that names nothing is dialled as an address.
    links.relaunched({"desko", "?numericId=42"});
    EXPECT_EQ(s.lookups.back(), "42/2");
    s.pending->lookupFailed();
    deliver();
    EXPECT_EQ(s.joins.back(), "call 42");

    // A lookup that cannot be sent leaves nothing behind (ASan checks the
    // handler is freed).
    s.sendLookups = false;
    links.relaunched({"desko", "?url=x"});
    // The url is dropped even though its lookup never went out, so it is not kept for another try.
    EXPECT_TRUE(links.query().url.isEmpty());
}

TEST(LaunchLinks, GuidJoinsDirectlyAndPresentingAsksFirst) {
    DeskoTest::application();
    FakeLaunchLinkServices s;
    s.connected = true;
    LaunchLinks links(&s);
    // The built string lives until the end of the whole statement, long enough for its characters
    // to be copied into the argument list.
    links.relaunched(
        {"desko", std::string("?guid=").append(kGuid).append("&screenShare=true").c_str()});
    // A guid already names the conference, so no lookup is needed.
    EXPECT_TRUE(s.lookups.empty());
    ASSERT_EQ(s.joins.size(), 1u);
    EXPECT_EQ(s.joins[0], std::string("guid ") + kGuid + " share");
    EXPECT_EQ(s.questions, std::vector<int>{LaunchLinkServices::QUESTION_PRESENT_SCREEN});

    s.agree = false;  // declined: joins without presenting
    links.relaunched(
        {"desko", std::string("?guid=").append(kGuid).append("&screenShare=true").c_str()});
    // The missing " share" is the only difference from the first join: refusing to present does
    // not refuse the call.
    EXPECT_EQ(s.joins.back(), std::string("guid ") + kGuid);
}

TEST(LaunchLinks, GuestLinkOfAnotherDomainAsksBeforeSigningOut) {
    DeskoTest::application();
    FakeLaunchLinkServices s;
    s.connected = true;
    LaunchLinks links(&s);
    s.agree = false;
    links.relaunched({"desko", "?guestJid=g%40two.example&guestPw=pw&url=r"});
    // The account is at one.example and the guest at two.example, so taking the link would mean
    // signing out.
    EXPECT_EQ(s.questions, std::vector<int>{LaunchLinkServices::QUESTION_SWITCH_ACCOUNT});
    EXPECT_EQ(s.disconnects, 0);
    EXPECT_FALSE(links.query().hasGuestCredentials());
    // Refusing abandons the whole link: its url is not opened under the present account either.
    EXPECT_TRUE(s.lookups.empty());

    s.agree = true;
    links.relaunched({"desko", "?guestJid=g%40two.example&guestPw=pw&url=r"});
    EXPECT_EQ(s.disconnects, 1);
    // The guest cannot sign in while the account is still connected, so the wish is remembered and
    // no sign-in is made yet.
    EXPECT_TRUE(links.guestAfterAccount());
    EXPECT_TRUE(s.guestSignIns.empty());
    // Once signed out, the next handleUriOpen (after the disconnect) signs
    // the guest in.
    s.connected = false;
    links.handleUriOpen();
    EXPECT_EQ(s.guestSignIns, std::vector<std::string>{"g@two.example pw"});

    // Same domain: the account takes the link, the credentials go.
    FakeLaunchLinkServices t;
    t.connected = true;
    LaunchLinks same(&t);
    // ONE.example matches one.example because the domains are compared without regard to case; the
    // differing names before the @ do not matter.
    same.relaunched({"desko", "?guestJid=g%40ONE.example&guestPw=pw&url=r"});
    EXPECT_TRUE(t.questions.empty());
    EXPECT_EQ(t.disconnects, 0);
    EXPECT_EQ(t.lookups, std::vector<std::string>{"r/1"});
    EXPECT_FALSE(same.query().hasGuestCredentials());
    // This lookup is never answered, so the handler does not delete itself and the test has to
    // free it.
    delete t.pending;

    // A guest link during a connection attempt waits for it to end.
    FakeLaunchLinkServices u;
    // Neither signed in nor idle: starting the guest's sign-in now would cut into the running
    // attempt, so the credentials are kept in the query.
    u.connecting = true;
    u.jid = "";
    LaunchLinks waiting(&u);
    waiting.relaunched({"desko", "?guestJid=g%40two&guestPw=pw"});
    EXPECT_TRUE(u.guestSignIns.empty());
    EXPECT_TRUE(waiting.query().hasGuestCredentials());
}
