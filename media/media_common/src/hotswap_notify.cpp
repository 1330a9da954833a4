// The notifier's thread and the udev source.
#include "media/media_common/hotswap_notify.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "media/media_common/media_debug.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// The static is initialised once even when threads race for it, and every notifier shares this one
// log.
microlog* hotswap_log() {
    static microlog* const log = [] {
        microlog* made = microlog_create("hotswap");
        microlog_set_print(made, true);
        media_debug_set_microlog(12, made);
        microlog_printf(made, "hotswap_microlog microlog start\n");
        return made;
    }();
    return log;
}

// Waits on two descriptors at once, the udev monitor and an eventfd, so that wake() can end a
// blocked wait() from another thread.
class UdevSource : public HotswapSource {
public:
    // Also runs after an open() that failed halfway, so each handle is released only if it was
    // obtained.
    ~UdevSource() override {
        if (m_device) udev_device_unref(m_device);
        if (m_monitor) udev_monitor_unref(m_monitor);
        if (m_udev) udev_unref(m_udev);
        if (m_wake >= 0) close(m_wake);
    }
    bool open(bool video) override {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_udev = udev_new();
        if (m_wake < 0 || !m_udev) return false;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor) return false;
        const char* subsystem = video ? "video4linux" : "sound";
        return udev_monitor_filter_add_match_subsystem_devtype(m_monitor, subsystem, nullptr) >=
                   0 &&
               udev_monitor_enable_receiving(m_monitor) >= 0;
    }
    // Answers 1 with the event filled, 0 when there is nothing to report, and -1 on a failure,
    // which ends the notifier's thread.
    int wait(hotswap_event* event) override {
        pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wake, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        // A wake goes before a device event that is ready in the same poll. The read sets the
        // eventfd counter back to zero; otherwise the next poll would return at once.
        if (fds[1].revents) {
            uint64_t count = 0;
            if (read(m_wake, &count, sizeof count) < 0) return 0;
            return 0;
        }
        // An error or hangup flag without readable data counts as a failure of the monitor.
        if (!(fds[0].revents & POLLIN)) return fds[0].revents ? -1 : 0;
        // The last device is kept until the next event because the action and name strings from
        // udev live only as long as it does.
        if (m_device) udev_device_unref(m_device);
        m_device = udev_monitor_receive_device(m_monitor);
        if (!m_device) return 0;
        const char* action = udev_device_get_action(m_device);
        const char* name = udev_device_get_sysname(m_device);
        event->action = action ? action : "?";
        event->device = name ? name : "null device";
        return 1;
    }
    void wake() override {
        // The counter stays above zero until it is read, so a wake sent before the thread reaches
        // poll is not lost.
        uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) return;
    }

private:
    int m_wake = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    udev_device* m_device = nullptr;
};

}  // namespace

struct hotswap_notify {
    hotswap_notify_callback callback = nullptr;
    void* user = nullptr;
    bool video = false;
    std::unique_ptr<HotswapSource> source;
    std::unique_ptr<HotswapEndpointFeed> endpoints;  // started, or none
    // Set by the destroy call and read by the thread around each wait.
    std::atomic<bool> stop{false};
    // Written by the thread itself, so false can also mean that it has not begun; only the join
    // proves that it has ended.
    std::atomic<bool> running{false};
    std::thread thread;
};

namespace {

void hotswap_thread(hotswap_notify* h) {
    h->running.store(true);
    while (!h->stop.load()) {
        hotswap_event event{};
        int got = h->source->wait(&event);
        if (got < 0) break;
        // The second look at stop keeps an event that arrives during a destroy from reaching the
        // callback.
        if (got == 0 || h->stop.load()) continue;
        microlog_printf(hotswap_log(), "got devicechange message h->video=%d\n", h->video ? 1 : 0);
        h->callback(h->user);
    }
    h->running.store(false);
}

// On the device layer's threads: one microlog line, then the callback.
void endpoint_changed(void* notifier, const hotswap_endpoint_event& e) {
    auto* h = static_cast<hotswap_notify*>(notifier);
    const char* name = e.name ? e.name : "null device";
    auto text = [](const char* t) { return t ? t : "?????"; };
    switch (e.kind) {
        case hotswap_endpoint_event::ADDED:
            microlog_printf(hotswap_log(), "CMMNotificationClient device added %s\n", name);
            break;
        case hotswap_endpoint_event::REMOVED:
            microlog_printf(hotswap_log(), "CMMNotificationClient device removed %s\n", name);
            break;
        case hotswap_endpoint_event::STATE_CHANGED:
            microlog_printf(hotswap_log(), "CMMNotificationClient device changed %s->%s\n", name,
                            text(e.state));
            break;
        default:
            microlog_printf(hotswap_log(), "default devicechange %s flow = %s, role = %s\n", name,
                            text(e.flow), text(e.role));
            break;
    }
    // The notifier's own thread may be calling the same callback at this moment, so the callback
    // must cope with concurrent calls.
    h->callback(h->user);
}

}  // namespace

std::unique_ptr<HotswapSource> hotswap_udev_source() {
    return std::make_unique<UdevSource>();
}

namespace {

// Reports no device itself: wait() sleeps until wake() and then answers 0. A notifier built on it
// calls back only through an endpoint feed.
class QuietSource final : public HotswapSource {
public:
    bool open(bool) override { return true; }
    int wait(hotswap_event*) override {
        VnStdUniqueLock hold(m_lock);
        // Testing m_woken covers both spurious wakeups and a wake() that came before the wait.
        m_changed.wait(hold.native(), [this]() VN_REQUIRES(m_lock) { return m_woken; });
        m_woken = false;
        return 0;
    }
    void wake() override {
        VnStdLock hold(m_lock);
        m_woken = true;
        m_changed.notify_all();
    }

private:
    VnStdMutex m_lock;
    std::condition_variable m_changed;
    bool m_woken VN_GUARDED_BY(m_lock) = false;
};

// Its open() fails, so creating a notifier with it gives null.
class AbsentSource final : public HotswapSource {
public:
    bool open(bool) override { return false; }
    int wait(hotswap_event*) override { return -1; }
    void wake() override {}
};

}  // namespace

std::unique_ptr<HotswapSource> hotswap_quiet_source() {
    return std::make_unique<QuietSource>();
}

std::unique_ptr<HotswapSource> hotswap_absent_source() {
    return std::make_unique<AbsentSource>();
}

hotswap_notify* hotswap_notify_create(void* user, hotswap_notify_callback callback, bool video) {
    return hotswap_notify_create_with_source(user, callback, video, hotswap_udev_source());
}

hotswap_notify* hotswap_notify_create_with_source(void* user, hotswap_notify_callback callback,
                                                  bool video,
                                                  std::unique_ptr<HotswapSource> source) {
    return hotswap_notify_create_with_sources(user, callback, video, std::move(source), nullptr);
}

// Takes ownership of both sources. The result is null when the callback or source is missing, the
// source does not open, or the thread cannot start; a failed endpoint feed is only logged, and the
// notifier goes on without it.
hotswap_notify* hotswap_notify_create_with_sources(void* user, hotswap_notify_callback callback,
                                                   bool video,
                                                   std::unique_ptr<HotswapSource> source,
                                                   std::unique_ptr<HotswapEndpointFeed> endpoints) {
    hotswap_log();
    if (!callback || !source) return nullptr;
    // Opened before the thread exists, since the thread goes straight into wait().
    if (!source->open(video)) {
        microlog_printf(hotswap_log(), "hotswap: device monitor could not be opened\n");
        return nullptr;
    }
    auto h = std::make_unique<hotswap_notify>();
    // The thread reads these fields without a lock, so they must be set before it starts.
    h->callback = callback;
    h->user = user;
    h->video = video;
    h->source = std::move(source);
    try {
        h->thread = std::thread(hotswap_thread, h.get());
    } catch (...) {
        microlog_printf(hotswap_log(), "hotswap: thread create failed\n");
        return nullptr;
    }
    // A video notifier has no endpoint client.
    if (endpoints && !video) {
        // Endpoint events may call back from here on, even before the caller has received the
        // notifier.
        if (endpoints->start(endpoint_changed, h.get()))
            h->endpoints = std::move(endpoints);
        else
            microlog_printf(hotswap_log(),
                            "hotswap: RegisterEndpointNotificationCallback failed\n");
    }
    return h.release();
}

// Must not be called from the callback on the notifier's own thread, which would then have to join
// itself.
void hotswap_notify_destroy(hotswap_notify* h) {
    if (!h) return;
    // Stop is set before the wake, so that the woken thread finds it set and leaves its loop.
    h->stop.store(true);
    h->source->wake();
    int polls = 0;
    // Up to 1000 sleeps of 1 ms, so at least a second passes before the timeout line is logged.
    while (h->running.load() && polls < 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++polls;
    }
    // The microlog prints its lines on standard output as well.
    if (h->running.load()) microlog_printf(hotswap_log(), "hotswap_notify_destroy: timeout 2\n");
    // A thread that does not answer still ends before its record is freed:
    // it may be inside the callback or the source right now.
    if (h->thread.joinable()) h->thread.join();
    // The feed was given h as its user pointer, so it is stopped before h is deleted.
    if (h->endpoints) h->endpoints->stop();
    delete h;
}

int hotswap_microlog_print(char* buffer, size_t size) {
    // The text can mix lines from sound and video notifiers, as they write to the same log.
    return microlog_print(buffer, size, hotswap_log());
}
