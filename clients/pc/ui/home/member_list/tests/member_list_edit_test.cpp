// The entry line: Return asks whether the text is a meeting; the answer
// comes from another thread and adds a meeting or a contact, and always
// ends with lookupFinished; the line going mid-answer is clean.
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"

namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::HomeScreenMemberListWidget;
using Desko::Ui::MemberListEdit;
using MemberListTest::MemberListFixture;

class MemberListEditTest : public MemberListFixture {
protected:
    // The list has no parent, so the returned pointer is its sole owner and a test can end its
    // life at a chosen moment. Passing true makes the group kind of list.
    std::unique_ptr<HomeScreenMemberListWidget> makeList(bool allowOnlyUsers = false) {
        auto list = std::make_unique<HomeScreenMemberListWidget>(allowOnlyUsers, true, nullptr);
        list->resize(600, 100);
        list->show();
        return list;
    }
    // Replaces the whole text and presses Return. The key event is handled before this returns, so
    // a lookup has been asked for, or refused, by then.
    static void type(HomeScreenMemberListWidget* list, const char* text) {
        list->edit()->setText(QString::fromUtf8(text));
        QTest::keyClick(list->edit(), Qt::Key_Return);
    }
};

// UNSENT stands for a lookup the service refuses to start, so no answer will come from another
// thread.
enum Answer { FOUND, NOT_FOUND, UNSENT };

struct LookupCase {
    const char* typed;
    Answer answer;
    bool meeting;    // a meeting entry results
    int methodType;  // else the type of the method chosen (-1: no method, -2: no entry)
};

// Runs each typed text through one whole lookup on a fresh list and checks the entry, the method
// handed on and the state of the line afterwards.
TEST_F(MemberListEditTest, AnAnswerFromAnotherThreadAddsAMeetingOrAContact) {
    const LookupCase cases[] = {
        {"weekly@meet.example.test", FOUND, true, -1},
        {"sip:room@example.test", NOT_FOUND, false, Core::CONTACT_METHOD_TYPE_SIP},
        {"phone:+4930123", NOT_FOUND, false, Core::CONTACT_METHOD_TYPE_PHONE},
        {"xmpp:bob@example.test", UNSENT, false, Core::CONTACT_METHOD_TYPE_XMPP},
        // Text without a scheme is an address of no particular kind.
        {"  frank@example.test ", NOT_FOUND, false, Core::CONTACT_METHOD_TYPE_NONE},
        // Typed e-mail is never the chosen method.
        {"mailto:carol@example.test", NOT_FOUND, false, -1},
        // The user's own address adds nothing.
        {"me@example.test", NOT_FOUND, false, -2},
        {"xmpp:me@example.test", UNSENT, false, -2},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.typed);
        auto list = makeList();
        // The spies must be in place before Return: a refused lookup ends inside the key press,
        // and its signals would be missed later.
        QSignalSpy finished(list.get(), &HomeScreenMemberListWidget::lookupFinished);
        QSignalSpy found(list.get(), &HomeScreenMemberListWidget::conferenceFound);
        std::vector<const Core::ContactMethod*> given;
        QObject::connect(
            list->edit(), &MemberListEdit::contactChosen, list.get(),
            [&](Desko::Models::Contact*, const Core::ContactMethod* m) { given.push_back(m); });
        // The record of lookups runs on across the cases, so the count before typing is the index
        // of this case's own lookup.
        const size_t before = lookups.count();
        // Refusal covers just this one Return and is taken back at once, so the next case starts
        // with a willing service.
        lookups.refuse = c.answer == UNSENT;
        type(list.get(), c.typed);
        lookups.refuse = false;
        if (c.answer != UNSENT) {
            ASSERT_EQ(lookups.count(), before + 1);
            EXPECT_EQ(lookups.at(before).term, QByteArray(c.typed).trimmed().toStdString());
            EXPECT_EQ(lookups.at(before).type, 1u);
            // While the answer is awaited the line is disabled and commitTypedText refuses, so the
            // same text cannot be taken twice.
            EXPECT_FALSE(list->edit()->isEnabled());
            EXPECT_FALSE(list->commitTypedText());
            // The join means the answer has been given before the wait starts. Its event still has
            // to be delivered on this thread, which runUntil allows.
            std::thread([&] {
                EXPECT_TRUE(c.answer == FOUND ? lookups.succeed(before, "Weekly")
                                              : lookups.fail(before));
            }).join();
            ASSERT_TRUE(MemberListTest::runUntil([&] { return finished.count() > 0; }));
        }
        // Holds for UNSENT without any wait, so a refused lookup must finish within the key press,
        // and exactly once.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(list->edit()->isEnabled());
        bool notFound = false;
        // The first argument of conferenceFound tells whether a meeting was found. One false is
        // enough to count as not found, and a refused lookup must report false as well.
        for (const auto& args : found) notFound = notFound || !args.at(0).toBool();
        EXPECT_EQ(notFound, c.answer != FOUND);
        if (c.meeting) {
            ASSERT_EQ(list->entries().size(), 1);
            EXPECT_TRUE(list->entries().front()->isMeeting());
            EXPECT_EQ(list->entries().front()->nameLabel()->text(), QStringLiteral("Weekly"));
            EXPECT_TRUE(list->edit()->text().isEmpty());
        } else if (c.methodType == -2) {
            EXPECT_TRUE(list->entries().isEmpty());
            EXPECT_TRUE(given.empty());
        } else {
            ASSERT_EQ(list->entries().size(), 1);
            ASSERT_EQ(given.size(), 1u);
            EXPECT_EQ(given[0] != nullptr, c.methodType >= 0);
            if (given[0]) {
                EXPECT_EQ(static_cast<int>(given[0]->type), c.methodType);
            }
        }
    }
}

// A second lookup starts while the first one's answer is still queued. The late answer must
// neither finish the second lookup nor add an entry.
TEST_F(MemberListEditTest, AnAnswerOfAnOvertakenLookupIsNotTaken) {
    auto list = makeList();
    QSignalSpy finished(list.get(), &HomeScreenMemberListWidget::lookupFinished);
    type(list.get(), "first@example.test");
    ASSERT_EQ(lookups.count(), 1u);
    // Answered, but the event has not been handled yet.
    std::thread([&] { EXPECT_TRUE(lookups.succeed(0, "First")); }).join();
    // The pending lookup has disabled the line, so it is enabled by hand to let the second Return
    // through.
    list->edit()->setEnabled(true);
    type(list.get(), "second@example.test");
    ASSERT_EQ(lookups.count(), 2u);
    // Delivers the first answer now. No finish and a line still disabled show that the list goes
    // on waiting for the second.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(list->edit()->isEnabled());
    std::thread([&] { EXPECT_TRUE(lookups.succeed(1, "Second")); }).join();
    ASSERT_TRUE(MemberListTest::runUntil([&] { return finished.count() == 1; }));
    ASSERT_EQ(list->entries().size(), 1);
    EXPECT_EQ(list->entries().front()->nameLabel()->text(), QStringLiteral("Second"));
}

TEST_F(MemberListEditTest, AMeetingNameThatFillsItsFieldIsCut) {
    auto list = makeList();
    type(list.get(), "long@example.test");
    // Of these 150 characters the entry may show the first 99, which is what a field of 100 holds
    // beside its terminating null.
    const std::string name(150, 'n');
    std::thread([&] { EXPECT_TRUE(lookups.succeed(0, name.c_str())); }).join();
    ASSERT_TRUE(MemberListTest::runUntil([&] { return !list->entries().isEmpty(); }));
    EXPECT_EQ(list->entries().front()->nameLabel()->text(), QString(99, QLatin1Char('n')));
}

TEST_F(MemberListEditTest, ALineGoneBeforeItsAnswerTakesNothing) {
    // Answered and posted, then the list goes before the event is handled.
    {
        auto list = makeList();
        type(list.get(), "late@example.test");
        // The answer is posted before the list is destroyed at the end of this block. Qt drops
        // events queued for a destroyed object, so the later sendPostedEvents must find nothing to
        // deliver.
        std::thread([&] { EXPECT_TRUE(lookups.succeed(0, "Late")); }).join();
    }
    QCoreApplication::sendPostedEvents();
    // The list goes first: the lookup is cancelled and never answered.
    {
        auto list = makeList();
        type(list.get(), "never@example.test");
    }
    // Index 1 is the second block's lookup. Destroying the list must cancel it, and an answer
    // tried after that is turned down, so fail returns false.
    EXPECT_TRUE(lookups.at(1).cancelled);
    EXPECT_FALSE(lookups.fail(1));
}

TEST_F(MemberListEditTest, ALineDestroyedWhileItsAnswerArrivesIsClean) {
    // The answer and the line's end race; whichever wins, nothing is left
    // behind (the sanitizers watch) and no event reaches a line that went.
    for (int round = 0; round < 50; ++round) {
        auto list = makeList();
        type(list.get(), "race@example.test");
        const size_t index = lookups.count() - 1;
        // The thread spins on this flag, so the answer and the list's end start close together
        // instead of after the thread's start-up time.
        std::atomic<bool> go{false};
        std::thread answer([&] {
            while (!go.load()) std::this_thread::yield();
            // The result is not checked, because either side may win the race.
            lookups.succeed(index, "Race");
        });
        go = true;
        list.reset();
        // Joined before the record is read, so that both sides are done and the flags no longer
        // change.
        answer.join();
        QCoreApplication::sendPostedEvents();
        const auto l = lookups.at(index);
        // Exactly one of the two must be set. UriLookupHandler gives up m_self when it reports,
        // and detachAndCancel skips the cancel when it finds m_self gone.
        EXPECT_NE(l.cancelled, l.reported);
    }
}

TEST_F(MemberListEditTest, AGroupListTakesTheTextAsAnXmppAddressWithoutALookup) {
    auto list = makeList(true);
    type(list.get(), "dave@example.test");
    EXPECT_EQ(lookups.count(), 0u);
    // The entry is there straight after Return, with no wait. Its method is XMPP, where an
    // ordinary list gives text without a scheme the type NONE.
    ASSERT_EQ(list->entries().size(), 1);
    const Core::ContactMethod* method = list->entries().front()->chosenMethod();
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->type, Core::CONTACT_METHOD_TYPE_XMPP);
    EXPECT_EQ(method->address, "dave@example.test");
}

TEST_F(MemberListEditTest, ThePlaceholderFollowsTheMembers) {
    auto list = makeList();
    MemberListEdit* edit = list->edit();
    const QString empty = edit->placeholderText();
    EXPECT_FALSE(empty.isEmpty());
    EXPECT_FALSE(empty.startsWith(QStringLiteral("lan_")));  // translated
    list->contactAdded(makeContact("a@example.test"), nullptr);
    const QString more = edit->placeholderText();
    EXPECT_NE(more, empty);
    const auto weekly = [] {
        // The struct starts zeroed and the copy leaves the last byte alone, so the name stays
        // terminated whatever its length.
        VnManagementClientMessages::ConferenceUriLookupResultRequest r{};
        std::strncpy(r.name, "Weekly", sizeof r.name - 1);
        return r;
    }();
    // Takes out the contact added above; an emptied list must go back to its first placeholder.
    list->deletePreviousMember();
    EXPECT_EQ(edit->placeholderText(), empty);
    list->conferenceAdded(QStringLiteral("weekly@example.test"), &weekly);
    EXPECT_EQ(edit->placeholderText(), QStringLiteral(" "));  // a meeting says it all
    list->deletePreviousMember();
    EXPECT_EQ(edit->placeholderText(), empty);

    auto group = makeList(true);
    const QString groupText = group->edit()->placeholderText();
    EXPECT_NE(groupText, empty);
    group->contactAdded(makeContact("b@example.test"), nullptr);
    // A group list keeps one text with or without members, unlike the list above.
    EXPECT_EQ(group->edit()->placeholderText(), groupText);
}

TEST_F(MemberListEditTest, ThePopupShowsOnlyWhileTheLineHasTheFocus) {
    QWidget window;
    window.resize(600, 400);
    // Declared after the window so that it is destroyed first; otherwise the window would delete a
    // child that lives on the stack.
    HomeScreenMemberListWidget list(false, true, &window, &window);
    window.show();
    MemberListEdit* edit = list.edit();
    // The focus events are made by hand and sent straight to the line, so the result does not
    // depend on the desktop giving the window real focus.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    // Typing without the focus shows nothing.
    edit->setText(QStringLiteral("someone@example.test"));
    EXPECT_FALSE(edit->search()->isVisible());
    QCoreApplication::sendEvent(edit, &in);
    EXPECT_TRUE(edit->search()->allowed());
    EXPECT_TRUE(edit->search()->isVisible());  // the typed row at least
    QCoreApplication::sendEvent(edit, &out);
    EXPECT_FALSE(edit->search()->isVisible());
    // The text has not changed since the popup was hidden, so regaining the focus must be enough
    // to show it again.
    QCoreApplication::sendEvent(edit, &in);
    EXPECT_TRUE(edit->search()->isVisible());
    // Escape and a cleared text hide it.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->search()->isVisible());
    // One character shorter than before, so this is a real change of text, and that brings the
    // popup back after Escape.
    edit->setText(QStringLiteral("someone@example.tes"));
    EXPECT_TRUE(edit->search()->isVisible());
    edit->clear();
    EXPECT_FALSE(edit->search()->isVisible());
    // The usual way in: the empty line takes the focus, then the user types.
    QCoreApplication::sendEvent(edit, &out);
    QCoreApplication::sendEvent(edit, &in);
    // The focus alone does not open the popup on an empty line; the first typed text does.
    EXPECT_FALSE(edit->search()->isVisible());
    QTest::keyClicks(edit, QStringLiteral("someone"));
    EXPECT_TRUE(edit->search()->isVisible());
}

}  // namespace
