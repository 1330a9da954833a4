// 2000 roster items and one presence each, announcing 20 distinct entity
// capabilities, go through the roster list and the contact handlers into
// contact models; the disco answers come after the last presence; the time
// runs until the last model event has been popped. The disco count is
// reported (it must be 20: one query per capabilities key).
//
// Reference, in the same run: the same items and presences through a
// baseline of std::map entries and a std::deque of events under one
// VnStdMutex, doing the same JID, capabilities and event work (see below).
// main prints the ratios (CPU time of the benchmark thread, which does all
// the work, models / reference); the paired benchmark's "ratio" counter is
// the same, measured in turn within each iteration.
#include <benchmark/benchmark.h>

#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/contacts_session/roster_list.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/tests/model_twin.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/service_discovery.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

using namespace ClientCore::Models;
using namespace ClientCore::Models::Testing;

constexpr int kItems = 2000;
constexpr int kCaps = 20;

class DiscoStream : public XmppTesting::FakeStream {
public:
    struct Query {
        std::string to;
        std::string node;
        ::Xmpp::ServiceDiscoveryResponseHandler* handler;
    };
    size_t getBareJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "me@example.com"));
    }
    uint64_t matchServices(const char (*)[128], uint32_t count) override { return count; }
    bool sendDiscoInfoQuery(const char* to, size_t toLength, const char* node, size_t nodeLength,
                            ::Xmpp::ServiceDiscoveryResponseHandler* handler) override {
        VnStdLock hold(mutex);
        queries.push_back({std::string(to, toLength), std::string(node, nodeLength), handler});
        return true;
    }
    VnStdMutex mutex;
    std::vector<Query> queries;
};

// The XEP-0115 verification string of one identity and one feature.
std::string capsVer(const ::Xmpp::DiscoIdentity& identity, const std::array<char, 128>& feature) {
    uint8_t digest[20];
    ::Xmpp::computeCapsHash(digest, 1, &identity, 1,
                            reinterpret_cast<const char(*)[128]>(feature.data()), 1);
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string ver;
    for (int i = 0; i < 20; i += 3) {
        uint32_t v = digest[i] << 16 | (i + 1 < 20 ? digest[i + 1] << 8 : 0) |
                     (i + 2 < 20 ? digest[i + 2] : 0);
        ver += kAlphabet[(v >> 18) & 63];
        ver += kAlphabet[(v >> 12) & 63];
        ver += i + 1 < 20 ? kAlphabet[(v >> 6) & 63] : '=';
        ver += i + 2 < 20 ? kAlphabet[v & 63] : '=';
    }
    return ver;
}

struct Workload {
    std::vector<std::string> jids;
    std::vector<std::string> vers;
    std::vector<std::array<char, 128>> features;
    ::Xmpp::DiscoIdentity identity{};
    Workload() {
        for (int i = 0; i < kItems; ++i)
            jids.push_back("user" + std::to_string(i) + "@example.com");
        strcpy(identity.category, "client");
        strcpy(identity.type, "pc");
        features.resize(1);
        for (int c = 0; c < kCaps; ++c) {
            snprintf(features[0].data(), 128, "urn:bench:%d", c);
            vers.push_back(capsVer(identity, features[0]));
        }
    }
};

const Workload& workload() {
    static Workload w;
    return w;
}

// One pass of our side: the models made, fed and drained. What it made is
// kept for tearDown, which is never timed.
struct OursRound {
    DiscoStream stream;
    UserModels* user = nullptr;
    std::unique_ptr<ContactHandlers> handlers;
    ClientCore::Xmpp::RosterListInterface* roster = nullptr;
    ContactServices services;
    size_t queries = 0;
};

void runOurs(OursRound& round) {
    const Workload& w = workload();
    TwinHub& hub = TwinHub::instance();
    hub.reset();
    UserModelsParameters parameters;
    parameters.eventHandler = &hub;
    parameters.xmppClient = &round.stream;
    round.user = UserModels::create(parameters);
    hub.setUserModels(round.user);
    round.handlers = std::make_unique<ContactHandlers>(round.user);
    round.roster = ClientCore::Xmpp::createRosterList(round.handlers.get(), &round.stream, nullptr);
    round.services.rosterList = round.roster;
    round.user->setContactServices(&round.services);
    auto* events = dynamic_cast<::Xmpp::RosterEventHandler*>(round.roster);
    for (int i = 0; i < kItems; ++i)
        events->itemReceived(w.jids[i].data(), w.jids[i].size(), nullptr, 0,
                             ::Xmpp::ROSTER_SUBSCRIPTION_BOTH, nullptr, 0);
    ::Xmpp::PresenceDetails details{::Xmpp::SHOW_AVAILABLE, 0, ""};
    for (int i = 0; i < kItems; ++i) {
        ::Xmpp::CapsInfo caps{true, "http://bench", w.vers[i % kCaps].c_str()};
        round.handlers->presenceReceived(w.jids[i].data(), w.jids[i].size(), "desk", 4, &details,
                                         &caps);
    }
    std::vector<std::array<char, 128>> features(1);
    for (const DiscoStream::Query& query : round.stream.queries) {
        int index = 0;
        while (index < kCaps && query.node.find(w.vers[index]) == std::string::npos) ++index;
        snprintf(features[0].data(), 128, "urn:bench:%d", index);
        query.handler->infoReceived(query.to.data(), query.to.size(), query.node.data(),
                                    query.node.size(), &w.identity, 1,
                                    reinterpret_cast<const char(*)[128]>(features.data()), 1);
    }
    round.queries = round.stream.queries.size();
    hub.processAll();
}

void tearDown(OursRound& round) {
    TwinHub& hub = TwinHub::instance();
    round.user->setContactServices(nullptr);
    round.roster->destroy();
    for (size_t i = 0; i < round.stream.sent().size(); ++i) round.stream.deliverTimeout(i);
    round.user->shutDown();
    for (int pass = 0; pass < 100 && hub.userModels(); ++pass) hub.processAll();
    hub.reset();
}

void BM_RosterPresenceThroughModels(benchmark::State& state) {
    registerModelFactories(twinFactories());
    size_t queries = 0;
    for (auto _ : state) {
        auto round = std::make_unique<OursRound>();
        runOurs(*round);
        queries = round->queries;
        state.PauseTiming();
        tearDown(*round);
        round.reset();
        state.ResumeTiming();
    }
    state.counters["disco_queries"] = static_cast<double>(queries);
}
BENCHMARK(BM_RosterPresenceThroughModels)->Unit(benchmark::kMillisecond);

// The baseline does the same work with the standard library: it checks and
// splits each JID, keeps entries and resources, asks once per capabilities
// key and checks each answer's hash against its key, queues one event per
// change and applies each popped event to a view, all under one VnStdMutex.
// As for our side, taking it all down is not timed.
struct SplitJid {
    std::string bare;
    std::string resource;
};

bool splitJid(const std::string& jid, SplitJid* out) {
    size_t at = jid.find('@');
    size_t slash = jid.find('/');
    size_t domainEnd = slash == std::string::npos ? jid.size() : slash;
    if (at == 0 || at == std::string::npos || at + 1 >= domainEnd) return false;
    out->bare.assign(jid, 0, domainEnd);
    for (size_t i = at + 1; i < out->bare.size(); ++i)
        out->bare[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out->bare[i])));
    out->resource = slash == std::string::npos ? std::string() : jid.substr(slash + 1);
    return true;
}

struct ReferenceState {
    struct Resource {
        uint32_t state = 0;
        uint64_t services = 0;
    };
    struct Event {
        int kind;
        std::string jid;
        uint32_t state;
        uint64_t services;
    };
    VnStdMutex mutex;
    std::map<std::string, std::map<std::string, Resource>> entries VN_GUARDED_BY(mutex);
    std::map<std::string, uint64_t> cache VN_GUARDED_BY(mutex);
    std::map<std::string, std::vector<std::string>> pending;
    std::deque<Event> queue VN_GUARDED_BY(mutex);
    std::map<std::string, std::pair<uint32_t, uint64_t>> view;
};

// One pass of the reference, into r; queries is set to its disco count.
void runReference(ReferenceState* r, size_t* queries) {
    const Workload& w = workload();
    SplitJid split;
    for (int i = 0; i < kItems; ++i) {
        if (!splitJid(w.jids[i], &split)) continue;
        VnStdLock hold(r->mutex);
        r->entries[split.bare];
        r->queue.push_back({0, split.bare, 0, 0});
    }
    for (int i = 0; i < kItems; ++i) {
        if (!splitJid(w.jids[i] + "/desk", &split)) continue;
        VnStdLock hold(r->mutex);
        std::string key = std::string("http://bench#") + w.vers[i % kCaps];
        ReferenceState::Resource& resource = r->entries[split.bare][split.resource];
        resource.state = 4;
        auto known = r->cache.find(key);
        if (known != r->cache.end())
            resource.services = known->second;
        else
            r->pending[key].push_back(split.bare);
        r->queue.push_back({1, split.bare, resource.state, resource.services});
    }
    *queries = r->pending.size();
    std::array<char, 128> feature;
    for (auto& p : r->pending) {
        int index = 0;
        while (index < kCaps && p.first.find(w.vers[index]) == std::string::npos) ++index;
        snprintf(feature.data(), feature.size(), "urn:bench:%d", index);
        bool verified = capsVer(w.identity, feature) == w.vers[index % kCaps];
        VnStdLock hold(r->mutex);
        r->cache[p.first] = verified ? 1 : 0;
        for (const std::string& jid : p.second) {
            ReferenceState::Resource& resource = r->entries[jid]["desk"];
            resource.services = 1;
            r->queue.push_back({1, jid, resource.state, resource.services});
        }
    }
    for (;;) {
        VnStdLock hold(r->mutex);
        if (r->queue.empty()) break;
        ReferenceState::Event event = std::move(r->queue.front());
        r->queue.pop_front();
        r->view[event.jid] = {event.state, event.services};
    }
    benchmark::DoNotOptimize(r->view.size());
}

void BM_RosterPresenceReference(benchmark::State& state) {
    size_t queries = 0;
    for (auto _ : state) {
        auto* r = new ReferenceState;
        runReference(r, &queries);
        state.PauseTiming();
        delete r;
        state.ResumeTiming();
    }
    state.counters["disco_queries"] = static_cast<double>(queries);
}
BENCHMARK(BM_RosterPresenceReference)->Unit(benchmark::kMillisecond);

// Both sides in turn within every iteration (see paired_ratio.h): the
// "ratio" counter is the figure to quote on a busy host. Neither side runs
// beside what the other built: ours is taken down after its run, the
// reference's state before the next run of ours, outside all timing.
void BM_RosterPresencePaired(benchmark::State& state) {
    registerModelFactories(twinFactories());
    std::unique_ptr<OursRound> oursDone;
    std::vector<std::unique_ptr<ReferenceState>> referencesDone;
    size_t oursQueries = 0;
    size_t referenceQueries = 0;
    auto tearDownOurs = [&] {
        if (oursDone) tearDown(*oursDone);
        oursDone.reset();
    };
    auto tearDownReference = [&] { referencesDone.clear(); };
    BenchSupport::measurePaired(
        state,
        [&] {
            oursDone = std::make_unique<OursRound>();
            runOurs(*oursDone);
            oursQueries = oursDone->queries;
            return oursQueries == kCaps;
        },
        [&] {
            referencesDone.push_back(std::make_unique<ReferenceState>());
            runReference(referencesDone.back().get(), &referenceQueries);
            return referenceQueries == kCaps;
        },
        tearDownReference, BenchSupport::PairedClock::ThreadCpu, tearDownOurs);
    tearDownOurs();
    tearDownReference();
    state.counters["disco_queries"] = static_cast<double>(oursQueries);
}
BENCHMARK(BM_RosterPresencePaired)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("roster and presence of 2000 contacts", "BM_RosterPresenceThroughModels",
                        "BM_RosterPresenceReference");
    benchmark::Shutdown();
    return 0;
}
