/*
 * Implements the fakes behind the media tests. A state built from ChooserFarm::options calls back
 * into makeChooser and makeSocket with the farm as context, and gets recording choosers and
 * loopback sockets, or null while a refusal flag is set. The farm's mutex guards its list of
 * choosers in these callbacks and in the count and last queries. A global test environment starts
 * randomness and sockets before the first test, and later calls to the same function do nothing.
 */
#include "client_core/media/tests/media_test_support.h"

#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"

namespace MediaTest {

bool FakeChooser::receivedPacket(const uint8_t*, size_t length) {
    // The size first: a test that sees the count go up reads the size next.
    if (length > largestPacket) largestPacket = static_cast<uint32_t>(length);
    ++packets;
    return true;
}

void FakeChooser::setTurnServers(const TurnServerDescriptor* descriptors, uint32_t count) {
    serverCount = count;
    // The descriptors are read only when the count is above zero, so an empty list may come with a
    // null pointer.
    firstHost = count > 0 ? std::string(descriptors[0].hostName) : std::string();
}

bool FakeChooser::chooseServer(vn_guid* id, TurnServerState* state) {
    // Both outputs stay untouched when no best server is set.
    if (!hasBest) return false;
    *id = vn_guid{};
    *state = TurnServerState{};
    state->address = best;
    state->port = bestPort;
    return true;
}

namespace {

TurnChooser* makeChooser(void* context) {
    auto* farm = static_cast<ChooserFarm*>(context);
    std::lock_guard<std::mutex> hold(farm->lock);
    if (farm->refuse) return nullptr;
    farm->made.push_back(std::make_unique<FakeChooser>());
    // The farm keeps ownership and lends a raw pointer. Growth of the vector moves the
    // unique_ptrs, not the choosers, so pointers lent earlier stay valid.
    return farm->made.back().get();
}

NetworkSocketUdp* makeSocket(void* context, const IpAddress&) {
    auto* farm = static_cast<ChooserFarm*>(context);
    {
        std::lock_guard<std::mutex> hold(farm->lock);
        if (farm->refuseSockets) return nullptr;
    }
    return network_socket_create_udp(0, ip("127.0.0.1"));
}

}  // namespace

ClientCore::Media::MediaStateOptions ChooserFarm::options() {
    ClientCore::Media::MediaStateOptions o;
    o.makeChooser = makeChooser;
    o.makeInterfaceSocket = makeSocket;
    o.context = this;
    return o;
}

FakeChooser* ChooserFarm::last() {
    std::lock_guard<std::mutex> hold(lock);
    return made.empty() ? nullptr : made.back().get();
}

size_t ChooserFarm::count() {
    std::lock_guard<std::mutex> hold(lock);
    return made.size();
}

vn_local_address localAddress(const char* name, const char* text, bool ethernet) {
    vn_local_address a{};
    // The structure starts zeroed and its last byte is never written, so an overlong name is cut
    // but still terminated.
    std::strncpy(a.name, name, sizeof a.name - 1);
    a.address = ip(text);
    a.isEthernet = ethernet;
    return a;
}

IpAddress ip(const char* text) {
    IpAddress a{};
    ip_address_parse(&a, text, std::strlen(text));
    return a;
}

void initialiseNetwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        vn_random_initialise();
        vn_network_startup();
        network_socket_initialise(nullptr, nullptr);
    });
}

}  // namespace MediaTest

namespace {

// Every test of the program starts with sockets and randomness ready.
class MediaTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { MediaTest::initialiseNetwork(); }
};
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaTestEnvironment);

}  // namespace
