/*
 * Exercises the device-change notifier without real hardware: a test pushes events into a State it
 * owns, the notifier takes them out through wait(), and a counting callback and the microlog text
 * show the result. The State lives in the test body while the notifier owns the source that refers
 * to it, so the flags can still be read once destroy has freed the source. Callbacks for pushed
 * events arrive from another thread and have to be waited for; endpoint events are called in
 * directly and can be checked at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "media/media_common/hotswap_notify.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace {

// Events the test injects; with stuck set, wait() ignores wake() until
// release() (a platform call that does not come back).
class MemorySource : public HotswapSource {
public:
    struct State {
        VnStdMutex lock;
        std::condition_variable changed;
        std::deque<std::pair<std::string, std::string>> events;
        // Own the text that the event's pointers refer to after wait() has returned; the next
        // event overwrites them.
        std::string action, device;
        // Stays set once wake() has run, so a later wait() returns 0 at once.
        bool woken = false;
        bool stuck = false;
        bool released = false;
        std::atomic<bool> opened{false};
        // True while wait() is blocked or about to block, so a test can tell that the thread has
        // really entered the source.
        std::atomic<bool> inside{false};
        std::atomic<bool> destroyed{false};
        void push(const char* action, const char* device) {
            VnStdLock hold(lock);
            events.emplace_back(action, device);
            changed.notify_all();
        }
        void release() {
            VnStdLock hold(lock);
            released = true;
            changed.notify_all();
        }
    };
    explicit MemorySource(State& state) : m_state(state) {}
    ~MemorySource() override { m_state.destroyed.store(true); }
    bool open(bool) override {
        m_state.opened.store(true);
        return true;
    }
    // Returns 1 with an event filled in, or 0 without one. A wake wins over queued events:
    // whatever is still in the queue at that moment is not delivered, so a test must see its
    // callbacks before it destroys the notifier.
    int wait(hotswap_event* event) override {
        VnStdUniqueLock hold(m_state.lock);
        m_state.inside.store(true);
        // The condition is checked before sleeping, so an event pushed before the thread gets here
        // is not lost. With stuck set, woken alone does not end the wait; an event or release()
        // must.
        m_state.changed.wait(hold.native(), [&] {
            return !m_state.events.empty() || m_state.released || (m_state.woken && !m_state.stuck);
        });
        m_state.inside.store(false);
        if (m_state.woken) return 0;
        if (m_state.events.empty()) return 0;
        // Copied out before pop_front(), which destroys the queued strings; pointers taken from
        // the queue itself would dangle.
        m_state.action = m_state.events.front().first;
        m_state.device = m_state.events.front().second;
        m_state.events.pop_front();
        event->action = m_state.action.c_str();
        event->device = m_state.device.c_str();
        return 1;
    }
    void wake() override {
        VnStdLock hold(m_state.lock);
        m_state.woken = true;
        m_state.changed.notify_all();
    }

private:
    State& m_state;
};

void count_call(void* user) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

std::string microlog_text() {
    char text[8192];
    hotswap_microlog_print(text, sizeof text);
    return text;
}

}  // namespace

TEST(HotswapNotify, EachDeviceChangeCallsTheCallbackOnce) {
    for (bool video : {true, false}) {
        MemorySource::State state;
        std::atomic<int> calls{0};
        hotswap_notify* h = hotswap_notify_create_with_source(
            &calls, count_call, video, std::make_unique<MemorySource>(state));
        ASSERT_NE(h, nullptr);
        // Two pushes must give exactly two callbacks, one for the add and one for the remove.
        state.push("add", "video0");
        state.push("remove", "video0");
        EXPECT_TRUE(TestSupport::waitFor([&] { return calls.load() == 2; }));
        hotswap_notify_destroy(h);
        // The notifier owns the source, and destroy has to free it before returning. The count is
        // read again below to show that the shutdown itself made no further call.
        EXPECT_TRUE(state.destroyed.load());
        EXPECT_EQ(calls.load(), 2);
        std::string expected =
            std::string("got devicechange message h->video=") + (video ? "1" : "0") + "\n";
        EXPECT_NE(microlog_text().find(expected), std::string::npos) << microlog_text();
    }
    EXPECT_NE(microlog_text().find("hotswap_microlog microlog start"), std::string::npos);
}

TEST(HotswapNotify, ThreadThatDoesNotAnswerIsJoinedAfterTheTimeout) {
    MemorySource::State state;
    // Set before the notifier exists: stuck is a plain bool, and the notifier's thread may read it
    // as soon as it runs.
    state.stuck = true;
    std::atomic<int> calls{0};
    hotswap_notify* h = hotswap_notify_create_with_source(&calls, count_call, false,
                                                          std::make_unique<MemorySource>(state));
    ASSERT_NE(h, nullptr);
    // Without this the destroy could begin before the thread has entered wait(), and the test
    // would not cover a blocked platform call.
    ASSERT_TRUE(TestSupport::waitFor([&] { return state.inside.load(); }));
    std::atomic<bool> returned{false};
    // The destroy blocks until release(), so it needs a thread of its own; called here it would
    // keep this test from ever reaching release().
    std::thread destroyer([&] {
        hotswap_notify_destroy(h);
        returned.store(true);
    });
    // A non-fatal check on purpose: a fatal one would leave the function with destroyer still
    // joinable, and its destructor would end the program. Going on reaches release() and join()
    // even after a failure.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return microlog_text().find("hotswap_notify_destroy: timeout 2") != std::string::npos;
    }));
    // Still inside the source: destroy waits for the thread before it frees.
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(state.destroyed.load());
    // Must come before join(), which otherwise waits for a destroy that cannot finish.
    state.release();
    destroyer.join();
    EXPECT_TRUE(state.destroyed.load());
    EXPECT_EQ(calls.load(), 0);
}

TEST(HotswapNotify, SourceThatCannotOpenMakesNoNotifier) {
    std::atomic<int> calls{0};
    EXPECT_EQ(hotswap_notify_create_with_source(&calls, count_call, true, hotswap_absent_source()),
              nullptr);
    EXPECT_EQ(hotswap_notify_create_with_source(&calls, nullptr, true, hotswap_absent_source()),
              nullptr);
    // Destroying null is allowed, so a caller need not check whether the create succeeded.
    hotswap_notify_destroy(nullptr);
}

// Counts the timeout lines now in the microlog by searching on from one past the last hit. Callers
// compare a count from before with one from after, since an earlier test in the same process may
// have logged a timeout already.
int timeouts() {
    std::string text = microlog_text();
    int n = 0;
    for (size_t at = text.find("timeout 2"); at != std::string::npos;
         at = text.find("timeout 2", at + 1))
        ++n;
    return n;
}

// The udev monitor may be refused where no udev runs; when it opens, its
// thread answers the stop at once.
TEST(HotswapNotify, UdevMonitorStopsWithoutTimeout) {
    std::atomic<int> calls{0};
    int before = timeouts();
    // May be null where the monitor is refused; the destroy accepts that, and the timeout count
    // then stays the same too.
    hotswap_notify* h = hotswap_notify_create(&calls, count_call, false);
    hotswap_notify_destroy(h);
    EXPECT_EQ(timeouts(), before);
}

// A quiet feed makes a notifier that reports nothing and whose thread,
// woken by the destroy, ends at once.
TEST(HotswapNotify, QuietSourceReportsNothingAndStopsWithoutTimeout) {
    std::atomic<int> calls{0};
    int before = timeouts();
    hotswap_notify* h = hotswap_notify_create_with_source(&calls, count_call, true,
                                                          hotswap_quiet_source());
    ASSERT_NE(h, nullptr);
    // Leaves the thread time to make a false report before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hotswap_notify_destroy(h);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(timeouts(), before);
}

namespace {

// The device layer's endpoint notifications as a test drives them.
class MemoryFeed : public HotswapEndpointFeed {
public:
    struct State {
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        // Set before the notifier is created; start() then fails without touching the other
        // fields, so started stays false.
        bool refuse = false;
        Notify notify = nullptr;
        void* notifier = nullptr;
    };
    explicit MemoryFeed(State& state) : m_state(state) {}
    // Keeps the function and its argument so that the test can call the notifier itself, on the
    // test's own thread.
    bool start(Notify notify, void* notifier) override {
        if (m_state.refuse) return false;
        m_state.notify = notify;
        m_state.notifier = notifier;
        m_state.started.store(true);
        return true;
    }
    void stop() override { m_state.stopped.store(true); }

private:
    State& m_state;
};

}  // namespace

TEST(HotswapNotify, AudioNotifierLogsEndpointChangesAndCallsBack) {
    MemorySource::State source;
    MemoryFeed::State feed;
    std::atomic<int> calls{0};
    hotswap_notify* h = hotswap_notify_create_with_sources(&calls, count_call, false,
                                                           std::make_unique<MemorySource>(source),
                                                           std::make_unique<MemoryFeed>(feed));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(feed.started.load());
    using E = hotswap_endpoint_event;
    struct {
        E event;
        const char* line;
    } cases[] = {
        {{E::ADDED, "Headset Mic", nullptr, nullptr, nullptr},
         "CMMNotificationClient device added Headset Mic\n"},
        {{E::REMOVED, nullptr, nullptr, nullptr, nullptr},
         "CMMNotificationClient device removed null device\n"},
        {{E::STATE_CHANGED, "Speakers", "UNPLUGGED", nullptr, nullptr},
         "CMMNotificationClient device changed Speakers->UNPLUGGED\n"},
        {{E::DEFAULT_CHANGED, "Speakers", nullptr, "eRender", "eCommunications"},
         "default devicechange Speakers flow = eRender, role = eCommunications\n"},
        {{E::DEFAULT_CHANGED, "Mic", nullptr, nullptr, nullptr},
         "default devicechange Mic flow = ?????, role = ?????\n"},
    };
    int expected = 0;
    for (auto& c : cases) {
        feed.notify(feed.notifier, c.event);
        // No waiting here: the callback has run by the time notify returns.
        EXPECT_EQ(calls.load(), ++expected);
        EXPECT_NE(microlog_text().find(c.line), std::string::npos) << c.line;
    }
    // The same change seen as a device-interface message calls back too.
    source.push("add", "pcmC0D0c");
    // The five endpoint events gave five calls, so this one, coming through the source's thread,
    // makes the sixth.
    EXPECT_TRUE(TestSupport::waitFor([&] { return calls.load() == expected + 1; }));
    hotswap_notify_destroy(h);
    EXPECT_TRUE(feed.stopped.load());
}

TEST(HotswapNotify, EndpointFeedIsForAudioOnlyAndMayFailToStart) {
    for (bool video : {true, false}) {
        MemorySource::State source;
        MemoryFeed::State feed;
        // The two passes reach the same result in different ways: for video the feed would accept
        // but must not be started, for audio it is asked and refuses.
        feed.refuse = !video;
        std::atomic<int> calls{0};
        hotswap_notify* h = hotswap_notify_create_with_sources(
            &calls, count_call, video, std::make_unique<MemorySource>(source),
            std::make_unique<MemoryFeed>(feed));
        ASSERT_NE(h, nullptr) << video;
        EXPECT_FALSE(feed.started.load()) << video;
        // The notifier has to work from its message source alone when no feed is running.
        source.push("add", "video0");
        EXPECT_TRUE(TestSupport::waitFor([&] { return calls.load() == 1; })) << video;
        hotswap_notify_destroy(h);
        // A feed that did not start must not be stopped either.
        EXPECT_FALSE(feed.stopped.load()) << video;
    }
    EXPECT_NE(microlog_text().find("hotswap: RegisterEndpointNotificationCallback failed\n"),
              std::string::npos);
}
