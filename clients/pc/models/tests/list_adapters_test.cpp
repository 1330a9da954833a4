// The local video source list and video stream adapters: events their cores
// queue on a worker thread become their signals on the GUI thread, each
// carrying adapters, after the core has applied the event.
#include <gtest/gtest.h>

#include <QThread>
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

TEST_F(ListAdaptersTest, AQueuedSourceIsListedWhenItsAddedSignalArrives) {
    auto* list = dynamic_cast<LocalVideoSourceList*>(user->getLocalVideoSourceList());
    ASSERT_NE(list, nullptr) << "the program's factory makes the Qt adapter";
    EXPECT_EQ(list->thread(), testApplication()->thread());

    std::vector<LocalVideoSource*> added;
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
        before = list->sourceCount();
        Core::LocalVideoSourceCreation creation;
        creation.kind = 1;
        creation.name = "Desktop";
        made = Core::getModelFactories()->newLocalVideoSource(user, creation);
        if (made) list->addSource(made, false);
    });
    worker.join();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(runUntil([&] { return !added.empty(); }));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(added.front(), dynamic_cast<LocalVideoSource*>(made));
    EXPECT_EQ(countsSeen.front(), before + 1) << "the source is in the list before the signal";
}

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
        Core::TreeLock tree(*user);
        core->updateLayouts(0x5);
        core->updateLayouts(0x5);  // unchanged: no event
        core->updateLayouts(0x4);
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0x5, 0x1}, {0x4, 0x5}}));

    core->detachAndDestroy();
    Core::TreeLock tree(*user);
    if (!call->isDestroySignalled()) call->signalDestroy();
}

}  // namespace
}  // namespace Models
}  // namespace Desko
