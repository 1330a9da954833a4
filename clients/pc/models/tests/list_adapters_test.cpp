// The local video source list and video stream adapters: events their cores
// queue on a worker thread become their signals on the GUI thread, each
// carrying adapters, after the core has applied the event.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/models/call.h"
#include "clients/pc/models/call_model.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

using ListAdaptersTest = UserModelsTest;

// Adds a source from a worker and inspects the list from inside the slot, which is the only moment
// that shows whether the source was listed before its signal went out.
TEST_F(ListAdaptersTest, AQueuedSourceIsListedWhenItsAddedSignalArrives) {
    auto* list = dynamic_cast<LocalVideoSourceList*>(user->getLocalVideoSourceList());
    ASSERT_NE(list, nullptr) << "the program's factory makes the Qt adapter";
    EXPECT_EQ(list->thread(), testApplication()->thread());

    std::vector<LocalVideoSource*> added;
    // Filled with the list's size as each signal arrives; enumerate with a null argument serves
    // here as a plain count.
    std::vector<uint32_t> countsSeen;
    bool offThread = false;
    QObject::connect(list, &LocalVideoSourceList::signalSourceAdded, context.get(),
                     [&](LocalVideoSource* source) {
                         offThread |= QThread::currentThread() != testApplication()->thread();
                         added.push_back(source);
                         countsSeen.push_back(list->enumerate(nullptr));
                     });
    uint32_t before = 0;
    Core::LocalVideoSource* made = nullptr;
    std::thread worker([&] {
        Core::TreeLock tree(*user);
        // Read under the same lock as the addition, so no other change made under the lock can
        // slip between them. With 2 sources before, the slot has to see 3.
        before = list->sourceCount();
        Core::LocalVideoSourceCreation creation;
        creation.kind = 1;
        creation.name = "Desktop";
        made = Core::getModelFactories()->newLocalVideoSource(user, creation);
        // A failed creation adds nothing and is reported by the assertion on the test's thread
        // after the join.
        if (made) list->addSource(made, false);
    });
    worker.join();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(runUntil([&] { return !added.empty(); }));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(added.front(), dynamic_cast<LocalVideoSource*>(made));
    EXPECT_EQ(countsSeen.front(), before + 1) << "the source is in the list before the signal";
}

// The desktop's thread reports a window shown, renamed and gone: the list
// signals it added, the source its new title, the list it removed (the
// source still alive for the slot, no longer listed).
TEST_F(ListAdaptersTest, WindowEventsBecomeAddedRenamedAndRemovedSignals) {
    auto* list = dynamic_cast<LocalVideoSourceList*>(user->getLocalVideoSourceList());
    ASSERT_NE(list, nullptr);
    std::vector<LocalVideoSource*> added, removed;
    std::vector<uint32_t> countsAtRemoval;
    QObject::connect(list, &LocalVideoSourceList::signalSourceAdded, context.get(),
                     [&](LocalVideoSource* source) { added.push_back(source); });
    QObject::connect(list, &LocalVideoSourceList::signalSourceRemoved, context.get(),
                     [&](LocalVideoSource* source) {
                         removed.push_back(source);
                         // Taken inside the slot, because the promise is about the state at that
                         // moment: the source is already off the list, yet can still be
                         // questioned.
                         countsAtRemoval.push_back(list->enumerate(nullptr));
                         EXPECT_TRUE(source->isDestroySignalled());
                     });
    // Sends one window event from a thread of its own and waits for that thread, so events cannot
    // overlap. The member pointer chooses between shown, renamed and gone. The window number is 77
    // every time, which is what ties the three events to one source; the title alone would not,
    // since it changes.
    auto onDesktopThread =
        [&](void (Core::LocalVideoSourceList::*event)(const ClientCore::Os::WindowRecord&),
            const char* title) {
            std::thread desktop([&] {
                ClientCore::Os::WindowRecord record = {};
                std::snprintf(record.title, sizeof record.title, "%s", title);
                record.window = 77;
                Core::TreeLock tree(*user);
                (list->*event)(record);
            });
            desktop.join();
        };
    onDesktopThread(&Core::LocalVideoSourceList::windowShown, "draft");
    ASSERT_TRUE(runUntil([&] { return added.size() == 1; }));
    LocalVideoSource* draft = added.front();
    int renames = 0;
    // Can only be connected now: the source is not known to the test until its added signal has
    // delivered it.
    QObject::connect(draft, &LocalVideoSource::signalTitleChanged, context.get(),
                     [&] { ++renames; });
    onDesktopThread(&Core::LocalVideoSourceList::windowRenamed, "draft v2");
    // (An icon arriving for the window is announced the same way.)
    ASSERT_TRUE(runUntil([&] { return std::string(draft->getName()) == "draft v2"; }));
    // A lower bound, because the same signal may also announce an icon; the wait above therefore
    // watches the name instead of counting signals.
    EXPECT_GE(renames, 1);
    // The title is empty here, so the source has to be found by its window number.
    onDesktopThread(&Core::LocalVideoSourceList::windowGone, "");
    ASSERT_TRUE(runUntil([&] { return removed.size() == 1; }));
    EXPECT_EQ(draft, removed.front());
    // The window's source was the only one listed, so the count falls from 1 to 0.
    EXPECT_EQ(0u, countsAtRemoval.front());
}

// Each signal carries the new layouts and then the ones they replace. Starting from 0x1, the
// updates 0x5, 0x5 and 0x4 must give the pairs (0x5, 0x1) and (0x4, 0x5), so each old value equals
// the new value of the signal before it.
TEST_F(ListAdaptersTest, AStreamsLayoutChangesArriveNewThenOldInOrder) {
    Core::Call* call = user->createCall(Core::CallParameters{});
    ASSERT_NE(call, nullptr);
    Core::MediaStreamDescriptor descriptor;
    descriptor.guid.data1 = 7;
    descriptor.layouts = 0x1;
    Core::VideoStream* core = nullptr;
    {
        Core::TreeLock tree(*user);
        core = newVideoStream(user, call, nullptr, descriptor);
    }
    auto* stream = dynamic_cast<VideoStream*>(core);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->thread(), testApplication()->thread());
    EXPECT_EQ(stream->getOwner(), call);

    std::vector<std::pair<uint32_t, uint32_t>> seen;
    QObject::connect(stream, &VideoStream::signalLayoutsChanged, context.get(),
                     [&](uint32_t layouts, uint32_t old) { seen.emplace_back(layouts, old); });
    std::thread worker([&] {
        // Held over all three updates, so they form one unbroken sequence and no other holder of
        // the lock can change the layouts between them.
        Core::TreeLock tree(*user);
        core->updateLayouts(0x5);
        core->updateLayouts(0x5);  // unchanged: no event
        core->updateLayouts(0x4);
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }));
    // Delivers anything left after the second signal, so an event raised for the repeated 0x5
    // would show up as an extra pair.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0x5, 0x1}, {0x4, 0x5}}));

    // The stream goes before the call that owns it. The call is signalled only if that has not
    // happened already, so it is not told of its destruction twice.
    core->detachAndDestroy();
    Core::TreeLock tree(*user);
    if (!call->isDestroySignalled()) call->signalDestroy();
}

}  // namespace
}  // namespace Models
}  // namespace Desko
