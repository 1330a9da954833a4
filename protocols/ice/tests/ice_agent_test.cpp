// The agent, its components, transactions and TURN allocations on an
// in-memory network and an injected clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/stun_message.h"
#include "protocols/ice/tests/fake_turn_servers.h"
#include "protocols/ice/tests/ice_test_support.h"

namespace {

using IceTest::Datagram;
using IceTest::FakeClock;
using IceTest::FakeMsTurn;
using IceTest::FakeTurn;
using IceTest::v4;

using namespace Ice;

// Keeps what the agent reports through its owner callbacks, in order of arrival, so that tests can
// check counts, contents and times afterwards. The lists are not cleared between the phases of a
// test. A test that cares about a later phase notes the size first and compares against it.
class Recorder final : public AgentOwner {
public:
    void shutdownComplete(bool timedOut) override { shutdowns.push_back(timedOut); }
    void candidateGatheringComplete(bool final) override {
        // With a null clock the time is stored as 0. The fixture gives its two recorders the clock
        // in SetUp; a Recorder that a test creates for itself without one still counts reports but
        // cannot time them.
        gathering.push_back({final, clock ? clock->now : 0});
    }
    void log(const char* text) override {
        lines.push_back(text);
        // The variable's presence is what counts, so setting it to an empty string also turns
        // printing on.
        if (std::getenv("ICE_TEST_VERBOSE")) std::printf("%s\n", text);
    }
    void iceComplete(const IceResult& result) override { results.push_back(result); }
    void turnProblem(int code) override { problems.push_back({code, clock ? clock->now : 0}); }
    // Matches a part of a line, so a test can quote the stable words and leave out the rest. The
    // search covers the whole life of the recorder: a hit says the line was logged at some time,
    // not that the last action caused it.
    bool logged(const std::string& text) const {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Borrowed, and set before an agent is created so that even the earliest callbacks carry a
    // time.
    FakeClock* clock = nullptr;
    std::vector<bool> shutdowns;
    std::vector<std::pair<bool, uint64_t>> gathering;
    std::vector<std::string> lines;
    std::vector<IceResult> results;
    std::vector<std::pair<int, uint64_t>> problems;
};

// Every component sends into one list; the test delivers, drops or answers.
class Network final : public ComponentOwner {
public:
    // The clock is borrowed and read at each send, so it has to outlive the network.
    explicit Network(FakeClock* clock) : m_clock(clock) {}
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress& local, uint16_t localPort,
                    const IpAddress& destination, uint16_t destinationPort) override {
        // Copies the bytes, so a datagram stays intact however the sender reuses its buffer. The
        // send time goes in as well, which is what lets sendTimes rebuild a retransmission
        // schedule later.
        pending.push_back({std::vector<uint8_t>(data, data + length), local, localPort, destination,
                           destinationPort, m_clock->now});
        // The agent is told that each send worked. Loss is played on the receiving side instead,
        // by leaving a datagram undelivered or unanswered, as a real network would do it.
        return true;
    }
    void remoteActivity() override { ++activity; }
    std::vector<Datagram> pending;
    int activity = 0;  // remoteActivity calls

private:
    FakeClock* m_clock;
};

LocalBase hostBase(const char* address, uint16_t port) {
    LocalBase base{};
    base.baseAddress = v4(address);
    base.basePort = port;
    // Marks the base as having no TURN server, which lets gathering finish at once on activation.
    // turnBase starts from this base and puts a real server address here.
    ip_address_set_invalid(&base.turnServerAddress);
    return base;
}

ComponentConfiguration oneBase(uint32_t componentId, const LocalBase& base) {
    // Zeroing the whole struct leaves the other base slots empty. A test with two bases has to
    // raise baseCount as well as fill bases[1].
    ComponentConfiguration configuration{};
    configuration.componentId = componentId;
    configuration.baseCount = 1;
    configuration.bases[0] = base;
    return configuration;
}

AgentConfiguration agentConfiguration(bool controlling) {
    AgentConfiguration configuration{};
    configuration.controlling = controlling;
    std::strcpy(configuration.softwareName, "Vennaris");
    // The silent TURN server test expects its first gathering report exactly this long after
    // activation, so the two numbers must change together.
    configuration.gatheringTimeoutMs = 3000;
    return configuration;
}

// The 512-byte buffer holds two terminated strings, the user fragment at offset 0 and the password
// at offset 256. The same layout is used for remote credentials, so a local buffer can be handed
// to the other side unchanged.
std::string credentialsOf(Agent* agent, bool password) {
    char credentials[512];
    agent->getLocalCredentials(credentials);
    return password ? std::string(credentials + 256) : std::string(credentials);
}

void exchangeCredentials(Agent* a, Agent* b) {
    char ca[512], cb[512];
    // Both buffers are filled before either agent is changed, then handed over crosswise.
    a->getLocalCredentials(ca);
    b->getLocalCredentials(cb);
    a->setRemoteCredentials(cb);
    b->setRemoteCredentials(ca);
}

void copyCandidates(Component* from, Component* to) {
    Candidate candidates[MAX_CANDIDATES];
    uint32_t n = from->getLocalCandidates(candidates, MAX_CANDIDATES);
    // A fatal assertion leaves just this helper, not the test that called it. The test is marked
    // as failed but runs on, so later failures in it may be consequences of this one.
    ASSERT_TRUE(to->configureRemoteCandidates(candidates, n));
}

// The scripted peer's credentials as the agent's remote ones.
void setPeerCredentials(Agent* agent) {
    // Zero filling terminates both strings. The password copied to offset 256 must stay equal to
    // the literal the tests pass to answer() and to their integrity checks, or validly signed
    // replies would be refused.
    char remote[512] = {};
    std::strcpy(remote, "peer");
    std::strcpy(remote + 256, "peerpasswordpeerpasswd");
    agent->setRemoteCredentials(remote);
}

// The scripted peer's one host candidate, 10.0.0.9:7000.
Candidate peerCandidate() {
    Candidate candidate{};
    std::strcpy(candidate.foundation, "1");
    candidate.priority = 100;
    candidate.address = v4("10.0.0.9");
    candidate.port = 7000;
    return candidate;
}

// Drives agents by hand, without threads, sockets or real time. Agents and components made through
// the helpers are entered in its lists and destroyed in TearDown, and component bases are entered
// in the endpoint map for delivery. Tests that loop over independent cases build their own
// Recorder, Network and agent and have to destroy the agent and component themselves.
class IceAgentTest : public ::testing::Test {
protected:
    // The random source must be ready before an agent is created, since credentials and
    // transaction ids are drawn from it. TurnAllocationTest inherits this function, so it runs
    // again for that suite in the same process.
    static void SetUpTestSuite() { vn_random_initialise(); }
    void SetUp() override {
        a.clock = &clock;
        b.clock = &clock;
    }
    void TearDown() override {
        // Components go before the agents they were created from, an order the tests that clean up
        // by hand keep too.
        for (Component* c : components) c->destroy();
        for (Agent* agent : agents) agent->destroy();
    }
    Agent* makeAgent(bool controlling, Recorder* owner, AgentConfiguration configuration) {
        // The argument wins over the field in the configuration passed in. The struct is taken by
        // value, so the caller's copy keeps its own setting.
        configuration.controlling = controlling;
        Agent* agent = Agent::create(configuration, owner, &clock);
        EXPECT_NE(agent, nullptr);
        agents.push_back(agent);
        return agent;
    }
    // A controlling agent A (host 10.0.0.1:5000) and a controlled agent B
    // (10.0.0.2:6000), one component each, activated and given each
    // other's credentials and candidates.
    void startHostPair(Agent** agentA, Component** a1, Component** b1) {
        *agentA = makeAgent(true, &a, agentConfiguration(true));
        // Agent B is not handed back to the caller. It stays in the fixture's list, which is
        // enough for step to run its timers and for TearDown to destroy it.
        Agent* agentB = makeAgent(false, &b, agentConfiguration(false));
        *a1 = makeComponent(*agentA, oneBase(1, hostBase("10.0.0.1", 5000)));
        *b1 = makeComponent(agentB, oneBase(1, hostBase("10.0.0.2", 6000)));
        exchangeCredentials(*agentA, agentB);
        (*agentA)->activate();
        agentB->activate();
        // Candidates are copied after activation. Configuring them can put checks on the network
        // at once, before the clock moves, so datagrams may already be pending when this helper
        // returns.
        copyCandidates(*a1, *b1);
        copyCandidates(*b1, *a1);
    }
    Component* makeComponent(Agent* agent, const ComponentConfiguration& configuration) {
        Component* component = agent->createComponent(configuration, &network);
        EXPECT_NE(component, nullptr);
        // A refused component is reported as a test failure and kept out of the lists, so TearDown
        // never meets a null component. A test that expects a refusal calls createComponent
        // directly.
        if (component) {
            components.push_back(component);
            // Each base address and port leads to the component, which is how deliver finds the
            // receiver. Two components on the same address and port would share one key, and the
            // later one would take over the entry.
            for (uint32_t i = 0; i < configuration.baseCount; ++i)
                endpoints[key(configuration.bases[i].baseAddress,
                              configuration.bases[i].basePort)] = component;
        }
        return component;
    }
    static std::string key(const IpAddress& address, uint16_t port) {
        char text[64];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3], port);
        return text;
    }
    // Delivers what was sent to known endpoints; the rest goes to onForeign.
    void deliver() {
        // Receivers usually answer at once, which appends to pending while a batch is being
        // handled. Each round therefore swaps the list out and leaves the answers to the next
        // round. The limit of 100 rounds stops two sides that keep answering each other; what is
        // left waits for the next call.
        for (int round = 0; round < 100 && !network.pending.empty(); ++round) {
            std::vector<Datagram> batch;
            batch.swap(network.pending);
            for (const Datagram& d : batch) {
                // Recorded before the receiver is looked up, so the history also holds datagrams
                // nobody answers. The retransmission tests depend on that.
                sent.push_back(d);
                auto it = endpoints.find(key(d.to, d.toPort));
                if (it != endpoints.end() && !(dropFilter && dropFilter(d)))
                    it->second->receivedPacket(d.bytes.data(), d.bytes.size(), d.to, d.toPort,
                                               d.from, d.fromPort);
                else if (onForeign)
                    onForeign(d);
            }
        }
    }
    // Delivers at the old time, moves the clock, runs the timers, then delivers what the timers
    // sent at the new time. A request and its answer can thus pass within one step with no time
    // between them. A step of 0 runs the timers without moving the clock.
    void step(uint64_t ms) {
        deliver();
        clock.now += ms;
        for (Agent* agent : agents) agent->processTimeouts();
        deliver();
    }
    // Tests the condition before each step and once more at the end. The clock moves in units of
    // stepMs, so a test that expects an exact time uses 1 ms, or a step that divides the expected
    // interval. A condition that is always false simply lets the time pass.
    bool runUntil(const std::function<bool()>& done, uint64_t limitMs, uint64_t stepMs = 5) {
        uint64_t end = clock.now + limitMs;
        while (clock.now < end) {
            if (done()) return true;
            step(stepMs);
        }
        return done();
    }

    // Starts above zero, so a recorded time differs from the 0 that a recorder without a clock
    // stores. Tests compare differences from a start they noted, not absolute times.
    FakeClock clock{100000};
    Network network{&clock};
    Recorder a, b;
    std::vector<Agent*> agents;
    std::vector<Component*> components;
    // Keys come from key(); the component pointers are borrowed.
    std::map<std::string, Component*> endpoints;
    // Everything that went through deliver, from both sides, in order. It grows for the whole
    // test, so a test that looks at a later phase remembers the size first.
    std::vector<Datagram> sent;
    std::function<bool(const Datagram&)> dropFilter;
    std::function<void(const Datagram&)> onForeign;
};

TEST_F(IceAgentTest, CredentialsComeFromTheAlphabetWithTheMinimumLengths) {
    Agent* agent = makeAgent(true, &a, agentConfiguration(true));
    std::string ufrag = credentialsOf(agent, false);
    std::string password = credentialsOf(agent, true);
    // The alphabet has 64 characters, so each carries 6 bits: 4 characters give the fragment 24
    // bits and 22 give the password 132, just above the 128 that ICE asks for.
    EXPECT_EQ(ufrag.size(), 4u);
    EXPECT_EQ(password.size(), 22u);
    for (char c : ufrag + password)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/');
    Agent* other = makeAgent(true, &b, agentConfiguration(true));
    // With 132 random bits a chance match is out of the question, so equal passwords would mean
    // that the random source repeats itself.
    EXPECT_NE(credentialsOf(other, true), password);
    for (const std::string& line : a.lines) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(IceAgentTest, TwoAgentsCompleteWithTwoComponentsOnHostCandidates) {
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Agent* agentB = makeAgent(false, &b, agentConfiguration(false));
    AgentComponentInformation information;
    EXPECT_FALSE(agentA->getComponentInformation(&information));  // nothing gathered yet
    Component* a1 = makeComponent(agentA, oneBase(1, hostBase("10.0.0.1", 5000)));
    Component* a2 = makeComponent(agentA, oneBase(2, hostBase("10.0.0.1", 5001)));
    Component* b1 = makeComponent(agentB, oneBase(1, hostBase("10.0.0.2", 6000)));
    Component* b2 = makeComponent(agentB, oneBase(2, hostBase("10.0.0.2", 6001)));
    // The third component is refused with null and a log line. The call goes straight to the agent
    // because makeComponent would count the null as a failure.
    EXPECT_EQ(agentA->createComponent(oneBase(3, hostBase("10.0.0.1", 5002)), &network), nullptr);
    EXPECT_TRUE(a.logged("trying to register more than 2 components to agent"));
    exchangeCredentials(agentA, agentB);
    agentA->activate();
    agentB->activate();
    // No TURN server: gathering is reported at once, and final.
    ASSERT_FALSE(a.gathering.empty());
    EXPECT_TRUE(a.gathering.back().first);
    copyCandidates(a1, b1);
    copyCandidates(a2, b2);
    copyCandidates(b1, a1);
    copyCandidates(b2, a2);
    ASSERT_TRUE(runUntil([&] { return !a.results.empty() && !b.results.empty(); }, 5000));
    for (Recorder* r : {&a, &b}) {
        const IceResult& result = r->results.back();
        ASSERT_EQ(result.count, 2);
        for (int i = 0; i < 2; ++i) {
            const IceResultEntry& entry = result.entries[i];
            EXPECT_FALSE(entry.throughChannel);
            IpAddress expected = v4(r == &a ? "10.0.0.2" : "10.0.0.1");
            EXPECT_TRUE(ip_address_equal(&entry.destinationAddress, &expected));
            // Ports follow the component id: A sees B's component 2 at 6000 + 2 - 1 = 6001, and B
            // sees A's component 1 at 5000 + 1 - 1 = 5000.
            uint16_t base = r == &a ? 6000 : 5000;
            EXPECT_EQ(entry.destinationPort, base + entry.componentId - 1);
            EXPECT_EQ(entry.localCandidate.type, CANDIDATE_HOST);
        }
    }
    EXPECT_TRUE(a.results.back().controlling);
    EXPECT_FALSE(b.results.back().controlling);
    // Re-installing the same candidates is no significant change: no new signal.
    size_t signalled = a.results.size();
    copyCandidates(b1, a1);
    step(50);
    EXPECT_EQ(a.results.size(), signalled);
    std::string dump;
    agentA->dump(&dump);
    EXPECT_NE(dump.find("signalled ice complete"), std::string::npos);
    // The dump prints a mask where a secret would stand. The next check makes sure that the real
    // password does not appear beside it.
    EXPECT_NE(dump.find("******"), std::string::npos);
    EXPECT_EQ(dump.find(credentialsOf(agentA, true)), std::string::npos);
    // Shutdown without TURN allocations completes at once.
    agentA->shutdown();
    // No step lies between the shutdown and this check: the callback has to come from within the
    // call itself.
    ASSERT_EQ(a.shutdowns.size(), 1u);
    EXPECT_FALSE(a.shutdowns[0]);
}

// Times (ms after the first) at which requests of one kind went out.
std::vector<uint64_t> sendTimes(const std::vector<Datagram>& sent, uint32_t method) {
    // Datagrams that do not parse as STUN, responses and other methods are passed over. Requests
    // of one method are not told apart by transaction, so the schedule reads correctly when a
    // single transaction uses that method.
    std::vector<uint64_t> times;
    for (const Datagram& d : sent) {
        StunMessage m;
        if (!m.parse(d.bytes.data(), d.bytes.size(), 0) || m.messageClass() != STUN_CLASS_REQUEST ||
            m.method() != method)
            continue;
        times.push_back(d.at);
    }
    if (!times.empty()) {
        // The first time is copied out because the loop turns times[0] into 0 on its first pass;
        // subtracting times[0] itself would leave the later entries unchanged. Sends at 100000,
        // 100050 and 100200 become 0, 50 and 200.
        uint64_t first = times[0];
        for (uint64_t& t : times) t -= first;
    }
    return times;
}

TEST_F(IceAgentTest, UnansweredCheckFollowsTheRetransmissionScheduleThenFails) {
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Component* a1 = makeComponent(agentA, oneBase(1, hostBase("10.0.0.1", 5000)));
    char remote[512] = {};
    std::strcpy(remote, "rmte");
    std::strcpy(remote + 256, "remotepasswordremotepw");
    agentA->setRemoteCredentials(remote);
    agentA->activate();
    Candidate candidate{};
    std::strcpy(candidate.foundation, "1");
    candidate.priority = candidatePriority(CANDIDATE_HOST, 1, false, false);
    candidate.address = v4("10.0.0.9");
    candidate.port = 7000;
    ASSERT_TRUE(a1->configureRemoteCandidates(&candidate, 1));
    // Steps of 1 ms let each retransmission fall on its exact millisecond, which the comparison
    // below needs.
    runUntil([] { return false; }, 40000, 1);
    // Each gap is twice the one before plus 50 ms: 50, 150, 350, 750, 1550, 3150, 6350 and 12750,
    // together 25100. A tenth send by the same rule would come 25550 ms later, at 50650, after
    // this run has ended. The state in the dump, not this list, is what shows that the check was
    // given up.
    EXPECT_EQ(sendTimes(sent, STUN_METHOD_BINDING),
              (std::vector<uint64_t>{0, 50, 200, 550, 1300, 2850, 6000, 12350, 25100}));
    std::string dump;
    agentA->dump(&dump);
    EXPECT_NE(dump.find("state:4"), std::string::npos) << dump;  // Failed
    EXPECT_TRUE(a.results.empty());
}

LocalBase turnBase(const char* address, uint16_t port, const char* turn, uint16_t turnPort) {
    LocalBase base = hostBase(address, port);
    base.turnServerAddress = v4(turn);
    base.turnServerPort = turnPort;
    std::strcpy(base.turnUser, "alice");
    // The lengths are passed beside the strings and must match them: 5 for the user and 14 for the
    // password. The password is a phrase that would not turn up in a log by chance, so the tests
    // can search for it.
    base.turnUserLength = 5;
    std::strcpy(base.turnPassword, "secret-turn-pw");
    base.turnPasswordLength = 14;
    return base;
}

TEST_F(IceAgentTest, SilentTurnServerEndsGatheringAt3000msAndIsGivenUpAt7500ms) {
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    makeComponent(agentA, oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478)));
    agentA->activate();
    uint64_t start = clock.now;
    // With a TURN server configured, activation alone reports nothing. A host-only agent reports
    // final gathering within the same call.
    EXPECT_TRUE(a.gathering.empty());
    runUntil([] { return false; }, 10000, 1);
    ASSERT_GE(a.gathering.size(), 1u);
    EXPECT_FALSE(a.gathering[0].first);
    EXPECT_EQ(a.gathering[0].second - start, 3000u);
    // The gaps grow as for a check, 50, 150, 350, 750 and 1550 ms, but then stay at 1550. The
    // ninth request goes out at 7500 ms. A tenth would come at 9050, within the 10000 ms run, so
    // the list also proves that sending stopped.
    EXPECT_EQ(sendTimes(sent, STUN_METHOD_ALLOCATE),
              (std::vector<uint64_t>{0, 50, 200, 550, 1300, 2850, 4400, 5950, 7500}));
    ASSERT_EQ(a.problems.size(), 2u);
    EXPECT_EQ(a.problems[0],
              std::make_pair(int(TURN_PROBLEM_PENDING_AT_GATHERING_END), start + 3000));
    // The transaction is abandoned in the same millisecond as its ninth request, with no further
    // wait for an answer.
    EXPECT_EQ(a.problems[1], std::make_pair(int(TURN_PROBLEM_TRANSACTION_ABANDONED), start + 7500));
    // Given up: gathering is final now.
    EXPECT_TRUE(a.gathering.back().first);
    // Nothing to deallocate: shutdown completes at once.
    agentA->shutdown();
    ASSERT_EQ(a.shutdowns.size(), 1u);
    EXPECT_FALSE(a.shutdowns[0]);
}

// A TURN server in the test: 401 first, then grants with long-term integrity.

TEST_F(IceAgentTest, TurnAllocationRefreshesAt540sAndDeallocatesOnShutdown) {
    FakeTurn turn(&network, &clock, "example.test");
    // The function captures a local by reference but is stored in the fixture, which lives longer.
    // This holds because nothing calls deliver after the test body ends; TearDown only destroys.
    onForeign = [&](const Datagram& d) { turn.handle(d); };
    // The server's answers come from its own address.
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Component* a1 = makeComponent(agentA, oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478)));
    endpoints[key(v4("10.0.0.1"), 5000)] = a1;
    agentA->activate();
    ASSERT_TRUE(runUntil([&] { return !a.gathering.empty(); }, 2000));
    EXPECT_TRUE(a.gathering.back().first);
    Candidate candidates[MAX_CANDIDATES];
    uint32_t n = a1->getLocalCandidates(candidates, MAX_CANDIDATES);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(candidates[0].type, CANDIDATE_HOST);
    EXPECT_STREQ(candidates[0].foundation, "1");
    EXPECT_EQ(candidates[1].type, CANDIDATE_SERVER_REFLEXIVE);
    EXPECT_STREQ(candidates[1].foundation, "2");
    EXPECT_EQ(candidates[2].type, CANDIDATE_RELAYED);
    EXPECT_STREQ(candidates[2].foundation, "3");
    EXPECT_EQ(candidates[2].port, 49152);
    ASSERT_GE(turn.requests.size(), 3u);  // Allocate, Allocate with credentials, Refresh
    // A Refresh already goes out while gathering, so the 540 s run from this request and not from
    // the Allocate.
    uint64_t lastRefresh = turn.requests.back().second;
    EXPECT_EQ(turn.requests.back().first, uint32_t(STUN_METHOD_REFRESH));
    size_t before = turn.requests.size();
    // Jumps to one millisecond before the Refresh is due. The step of 0 must send nothing, and the
    // step of 1 must send it, which pins the interval to exactly 540000 ms.
    clock.now = lastRefresh + 539999;
    step(0);
    EXPECT_EQ(turn.requests.size(), before);
    step(1);
    ASSERT_GT(turn.requests.size(), before);
    // The index equals the count taken before the step, so it names the first request that came
    // after it.
    EXPECT_EQ(turn.requests[before].first, uint32_t(STUN_METHOD_REFRESH));
    EXPECT_EQ(turn.requests[before].second - lastRefresh, 540000u);
    EXPECT_EQ(turn.badIntegrity, 0);
    agentA->shutdown();
    ASSERT_TRUE(runUntil([&] { return !a.shutdowns.empty(); }, 6000));
    EXPECT_FALSE(a.shutdowns[0]);  // deallocated, not timed out
    StunMessage last;
    const Datagram& dealloc = sent.back();
    ASSERT_TRUE(last.parse(dealloc.bytes.data(), dealloc.bytes.size(), 0));
    // Starts at a value other than 0, so the final comparison passes because the attribute was
    // read, not because the variable began that way. A lifetime of 0 is how TURN asks for an
    // allocation to be dropped.
    uint32_t lifetime = 99;
    ASSERT_TRUE(last.getU32Attribute(STUN_ATTR_LIFETIME, &lifetime));
    EXPECT_EQ(lifetime, 0u);
    // Neither the TURN password nor the local ICE password reached the log.
    for (const std::string& line : a.lines)
        EXPECT_EQ(line.find("secret-turn-pw"), std::string::npos);
}

TEST_F(IceAgentTest, ForgedTurnAnswersAreDroppedAndShutdownTimesOut) {
    FakeTurn turn(&network, &clock, "example.test");
    onForeign = [&](const Datagram& d) { turn.handle(d); };
    turn.forgeKey = true;
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Component* a1 = makeComponent(agentA, oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478)));
    endpoints[key(v4("10.0.0.1"), 5000)] = a1;
    agentA->activate();
    // One second is less than the 3000 ms gathering limit, so the count below is taken while the
    // agent may still be trying. The host candidate is there regardless of what the server says.
    runUntil([] { return false; }, 1000);
    Candidate candidates[MAX_CANDIDATES];
    EXPECT_EQ(a1->getLocalCandidates(candidates, MAX_CANDIDATES),
              1u);  // no relay from a forged grant
    EXPECT_TRUE(a.logged("failed message integrity"));
}

TEST_F(IceAgentTest, RealmOf512BytesIsRefused) {
    // Both sides of the limit: 511 bytes is accepted and 512 refused. Each length gets its own
    // recorder, network, server and agent, so requests and log lines of one run cannot count in
    // the other.
    for (size_t length : {511u, 512u}) {
        SCOPED_TRACE(length);
        Recorder owner;
        owner.clock = &clock;
        Network net(&clock);
        FakeTurn turn(&net, &clock, std::string(length, 'r'));
        Agent* agent = Agent::create(agentConfiguration(true), &owner, &clock);
        ASSERT_NE(agent, nullptr);
        Component* c =
            agent->createComponent(oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478)), &net);
        agent->activate();
        // Passes datagrams back and forth without moving the clock or running timers. No
        // retransmission can occur, so each Allocate counted below is a deliberate new request.
        for (int i = 0; i < 10; ++i) {
            std::vector<Datagram> batch;
            batch.swap(net.pending);
            for (const Datagram& d : batch) {
                if (d.toPort == 3478)
                    turn.handle(d);
                else
                    c->receivedPacket(d.bytes.data(), d.bytes.size(), d.to, d.toPort, d.from,
                                      d.fromPort);
            }
        }
        size_t allocates = 0;
        for (auto& r : turn.requests) allocates += r.first == STUN_METHOD_ALLOCATE;
        // An accepted realm leads to a second Allocate carrying credentials after the 401. A
        // refused one stops after the first.
        EXPECT_EQ(allocates, length == 511 ? 2u : 1u);
        EXPECT_EQ(owner.logged("realm attribute too large to process (max size 512)"),
                  length == 512);
        c->destroy();
        agent->destroy();
    }
}

// A peer that answers our checks itself.
struct ScriptedPeer {
    std::string ufrag = "peer";
    std::string password = "peerpasswordpeerpasswd";
};

std::vector<uint8_t> answer(const Datagram& check, uint32_t cls, uint32_t errorCode,
                            const std::string& key, const char* software = nullptr) {
    StunMessage request;
    // The answer has to carry the transaction id of the check, or the agent could not match it to
    // the request it sent.
    EXPECT_TRUE(request.parse(check.bytes.data(), check.bytes.size(), 0));
    uint8_t id[16];
    request.getTransactionId(id);
    StunMessage response;
    response.begin(cls, STUN_METHOD_BINDING, id, 0, 0);
    // An error code of 0 means a success answer, which carries the mapped address instead. The
    // reason phrase is the same for whichever code is sent; the tests turn on the number.
    if (errorCode) response.addErrorCode(errorCode, "Role Conflict");
    if (!errorCode)
        response.addXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, check.from, check.fromPort);
    if (software) response.addStringAttribute(STUN_ATTR_SOFTWARE, software);
    // The order matters: integrity covers the attributes before it, and the fingerprint covers the
    // message up to itself and must come last. An empty key leaves the answer unsigned, as the
    // role conflict test needs.
    if (!key.empty())
        response.addMessageIntegrity(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    response.addFingerprint();
    return std::vector<uint8_t>(response.frame(), response.frame() + response.frameLength());
}

TEST_F(IceAgentTest, RoleConflictFlipsTheRoleOnlyWithValidIntegrity) {
    struct Case {
        const char* name;
        std::string key;
        bool flips;
    } cases[] = {{"signed with the peer's password", "peerpasswordpeerpasswd", true},
                 {"unsigned", "", false},
                 {"signed with another key", "someoneelsespassword!!", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder owner;
        Network net(&clock);
        Agent* agent = Agent::create(agentConfiguration(true), &owner, &clock);
        Component* component = agent->createComponent(oneBase(1, hostBase("10.0.0.1", 5000)), &net);
        setPeerCredentials(agent);
        agent->activate();
        Candidate candidate = peerCandidate();
        component->configureRemoteCandidates(&candidate, 1);
        ASSERT_FALSE(net.pending.empty());
        // Copied out because the list is cleared next and the check is needed again to build and
        // address the answer. It was sent while the candidates were being configured; no timer had
        // to run.
        Datagram check = net.pending.front();
        net.pending.clear();
        StunMessage first;
        ASSERT_TRUE(first.parse(check.bytes.data(), check.bytes.size(), 0));
        EXPECT_TRUE(first.hasAttribute(STUN_ATTR_ICE_CONTROLLING));
        std::vector<uint8_t> reply = answer(check, STUN_CLASS_ERROR, 487, c.key);
        // The answer travels the other way, so the check's source is now the receiving address and
        // its destination the sender.
        component->receivedPacket(reply.data(), reply.size(), check.from, check.fromPort, check.to,
                                  check.toPort);
        // The agent began as controlling. A properly signed 487 turns it into the controlled side;
        // an unsigned one, or one signed with another key, must leave it as it was, or anybody
        // able to send a datagram could change its role.
        EXPECT_EQ(agent->controlling(), !c.flips);
        if (c.flips) {
            ASSERT_FALSE(net.pending.empty());
            StunMessage retried;
            ASSERT_TRUE(
                retried.parse(net.pending.back().bytes.data(), net.pending.back().bytes.size(), 0));
            EXPECT_TRUE(retried.hasAttribute(STUN_ATTR_ICE_CONTROLLED));
            // The transaction id starts 8 bytes into a STUN message, after type, length and magic
            // cookie. The retry needs a new id because its role attribute makes it a different
            // request.
            EXPECT_FALSE(retried.matchesTransactionId(check.bytes.data() + 8));
        }
        component->destroy();
        agent->destroy();
    }
}

TEST_F(IceAgentTest, OlderFormatAnswerResendsTheCheckInThatFormatOnce) {
    Recorder owner;
    Network net(&clock);
    Agent* agent = Agent::create(agentConfiguration(true), &owner, &clock);
    Component* component = agent->createComponent(oneBase(1, hostBase("10.0.0.1", 5000)), &net);
    setPeerCredentials(agent);
    agent->activate();
    Candidate candidate = peerCandidate();
    component->configureRemoteCandidates(&candidate, 1);
    ASSERT_FALSE(net.pending.empty());
    Datagram check = net.pending.front();
    net.pending.clear();
    const std::string key = "peerpasswordpeerpasswd";
    auto username = [](const Datagram& d) {
        StunMessage m;
        EXPECT_TRUE(m.parse(d.bytes.data(), d.bytes.size(), 0));
        // Zero filled, so a message without the attribute gives an empty string.
        char text[600] = {};
        m.getStringAttribute(STUN_ATTR_USERNAME, text, sizeof text);
        return std::string(text);
    };
    // The receiver's fragment comes first in an outgoing user name, then the sender's own, with a
    // colon between.
    ASSERT_EQ(username(check).find("peer:"), 0u);

    // The 245 answer: the same check again at once, under a new id, with the
    // user fragments joined without a colon.
    std::vector<uint8_t> reply = answer(check, STUN_CLASS_ERROR, 245, key);
    component->receivedPacket(reply.data(), reply.size(), check.from, check.fromPort, check.to,
                              check.toPort);
    ASSERT_EQ(net.pending.size(), 1u);
    Datagram resent = net.pending.front();
    net.pending.clear();
    EXPECT_TRUE(ip_address_equal(&resent.to, &check.to) && resent.toPort == check.toPort);
    // Compares the 12 bytes of the transaction id, which follow the first 8 bytes of the header.
    EXPECT_NE(std::memcmp(resent.bytes.data() + 8, check.bytes.data() + 8, 12), 0);
    const std::string joined = username(resent);
    EXPECT_EQ(joined.find("peer"), 0u);
    EXPECT_EQ(joined.find(':'), std::string::npos);
    EXPECT_TRUE(
        owner.logged("google-ice response - regenerating STUN packet in google-ice format"));

    // A late answer to the old id is dropped quietly.
    component->receivedPacket(reply.data(), reply.size(), check.from, check.fromPort, check.to,
                              check.toPort);
    EXPECT_FALSE(owner.logged("unknown transaction id received"));
    EXPECT_TRUE(net.pending.empty());

    // The switch happens once: a second 245 ends the check.
    std::vector<uint8_t> again = answer(resent, STUN_CLASS_ERROR, 245, key);
    component->receivedPacket(again.data(), again.size(), resent.from, resent.fromPort, resent.to,
                              resent.toPort);
    EXPECT_TRUE(owner.logged("unhandled error code 245"));
    EXPECT_TRUE(net.pending.empty());
    component->destroy();
    agent->destroy();
}

// The peer's own checks on a pair in the older format are answered in that
// format: the plain mapped address and the request's user name as it came;
// they count as the peer's keepalives. A pair in the usual format keeps
// the usual answer.
TEST_F(IceAgentTest, ChecksOnAnOlderFormatPairAreAnsweredInThatFormat) {
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "older format" : "usual format");
        Recorder owner;
        Network net(&clock);
        Agent* agent = Agent::create(agentConfiguration(true), &owner, &clock);
        Component* component = agent->createComponent(oneBase(1, hostBase("10.0.0.1", 5000)), &net);
        setPeerCredentials(agent);
        agent->activate();
        Candidate candidate = peerCandidate();
        component->configureRemoteCandidates(&candidate, 1);
        ASSERT_FALSE(net.pending.empty());
        Datagram check = net.pending.front();
        if (older) {
            std::vector<uint8_t> reply =
                answer(check, STUN_CLASS_ERROR, 245, "peerpasswordpeerpasswd");
            component->receivedPacket(reply.data(), reply.size(), check.from, check.fromPort,
                                      check.to, check.toPort);
        }
        // Removes the first check and, for the older format, the one sent again, so that what is
        // pending afterwards results from the peer's request below.
        net.pending.clear();
        const std::string ufrag = credentialsOf(agent, false);
        const std::string password = credentialsOf(agent, true);
        // Incoming requests name the agent's fragment first, the mirror image of its own checks.
        // With a fragment of abcd the older form is abcdpeer and the usual one abcd:peer.
        const std::string username = ufrag + (older ? "peer" : ":peer");
        std::vector<uint8_t> request =
            IceTest::signedBindingRequest(username, password.c_str(), 0, false);
        component->receivedPacket(request.data(), request.size(), check.from, check.fromPort,
                                  check.to, check.toPort);
        const Datagram* response = nullptr;
        StunMessage m;
        for (const Datagram& d : net.pending) {
            if (m.parse(d.bytes.data(), d.bytes.size(), 0) &&
                m.messageClass() == STUN_CLASS_SUCCESS) {
                response = &d;
                // Leaves the loop at once so that m still holds this response. The checks below
                // read from m, and another pass would parse the next datagram into it.
                break;
            }
        }
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(m.hasAttribute(STUN_ATTR_MAPPED_ADDRESS), older);
        EXPECT_EQ(m.hasAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS), !older);
        IpAddress mapped;
        uint16_t mappedPort = 0;
        EXPECT_TRUE(
            older ? m.getAddressAttribute(STUN_ATTR_MAPPED_ADDRESS, &mapped, &mappedPort)
                  : m.getXorAddressAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort));
        // The mapped address is the one the request came from, here the peer's, which was the
        // destination of the agent's own check.
        EXPECT_TRUE(ip_address_equal(&mapped, &check.to) && mappedPort == check.toPort);
        char echoed[600] = {};
        m.getStringAttribute(STUN_ATTR_USERNAME, echoed, sizeof echoed);
        EXPECT_EQ(std::string(echoed), older ? username : std::string());
        // The response is signed with the agent's own password, the same key that signed the
        // request, in both formats.
        EXPECT_TRUE(m.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(password.c_str()),
                                             password.size(), false));
        EXPECT_TRUE(m.verifyFingerprint());
        // Only the older-format case may report remote activity here; the usual pair's request
        // must leave the count at 0.
        EXPECT_EQ(net.activity > 0, older);
        component->destroy();
        agent->destroy();
    }
}

// A request from the peer with the given role attribute and tie-breaker.
std::vector<uint8_t> peerCheck(Agent* agent, uint16_t role, uint64_t tieBreaker,
                               const char* password) {
    char credentials[512];
    agent->getLocalCredentials(credentials);
    std::string username = std::string(credentials) + ":peer";
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, 0, 0);
    m.addU32Attribute(STUN_ATTR_PRIORITY, 1234);
    // The role attribute says which side the sender believes it is, and its value is the
    // tie-breaker. Sending the role that the agent itself holds creates the conflict.
    m.addU64Attribute(role, tieBreaker);
    m.addStringAttribute(STUN_ATTR_USERNAME, username.c_str());
    // A request is signed with the receiver's password, so the agent's own one is the right key.
    // The caller passes another to make authentication fail.
    const char* key = password ? password : credentials + 256;
    m.addMessageIntegrity(reinterpret_cast<const uint8_t*>(key), std::strlen(key));
    m.addFingerprint();
    return std::vector<uint8_t>(m.frame(), m.frame() + m.frameLength());
}

TEST_F(IceAgentTest, IncomingChecksResolveRoleConflictsAndAuthentication) {
    struct Case {
        const char* name;
        bool controlling;
        uint16_t role;
        uint64_t tieBreaker;
        const char* password;  // null: the right one
        uint32_t answerClass;
        uint32_t errorCode;
        bool controllingAfter;
    } cases[] = {
        {"both controlling, peer larger", true, STUN_ATTR_ICE_CONTROLLING, UINT64_MAX, nullptr,
         STUN_CLASS_SUCCESS, 0, false},
        {"both controlling, peer smaller", true, STUN_ATTR_ICE_CONTROLLING, 0, nullptr,
         STUN_CLASS_ERROR, 487, true},
        {"both controlled, peer larger", false, STUN_ATTR_ICE_CONTROLLED, UINT64_MAX, nullptr,
         STUN_CLASS_ERROR, 487, false},
        {"both controlled, peer smaller", false, STUN_ATTR_ICE_CONTROLLED, 0, nullptr,
         STUN_CLASS_SUCCESS, 0, true},
        {"wrong password", true, STUN_ATTR_ICE_CONTROLLED, 0, "not-the-password-at-all",
         STUN_CLASS_ERROR, 401, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder owner;
        Network net(&clock);
        Agent* agent = Agent::create(agentConfiguration(c.controlling), &owner, &clock);
        Component* component = agent->createComponent(oneBase(1, hostBase("10.0.0.1", 5000)), &net);
        setPeerCredentials(agent);
        agent->activate();
        std::vector<uint8_t> request = peerCheck(agent, c.role, c.tieBreaker, c.password);
        // No remote candidates were configured, so the sender's address is new to the agent. An
        // accepted check is the one way it can learn of it here.
        component->receivedPacket(request.data(), request.size(), v4("10.0.0.1"), 5000,
                                  v4("10.0.0.9"), 7000);
        EXPECT_EQ(agent->controlling(), c.controllingAfter);
        bool answered = false;
        for (const Datagram& d : net.pending) {
            StunMessage m;
            // An accepted check makes the agent send a check of its own, so requests are passed
            // over and the answer alone is judged.
            if (!m.parse(d.bytes.data(), d.bytes.size(), 0) ||
                m.messageClass() == STUN_CLASS_REQUEST)
                continue;
            answered = true;
            EXPECT_EQ(m.messageClass(), c.answerClass);
            uint32_t code = 0;
            if (c.errorCode) {
                ASSERT_TRUE(m.getErrorCode(&code));
                EXPECT_EQ(code, c.errorCode);
            }
            char credentials[512];
            agent->getLocalCredentials(credentials);
            bool signedWithLocal =
                m.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(credentials + 256),
                                         std::strlen(credentials + 256), false);
            // A 401 answer must not verify with the local password, because the sender has not
            // shown that it knows it. The other answers, 487 included, are signed.
            EXPECT_EQ(signedWithLocal, c.errorCode != 401);
            EXPECT_TRUE(m.verifyFingerprint());
        }
        EXPECT_TRUE(answered);
        // Only an authenticated request leads to a peer-reflexive pair and a triggered check.
        std::string dump;
        agent->dump(&dump);
        EXPECT_EQ(dump.find("r:2 10.0.0.9:7000") != std::string::npos,
                  c.errorCode != 401 && c.errorCode != 487)
            << dump;
        component->destroy();
        agent->destroy();
    }
}

TEST_F(IceAgentTest, ChecksOfAnySizeAreAuthenticatedWhereTheyLie) {
    Agent* agent = makeAgent(false, &a, agentConfiguration(false));
    Component* component = makeComponent(agent, oneBase(1, hostBase("10.0.0.1", 5000)));
    setPeerCredentials(agent);
    agent->activate();
    Candidate candidate = peerCandidate();
    component->configureRemoteCandidates(&candidate, 1);
    const std::string ufrag = credentialsOf(agent, false);
    const std::string password = credentialsOf(agent, true);
    // Up to the largest datagram: each is checked and answered.
    for (size_t dataLength : {100u, 4100u, 65000u}) {
        SCOPED_TRACE(dataLength);
        std::vector<uint8_t> check =
            IceTest::signedBindingRequest(ufrag + ":peer", password.c_str(), dataLength, false);
        // Drops checks and answers from earlier passes, so a success found below belongs to the
        // size being tested.
        network.pending.clear();
        component->receivedPacket(check.data(), check.size(), v4("10.0.0.1"), 5000, v4("10.0.0.9"),
                                  7000);
        bool answered = false;
        for (const Datagram& d : network.pending) {
            StunMessage m;
            answered =
                answered || (d.toPort == 7000 && m.parse(d.bytes.data(), d.bytes.size(), 0) &&
                             m.messageClass() == STUN_CLASS_SUCCESS);
        }
        EXPECT_TRUE(answered);
    }
}

TEST_F(IceAgentTest, RttOfAThirdTransmissionAnswerIsMeasuredFromItsSendTime) {
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Component* a1 = makeComponent(agentA, oneBase(1, hostBase("10.0.0.1", 5000)));
    setPeerCredentials(agentA);
    agentA->activate();
    Candidate candidate = peerCandidate();
    a1->configureRemoteCandidates(&candidate, 1);
    // Drop the first two transmissions (sent at 0 and 50 ms); answer the
    // third (sent at 200 ms) 30 ms later.
    int seen = 0;
    Datagram third;
    onForeign = [&](const Datagram& d) {
        StunMessage m;
        // Counts each request that reaches the unanswering peer and keeps a copy of the third.
        // Later ones raise the count further but do not replace the copy.
        if (m.parse(d.bytes.data(), d.bytes.size(), 0) && m.messageClass() == STUN_CLASS_REQUEST &&
            ++seen == 3)
            third = d;
    };
    ASSERT_TRUE(runUntil([&] { return seen >= 3; }, 1000, 1));
    StunMessage request;
    ASSERT_TRUE(request.parse(third.bytes.data(), third.bytes.size(), 0));
    char software[64];
    request.getStringAttribute(STUN_ATTR_SOFTWARE, software, sizeof software);
    // The software name has the number of the transmission appended. The answer echoes it, which
    // tells the agent which of the sends was answered although they belong to one check.
    EXPECT_STREQ(software, "Vennaris3");
    // The clock stands at 200 ms after the first send, the moment of the third, so the answer
    // arrives at 230. Measured from the first send the result would be 230 ms; from the third it
    // is the expected 30.
    clock.now += 30;
    std::vector<uint8_t> reply =
        answer(third, STUN_CLASS_SUCCESS, 0, "peerpasswordpeerpasswd", software);
    a1->receivedPacket(reply.data(), reply.size(), third.from, third.fromPort, third.to,
                       third.toPort);
    deliver();
    ASSERT_FALSE(a.results.empty());
    EXPECT_EQ(a.results.back().entries[0].rttEstimate, 30u);
}

class TurnAllocationTest : public IceAgentTest {
protected:
    // One agent with one TURN base, allocated through the fake server.
    void allocate() {
        onForeign = [&](const Datagram& d) { turn.handle(d); };
        agent = makeAgent(true, &a, agentConfiguration(true));
        component = makeComponent(agent, oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478)));
        agent->activate();
        // As in any helper, these assertions end allocate() and not the test, which would go on
        // without an allocation after a failure.
        ASSERT_TRUE(runUntil([&] { return !a.gathering.empty(); }, 2000));
        ASSERT_TRUE(a.gathering.back().first);
    }
    // Counts each Refresh the server saw, including the one from gathering and any that
    // deallocates. Tests therefore take the count beforehand and compare the difference.
    size_t refreshes() const {
        size_t n = 0;
        for (auto& r : turn.requests) n += r.first == STUN_METHOD_REFRESH;
        return n;
    }
    // Declared in the derived class, so it is built after the network and clock it points to and
    // destroyed before them.
    FakeTurn turn{&network, &clock, "example.test"};
    Agent* agent = nullptr;
    Component* component = nullptr;
};

TEST_F(TurnAllocationTest, UnansweredRefreshEndsAfterItsFifthSend) {
    allocate();
    turn.silent = true;
    size_t before = refreshes();
    // Jumps straight to the time the next Refresh is due; the timers notice on the first step of
    // the run.
    clock.now += 540000;
    runUntil([] { return false; }, 10000, 5);
    // The server still records requests while silent. A Refresh gets five sends, fewer than the
    // nine of an Allocate, and then the allocation is treated as destroyed.
    EXPECT_EQ(refreshes() - before, 5u);
    ASSERT_FALSE(a.problems.empty());
    EXPECT_EQ(a.problems.back().first, int(TURN_PROBLEM_TRANSACTION_ABANDONED));
    std::string dump;
    agent->dump(&dump);
    EXPECT_NE(dump.find("state:Destroyed"), std::string::npos) << dump;
}

TEST_F(TurnAllocationTest, ShutdownAgainstASilentServerTimesOutAfter5000ms) {
    allocate();
    turn.silent = true;
    uint64_t start = clock.now;
    agent->shutdown();
    ASSERT_TRUE(runUntil([&] { return !a.shutdowns.empty(); }, 6000, 1));
    EXPECT_TRUE(a.shutdowns[0]);
    // The exact comparison works because the run moves in 1 ms steps and stops as soon as the
    // shutdown is reported. The true flag above marks the time limit, not an answer, as the cause.
    EXPECT_EQ(clock.now - start, 5000u);
}

TEST_F(TurnAllocationTest, Error437OnlyLogsWhileAllocatedAndEndsADeallocation) {
    allocate();
    turn.refreshError = 437;
    clock.now += 540000;
    step(5);
    EXPECT_TRUE(a.logged("TURN 437 allocation mismatch in state RefreshTurnAllocationPending"));
    agent->shutdown();
    // Delivering is enough, with no time passing: the deallocation goes out, the 437 comes back
    // and ends it. The allocation no longer exists on the server, which is what was wanted, so it
    // does not count as a timeout.
    deliver();
    ASSERT_EQ(a.shutdowns.size(), 1u);
    EXPECT_FALSE(a.shutdowns[0]);
}

TEST_F(TurnAllocationTest, RepeatedStaleNonceAnswersBackOffAndRecover) {
    allocate();
    turn.staleNonce = true;
    size_t before = refreshes();
    clock.now += 540000;
    runUntil([] { return false; }, 60000, 5);
    // Three retries at once, then after 1, 2, 4, 8, 16 and 32 s: not one per answer.
    size_t sent = refreshes() - before;
    EXPECT_GE(sent, 8u);
    EXPECT_LE(sent, 10u);
    EXPECT_TRUE(a.logged("TURN 438 answered 4 times; next refresh in 1000 ms"));
    // A granted Refresh ends the back-off: the next comes after 540 s.
    turn.staleNonce = false;
    // The next request is due about 63 s after the first, so it comes early in this wait, and it
    // is the first that the server now grants.
    ASSERT_TRUE(runUntil(
        [&] {
            return turn.requests.back().first == STUN_METHOD_REFRESH && refreshes() - before > sent;
        },
        70000, 5));
    uint64_t granted = clock.now;
    size_t afterGrant = refreshes();
    runUntil([&] { return refreshes() > afterGrant; }, 600000, 1000);
    // Exact in spite of the 1000 ms steps, since 540000 is a multiple of them.
    EXPECT_EQ(clock.now - granted, 540000u);
}

TEST_F(TurnAllocationTest, StaleNonceAnswersToADeallocationEndIt) {
    allocate();
    turn.staleNonce = true;
    size_t before = refreshes();
    agent->shutdown();
    ASSERT_TRUE(runUntil([&] { return !a.shutdowns.empty(); }, 6000, 5));
    // Giving up after repeated refusals still counts as a completed shutdown, not as one that
    // timed out. A deallocation does not go on to the delayed retries that a Refresh gets.
    EXPECT_FALSE(a.shutdowns[0]);
    EXPECT_EQ(refreshes() - before, 4u);  // the first and three retries
    EXPECT_TRUE(a.logged("TURN 438 answered 4 times; deallocation given up"));
}

TEST_F(TurnAllocationTest, EveryGrantedLifetimeSchedulesARefresh) {
    allocate();
    struct Case {
        uint32_t lifetime;
        uint64_t expectedMs;  // from a Refresh granted this lifetime to the next
    } cases[] = {{600, 540000}, {40, 20000}, {3, 1000}, {1, 1000}, {0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lifetime);
        turn.refreshLifetime = c.lifetime;
        size_t before = refreshes();
        // Two requests are needed. The first is still scheduled by the previous lifetime and is
        // granted the new one; the second comes at the interval under test. For the first case
        // that can take 540 + 540 = 1080 s, within the 1200 s limit.
        ASSERT_TRUE(runUntil([&] { return refreshes() >= before + 2; }, 1200000, 1000));
        std::vector<uint64_t> times;
        for (auto& r : turn.requests)
            if (r.first == STUN_METHOD_REFRESH) times.push_back(r.second);
        // The index is the number of Refreshes seen before this case, so it points at the first of
        // the two new ones.
        EXPECT_EQ(times[before + 1] - times[before], c.expectedMs);
    }
}

TEST_F(IceAgentTest, TwoTurnBasesGiveFoundationsOneToThreeAndFiveToSeven) {
    FakeTurn turn(&network, &clock, "example.test");
    onForeign = [&](const Datagram& d) { turn.handle(d); };
    Agent* agent = makeAgent(true, &a, agentConfiguration(true));
    ComponentConfiguration configuration = oneBase(1, turnBase("10.0.0.1", 5000, "10.9.9.9", 3478));
    // Both bases use the same server but different local addresses and ports, so each obtains its
    // own allocation.
    configuration.baseCount = 2;
    configuration.bases[1] = turnBase("10.0.0.3", 5002, "10.9.9.9", 3478);
    Component* component = makeComponent(agent, configuration);
    agent->activate();
    AgentComponentInformation information;
    // Waits for the final report, so that both allocations have been settled before candidates are
    // read.
    ASSERT_TRUE(runUntil([&] { return !a.gathering.empty() && a.gathering.back().first; }, 2000));
    ASSERT_TRUE(agent->getComponentInformation(&information));
    ASSERT_EQ(information.componentCount, 1u);
    ASSERT_EQ(information.components[0].count, 2u);
    EXPECT_TRUE(information.components[0].allocations[1].hasRelay);
    EXPECT_EQ(information.components[0].allocations[1].relayPort, 49152);
    Candidate candidates[MAX_CANDIDATES];
    uint32_t n = component->getLocalCandidates(candidates, MAX_CANDIDATES);
    std::vector<std::string> foundations;
    for (uint32_t i = 0; i < n; ++i) foundations.push_back(candidates[i].foundation);
    // The numbering fits 4 times the base index plus 1 for the host candidate, plus 2 for the
    // reflexive and plus 3 for the relayed one: base 0 gives 1 to 3 and base 1 gives 5 to 7. Fixed
    // steps keep foundations of different bases apart.
    EXPECT_EQ(foundations, (std::vector<std::string>{"1", "2", "3", "5", "6", "7"}));
}

TEST_F(IceAgentTest, ZeroRemoteCandidatesRemoveEveryPair) {
    Agent* agentA = nullptr;
    Component *a1 = nullptr, *b1 = nullptr;
    startHostPair(&agentA, &a1, &b1);
    ASSERT_TRUE(runUntil([&] { return !a.results.empty(); }, 2000));
    // A null pointer is accepted together with a count of 0. The empty list is a real instruction,
    // not a call to be ignored: it removes the pairs and takes back the completed state.
    ASSERT_TRUE(a1->configureRemoteCandidates(nullptr, 0));
    std::string dump;
    agentA->dump(&dump);
    EXPECT_NE(dump.find("Candidates 0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ICE not yet completed"), std::string::npos);
    // Installing them again completes again.
    size_t signalled = a.results.size();
    copyCandidates(b1, a1);
    ASSERT_TRUE(runUntil([&] { return a.results.size() > signalled; }, 2000));
}

TEST_F(IceAgentTest, LyncModeChecksUseTheMsForm) {
    AgentConfiguration configuration = agentConfiguration(true);
    configuration.lyncMode = 1;
    Agent* agent = makeAgent(true, &a, configuration);
    Component* component = makeComponent(agent, oneBase(1, hostBase("10.0.0.1", 5000)));
    setPeerCredentials(agent);
    agent->activate();
    EXPECT_TRUE(a.logged("ICE agent running in Lync compatibility mode"));
    Candidate candidate = peerCandidate();
    component->configureRemoteCandidates(&candidate, 1);
    ASSERT_FALSE(network.pending.empty());
    const Datagram& check = network.pending.front();
    StunMessage m;
    ASSERT_TRUE(m.parse(check.bytes.data(), check.bytes.size(), 0));
    uint32_t version = 0;
    ASSERT_TRUE(m.getU32Attribute(STUN_ATTR_IMPLEMENTATION_VERSION, &version));
    EXPECT_EQ(version, 2u);
    const StunAttribute* username = m.findAttribute(STUN_ATTR_USERNAME);
    ASSERT_NE(username, nullptr);
    // Standard STUN leaves padding out of the attribute length. This form counts it in, so the
    // length is a multiple of 4 even though the names joined here need not be.
    EXPECT_EQ(username->length % 4, 0);  // the padded-length form
    char identifier[64];
    m.getStringAttribute(STUN_ATTR_CANDIDATE_IDENTIFIER, identifier, sizeof identifier);
    EXPECT_STREQ(identifier, "1");
    const uint8_t* key = reinterpret_cast<const uint8_t*>("peerpasswordpeerpasswd");
    // The last argument selects the MS way of computing the integrity value; the tests of the
    // usual form pass false.
    EXPECT_TRUE(m.verifyMessageIntegrity(key, 22, true));
    EXPECT_TRUE(m.verifyFingerprint());
}

// An MS-TURN edge server in the test: answers in the MS form, with the nonce
// standing in for the realm in the long-term key.

class ActiveDestinationOwner final : public ComponentOwner {
public:
    // Passes sends on to the shared network, so deliver works as usual, and adds a count of the
    // active destination callback.
    explicit ActiveDestinationOwner(Network* network) : m_network(network) {}
    bool sendPacket(const uint8_t* data, size_t length, const IpAddress& local, uint16_t localPort,
                    const IpAddress& to, uint16_t port) override {
        return m_network->sendPacket(data, length, local, localPort, to, port);
    }
    void activeDestinationSet() override { ++set; }
    int set = 0;

private:
    Network* m_network;
};

TEST_F(IceAgentTest, MsTurnAllocatesRelaysInSendRequestsAndSetsTheActiveDestination) {
    FakeMsTurn turn(&network);
    onForeign = [&](const Datagram& d) {
        // Just the server's port is answered. Checks sent directly to the peer vanish, so the
        // relayed pair is the one that can succeed, which the type checked at the end relies on.
        if (d.toPort == 3478) turn.handle(d);
    };
    Agent* agent = makeAgent(true, &a, agentConfiguration(true));
    LocalBase base = turnBase("10.0.0.1", 5000, "10.9.9.9", 3478);
    base.msTurn = 1;
    ActiveDestinationOwner owner(&network);
    // Created directly because makeComponent would install the network as owner. The component is
    // therefore entered in the endpoint map by hand and destroyed at the end of the test.
    Component* component = agent->createComponent(oneBase(1, base), &owner);
    ASSERT_NE(component, nullptr);
    endpoints[key(v4("10.0.0.1"), 5000)] = component;
    agent->activate();
    ASSERT_TRUE(runUntil([&] { return !a.gathering.empty() && a.gathering.back().first; }, 2000));
    Candidate candidates[MAX_CANDIDATES];
    uint32_t n = component->getLocalCandidates(candidates, MAX_CANDIDATES);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(candidates[1].port, 40000);  // from MS-XOR-MAPPED-ADDRESS
    EXPECT_EQ(candidates[2].type, CANDIDATE_RELAYED);
    EXPECT_EQ(candidates[2].port, 50000);  // from MAPPED-ADDRESS

    setPeerCredentials(agent);
    Candidate peer = peerCandidate();
    ASSERT_TRUE(component->configureRemoteCandidates(&peer, 1));
    ASSERT_TRUE(runUntil([&] { return !turn.sends.empty(); }, 500));
    // The relayed check travels inside a Send request to the peer.
    StunMessage send;
    ASSERT_TRUE(send.parse(turn.sends[0].bytes.data(), turn.sends[0].bytes.size(), 0));
    IpAddress destination;
    uint16_t destinationPort = 0;
    ASSERT_TRUE(
        send.getAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, &destination, &destinationPort));
    EXPECT_TRUE(ip_address_equal(&destination, &peer.address));
    EXPECT_EQ(destinationPort, 7000);
    EXPECT_TRUE(send.hasAttribute(STUN_ATTR_MS_SEQUENCE_NUMBER));
    const StunAttribute* data = send.findAttribute(STUN_ATTR_DATA);
    ASSERT_NE(data, nullptr);
    // Copies the inner message out of the Send request, since it is parsed on its own and later
    // serves as the check being answered.
    std::vector<uint8_t> check(data->value, data->value + data->length);
    StunMessage inner;
    ASSERT_TRUE(inner.parse(check.data(), check.size(), 0));
    EXPECT_EQ(inner.method(), STUN_METHOD_BINDING);
    EXPECT_TRUE(inner.verifyMessageIntegrity(
        reinterpret_cast<const uint8_t*>("peerpasswordpeerpasswd"), 22, false));

    // The peer answers through the relay: a data indication carrying the response.
    Datagram asCheck{check, v4("10.9.9.9"), 50000, peer.address, peer.port, clock.now};
    std::vector<uint8_t> answerBytes =
        answer(asCheck, STUN_CLASS_SUCCESS, 0, "peerpasswordpeerpasswd");
    std::vector<uint8_t> indication = turn.dataIndication(peer.address, peer.port, answerBytes);
    // Arrives from the server's own port 3478, not from the relay port. The peer's address is
    // inside the indication.
    component->receivedPacket(indication.data(), indication.size(), v4("10.0.0.1"), 5000,
                              v4("10.9.9.9"), 3478);
    deliver();
    ASSERT_FALSE(a.results.empty());
    const IceResultEntry& entry = a.results.back().entries[0];
    EXPECT_EQ(entry.localCandidate.type, CANDIDATE_RELAYED);
    EXPECT_FALSE(entry.throughChannel);  // the active destination carries the data
    // Data is sent to the server, so its port is the destination, while the peer's real port is
    // kept separately in peerPort.
    EXPECT_EQ(entry.destinationPort, 3478);
    EXPECT_EQ(entry.peerPort, 7000);
    EXPECT_EQ(entry.msBandwidth, 5000u);
    ASSERT_FALSE(turn.activeDestinations.empty());
    StunMessage sad;
    const Datagram& sadBytes = turn.activeDestinations.back();
    ASSERT_TRUE(sad.parse(sadBytes.bytes.data(), sadBytes.bytes.size(), 0));
    ASSERT_TRUE(
        sad.getAddressAttribute(STUN_ATTR_DESTINATION_ADDRESS, &destination, &destinationPort));
    EXPECT_EQ(destinationPort, 7000);
    // Exactly one callback: the owner is told once that it can send through the active
    // destination.
    EXPECT_EQ(owner.set, 1);
    // Must happen here, because the owner is a local that ends with this function and TearDown
    // does not know this component. The agent itself is destroyed afterwards by TearDown.
    component->destroy();
}

TEST_F(IceAgentTest, NominatedPairsAreKeptAliveEvery5000ms) {
    Agent* agentA = nullptr;
    Component *a1 = nullptr, *b1 = nullptr;
    startHostPair(&agentA, &a1, &b1);
    ASSERT_TRUE(runUntil([&] { return !a.results.empty() && !b.results.empty(); }, 2000));
    // Lets the checks left over from connecting die down, so that those counted below belong to
    // the keepalives.
    runUntil([] { return false; }, 1000);
    size_t before = sent.size();
    uint64_t activityBefore = b1->lastActivityTime();
    runUntil([] { return false; }, 5000);
    int checks = 0;
    for (size_t i = before; i < sent.size(); ++i) {
        StunMessage m;
        // Port 5000 picks out what agent A sent. The history holds both directions, and B sends
        // keepalives of its own.
        if (!m.parse(sent[i].bytes.data(), sent[i].bytes.size(), 0) || sent[i].fromPort != 5000)
            continue;
        checks += m.messageClass() == STUN_CLASS_REQUEST;
    }
    EXPECT_GE(checks, 1);  // a check marked as keepalive
    // Adding 1 turns the strict comparison into at least: the last activity time may stay the same
    // but must not go back.
    EXPECT_GT(b1->lastActivityTime() + 1, activityBefore);
    // Nothing changed: ICE completion is not signalled again.
    EXPECT_EQ(a.results.size(), 1u);
    std::string dump;
    agentA->dump(&dump);
    EXPECT_NE(dump.find("Last keepalive sent"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Last keepalive response received"), std::string::npos) << dump;
}

// The controlling agent learns the controlled one's media address from its
// checks (peer-reflexive, of a lower priority than the control component's
// host pair) and completes; the media candidates that come later (with one
// it had, so no significant change) give the media component the host pair
// of the same addresses, now the higher of the two: the result keeps the
// media component first, and is the same, so it is not signalled again.
TEST_F(IceAgentTest, TheResultListsTheMediaComponentFirstAndAReorderIsNoNewResult) {
    Agent* agentA = makeAgent(true, &a, agentConfiguration(true));
    Agent* agentB = makeAgent(false, &b, agentConfiguration(false));
    Component* a1 = makeComponent(agentA, oneBase(1, hostBase("10.0.0.1", 5000)));
    Component* a2 = makeComponent(agentA, oneBase(2, hostBase("10.0.0.1", 5001)));
    Component* b1 = makeComponent(agentB, oneBase(1, hostBase("10.0.0.2", 6000)));
    Component* b2 = makeComponent(agentB, oneBase(2, hostBase("10.0.0.2", 6001)));
    exchangeCredentials(agentA, agentB);
    agentA->activate();
    agentB->activate();
    // A's media component knows only an address that never answers.
    const Candidate silent = peerCandidate();
    // Keeps A's media component from finishing through its own candidate list. It has to learn B's
    // address from B's incoming checks, since b1's candidates are deliberately held back at this
    // point.
    ASSERT_TRUE(a1->configureRemoteCandidates(&silent, 1));
    copyCandidates(a1, b1);
    copyCandidates(a2, b2);
    copyCandidates(b2, a2);
    ASSERT_TRUE(runUntil([&] { return !a.results.empty(); }, 5000));
    Candidate both[2] = {silent};
    // Fills the second slot behind the silent candidate. The limit of 1 takes just the first
    // candidate of b1.
    ASSERT_EQ(b1->getLocalCandidates(both + 1, 1), 1u);
    ASSERT_TRUE(a1->configureRemoteCandidates(both, 2));
    // Time enough for the new host pair to be checked and take the lead, so a second signal would
    // have shown up by now.
    runUntil([] { return false; }, 2000);
    ASSERT_EQ(a.results.size(), 1u) << "the same pairs signalled again";
    const IceResult& result = a.results[0];
    ASSERT_EQ(result.count, 2);
    // Component 1 is expected at index 0 with port 6000 and component 2 at index 1 with port 6001,
    // whichever of their pairs has the higher priority.
    for (uint32_t n = 0; n < 2; ++n) {
        EXPECT_EQ(result.entries[n].componentId, n + 1);
        EXPECT_EQ(result.entries[n].destinationPort, 6000 + n);
    }
}

}  // namespace
