/*
 * Turns the platform's device notifications into notifier events for a single callback. start
 * stores the callback and registers the object, the four handlers add their words, and send looks
 * up the friendly name and calls the callback directly, on the thread that brought the
 * notification. Words that do not apply to an event are passed as null. stop unregisters, and the
 * destructor calls it as well.
 */
#include "media/media_framework/audio_objects/src/mf_audio_endpoint_feed.h"

#include <string>

#include "platform/audio/endpoint_platform.h"

namespace {

const char* state_word(VnAudio::EndpointState state) {
    switch (state) {
        case VnAudio::EndpointState::Active:
            return "ACTIVE";
        case VnAudio::EndpointState::Disabled:
            return "DISABLED";
        case VnAudio::EndpointState::NotPresent:
            return "NOTPRESENT";
        case VnAudio::EndpointState::Unplugged:
            return "UNPLUGGED";
    }
    // Reached only by a value outside the four enumerators; without a default label a compiler can
    // warn when a new state has no case.
    return "?????";
}

class EndpointFeed final : public HotswapEndpointFeed, public VnAudio::EndpointNotificationClient {
public:
    explicit EndpointFeed(VnAudio::EndpointPlatform& platform) : m_platform(platform) {}
    ~EndpointFeed() override { stop(); }

    bool start(Notify notify, void* notifier) override {
        // Stored before the registration, because a notification may come as soon as the platform
        // knows the client, and send uses both.
        m_notify = notify;
        m_notifier = notifier;
        m_registered = m_platform.registerNotificationClient(this) == 0;
        return m_registered;
    }
    void stop() override {
        // The flag makes a second stop harmless, such as an explicit one followed by the
        // destructor's.
        if (m_registered) m_platform.unregisterNotificationClient(this);
        m_registered = false;
    }

    void onDeviceStateChanged(const std::string& id, VnAudio::EndpointState state) override {
        send(hotswap_endpoint_event::STATE_CHANGED, id, state_word(state), nullptr, nullptr);
    }
    void onDeviceAdded(const std::string& id) override {
        send(hotswap_endpoint_event::ADDED, id, nullptr, nullptr, nullptr);
    }
    void onDeviceRemoved(const std::string& id) override {
        send(hotswap_endpoint_event::REMOVED, id, nullptr, nullptr, nullptr);
    }
    void onDefaultDeviceChanged(VnAudio::Direction direction, VnAudio::Role role,
                                const std::string& id) override {
        send(hotswap_endpoint_event::DEFAULT_CHANGED, id, nullptr,
             direction == VnAudio::Direction::Render ? "eRender" : "eCapture",
             role == VnAudio::Role::Console ? "eConsole" : "eCommunications");
    }

private:
    // The friendly name, at most 60 bytes; "null device" when it is unknown.
    void send(hotswap_endpoint_event::Kind kind, const std::string& id, const char* state,
              const char* flow, const char* role) {
        std::string name;
        if (m_platform.friendlyNameOf(id, &name) != 0 || name.empty()) name = "null device";
        if (name.size() > 60) name.resize(60);
        // The event only borrows its text: name ends with this call, so a callback has to copy
        // what it wants to keep.
        hotswap_endpoint_event event{kind, name.c_str(), state, flow, role};
        m_notify(m_notifier, event);
    }

    VnAudio::EndpointPlatform& m_platform;
    Notify m_notify = nullptr;
    void* m_notifier = nullptr;
    bool m_registered = false;  // start and stop run on the owner's thread
};

}  // namespace

std::unique_ptr<HotswapEndpointFeed> mf_audio_endpoint_feed(VnAudio::EndpointPlatform& platform) {
    return std::make_unique<EndpointFeed>(platform);
}
