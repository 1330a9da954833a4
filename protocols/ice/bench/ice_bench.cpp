// STUN parse + MESSAGE-INTEGRITY check per second, ours against libnice's
// STUN library on the same message; ICE completion time on loopback, two of
// our agents against two libnice agents, each pair given both credentials
// before either gets the other's candidates (so that no check goes out
// before its answerer can check it). main prints the ratios and, of the
// completion times, p50, p99 and max. Never run by CI.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/ice_runtime.h"
#include "protocols/ice/ice_udp_host.h"
#include "protocols/ice/stun/stun_message.h"
#include "tools/bench_support/latency.h"
#include "tools/bench_support/ratio_reporter.h"

#ifdef VN_HAVE_NICE
#include <agent.h>
#include <stun/stunagent.h>
#endif

namespace {

// RFC 5769 sample request (short-term credentials, FINGERPRINT).
const uint8_t kRequest[] = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
// sizeof counts the closing zero, so callers pass sizeof kPassword - 1, here 22 bytes.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Times one full check of the sample: parse, integrity, fingerprint. The && chain stops at the
// first refusal, so a failing pass does less work than a good one.
void BM_OursParseAndIntegrity(benchmark::State& state) {
    for (auto _ : state) {
        Ice::StunMessage m;
        // The parse has to come first, since both verifications work on the message it filled in.
        bool ok = m.parse(kRequest, sizeof kRequest, 0) &&
                  m.verifyMessageIntegrity(reinterpret_cast<const uint8_t*>(kPassword),
                                           sizeof kPassword - 1, false) &&
                  m.verifyFingerprint();
        // Marks the run as failed, so that the speed of a refusal is not taken for a result.
        if (!ok) state.SkipWithError("our parser refused the sample");
        benchmark::DoNotOptimize(ok);
    }
    // One message per iteration, which makes the reported items per second messages per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursParseAndIntegrity);

#ifdef VN_HAVE_NICE
// Libnice does parsing, password lookup, integrity and fingerprint in the single
// stun_agent_validate call, the counterpart of the three calls in BM_OursParseAndIntegrity. Agent
// and tables are set up once, outside the timed loop.
void BM_LibniceValidate(benchmark::State& state) {
    // The 0 ends the list. A mandatory attribute of the message that is missing here would be
    // reported as unknown instead of giving success.
    static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                     STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_FINGERPRINT, 0};
    StunAgent agent;
    // The fingerprint flag makes validation check FINGERPRINT too, so that both sides do the same
    // work.
    stun_agent_init(&agent, known, STUN_COMPATIBILITY_RFC5389,
                    StunAgentUsageFlags(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                        STUN_AGENT_USAGE_USE_FINGERPRINT));
    // The default validater searches this table for the message's user name and takes the password
    // beside it; the null entry ends the search. The 9 is the length of the name without its
    // closing zero.
    StunDefaultValidaterData data[] = {
        {(uint8_t*)"evtj:h6vY", 9, (uint8_t*)kPassword, sizeof kPassword - 1},
        {nullptr, 0, nullptr, 0}};
    for (auto _ : state) {
        StunMessage message;
        StunValidationStatus status = stun_agent_validate(
            &agent, &message, kRequest, sizeof kRequest, stun_agent_default_validater, data);
        if (status != STUN_VALIDATION_SUCCESS) state.SkipWithError("libnice refused the sample");
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibniceValidate);
#endif

// --- ICE completion on loopback -------------------------------------------

void setUpProcess() {
    // The library may call a benchmark function several times while it settles on an iteration
    // count; the static initialiser makes the setup run only once per process.
    static bool done = [] {
        vn_clock_initialise();
        vn_clock_mark_start();
        vn_network_startup();
        vn_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        return Ice::initialise(nullptr);
    }();
    (void)done;
}

// Turns the agent's completion callback into something the benchmark thread can wait for. The flag
// stays set, so a completion that comes before the wait begins is not lost.
class Owner final : public Ice::AgentOwner {
public:
    void shutdownComplete(bool) override {}
    void candidateGatheringComplete(bool) override {}
    void log(const char*) override {}
    void iceComplete(const Ice::IceResult&) override {
        VnStdLock hold(mutex);
        // Set under the mutex the waiter holds while testing it; otherwise the notification could
        // fall between its test and its sleep.
        complete = true;
        changed.notify_all();
    }
    VnStdMutex mutex;
    std::condition_variable changed;
    bool complete = false;
};

// A sample runs from before the hosts are created until both agents have reported completion, so
// it includes setup and the credential exchange but not the teardown.
void BM_OursIceCompletion(benchmark::State& state) {
    setUpProcess();
    IpAddress loopback;
    ip_address_parse(&loopback, "127.0.0.1", 9);
    BenchSupport::LatencySamples samples("BM_OursIceCompletion");
    for (auto _ : state) {
        auto start = samples.now();
        // The agents keep working with these owners until they are destroyed at the end of the
        // iteration, so the owners must live at least that long.
        Owner owners[2];
        std::unique_ptr<Ice::UdpHost> hosts[2];
        Ice::Agent* agents[2];
        Ice::Component* components[2];
        for (int i = 0; i < 2; ++i) {
            hosts[i] = Ice::UdpHost::create(loopback, nullptr);
            Ice::AgentConfiguration c{};
            // Agent 0 controls and agent 1 is controlled, which spares the pair a role conflict to
            // settle.
            c.controlling = i == 0;
            std::strcpy(c.softwareName, "Vennaris");
            c.gatheringTimeoutMs = 3000;
            agents[i] = Ice::Agent::create(c, &owners[i]);
            Ice::ComponentConfiguration cc{};
            cc.componentId = 1;
            cc.baseCount = 1;
            // The base is taken from the host, so the host must exist before the component is
            // configured.
            cc.bases[0] = hosts[i]->localBase();
            components[i] = agents[i]->createComponent(cc, hosts[i].get());
            // Host and component refer to each other: the component gets the host as its owner
            // when created, and the host learns of the component here, before the agent is
            // activated.
            hosts[i]->attach(components[i]);
            agents[i]->activate();
        }
        char credentials[2][512];
        // Separate loops, because side 0 needs the credentials of side 1: both buffers must be
        // filled before either is handed over.
        for (int i = 0; i < 2; ++i) agents[i]->getLocalCredentials(credentials[i]);
        for (int i = 0; i < 2; ++i) agents[i]->setRemoteCredentials(credentials[1 - i]);
        for (int i = 0; i < 2; ++i) {
            Ice::Candidate c[Ice::MAX_CANDIDATES];
            // Side i receives what side 1 - i offers; n is the number of entries to pass on.
            uint32_t n = components[1 - i]->getLocalCandidates(c, Ice::MAX_CANDIDATES);
            components[i]->configureRemoteCandidates(c, n);
        }
        // The sides are waited for in turn, each for up to 10 seconds. If the second finished
        // first, its predicate is already true and the wait returns at once.
        for (Owner& o : owners) {
            VnStdUniqueLock hold(o.mutex);
            if (!o.changed.wait_for(hold.native(), std::chrono::seconds(10),
                                    [&] { return o.complete; }))
                state.SkipWithError("ICE did not complete");
        }
        samples.add(start);
        state.PauseTiming();
        // The host is detached first, so that it no longer refers to the component when that is
        // destroyed, and is itself freed last because it is the component's owner.
        for (int i = 0; i < 2; ++i) {
            hosts[i]->detach();
            components[i]->destroy();
            agents[i]->destroy();
            hosts[i].reset();
        }
        state.ResumeTiming();
    }
    samples.report(state);
}
// The benchmark thread mostly sleeps in the waits, so its CPU time would say little; wall time is
// what counts.
BENCHMARK(BM_OursIceCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VN_HAVE_NICE
// The signal handlers set these flags while the benchmark thread iterates the context, so unlike
// Owner they need no lock.
struct NicePeer {
    NiceAgent* agent = nullptr;
    guint stream = 0;
    bool gathered = false;
    bool ready = false;
};

void niceGathered(NiceAgent*, guint, gpointer data) {
    static_cast<NicePeer*>(data)->gathered = true;
}
void niceState(NiceAgent*, guint, guint, guint s, gpointer data) {
    // Only ever set: a later state change does not clear it.
    if (s == NICE_COMPONENT_STATE_READY) static_cast<NicePeer*>(data)->ready = true;
}
// Drops the data, but must be attached all the same: libnice reads its sockets through the context
// given with the receive callback, and the connectivity checks arrive there.
void niceReceive(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

// Runs both agents on one private main context driven by this thread, where ours are waited for
// through condition variables.
void BM_LibniceIceCompletion(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    BenchSupport::LatencySamples samples("BM_LibniceIceCompletion");
    for (auto _ : state) {
        auto start = samples.now();
        NicePeer peers[2];
        for (int i = 0; i < 2; ++i) {
            NicePeer& p = peers[i];
            p.agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
            // Without TCP candidates and UPnP, libnice is left with plain UDP, as in our run. The
            // NULL ends the property list.
            g_object_set(p.agent, "controlling-mode", gboolean(i == 0), "ice-tcp", FALSE, "upnp",
                         FALSE, NULL);
            NiceAddress address;
            nice_address_init(&address);
            nice_address_set_from_string(&address, "127.0.0.1");
            // With no address added, libnice would gather on the machine's other interfaces too.
            nice_agent_add_local_address(p.agent, &address);
            p.stream = nice_agent_add_stream(p.agent, 1);
            // Connected before gathering starts, so that the signal cannot be missed. The handlers
            // get the address of p, which stays valid while the agents live.
            g_signal_connect(p.agent, "candidate-gathering-done", G_CALLBACK(niceGathered), &p);
            g_signal_connect(p.agent, "component-state-changed", G_CALLBACK(niceState), &p);
            nice_agent_attach_recv(p.agent, p.stream, 1, context, niceReceive, nullptr);
            nice_agent_gather_candidates(p.agent, p.stream);
        }
        // One deadline covers both gathering and checks, so the second wait has only what the
        // first left of the 10 seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(peers[0].gathered && peers[1].gathered) &&
               std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
        for (int i = 0; i < 2; ++i) {
            gchar *ufrag = nullptr, *pwd = nullptr;
            nice_agent_get_local_credentials(peers[1 - i].agent, peers[1 - i].stream, &ufrag, &pwd);
            nice_agent_set_remote_credentials(peers[i].agent, peers[i].stream, ufrag, pwd);
            // The getter returns copies that the caller has to free.
            g_free(ufrag);
            g_free(pwd);
        }
        for (int i = 0; i < 2; ++i) {
            GSList* candidates =
                nice_agent_get_local_candidates(peers[1 - i].agent, peers[1 - i].stream, 1);
            nice_agent_set_remote_candidates(peers[i].agent, peers[i].stream, 1, candidates);
            // The list and its candidates belong to the caller; the agent given them keeps copies
            // of its own.
            g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
        }
        while (!(peers[0].ready && peers[1].ready) && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
        if (!(peers[0].ready && peers[1].ready)) state.SkipWithError("libnice did not complete");
        samples.add(start);
        state.PauseTiming();
        for (NicePeer& p : peers) g_object_unref(p.agent);
        // Dispatches what the released agents left pending, without blocking, so that it does not
        // run within the next timed iteration.
        while (g_main_context_iteration(context, FALSE)) {
        }
        state.ResumeTiming();
    }
    samples.report(state);
    g_main_context_unref(context);
}
BENCHMARK(BM_LibniceIceCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each ratio needs the results of two benchmarks, so it can be printed only after the whole
    // run.
    reporter.printRatio("STUN parse and integrity", "BM_OursParseAndIntegrity",
                        "BM_LibniceValidate");
    reporter.printRatio("ICE completion on loopback", "BM_OursIceCompletion",
                        "BM_LibniceIceCompletion");
    // These are the names given to LatencySamples in the two completion benchmarks; a rename has
    // to change both places.
    BenchSupport::printLatencies("ICE completion on loopback", "BM_OursIceCompletion",
                                 "BM_LibniceIceCompletion");
    benchmark::Shutdown();
    return 0;
}
