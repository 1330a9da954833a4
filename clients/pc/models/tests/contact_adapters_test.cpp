// The contact adapters: kinds of contact and contact-list events to their
// signals, fed from a worker thread, and the contact's picture cache emptied
// by the model thread while the GUI thread draws.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/contact.h"
#include "client_core/models/model_factories.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::UserModels;

// The record starts zeroed and each copy stops one byte short of its field, so a name that is too
// long is cut but still terminated.
VnManagementClientMessages::DirectoryServiceRecord directoryRecord(const char* first,
                                                                   const char* last) {
    VnManagementClientMessages::DirectoryServiceRecord record{};
    strncpy(record.first, first, sizeof record.first - 1);
    strncpy(record.last, last, sizeof record.last - 1);
    strncpy(record.jid, "someone@example.test", sizeof record.jid - 1);
    return record;
}

class ContactAdaptersTest : public UserModelsTest {
protected:
    Contact* local() { return contactAdapter(user->getLocalContact()); }
    // Applies the new name under the tree lock, which ends with the function. It can therefore run
    // on the GUI thread or on a worker, as long as the caller does not rely on holding the lock
    // itself.
    void rename(Contact* contact, const char* first, const char* last) {
        const auto record = directoryRecord(first, last);
        ClientCore::Models::TreeLock tree(*user);
        contact->applyDirectoryEntry(record);
    }
};

TEST_F(ContactAdaptersTest, TheFactoriesMakeContactAdapters) {
    Contact* contact = local();
    ASSERT_NE(contact, nullptr);
    // Model and adapter convert through the class relation, both ways.
    EXPECT_EQ(static_cast<ClientCore::Models::Contact*>(contact), user->getLocalContact());
    // adapterOf() deals in the common ModelBase, so the contact is cast to that base before the
    // two are compared.
    EXPECT_EQ(adapterOf(user->getLocalContact()), static_cast<ModelBase*>(contact));
    // Null converts to null, so callers may pass on a contact they did not find.
    EXPECT_EQ(contactAdapter(nullptr), nullptr);
    EXPECT_NE(dynamic_cast<ContactList*>(user->getContactList()), nullptr);
    EXPECT_EQ(contact->thread(), testApplication()->thread());
}

TEST_F(ContactAdaptersTest, WorkerEventsBecomeContactSignalsInOrder) {
    // A plain contact: its chat history goes with the teardown.
    ClientCore::Models::TreeLock tree(*user);
    // The contact is made with the tree locked. The lock has to be gone before the worker starts:
    // the worker takes it too, and this thread waits for the worker in join().
    Contact* contact = contactAdapter(ClientCore::Models::getModelFactories()->newContact(
        user, ClientCore::Models::ContactCreation{}));
    tree.unlock();
    ASSERT_NE(contact, nullptr);
    auto* list = dynamic_cast<ContactList*>(user->getContactList());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> seen;
    QString body, subject, handlerBody;
    bool offThread = false;
    auto note = [&](const char* what) {
        // Remembers any entry made off the GUI thread, so one check after the wait covers all
        // signals.
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    };
    QObject::connect(contact, &Contact::signalInfoChanged, context.get(), [&] { note("info"); });
    QObject::connect(contact, &Contact::signalDisplayNameChanged, context.get(),
                     [&] { note("name"); });
    QObject::connect(contact, &Contact::signalMessageReceived, context.get(),
                     [&](time_t when, ::Xmpp::CHAT_TYPE type, QString text, QString about,
                         const ClientCore::Models::ConversationHandle* conversation) {
                         note("message");
                         EXPECT_EQ(when, 7);
                         EXPECT_EQ(type, ::Xmpp::CHAT_TYPE_CHAT);
                         EXPECT_NE(conversation, nullptr);
                         body = text;
                         subject = about;
                     });
    // One received message gives two signals, the contact's own and then this one from the model
    // event handler, which names the sender. That is why the expected log has "message" and
    // "handler message" side by side.
    QObject::connect(getModelEventHandler(), &ModelEventHandler::signalContactMessage,
                     context.get(), [&](Contact* from, time_t, QString text) {
                         note("handler message");
                         EXPECT_EQ(from, contact);
                         handlerBody = text;
                     });
    QObject::connect(contact, &Contact::signalChatStateReceived, context.get(),
                     [&](time_t when, ::Xmpp::CHAT_STATE state) {
                         note("chat state");
                         EXPECT_EQ(when, 5);
                         EXPECT_EQ(state, ::Xmpp::CHAT_STATE_COMPOSING);
                     });
    QObject::connect(contact, &Contact::signalSubscriptionRequest, context.get(),
                     [&] { note("subscription"); });
    // Here the value is checked inside the handler: 99 is what the worker passes to setLastRead().
    QObject::connect(contact, &Contact::signalLastReadChanged, context.get(),
                     [&](int64_t timestamp) {
                         note("last read");
                         EXPECT_EQ(timestamp, 99);
                     });
    Contact* added = nullptr;
    QObject::connect(list, &ContactList::signalContactAdded, context.get(), [&](Contact* which) {
        note("list added");
        added = which;
    });

    // All but the last call are made in one hold of the lock, so their events are queued without a
    // gap. setLastRead() is called after the lock is given back and its event follows the others.
    std::thread worker([&] {
        VnManagementClientMessages::ContactEntry entry{};
        entry.guid.data1 = 42;
        ClientCore::Models::TreeLock tree(*user);
        contact->queueDisplayName("Eve Fox");
        contact->queueChatState(5, ::Xmpp::CHAT_STATE_COMPOSING);
        // The blanks around the text are there to be removed: " \t hello there \n" arrives as
        // "hello there". The subject " re " is passed on unchanged.
        const char text[] = " \t hello there \n";
        const char about[] = " re ";
        // Lengths are given apart from the strings and leave out the terminator; 4 is the length
        // of "desk".
        contact->messageReceived(7, ::Xmpp::CHAT_TYPE_CHAT, text, strlen(text), about,
                                 strlen(about), "desk", 4, nullptr, 0);
        contact->queueSubscriptionRequest();
        contact->favouriteListEntryReceived(entry);
        tree.unlock();
        contact->setLastRead(99);
    });
    worker.join();
    // Six calls make eight entries: the message counts twice, and the favourite entry gives "info"
    // and, once that is applied, "list added". The event round that follows lets a surplus signal
    // show up in the comparison.
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 8; }));
    QCoreApplication::processEvents();
    // The list's event is queued when the contact's information event is
    // applied, on the GUI thread, so it comes last.
    const std::vector<std::string> wanted = {
        "name",         "chat state", "message",   "handler message",
        "subscription", "info",       "last read", "list added"};
    EXPECT_EQ(seen, wanted);
    EXPECT_FALSE(offThread);
    EXPECT_EQ(body, QStringLiteral("hello there"));
    EXPECT_EQ(handlerBody, body);
    EXPECT_EQ(subject, QStringLiteral(" re "));
    EXPECT_EQ(added, contact);
}

TEST_F(ContactAdaptersTest, EachContactListEmitsOnlyForItsOwnMembers) {
    auto* contacts = dynamic_cast<ContactList*>(user->getContactList());
    auto* recent = dynamic_cast<ContactList*>(user->getRecentContactsList());
    ASSERT_NE(contacts, nullptr);
    ASSERT_NE(recent, nullptr);
    // If both getters returned the same list, the checks below would prove nothing about keeping
    // the lists apart.
    ASSERT_NE(contacts, recent);
    ClientCore::Models::TreeLock tree(*user);
    Contact* one = contactAdapter(ClientCore::Models::getModelFactories()->newContact(
        user, ClientCore::Models::ContactCreation{}));
    Contact* two = contactAdapter(ClientCore::Models::getModelFactories()->newContact(
        user, ClientCore::Models::ContactCreation{}));
    tree.unlock();
    std::vector<std::string> seen;
    // A contact that is neither of the two is logged as "other" and so fails the comparison
    // instead of passing unnoticed.
    auto name = [&](Contact* c) { return c == one ? "one" : c == two ? "two" : "other"; };
    QObject::connect(contacts, &ContactList::signalContactAdded, context.get(),
                     [&](Contact* c) { seen.push_back(std::string("contacts+ ") + name(c)); });
    QObject::connect(contacts, &ContactList::signalContactRemoved, context.get(),
                     [&](Contact* c) { seen.push_back(std::string("contacts- ") + name(c)); });
    QObject::connect(recent, &ContactList::signalContactAdded, context.get(),
                     [&](Contact* c) { seen.push_back(std::string("recent+ ") + name(c)); });
    std::thread worker([&] {
        ClientCore::Models::TreeLock tree(*user);
        // The calls alternate between the two lists, and the expected log has them in exactly this
        // order. So the test covers the order between two adapters as well as within one.
        contacts->addContact(one);
        recent->addContact(two);
        contacts->removeContact(one);
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 3; }));
    QCoreApplication::processEvents();
    const std::vector<std::string> wanted = {"contacts+ one", "recent+ two", "contacts- one"};
    EXPECT_EQ(seen, wanted);
    // Contact two is still on the recent list, unlike one, which the worker removed. It is taken
    // off under the lock, which the end of the test gives back.
    tree.lock();
    recent->removeContact(two);
}

TEST_F(ContactAdaptersTest, SendingWithoutAChatStreamFailsAndEmitsNothing) {
    Contact* contact = local();
    ASSERT_NE(contact, nullptr);
    int sent = 0;
    QObject::connect(contact, &Contact::signalMessageSent, context.get(), [&] { ++sent; });
    // Without a stream the failure is reported by the return value. Events are processed before
    // the count is checked, so a signal that was merely queued would be noticed too.
    EXPECT_FALSE(contact->sendMessage(nullptr, QStringLiteral("  hi  ")));
    QCoreApplication::processEvents();
    EXPECT_EQ(sent, 0);
    contact->setUnsentMessage(QStringLiteral("draft "));
    // A draft is kept exactly as typed, including its trailing blank.
    EXPECT_EQ(contact->unsentMessage(), QStringLiteral("draft "));
}

TEST_F(ContactAdaptersTest, ThePictureIsDrawnOncePerWidthUntilTheInitialsChange) {
    Contact* contact = local();
    ASSERT_NE(contact, nullptr);
    rename(contact, "Ada", "Byron");
    ASSERT_EQ(contact->getInitials(), "AB");
    // The later checks use differences from this count, so pictures drawn earlier do not matter.
    const uint32_t before = contact->basePicturesDrawn();
    const QPixmap first = contact->avatarPixmap(QSize(24, 24));
    const QPixmap again = contact->avatarPixmap(QSize(24, 24));
    // Equal cache keys mean that both pixmaps share the same contents, so the second request was
    // met from the cache and not by drawing an identical picture again.
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    EXPECT_EQ(contact->basePicturesDrawn(), before + 1);
    EXPECT_EQ(first.width(), qRound(24 * devicePixelRatio()));
    // Made size and larger requests give the 32-point picture unscaled.
    const QPixmap made = contact->avatarPixmap(QSize(-1, -1));
    // This width is cut to a whole number, while the 24-point one above is rounded. At a ratio of
    // 1.3 the expected widths are 41 (from 41.6) and 31 (from 31.2).
    EXPECT_EQ(made.width(), static_cast<int>(32 * devicePixelRatio()));
    EXPECT_EQ(contact->avatarPixmap(QSize(64, 64)).cacheKey(), made.cacheKey());
    // Four requests in three sizes have used one base picture: smaller sizes are scaled from it,
    // not drawn anew.
    EXPECT_EQ(contact->basePicturesDrawn(), before + 1);

    // A new name from the model thread empties the cache.
    std::thread worker([&] { rename(contact, "Carl", "Dunn"); });
    worker.join();
    // No event loop has run since the rename, so the new initials have to take effect without a
    // queued event reaching the GUI thread.
    const QPixmap renamed = contact->avatarPixmap(QSize(24, 24));
    EXPECT_EQ(contact->basePicturesDrawn(), before + 2);
    EXPECT_NE(renamed.toImage(), first.toImage());
    InitialsRecord record;
    record.initials = QStringLiteral("CD");
    // The colour is read from the contact after the rename, so the expected picture does not
    // depend on how colours are chosen.
    record.background = QColor::fromRgba(contact->getColour());
    EXPECT_EQ(contact->avatarPixmap(QSize(-1, -1)).toImage(),
              generatedPersonPixmap(record, true).toImage());
}

TEST_F(ContactAdaptersTest, TheCacheNeverKeepsAPictureOfOldInitials) {
    Contact* contact = local();
    ASSERT_NE(contact, nullptr);
    // Written by the worker and read by the loop on the GUI thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const char* names[][2] = {{"Ann", "Bell"}, {"Cy", "Dorn"}, {"Eli", "Finn"}};
        // Cycles through three names while the GUI thread draws, so that a rename can fall between
        // reading the initials and storing the picture. The last pass, i = 299, gives 299 % 3 = 2,
        // "Eli Finn".
        for (int i = 0; i < 300; ++i) rename(contact, names[i % 3][0], names[i % 3][1]);
        // The final name is none of the three above, so a picture left over from the loop cannot
        // be taken for the right one.
        rename(contact, "Gus", "Hall");
        done = true;
    });
    while (!done) {
        // Both the scaled and the made size are requested, so either kind of cached picture may be
        // in the making when a rename arrives.
        contact->avatarPixmap(QSize(24, 24));
        contact->avatarPixmap(QSize(-1, -1));
        QCoreApplication::processEvents();
    }
    worker.join();
    InitialsRecord record;
    record.initials = QStringLiteral("GH");
    record.background = QColor::fromRgba(contact->getColour());
    const QPixmap wanted = generatedPersonPixmap(record, true);
    // The worker has ended, so nothing empties the cache any more. A picture stored too late, with
    // "EF" for example, would be returned here and differ from the "GH" picture.
    EXPECT_EQ(contact->avatarPixmap(QSize(-1, -1)).toImage(), wanted.toImage());
    // The scaled picture is checked apart from the base one, against the wanted base passed
    // through the same scaling function.
    EXPECT_EQ(contact->avatarPixmap(QSize(24, 24)).toImage(),
              fitPicture(wanted, QSize(24, 24), devicePixelRatio()).toImage());
}

TEST_F(ContactAdaptersTest, ThePresencePictureShowsTheContactsPicture) {
    Contact* contact = local();
    ASSERT_NE(contact, nullptr);
    rename(contact, "Ada", "Byron");
    const QPixmap picture = contact->avatarWithPresence(Qt::white, Qt::gray);
    EXPECT_EQ(picture.width(), static_cast<int>(40 * devicePixelRatio()));
    // pixelColor() counts device pixels, so the point lies 2 pixels from the left edge. The
    // contact's own colour is expected there, not the white or grey passed in.
    const QColor inside = picture.toImage().pixelColor(2, 20);
    EXPECT_EQ(inside.rgb(), QColor::fromRgba(contact->getColour()).rgb());
}

TEST_F(ContactAdaptersTest, ADirectoryResultDrawsItsInitialsStretched) {
    const auto record = directoryRecord("Ida", "Jones");
    const QPixmap picture = directoryRecordAvatar(record, QSize(16, 24));
    // The requested size is deliberately not square. At a ratio of 1 the result is 16 by 24
    // pixels, so the picture fills the request and does not keep its proportions.
    EXPECT_EQ(picture.size(), Ui::scaledSize(QSize(16, 24), devicePixelRatio()));
}

}  // namespace
}  // namespace Models
}  // namespace Desko
