// The one road of events to the GUI thread: an object made on another thread
// and posted to from there is read by an application-wide filter before its
// own event() runs, as QApplication::notify reads a receiver. In a
// ThreadSanitizer build that read must be ordered after the making (a report
// fails the program).
#include "client_core/qt_ui/post_event.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <memory>
#include <thread>

namespace {

const QEvent::Type kMade = static_cast<QEvent::Type>(QEvent::User + 17);

class Made : public QObject {
public:
    int mark = 7;  // written on the making thread
    int received = 0;

protected:
    bool event(QEvent* event) override {
        ClientCore::QtUi::receivedPostedEvent(event);
        if (event->type() != kMade) return QObject::event(event);
        ++received;
        return true;
    }
};

// Reads the receiver ahead of its event(), on the GUI thread.
class Reader : public QObject {
public:
    int markSeen = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == kMade) markSeen = static_cast<Made*>(receiver)->mark;
        return false;
    }
};

TEST(PostEvent, AReceiverMadeOnThePostingThreadIsReadInOrderBeforeItsEvent) {
    int argc = 1;
    char name[] = "client_core_qt_ui_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    Reader reader;
    application.installEventFilter(&reader);
    Made* made = nullptr;
    // The thread is joined only after the delivery: nothing but the posted
    // event orders its writes before the GUI thread's reads.
    std::thread maker([&] {
        auto* object = new Made;
        object->moveToThread(application.thread());
        made = object;
        ClientCore::QtUi::postEvent(object, new QEvent(kMade));
    });
    QElapsedTimer clock;
    clock.start();
    while (reader.markSeen == 0 && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    maker.join();
    std::unique_ptr<Made> owned(made);
    EXPECT_EQ(reader.markSeen, 7);
    EXPECT_EQ(owned->received, 1);
    application.removeEventFilter(&reader);
}

}  // namespace
