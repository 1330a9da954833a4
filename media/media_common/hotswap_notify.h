// Device hot-swap notifier: calls a callback whenever the platform reports
// that an audio or a video device came or went, so that its user (audio_io,
// video_io) enumerates the devices again. The platform's feed is the udev
// monitor ("sound" or "video4linux" devices) read on the notifier's own
// thread; an audio notifier also hears the audio device layer's endpoint
// notifications (added, removed, state and default changes). Tests give
// sources of their own. Every notification is logged in the process-wide
// "hotswap" microlog (media-debug slot 12).
//
// Owner: the caller of create; destroy stops and joins the thread and stops
// the endpoint feed before it frees anything, so no callback runs once
// destroy has returned. The callback runs on the notifier's thread and on
// the device layer's threads, and must only note the change.
#pragma once

#include <memory>

typedef void (*hotswap_notify_callback)(void* user);
typedef struct hotswap_notify hotswap_notify;

// One device change as a source reports it.
struct hotswap_event {
    const char* action;  // "add", "remove", "change", ...
    const char* device;  // the device's name or path
};

// Where changes come from. wait() runs on the notifier's thread; wake() on
// the destroying thread, and makes a waiting wait() return.
class HotswapSource {
public:
    virtual ~HotswapSource() = default;
    // False when the feed cannot be opened (the notifier is then not made).
    virtual bool open(bool video) = 0;
    // 1 with an event (valid until the next call), 0 when woken or idle,
    // -1 when the feed broke (the thread ends).
    virtual int wait(hotswap_event* event) = 0;
    virtual void wake() = 0;
};

// The udev monitor.
std::unique_ptr<HotswapSource> hotswap_udev_source();

// A feed where no device ever comes or goes: it opens, and wait() returns
// only when woken (for a machine whose devices are fixed, such as an
// in-memory audio platform).
std::unique_ptr<HotswapSource> hotswap_quiet_source();

// A feed that cannot be opened, so that no notifier is made.
std::unique_ptr<HotswapSource> hotswap_absent_source();

// One endpoint change of the audio device layer, in the texts the microlog
// prints.
struct hotswap_endpoint_event {
    enum Kind { ADDED, REMOVED, STATE_CHANGED, DEFAULT_CHANGED } kind;
    const char* name;   // the friendly name, "null device" when unknown
    const char* state;  // STATE_CHANGED: "ACTIVE", "DISABLED", "NOTPRESENT", "UNPLUGGED", "?????"
    const char* flow;   // DEFAULT_CHANGED: "eRender", "eCapture", "?????"
    const char* role;   // DEFAULT_CHANGED: "eConsole", "eMultimedia", "eCommunications", "?????"
};

// The audio device layer's endpoint notifications, as an audio notifier
// registers for them.
class HotswapEndpointFeed {
public:
    typedef void (*Notify)(void* notifier, const hotswap_endpoint_event& event);
    virtual ~HotswapEndpointFeed() = default;
    // Starts the calls (on any thread); false when the layer has none.
    virtual bool start(Notify notify, void* notifier) = 0;
    // Once it returns no call runs any more.
    virtual void stop() = 0;
};

// None when the thread or the feed could not be made.
hotswap_notify* hotswap_notify_create(void* user, hotswap_notify_callback callback, bool video);
hotswap_notify* hotswap_notify_create_with_source(void* user, hotswap_notify_callback callback,
                                                  bool video,
                                                  std::unique_ptr<HotswapSource> source);
// endpoints (audio notifiers only; may be none): a feed that cannot start
// is logged and the notifier goes on without it.
hotswap_notify* hotswap_notify_create_with_sources(void* user, hotswap_notify_callback callback,
                                                   bool video,
                                                   std::unique_ptr<HotswapSource> source,
                                                   std::unique_ptr<HotswapEndpointFeed> endpoints);
// None is fine. Waits about 1 s for the thread to answer and prints
// "hotswap_notify_destroy: timeout 2\n" when it does not; then still waits
// for it to end before freeing.
void hotswap_notify_destroy(hotswap_notify* notify);

// The microlog's lines (for tests and the debug console).
int hotswap_microlog_print(char* buffer, size_t size);
