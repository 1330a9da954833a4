/*
 * Drives a media state through lists of local addresses and checks the interface records it keeps
 * and what it hands to their choosers: a provider, a local address, TURN servers and received
 * datagrams. The fixture makes a fresh state over a farm of fake choosers, and each test then
 * pushes lists or servers into it. Results are read from two sides: the state's own snapshot of
 * its records, and the fakes, which the farm keeps even after they are destroyed. farm.made is in
 * order of creation, so its indexes count choosers, not records. Tests that need the poll thread
 * start it themselves, after the fixture has created the wake sockets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "client_core/media/src/media_state.h"
#include "client_core/media/tests/media_test_support.h"
#include "common/network_socket/network_socket.h"

using ClientCore::Media::LocalInterfaceView;
using ClientCore::Media::MediaState;
using MediaTest::localAddress;
namespace Mc = VnManagementClientMessages;

namespace {

Mc::TurnServerList serverList(uint32_t count) {
    Mc::TurnServerList list{};
    for (uint32_t i = 0; i < Mc::TurnServerList::kMaxServers; ++i) {
        list.servers[i].guid.data1 = i + 1;
        std::snprintf(list.servers[i].ip, sizeof list.servers[i].ip, "198.51.100.%u", i + 1);
        list.servers[i].port = uint16_t(3478 + i);
        std::snprintf(list.servers[i].username, sizeof list.servers[i].username, "user%u", i);
        std::snprintf(list.servers[i].password, sizeof list.servers[i].password, "secret%u", i);
    }
    list.count = count;
    return list;
}

}  // namespace

class LocalInterfacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MediaTest::initialiseNetwork();
        state = std::make_unique<MediaState>(farm.options());
        ASSERT_TRUE(state->createWakeSockets());
    }
    std::vector<LocalInterfaceView> views() { return state->localInterfaces(); }
    // The result points into a per-thread copy of the snapshot. It outlives the call, but the next
    // call on the same thread refills the copy and ends its validity. Null when no record is
    // preferred.
    const LocalInterfaceView* preferred() {
        static thread_local std::vector<LocalInterfaceView> last;
        last = views();
        for (const auto& v : last) {
            if (v.preferred) return &v;
        }
        return nullptr;
    }

    // Declared before the state and so destroyed after it: the state's options carry a pointer to
    // the farm, and the farm owns the choosers.
    MediaTest::ChooserFarm farm;
    std::unique_ptr<MediaState> state;
    // None of these has to exist on the machine, since the fake socket maker ignores the address
    // and binds on loopback.
    vn_local_address eth = localAddress("eth0", "192.0.2.10");
    vn_local_address wifi = localAddress("wlan0", "192.0.2.20", false);
    vn_local_address loop = localAddress("lo", "127.0.0.1");
};

TEST_F(LocalInterfacesTest, NewAddressesGetRecordsWithChoosersButLoopbackHasNone) {
    const vn_local_address list[] = {eth, loop, wifi};
    // The preferred index counts entries of the list as passed, loopback included: 2 is wlan0,
    // although its chooser is only the second one made.
    state->setLocalInterfaces(list, 3, 2);
    auto v = views();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(v[0].hasChooser);
    EXPECT_FALSE(v[1].hasChooser) << "loopback";
    EXPECT_TRUE(v[2].hasChooser);
    EXPECT_TRUE(v[2].preferred);
    ASSERT_EQ(farm.count(), 2u);
    MediaTest::FakeChooser* chooser = farm.made[0].get();
    EXPECT_NE(chooser->provider, nullptr);
    EXPECT_TRUE(ip_address_equal(&chooser->local, &eth.address));
    // The fake starts at 0xFFFFFFFF, so zero proves that an empty list was handed over, not merely
    // that nothing was.
    EXPECT_EQ(chooser->serverCount, 0u) << "no list kept yet";
}

// An IPv6 link-local address cannot be bound without its scope and serves
// no TURN server: no socket, no chooser. Other IPv6 addresses get one.
TEST_F(LocalInterfacesTest, IPv6LinkLocalAddressesGetRecordsWithoutChoosers) {
    struct Case {
        const char* ip;
        bool chooser;
    };
    // The link-local range is fe80::/10, whose first group runs from fe80 to febf. The first two
    // cases lie at its two ends and fec0::3 just past it.
    const Case cases[] = {{"fe80::1", false}, {"febf::2", false}, {"2001:db8::10", true},
                          {"fec0::3", true}};
    state->setLocalInterfaces(&eth, 1, 0);  // kept through the cases
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        // Compared as a difference because the farm's count never falls: choosers of earlier cases
        // stay in it after their address has gone.
        const size_t before = farm.count();
        const vn_local_address list[] = {eth, localAddress("eth1", c.ip)};
        state->setLocalInterfaces(list, 2, 0);
        auto v = views();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[1].hasChooser, c.chooser);
        EXPECT_EQ(farm.count() - before, c.chooser ? 1u : 0u);
    }
}

TEST_F(LocalInterfacesTest, SameListKeepsRecordsAndChoosers) {
    const vn_local_address list[] = {eth, wifi};
    state->setLocalInterfaces(list, 2, 0);
    const auto before = views();
    state->setLocalInterfaces(list, 2, 1);
    const auto after = views();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].record, before[0].record);
    EXPECT_EQ(after[1].record, before[1].record);
    EXPECT_TRUE(after[1].preferred);
    EXPECT_EQ(farm.count(), 2u);
    EXPECT_EQ(state->retiredProviderCount(), 0u);
}

// A record is reused only if name and flags match too, but it is retired only when its address has
// left the list. A renamed eth0 therefore gets a second record while the first one survives, both
// with the same address.
TEST_F(LocalInterfacesTest, ChangedNameOrFlagsMakeANewRecordAndTheOldStays) {
    struct Case {
        const char* what;
        vn_local_address changed;
    };
    vn_local_address renamed = eth;
    std::strcpy(renamed.name, "eth0-renamed");
    vn_local_address reflagged = eth;
    reflagged.isTunnel = true;
    const Case cases[] = {{"name", renamed}, {"flags", reflagged}};
    for (const Case& c : cases) {
        // Gives each case a state without records, while the farm and its count carry on.
        SetUp();
        state->setLocalInterfaces(&eth, 1, 0);
        const auto before = views();
        state->setLocalInterfaces(&c.changed, 1, 0);
        const auto after = views();
        ASSERT_EQ(after.size(), 2u) << c.what;
        EXPECT_EQ(after[0].record, before[0].record) << c.what << ": retirement compares addresses";
        EXPECT_TRUE(after[1].hasChooser) << c.what;
        EXPECT_TRUE(after[1].preferred) << c.what;
        // Two choosers per case, and &c - cases is the index of the case: 2 * (0 + 1) = 2 after
        // the first, 2 * (1 + 1) = 4 after the second.
        EXPECT_EQ(farm.count(), 2u * (&c - cases + 1)) << c.what;
    }
}

TEST_F(LocalInterfacesTest, RemovedAddressIsRetiredAndItsProviderWaitsForThePollThread) {
    const vn_local_address list[] = {eth, wifi};
    state->setLocalInterfaces(list, 2, 0);
    ASSERT_TRUE(preferred() && ip_address_equal(&preferred()->address.address, &eth.address));
    state->setLocalInterfaces(&wifi, 1, 7);  // preferred index out of range
    auto v = views();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(farm.made[0]->destroyed);
    EXPECT_FALSE(farm.made[1]->destroyed);
    EXPECT_TRUE(v[0].preferred) << "the preferred record was retired: the first remaining";
    // The chooser is destroyed within the call, but its provider is only put aside. No poll thread
    // runs yet, so the count of 1 can be checked without a race; it falls to 0 once the thread is
    // started.
    EXPECT_EQ(state->retiredProviderCount(), 1u);
    ASSERT_TRUE(state->startPollThread());
    EXPECT_TRUE(MediaTest::waitFor([&] { return state->retiredProviderCount() == 0; }));
}

TEST_F(LocalInterfacesTest, PreferredIndexOutOfRangeKeepsThePreferredRecord) {
    const vn_local_address list[] = {eth, wifi};
    state->setLocalInterfaces(list, 2, 1);
    state->setLocalInterfaces(list, 2, 99);
    ASSERT_NE(preferred(), nullptr);
    EXPECT_TRUE(ip_address_equal(&preferred()->address.address, &wifi.address));
    // An empty list retires every record. Preferring eth0's address afterwards finds no record and
    // must not create one.
    state->setLocalInterfaces(nullptr, 0, 0);
    EXPECT_TRUE(views().empty());
    EXPECT_EQ(preferred(), nullptr);
    state->setPreferredLocalInterface(eth.address);
    EXPECT_EQ(preferred(), nullptr);
}

TEST_F(LocalInterfacesTest, SocketOrChooserFailureLeavesARecordWithoutChooser) {
    farm.refuseSockets = true;
    state->setLocalInterfaces(&eth, 1, 0);
    farm.refuseSockets = false;
    farm.refuse = true;
    state->setLocalInterfaces(&wifi, 1, 0);
    // The call before retired eth0, so it is added anew here, this time with sockets available and
    // choosers refused. The temporary vector lives until the whole statement ends, so its data
    // stays valid during the call.
    state->setLocalInterfaces(std::vector<vn_local_address>{eth, wifi}.data(), 2, 0);
    auto v = views();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FALSE(v[0].hasChooser);
    EXPECT_FALSE(v[1].hasChooser);
}

TEST_F(LocalInterfacesTest, ChoosersGetTheListAndAfterClearingNewOnesGetNothing) {
    state->setLocalInterfaces(&eth, 1, 0);
    state->setTurnServers(serverList(1000));
    EXPECT_EQ(farm.made[0]->serverCount, 16u) << "a count of 1000 reads 16 entries";
    EXPECT_EQ(farm.made[0]->firstHost, "198.51.100.1");
    state->clearTurnServers();
    EXPECT_EQ(farm.made[0]->serverCount, 16u) << "choosers keep their servers";
    const vn_local_address list[] = {eth, wifi};
    state->setLocalInterfaces(list, 2, 0);
    // This chooser was made after the clearing and is given an empty list, while the older one
    // still has its 16 entries. The next list then replaces what both have.
    EXPECT_EQ(farm.made[1]->serverCount, 0u);
    state->setTurnServers(serverList(2));
    EXPECT_EQ(farm.made[0]->serverCount, 2u);
    EXPECT_EQ(farm.made[1]->serverCount, 2u);
}

TEST_F(LocalInterfacesTest, UnterminatedHostNamesStayInsideTheirField) {
    Mc::TurnServerList list = serverList(1);
    // With no zero byte in the field, a copy that stops only at a terminator would run on into
    // whatever follows it.
    std::memset(list.servers[0].ip, 'h', sizeof list.servers[0].ip);  // no terminator
    std::memset(list.servers[0].server_address, 'x', sizeof list.servers[0].server_address);
    state->setLocalInterfaces(&eth, 1, 0);
    state->setTurnServers(list);
    EXPECT_EQ(farm.made[0]->firstHost, std::string(100, 'h'));
    // Clearing the first byte is enough to make the field read as empty, although the rest still
    // holds 'h'.
    list.servers[0].ip[0] = '\0';  // no address: the server name
    state->setTurnServers(list);
    EXPECT_EQ(farm.made[0]->firstHost, std::string(100, 'x'));
}

TEST_F(LocalInterfacesTest, CredentialsAreFoundByGuidAndCut) {
    Mc::TurnServerList list = serverList(3);
    std::memset(list.servers[2].username, 'u', sizeof list.servers[2].username);
    // Overlong in another way than the user name: this text is terminated, but at 200 characters,
    // past the 127 that the result keeps.
    std::memset(list.servers[2].password, 'p', 200);
    list.servers[2].password[200] = '\0';
    state->setTurnServers(list);
    ClientCore::Media::TurnCredentials out{};
    ASSERT_TRUE(state->findTurnServerCredentials(list.servers[2].guid, &out));
    EXPECT_EQ(out.userLength, 127u);
    // Building a string from the array needs a terminator behind the 127 characters, so this
    // checks that the cut text has one.
    EXPECT_EQ(std::string(out.user), std::string(127, 'u'));
    EXPECT_EQ(out.passwordLength, 127u);
    ClientCore::Media::TurnCredentials untouched;
    // The pattern shows whether a failed lookup writes to the caller's structure.
    std::memset(&untouched, 0x5A, sizeof untouched);
    vn_guid unknown{};
    unknown.data1 = 0xEE;
    EXPECT_FALSE(state->findTurnServerCredentials(unknown, &untouched));
    EXPECT_EQ(untouched.user[0], 0x5A);
    // Slot 5 is filled in but lies past the count of 3, so its GUID must not be found.
    vn_guid beyondCount = list.servers[5].guid;
    EXPECT_FALSE(state->findTurnServerCredentials(beyondCount, &untouched));
}

TEST_F(LocalInterfacesTest, MoreThanThirtyAddressesAreCut) {
    std::vector<vn_local_address> many;
    for (int i = 0; i < 40; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "192.0.2.%d", 100 + i);
        many.push_back(localAddress("eth", text));
    }
    state->setLocalInterfaces(many.data(), uint32_t(many.size()), 35);
    EXPECT_EQ(views().size(), 30u);
}

TEST_F(LocalInterfacesTest, PollThreadPassesDatagramsToTheRecordsChooser) {
    state->setLocalInterfaces(&eth, 1, 0);
    ASSERT_TRUE(state->startPollThread());
    MediaTest::FakeChooser* chooser = farm.made[0].get();
    ASSERT_TRUE(MediaTest::waitFor([&] { return chooser->pendingRuns > 0; }));
    // The provider's socket (bound on loopback by the fake options).
    auto* provider =
        static_cast<ClientCore::Media::ClientCoreTurnChooserProvider*>(chooser->provider);
    // The socket was made with port 0, which leaves the choice of port to the system, so the test
    // has to ask for it.
    const uint16_t port = provider->socket()->localPort();
    NetworkSocketUdp* peer = network_socket_create_udp(0, MediaTest::ip("127.0.0.1"));
    ASSERT_NE(peer, nullptr);
    std::vector<uint8_t> big(2048, 0xAB);
    peer->sendTo(big.data(), int(big.size()), MediaTest::ip("127.0.0.1"), port, 0);
    EXPECT_TRUE(MediaTest::waitFor([&] { return chooser->packets == 1; }));
    // The 2048 bytes sent arrive as one packet cut to the buffer, neither dropped nor split.
    EXPECT_EQ(chooser->largestPacket, 1400u) << "one 1400-byte buffer";
    // Probes leave from the same socket.
    const uint8_t probe[20] = {0, 1};
    EXPECT_TRUE(provider->sendProbe(MediaTest::ip("127.0.0.1"), peer->localPort(), probe, 20));
    peer->release();
}

TEST_F(LocalInterfacesTest, StrangersAndBigDatagramsOnTheWakePortChangeNothing) {
    state->setLocalInterfaces(&eth, 1, 0);
    ASSERT_TRUE(state->startPollThread());
    NetworkSocketUdp* stranger = network_socket_create_udp(0, MediaTest::ip("127.0.0.1"));
    ASSERT_NE(stranger, nullptr);
    std::vector<uint8_t> big(2048, 0x55);
    for (int i = 0; i < 20; ++i) {
        // Sizes fall from 2048 to 2048 - 19 * 100 = 148 bytes, so that seven datagrams are larger
        // than 1400 bytes and the others smaller.
        stranger->sendTo(big.data(), int(big.size() - i * 100), MediaTest::ip("127.0.0.1"),
                         state->wakePort(), 0);
    }
    stranger->release();
    EXPECT_TRUE(MediaTest::waitFor([&] { return state->pollRounds() >= 2; }));
    EXPECT_EQ(farm.made[0]->packets, 0u);
    // Still serving: a retirement is carried out after the noise.
    state->setLocalInterfaces(&wifi, 1, 0);
    EXPECT_TRUE(MediaTest::waitFor([&] { return state->retiredProviderCount() == 0; }));
}
