// The in-memory endpoint platform tells its notification clients of every
// scripted change, and stops once a client is unregistered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/audio_error.h"
#include "platform/audio/memory_endpoint_platform.h"

namespace {

using VnAudio::Direction;
using VnAudio::EndpointState;
using VnAudio::Role;

// Flattens each callback into one string in a single list, so a comparison covers the order across
// different kinds of event as well as their contents.
class MemoryRecorder : public VnAudio::EndpointNotificationClient {
public:
    void onDeviceStateChanged(const std::string& id, EndpointState state) override {
        // The enum goes in as its number, so renumbering EndpointState changes the expected
        // strings, such as "state mic1 3".
        seen.push_back("state " + id + " " + std::to_string(static_cast<int>(state)));
    }
    void onDeviceAdded(const std::string& id) override { seen.push_back("added " + id); }
    void onDeviceRemoved(const std::string& id) override { seen.push_back("removed " + id); }
    void onDefaultDeviceChanged(Direction direction, Role role, const std::string& id) override {
        seen.push_back("default " + std::to_string(static_cast<int>(direction)) + " " +
                       std::to_string(static_cast<int>(role)) + " " + id);
    }
    std::vector<std::string> seen;
};

VnAudio::MemoryEndpointSpec notifySpec(Direction direction, const char* id, const char* name) {
    VnAudio::MemoryEndpointSpec made;
    made.direction = direction;
    made.id = id;
    made.name = name;
    return made;
}

}  // namespace

TEST(MemoryEndpointNotify, ClientsHearEachScriptedChange) {
    VnAudio::MemoryEndpointPlatform platform;
    MemoryRecorder recorder;
    ASSERT_EQ(platform.registerNotificationClient(&recorder), 0);
    // With no default yet, the first capture endpoint takes both roles: "added mic0" is followed
    // by a default entry for role 0 and one for role 1.
    platform.addEndpoint(notifySpec(Direction::Capture, "mic0", "Desk Mic"));
    // Defaults already exist, so this gives "added mic1" alone.
    platform.addEndpoint(notifySpec(Direction::Capture, "mic1", "Headset Mic"));
    platform.setDefault(Direction::Capture, Role::Communications, "mic1");
    // Only the state entry is expected here, with no default change, although mic1 holds the
    // communications role.
    platform.unplug("mic1");
    // Adding an unplugged id again brings it back: the client hears state 0, not a second "added
    // mic1".
    platform.addEndpoint(notifySpec(Direction::Capture, "mic1", "Headset Mic"));
    platform.remove("mic0");
    // An unknown id must leave no entry, so the list ends at "removed mic0".
    platform.unplug("nothing");
    const std::vector<std::string> expected = {
        "added mic0",       "default 1 0 mic0", "default 1 1 mic0", "added mic1",
        "default 1 1 mic1", "state mic1 3",     "state mic1 0",     "removed mic0",
    };
    EXPECT_EQ(recorder.seen, expected);
    // The name stays known after the endpoint left.
    std::string name;
    EXPECT_EQ(platform.friendlyNameOf("mic0", &name), 0);
    EXPECT_EQ(name, "Desk Mic");
    EXPECT_EQ(platform.friendlyNameOf("nothing", &name), VN_AUDIO_E_NOT_FOUND);
    ASSERT_EQ(platform.unregisterNotificationClient(&recorder), 0);
    EXPECT_EQ(platform.unregisterNotificationClient(&recorder), VN_AUDIO_E_NOT_FOUND);
    platform.unplug("mic1");
    // The unplug above would add a state entry if the client were still registered; the count must
    // stay at eight.
    EXPECT_EQ(recorder.seen.size(), expected.size());
    EXPECT_EQ(platform.registerNotificationClient(nullptr), VN_AUDIO_E_INVALID);
}
