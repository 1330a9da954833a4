// ice-peer: one ICE agent with one component, for checking by hand against
// another ICE agent. Prints its own a=ice-ufrag / a=ice-pwd / a=candidate
// lines and an empty line, reads the peer's lines up to an empty line, runs
// ICE in the given role and, once a pair is selected, exchanges one datagram
// of text each way ("D:" text, answered by "A:" text). Exit 0 when a pair was
// selected and data passed both ways within --timeout, 1 otherwise, 2 on
// bad usage. Data datagrams start with the byte 0xFF so that they can never
// be taken for STUN or TURN ChannelData.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/ice/ice_sdp.h"
#include "protocols/ice/ice_udp_host.h"

namespace {

const char kUsage[] =
    "usage: ice-peer (--controlling|--controlled) [--bind ADDR] [--turn HOST:PORT --turn-user "
    "U --turn-password-file F] [--relay-only] [--send TEXT] [--timeout SECONDS] [--verbose]\n";
const char kAbout[] =
    "One ICE agent that prints its a=ice-ufrag/a=ice-pwd/a=candidate lines, reads\n"
    "the peer's up to an empty line, and exchanges one datagram each way with any\n"
    "other ICE agent.\n"
    "\n"
    "Data framing: once a pair is selected, each side sends, about every 100 ms\n"
    "until its --timeout, one datagram of the byte 0xFF, the characters \"D:\" and\n"
    "its text (--send, default \"hello\"); it answers the first 0xFF \"D:\" text it\n"
    "receives by adding 0xFF \"A:\" and that text, unchanged, to each of its sends.\n"
    "A side is done when it has the peer's \"D:\" text and an \"A:\" carrying its\n"
    "own; it repeats its \"A:\" five more times, 100 ms apart, and exits 0. The\n"
    "datagram's length delimits the text; datagrams not starting with 0xFF (STUN,\n"
    "TURN channel data) are not data. Another ICE agent talks to it by sending\n"
    "0xFF \"D:\" text on the selected pair and answering every 0xFF \"D:\" x with\n"
    "0xFF \"A:\" x. Exit 1 when no pair was selected or the data did not pass both\n"
    "ways in time, 2 on bad usage.\n";

// Only prints; main() chooses the exit status.
void usage() {
    std::fputs(kUsage, stderr);
}

// Gives "address:port". The conversion is offered one byte less than the buffer holds, and the
// text is taken by the returned length.
std::string addressText(const IpAddress& address, uint16_t port) {
    char text[IP_ADDRESS_STRING_SIZE] = {};
    size_t n = ip_address_to_string(text, sizeof text - 1, &address);
    return std::string(text, n) + ":" + std::to_string(port);
}

// Connects the callbacks with the main thread, which sleeps on the condition variable until a flag
// it needs is set. Each writer changes its field under the mutex and then notifies. The flags are
// never cleared, so an event that comes before its wait is still seen.
struct State {
    VnStdMutex mutex;
    std::condition_variable changed;
    bool gathered VN_GUARDED_BY(mutex) = false;
    bool complete VN_GUARDED_BY(mutex) = false;
    bool shutdown VN_GUARDED_BY(mutex) = false;
    Ice::IceResult result VN_GUARDED_BY(mutex){};
    std::string received VN_GUARDED_BY(mutex);       // the peer's text, once it came
    bool acknowledged VN_GUARDED_BY(mutex) = false;  // the peer confirmed ours
};

// Turns the agent's callbacks into flags in State. It keeps only a pointer, so the State must
// outlive it, and it must itself outlive the agent. The success arguments of two callbacks are
// ignored: the flags say that the step ended, not how.
class Owner final : public Ice::AgentOwner {
public:
    Owner(State* state, bool verbose) : m_state(state), m_verbose(verbose) {}
    void shutdownComplete(bool) override {
        VnStdLock hold(m_state->mutex);
        m_state->shutdown = true;
        m_state->changed.notify_all();
    }
    void candidateGatheringComplete(bool) override {
        VnStdLock hold(m_state->mutex);
        m_state->gathered = true;
        m_state->changed.notify_all();
    }
    void log(const char* text) override {
        // Goes to stderr, because stdout carries the lines meant for the peer.
        if (m_verbose) std::fprintf(stderr, "%s\n", text);
    }
    void iceComplete(const Ice::IceResult& result) override {
        VnStdLock hold(m_state->mutex);
        // May be called again with a newer result; exchangeData() therefore reads the entry afresh
        // on every turn.
        m_state->result = result;
        m_state->complete = true;
        m_state->changed.notify_all();
    }

private:
    State* m_state;
    bool m_verbose;
};

// Resolves a TURN host name to its first IPv4 address.
class Resolver final : public Dns::DnsClient {
public:
    // Keeps the first IPv4 address and ignores later ones. It does not end the wait; that is left
    // to finish().
    void addressResult(const IpAddress& address) override {
        VnStdLock hold(mutex);
        if (!found && address.type == IP_ADDRESS_V4) {
            result = address;
            found = true;
        }
    }
    void lookupComplete() override { finish(); }
    void lookupFailed() override { finish(); }
    // Common end of a successful and a failed lookup; found tells them apart. The notification is
    // made with the mutex held, so the waiting resolve() cannot return and destroy this object,
    // which lives on its stack, before the call is over.
    void finish() {
        VnStdLock hold(mutex);
        done = true;
        changed.notify_all();
    }
    VnStdMutex mutex;
    std::condition_variable changed;
    bool done VN_GUARDED_BY(mutex) = false;
    bool found VN_GUARDED_BY(mutex) = false;
    IpAddress result VN_GUARDED_BY(mutex){};
};

// An address literal is taken directly and needs no DNS. Otherwise the lookup is started and this
// thread blocks until finish() has run. Use *out only when the answer is true.
bool resolve(const std::string& host, IpAddress* out) {
    if (ip_address_parse(out, host.data(), host.size())) return true;
    dns_resolver_async_create_global();
    Resolver resolver;
    Dns::AsyncDnsResolverInterface* dns = dns_resolver_async_get_global();
    if (!dns || !dns->lookupAddress(&resolver, host.c_str(), Dns::ADDRESS_A, 5000)) return false;
    // The mutex stays held through the two reads below, as the guarded fields require.
    VnStdUniqueLock hold(resolver.mutex);
    resolver.changed.wait(hold.native(),
                          [&]() VN_REQUIRES(resolver.mutex) { return resolver.done; });
    *out = resolver.result;
    return resolver.found;
}

// The command line.
struct Options {
    // roleGiven is separate because controlling == false is a valid choice and could not show that
    // neither role option was given.
    bool controlling = false, roleGiven = false, verbose = false, relayOnly = false;
    std::string bind = "127.0.0.1", turn, turnUser, turnPasswordFile, text = "hello";
    int timeoutSeconds = 30;
};

// False on bad usage.
bool readOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it. At the end of the line it
        // answers false and moves nothing, so the chain of tests falls through to the final else
        // and the line is refused.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string number;
        // If both roles are given, the last one counts.
        if (a == "--controlling" || a == "--controlled") {
            o->controlling = a == "--controlling";
            o->roleGiven = true;
        } else if (a == "--verbose") {
            o->verbose = true;
        } else if (a == "--relay-only") {
            o->relayOnly = true;
        } else if ((a == "--bind" && value(&o->bind)) || (a == "--turn" && value(&o->turn)) ||
                   (a == "--turn-user" && value(&o->turnUser)) ||
                   (a == "--turn-password-file" && value(&o->turnPasswordFile)) ||
                   (a == "--send" && value(&o->text))) {
        } else if (a == "--timeout" && value(&number)) {
            // atoi answers 0 for text that is no number, so the test below refuses that along with
            // zero and negative times.
            o->timeoutSeconds = std::atoi(number.c_str());
            if (o->timeoutSeconds <= 0) return false;
        } else {
            return false;
        }
    }
    // A role is required, and a TURN server only counts with both its user and its password file.
    return o->roleGiven &&
           (o->turn.empty() || (!o->turnUser.empty() && !o->turnPasswordFile.empty()));
}

// The TURN server of the component's base; answers 0, or the exit status
// after printing why not.
int configureTurn(const Options& o, Ice::LocalBase* base) {
    IpAddress turnAddress;
    // The standard TURN port over UDP, used when no port is written.
    uint16_t turnPort = 3478;
    // Splits at the last colon: "turn.example:5000" gives the host "turn.example" and port 5000,
    // while a name without a colon is taken whole.
    size_t colon = o.turn.rfind(':');
    std::string turnHost = colon == std::string::npos ? o.turn : o.turn.substr(0, colon);
    if (colon != std::string::npos) turnPort = uint16_t(std::atoi(o.turn.c_str() + colon + 1));
    if (!resolve(turnHost, &turnAddress)) {
        std::fprintf(stderr, "ice-peer: cannot resolve the TURN server %s\n", turnHost.c_str());
        return 1;
    }
    // Only the first line is the password. A file that cannot be opened leaves the string empty
    // and ends in the same message as an empty one.
    std::ifstream file(o.turnPasswordFile);
    std::string password;
    std::getline(file, password);
    // The limit keeps each of the two copies below at 127 bytes or less.
    if (password.empty() || password.size() >= 128 || o.turnUser.size() >= 128) {
        std::fprintf(stderr, "ice-peer: unusable TURN user or password file\n");
        return 2;
    }
    base->turnServerAddress = turnAddress;
    base->turnServerPort = turnPort;
    // Copied without a terminator; the length field beside it says where the text ends.
    std::memcpy(base->turnUser, o.turnUser.data(), o.turnUser.size());
    base->turnUserLength = uint32_t(o.turnUser.size());
    std::memcpy(base->turnPassword, password.data(), password.size());
    base->turnPasswordLength = uint32_t(password.size());
    return 0;
}

// Our a=ice-ufrag / a=ice-pwd / a=candidate lines and the empty line.
void printLocalDescription(Ice::Agent* agent, Ice::Component* component, bool relayOnly) {
    // Two halves of 256 bytes, the ufrag at 0 and the password at 256. takePeerDescription() fills
    // its own buffer in the same way.
    char credentials[512];
    agent->getLocalCredentials(credentials);
    std::printf("a=ice-ufrag:%s\na=ice-pwd:%s\n", credentials, credentials + 256);
    Ice::Candidate candidates[Ice::MAX_CANDIDATES];
    uint32_t n = component->getLocalCandidates(candidates, Ice::MAX_CANDIDATES);
    for (uint32_t i = 0; i < n; ++i) {
        // The filter works on the printed lines only: the peer is not told of the other
        // candidates, but the agent still has them.
        if (relayOnly && candidates[i].type != Ice::CANDIDATE_RELAYED) continue;
        std::printf("%s\n", Ice::candidateToSdp(candidates[i], 1).c_str());
    }
    std::printf("\n");
    // stdout is usually fully buffered when it is a pipe. Without the flush the peer could wait
    // for lines still held here, while this side waits for the peer's.
    std::fflush(stdout);
}

// Reads the peer's lines up to an empty line and hands its credentials and
// candidates to the agent; answers why not, or an empty text.
std::string takePeerDescription(Ice::Agent* agent, Ice::Component* component, bool verbose) {
    // Zeroed so that a credential line that never came shows as an empty string in its half, which
    // is tested after the loop.
    char remote[512] = {};
    std::vector<Ice::Candidate> remoteCandidates;
    std::string line;
    while (std::getline(std::cin, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // An empty line ends the description, and so does the end of the input. Trailing blanks
        // and carriage returns were removed first, so a line ending of "\r\n" works as well.
        if (line.empty()) break;
        Ice::Candidate candidate;
        uint32_t componentId = 0;
        // The prefix has 12 characters. A value of at most 255 leaves room for the terminator
        // within its half of the buffer; a longer one is not stored.
        if (line.rfind("a=ice-ufrag:", 0) == 0 && line.size() - 12 < 256) {
            std::strcpy(remote, line.c_str() + 12);
        } else if (line.rfind("a=ice-pwd:", 0) == 0 && line.size() - 10 < 256) {
            std::strcpy(remote + 256, line.c_str() + 10);
        } else if (Ice::candidateFromSdp(line, &candidate, &componentId)) {
            // Candidates of other components, and those beyond the maximum, are dropped without a
            // message.
            if (componentId == 1 && remoteCandidates.size() < Ice::MAX_CANDIDATES)
                remoteCandidates.push_back(candidate);
        } else if (verbose) {
            std::fprintf(stderr, "ice-peer: ignored line: %s\n", line.c_str());
        }
    }
    // Either half being empty means a missing credential. These checks come before the agent is
    // given anything, so it never gets a partial description.
    if (!remote[0] || !remote[256]) return "the peer sent no a=ice-ufrag / a=ice-pwd";
    if (remoteCandidates.empty()) return "the peer sent no usable UDP candidate for component 1";
    agent->setRemoteCredentials(remote);
    component->configureRemoteCandidates(remoteCandidates.data(),
                                         uint32_t(remoteCandidates.size()));
    return "";
}

// Once a pair is selected: prints it, sends our text until the peer
// confirms it and confirms the peer's. Answers why not, or an empty text.
std::string exchangeData(State& state, Ice::UdpHost* host, const std::string& text,
                         std::chrono::steady_clock::time_point deadline) {
    // A copy, so that the sends below can work without holding the mutex.
    Ice::IceResultEntry entry{};
    {
        VnStdUniqueLock hold(state.mutex);
        if (!state.changed.wait_until(hold.native(), deadline,
                                      [&]() VN_REQUIRES(state.mutex) { return state.complete; }))
            return "no pair was selected";
        // The agent has one component, so the first entry is the one wanted.
        entry = state.result.entries[0];
    }
    std::printf("selected %s -> %s",
                addressText(entry.localBaseAddress, entry.localBasePort).c_str(),
                addressText(entry.destinationAddress, entry.destinationPort).c_str());
    // On a TURN channel the peer's own address is separate from the destination printed above, so
    // it is added here.
    if (entry.throughChannel)
        std::printf(" channel 0x%04X peer %s", entry.channelNumber,
                    addressText(entry.peerAddress, entry.peerPort).c_str());
    std::printf("\n");
    std::fflush(stdout);
    // Send until the peer confirms; confirm what the peer sends.
    std::string data =
        "\xFF"
        "D:" +
        text;
    // Empty until the peer's text comes, which also means that no "A:" goes out before then.
    std::string got;  // the peer's text as last seen
    bool acknowledged = false;
    bool printed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        host->sendData(entry, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        if (!got.empty()) {
            // The literal is written in pieces on purpose: a hex escape takes every hex digit that
            // follows, so "\xFFA:" would read A as part of the escape. The same holds for the D of
            // "D:".
            std::string ack =
                "\xFF"
                "A:" +
                got;
            host->sendData(entry, reinterpret_cast<const uint8_t*>(ack.data()), ack.size());
        }
        {
            // The inner block releases the mutex before the wait below locks it again; one thread
            // locking it twice would block on itself.
            VnStdLock hold(state.mutex);
            got = state.received;
            acknowledged = state.acknowledged;
        }
        if (!got.empty() && !printed) {
            std::printf("received: %s\n", got.c_str());
            std::fflush(stdout);
            // Keeps the text from being printed again on later turns.
            printed = true;
        }
        // Having the peer's text is not enough: it must also have confirmed ours. Until then both
        // datagrams are repeated, since UDP may lose either.
        if (printed && acknowledged) break;
        VnStdUniqueLock hold(state.mutex);
        // Sleeps up to 100 ms but wakes at once when something differs from the copies taken
        // above. Comparing with the copies also catches a change made between releasing the mutex
        // and this wait. Whatever woke it, the next turn sends again.
        state.changed.wait_for(
            hold.native(), std::chrono::milliseconds(100), [&]() VN_REQUIRES(state.mutex) {
                return state.received != got || state.acknowledged != acknowledged;
            });
        // Still under the mutex. The agent may have reported a newer result, and the next sends
        // should use that pair.
        entry = state.result.entries[0];
    }
    // Reached by the break or by the deadline; the flags tell which, and which direction failed.
    if (!printed || !acknowledged)
        return printed ? "the peer never confirmed our data" : "no data came from the peer";
    // Keep confirming for a moment so that the peer hears us too.
    std::string ack =
        "\xFF"
        "A:" +
        got;
    // Runs for about half a second after success, without regard to the deadline. The peer may
    // have missed the earlier "A:", and after this nobody here would answer it.
    for (int i = 0; i < 5; ++i) {
        host->sendData(entry, reinterpret_cast<const uint8_t*>(ack.data()), ack.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

}  // namespace

// OpenSSL keeps per-thread state for the ICE timeout thread, which runs
// until the process exits; LeakSanitizer does not see it through the
// thread's key and, now and then, reports it at exit with no frame of ours
// (the allocation's stack ends inside libcrypto). This program only.
extern "C" const char* __lsan_default_suppressions() {
    // A suppression matches by function name in the leak's stack, so leaks allocated through this
    // OpenSSL function are not reported in this program.
    return "leak:CRYPTO_zalloc\n";
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options o;
    if (!readOptions(argc, argv, &o)) {
        usage();
        return 2;
    }
    // One deadline serves both the gathering and the data exchange, so time spent on the first is
    // missing from the second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);

    // The shared services are started before ICE, whose timeout thread is launched by
    // Ice::initialise().
    vn_clock_initialise();
    vn_clock_mark_start();
    vn_network_startup();
    vn_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    if (!Ice::initialise(nullptr)) {
        std::fprintf(stderr, "ice-peer: cannot start the ICE timeout thread\n");
        return 1;
    }

    IpAddress bindAddress;
    if (!ip_address_parse(&bindAddress, o.bind.data(), o.bind.size())) {
        std::fprintf(stderr, "ice-peer: bad --bind address\n");
        return 2;
    }
    // Declared before the host and the owner, which both refer to it. Locals are destroyed in
    // reverse order, so it outlives them.
    State state;
    const std::string& text = o.text;
    // The callback sorts incoming data. The bytes FF "D:hi" store "hi" as the peer's text, but
    // only while none is stored, so repeats and later texts change nothing. An "A:" counts only if
    // it carries exactly our text. What does not begin with 0xFF is ignored.
    std::unique_ptr<Ice::UdpHost> host =
        Ice::UdpHost::create(bindAddress, [&](const uint8_t* data, size_t length) {
            if (length < 1 || data[0] != 0xFF) return;
            std::string message(reinterpret_cast<const char*>(data) + 1, length - 1);
            VnStdLock hold(state.mutex);
            if (message.rfind("D:", 0) == 0 && state.received.empty())
                state.received = message.substr(2);
            if (message == "A:" + text) state.acknowledged = true;
            state.changed.notify_all();
        });
    if (!host) {
        std::fprintf(stderr, "ice-peer: cannot bind a UDP socket on %s\n", o.bind.c_str());
        return 1;
    }

    Ice::ComponentConfiguration configuration{};
    configuration.componentId = 1;
    configuration.baseCount = 1;
    // The host's socket is the component's single base.
    configuration.bases[0] = host->localBase();
    if (!o.turn.empty()) {
        // Has to happen before createComponent(), which is given the finished configuration. A
        // nonzero answer is already the exit status, and its message has been printed.
        int status = configureTurn(o, &configuration.bases[0]);
        if (status != 0) return status;
    }

    Owner owner(&state, o.verbose);
    Ice::AgentConfiguration agentConfiguration{};
    agentConfiguration.controlling = o.controlling;
    std::strcpy(agentConfiguration.softwareName, "Vennaris");
    // Three seconds for gathering, within the overall deadline, which is 30 seconds by default.
    agentConfiguration.gatheringTimeoutMs = 3000;
    Ice::Agent* agent = Ice::Agent::create(agentConfiguration, &owner);
    // The agent side gets a plain pointer; the unique_ptr keeps ownership, so the host must live
    // until the component is destroyed.
    Ice::Component* component = agent ? agent->createComponent(configuration, host.get()) : nullptr;
    if (!component) {
        std::fprintf(stderr, "ice-peer: cannot create the ICE agent\n");
        return 1;
    }
    // Attached before activate() and detached after the shutdown wait, so the host knows its
    // component for as long as the agent is active.
    host->attach(component);
    agent->activate();
    std::string reason;
    {
        VnStdUniqueLock hold(state.mutex);
        if (!state.changed.wait_until(hold.native(), deadline,
                                      [&]() VN_REQUIRES(state.mutex) { return state.gathered; }))
            reason = "gathering timed out";
    }
    // An empty reason means success so far. Each step runs only if the one before it left the
    // reason empty, and the first failure is what gets printed.
    if (reason.empty()) {
        printLocalDescription(agent, component, o.relayOnly);
        reason = takePeerDescription(agent, component, o.verbose);
        if (reason.empty()) reason = exchangeData(state, host.get(), o.text, deadline);
    }
    int status = reason.empty() ? 0 : 1;
    // Reached after a failure too, so an agent that was activated is shut down in both cases.
    agent->shutdown();
    {
        VnStdUniqueLock hold(state.mutex);
        // Shutdown ends through Owner::shutdownComplete(), which writes to the State on this
        // stack. The wait is bounded at six seconds and has its own time, apart from --timeout,
        // which may have run out by now.
        state.changed.wait_for(hold.native(), std::chrono::seconds(6),
                               [&]() VN_REQUIRES(state.mutex) { return state.shutdown; });
    }
    // Teardown order: first the link from the host to the component, then the component, then the
    // agent that made it.
    host->detach();
    component->destroy();
    agent->destroy();
    // Printed on stderr, apart from the description and the received text on stdout.
    if (status != 0) std::fprintf(stderr, "ice-peer: %s\n", reason.c_str());
    return status;
}
