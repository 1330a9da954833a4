// Our agent over real loopback sockets, driven by the ICE timeout thread,
// against a second agent of ours through a real TURN server (coturn) and
// against an independent agent (libnice).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/ice/ice_sdp.h"
#include "protocols/ice/ice_udp_host.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace Ice;
using TestSupport::waitFor;

IpAddress loopback() {
    IpAddress address;
    ip_address_parse(&address, "127.0.0.1", 9);
    return address;
}

// Keeps what the agent reports until the test asks for it. Callbacks can arrive on other threads,
// so state is written under mutex and the test polls it through read.
class InteropOwner final : public AgentOwner {
public:
    void shutdownComplete(bool timedOut) override {
        VnStdLock hold(mutex);
        // 0 means no report yet, 1 a shutdown that finished and 2 one that timed out, so one
        // integer serves both the wait and the check.
        shutdown = timedOut ? 2 : 1;
    }
    void candidateGatheringComplete(bool final) override {
        VnStdLock hold(mutex);
        gathered = true;
        gatheredFinal = final;
    }
    void log(const char* text) override {
        if (std::getenv("ICE_TEST_VERBOSE")) std::printf("%s\n", text);
    }
    void iceComplete(const IceResult& r) override {
        VnStdLock hold(mutex);
        // Stored under the same lock as complete, so a reader that has seen complete finds the
        // result filled in.
        result = r;
        complete = true;
    }
    // Returns a copy of the chosen field, made under the lock. Two calls lock separately, so their
    // values need not belong to the same moment.
    template <typename T>
    T read(T InteropOwner::*field) {
        VnStdLock hold(mutex);
        return this->*field;
    }
    VnStdMutex mutex;
    int shutdown VN_GUARDED_BY(mutex) = 0;
    bool gathered VN_GUARDED_BY(mutex) = false, gatheredFinal = false, complete = false;
    IceResult result VN_GUARDED_BY(mutex){};
};

// Collects application datagrams a host receives.
struct Inbox {
    void add(const uint8_t* data, size_t length) {
        VnStdLock hold(mutex);
        messages.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    // Compares whole datagrams and leaves them in place, so repeats do no harm and a later poll
    // finds the message again.
    bool has(const std::string& text) {
        VnStdLock hold(mutex);
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }
    VnStdMutex mutex;
    std::vector<std::string> messages VN_GUARDED_BY(mutex);
};

AgentConfiguration configuration(bool controlling) {
    AgentConfiguration c{};
    c.controlling = controlling;
    std::strcpy(c.softwareName, "Vennaris");
    c.gatheringTimeoutMs = 3000;
    return c;
}

class IceInteropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vn_clock_initialise();
        vn_clock_mark_start();
        vn_network_startup();
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        ASSERT_TRUE(Ice::initialise(nullptr));
    }
};

// Two of our agents with two components each, over real loopback sockets:
// on host candidates, or through coturn with host paths blocked.
void runTwoAgents(bool relay) {
    TestSupport::CoturnService turn;
    if (relay) {
        ASSERT_TRUE(turn.start()) << turn.error();
    }
    IpAddress server = loopback();
    uint16_t serverPort = uint16_t(turn.port());
    // With the relay, datagrams may only go to the TURN server.
    UdpHost::SendFilter onlyTurn = nullptr;
    // The filter holds server and serverPort by reference, so both are declared before the hosts
    // and outlive them. Refusing other destinations leaves the relay as the one path between the
    // agents.
    if (relay)
        onlyTurn = [&](const IpAddress& to, uint16_t port) {
            return port == serverPort && ip_address_equal(&to, &server);
        };
    InteropOwner owners[2];
    Agent* agents[2];
    Component* components[2][2];
    Inbox inboxes[2][2];  // outlives the hosts, whose threads fill it
    std::unique_ptr<UdpHost> hosts[2][2];
    for (int side = 0; side < 2; ++side) {
        agents[side] = Agent::create(configuration(side == 0), &owners[side]);
        ASSERT_NE(agents[side], nullptr);
        for (int c = 0; c < 2; ++c) {
            // The callback gets a copy of this pointer, because side and c have moved on by the
            // time datagrams arrive.
            Inbox* inbox = &inboxes[side][c];
            hosts[side][c] = UdpHost::create(
                loopback(), [inbox](const uint8_t* d, size_t n) { inbox->add(d, n); }, onlyTurn);
            ASSERT_TRUE(hosts[side][c]);
            ComponentConfiguration cc{};
            cc.componentId = uint32_t(c + 1);
            cc.baseCount = 1;
            cc.bases[0] = hosts[side][c]->localBase();
            LocalBase& base = cc.bases[0];
            if (relay) {
                base.turnServerAddress = server;
                base.turnServerPort = serverPort;
                // Copied without a terminator, as the length field marks the end. The name must
                // fit turnUser.
                std::memcpy(base.turnUser, turn.user().data(), turn.user().size());
                base.turnUserLength = uint32_t(turn.user().size());
                std::memcpy(base.turnPassword, turn.password().data(), turn.password().size());
                base.turnPasswordLength = uint32_t(turn.password().size());
            }
            components[side][c] = agents[side]->createComponent(cc, hosts[side][c].get());
            ASSERT_NE(components[side][c], nullptr);
            // The component needs its host at creation and the host needs the component for
            // incoming packets, so the link back is a second step.
            hosts[side][c]->attach(components[side][c]);
        }
    }
    // Each buffer holds two strings, the user fragment at offset 0 and the password at offset 256.
    char credentials[2][512];
    for (int side = 0; side < 2; ++side) agents[side]->getLocalCredentials(credentials[side]);
    for (int side = 0; side < 2; ++side) {
        agents[side]->setRemoteCredentials(credentials[1 - side]);
        agents[side]->activate();
    }
    for (int side = 0; side < 2; ++side)
        ASSERT_TRUE(waitFor([&] { return owners[side].read(&InteropOwner::gathered); }));
    EXPECT_TRUE(owners[0].read(&InteropOwner::gatheredFinal));
    // With the relay only relayed candidates are handed over.
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < 2; ++c) {
            Candidate all[MAX_CANDIDATES], relayed[MAX_CANDIDATES];
            uint32_t n = components[side][c]->getLocalCandidates(all, MAX_CANDIDATES), r = 0;
            // Picks candidates of the type under test, relayed or host, and leaves the others out
            // of the exchange. With one base per component, exactly one is expected.
            for (uint32_t i = 0; i < n; ++i)
                if (all[i].type == (relay ? CANDIDATE_RELAYED : CANDIDATE_HOST))
                    relayed[r++] = all[i];
            ASSERT_EQ(r, 1u);
            if (relay) {
                EXPECT_GE(relayed[0].port, turn.minRelayPort());
                EXPECT_LE(relayed[0].port, turn.maxRelayPort());
            }
            ASSERT_TRUE(components[1 - side][c]->configureRemoteCandidates(relayed, r));
        }
    }
    for (int side = 0; side < 2; ++side)
        ASSERT_TRUE(waitFor([&] { return owners[side].read(&InteropOwner::complete); },
                            std::chrono::seconds(20)));
    for (int side = 0; side < 2; ++side) {
        IceResult result = owners[side].read(&InteropOwner::result);
        ASSERT_EQ(result.count, 2);
        for (int e = 0; e < 2; ++e) {
            const IceResultEntry& entry = result.entries[e];
            EXPECT_EQ(bool(entry.throughChannel), relay);
            if (relay) {
                // TURN channel numbers start at 0x4000, so a lower value can't be a bound channel.
                EXPECT_GE(entry.channelNumber, 0x4000);
                EXPECT_EQ(entry.destinationPort, serverPort);
            }
            EXPECT_EQ(entry.localCandidate.type, relay ? CANDIDATE_RELAYED : CANDIDATE_HOST);
            // Entries are matched by component id, not by position: id 2 gives index 1. The range
            // is checked before the arrays are indexed.
            int c = int(entry.componentId) - 1;
            ASSERT_TRUE(c == 0 || c == 1);
            // 0xff has both top bits set, where STUN starts with 00 and TURN channel data with 01,
            // so the payload can't be taken for either. The literal is split because \x would
            // otherwise swallow the following d and a as hex digits. Side 0, component 1 sends
            // "data 0/1" after that byte.
            std::string text =
                "\xff"
                "data " +
                std::to_string(side) + "/" + std::to_string(c);
            Inbox& peerInbox = inboxes[1 - side][c];
            // UDP may lose a datagram, so each poll sends again before it looks.
            EXPECT_TRUE(waitFor([&] {
                hosts[side][c]->sendData(entry, reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
                return peerInbox.has(text);
            }));
        }
    }
    // Shutdown gives the allocations back (answered, not timed out).
    for (int side = 0; side < 2; ++side) agents[side]->shutdown();
    for (int side = 0; side < 2; ++side) {
        ASSERT_TRUE(waitFor([&] { return owners[side].read(&InteropOwner::shutdown) != 0; }));
        EXPECT_EQ(owners[side].read(&InteropOwner::shutdown), 1);
    }
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < 2; ++c) {
            // The host was given the component's pointer and has threads of its own, so it lets go
            // first; then the components go, then their agent.
            hosts[side][c]->detach();
            components[side][c]->destroy();
        }
        agents[side]->destroy();
    }
}

TEST_F(IceInteropTest, TwoAgentsWithTwoComponentsCompleteOnHostCandidates) {
    runTwoAgents(false);
}

TEST_F(IceInteropTest, TwoAgentsWithTwoComponentsCompleteThroughCoturnChannels) {
    runTwoAgents(true);
}

// A child process with its standard input and output on pipes.
class Child {
public:
    // Starts the program at the path arguments[0]; execv doesn't search PATH. True means that the
    // process exists and both streams are open, not that the program ran: a failed execv shows up
    // as an early end of output and exit code 127.
    bool start(const std::vector<std::string>& arguments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // If the child kept its own copy of this write end, it wouldn't see the end of its
            // input when the parent closes the pipe.
            close(in[1]);
            close(out[0]);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // glib keeps its caches to the end
            std::vector<char*> argv;
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit leaves alone the stdio buffers copied by fork, so the parent's pending output
            // isn't written twice.
            _exit(127);
        }
        close(in[0]);
        // With this end still open in the parent, readLine would block after the child's exit
        // instead of reporting the end.
        close(out[1]);
        m_in = fdopen(in[1], "w");
        m_out = fdopen(out[0], "r");
        return m_pid > 0 && m_in && m_out;
    }
    ~Child() {
        if (m_in) fclose(m_in);
        if (m_out) fclose(m_out);
        // A child already collected by wait must not be signalled, as its pid may have been
        // reused. Otherwise waitpid follows kill so that no zombie is left.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // One line without its newline; false at the end of the output.
    bool readLine(std::string* line) {
        // A line of more than 1023 characters comes back in pieces over several calls.
        char buffer[1024];
        if (!fgets(buffer, sizeof buffer, m_out)) return false;
        *line = buffer;
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        // An empty line also gives true, with an empty string, so callers can tell it from the end
        // of the output.
        return true;
    }
    void write(const std::string& text) {
        fputs(text.c_str(), m_in);
        // stdio buffers writes to a pipe; without the flush the child could wait for text still
        // held here.
        fflush(m_in);
    }
    int wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // -1 means no child. The destructor's test for a positive pid keeps it from kill, where -1
    // would address every process the user may signal.
    pid_t m_pid = -1;
    bool m_reaped = false;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

#ifdef VN_NICE_PEER
// Runs libnice as a child process in the opposite role, trades credentials and candidates with it
// as SDP lines over the pipes, then exchanges data over UDP. The second round swaps the roles.
TEST_F(IceInteropTest, OurAgentAndLibniceCompleteInBothRolesAndExchangeData) {
    for (bool oursControlling : {true, false}) {
        SCOPED_TRACE(oursControlling ? "ours controlling" : "ours controlled");
        Child nice;
        ASSERT_TRUE(nice.start({VN_NICE_PEER, oursControlling ? "--controlled" : "--controlling",
                                "--send", "from-nice", "--timeout", "20"}));
        InteropOwner owner;
        Inbox inbox;
        std::unique_ptr<UdpHost> host =
            UdpHost::create(loopback(), [&](const uint8_t* d, size_t n) { inbox.add(d, n); });
        ASSERT_TRUE(host);
        Agent* agent = Agent::create(configuration(oursControlling), &owner);
        ASSERT_NE(agent, nullptr);
        ComponentConfiguration cc{};
        cc.componentId = 1;
        cc.baseCount = 1;
        cc.bases[0] = host->localBase();
        Component* component = agent->createComponent(cc, host.get());
        ASSERT_NE(component, nullptr);
        host->attach(component);
        agent->activate();
        ASSERT_TRUE(waitFor([&] { return owner.read(&InteropOwner::gathered); }));

        // Their lines first, then ours.
        char remote[512] = {};
        std::vector<Candidate> candidates;
        std::string line;
        // An empty line ends the peer's description. The end of its output stops the loop too, and
        // the assertions below then catch whatever is missing.
        while (nice.readLine(&line) && !line.empty()) {
            Candidate c;
            uint32_t componentId = 0;
            // "a=ice-ufrag:" is 12 characters long and "a=ice-pwd:" 10, so each copy starts at the
            // value. At most 255 bytes go into each half of the zeroed buffer, which leaves bytes
            // 255 and 511 as terminators.
            if (line.rfind("a=ice-ufrag:", 0) == 0) std::strncpy(remote, line.c_str() + 12, 255);
            if (line.rfind("a=ice-pwd:", 0) == 0)
                std::strncpy(remote + 256, line.c_str() + 10, 255);
            if (candidateFromSdp(line, &c, &componentId) && componentId == 1)
                candidates.push_back(c);
        }
        ASSERT_FALSE(candidates.empty());
        ASSERT_TRUE(remote[0] && remote[256]);
        char local[512];
        agent->getLocalCredentials(local);
        std::string ours =
            std::string("a=ice-ufrag:") + local + "\na=ice-pwd:" + (local + 256) + "\n";
        Candidate own[MAX_CANDIDATES];
        uint32_t n = component->getLocalCandidates(own, MAX_CANDIDATES);
        for (uint32_t i = 0; i < n; ++i) ours += candidateToSdp(own[i], 1) + "\n";
        // The added newline makes an empty line, the same end mark that the loop above reads from
        // the peer.
        nice.write(ours + "\n");
        agent->setRemoteCredentials(remote);
        ASSERT_TRUE(
            component->configureRemoteCandidates(candidates.data(), uint32_t(candidates.size())));

        ASSERT_TRUE(
            waitFor([&] { return owner.read(&InteropOwner::complete); }, std::chrono::seconds(20)));
        IceResult result = owner.read(&InteropOwner::result);
        ASSERT_EQ(result.count, 1);
        EXPECT_EQ(result.controlling, oursControlling);
        const IceResultEntry entry = result.entries[0];
        EXPECT_EQ(entry.destinationPort, candidates[0].port);
        // Our data until libnice confirms it; its data confirmed by us.
        const std::string data =
                              "\xff"
                              "D:from-ours",
                          confirm =
                              "\xff"
                              "A:from-nice",
                          theirs =
                              "\xff"
                              "D:from-nice",
                          confirmed =
                              "\xff"
                              "A:from-ours";
        // Each round sends our data again and, once theirs has come in, its confirmation too, so a
        // lost datagram is made up for in the next round. D: marks data and A: confirms the same
        // text, so D:from-nice is answered by A:from-nice. The literals are split because D and A
        // are hex digits.
        EXPECT_TRUE(waitFor(
            [&] {
                host->sendData(entry, reinterpret_cast<const uint8_t*>(data.data()), data.size());
                if (inbox.has(theirs))
                    host->sendData(entry, reinterpret_cast<const uint8_t*>(confirm.data()),
                                   confirm.size());
                return inbox.has(theirs) && inbox.has(confirmed);
            },
            std::chrono::seconds(15)));
        std::string printed;
        ASSERT_TRUE(nice.readLine(&printed));
        // The peer prints the bare text, without the 0xff byte and the D: mark.
        EXPECT_EQ(printed, "received: from-ours");
        // Waiting here also marks the child as collected, so the destructor won't kill it.
        EXPECT_EQ(nice.wait(), 0);
        host->detach();
        component->destroy();
        agent->destroy();
    }
}
#endif

}  // namespace
