// Four writer threads queue 50 000 events each over 100 models; one reader
// (the GUI thread's part) takes one notification at a time and pops one
// record per notification, as the adapters do. The reference moves the same
// records through one VnStdMutex-guarded std::deque with a condition
// variable, in the same run. main (in this file for the whole program)
// prints the ratios of both benchmarks here and of roster_presence_bench
// (real time, models / reference).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "client_core/models/tests/model_twin.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

using namespace ClientCore::Models;
using namespace ClientCore::Models::Testing;

constexpr uint32_t kWriters = 4;
constexpr uint32_t kEventsPerWriter = 50000;
constexpr uint32_t kModels = 100;

struct Record {
    uint32_t writer;
    uint32_t sequence;
};

class CountingModel : public Model {
public:
    explicit CountingModel(UserModels* user) : Model(user, "Counting") {}
    // Tree lock held, as every model event is queued.
    void queue(const Record& record) VN_REQUIRES(modelTree) {
        m_events.push(*this, std::make_unique<Record>(record));
    }
    std::unique_ptr<Record> nextEvent() {
        TreeLock tree(*m_user);
        std::unique_ptr<Record> record = m_events.popLocked();
        return record;
    }

private:
    ModelEventQueue<Record> m_events;
};

uint64_t g_delivered = 0;  // the reader's count

class CountingTwin : public Twin<CountingModel> {
public:
    using Twin<CountingModel>::Twin;
    void processModelEvent() override {
        if (nextEvent()) ++g_delivered;
    }
};

class NullHandler : public ModelEventHandler {
public:
    void eventsPending() override {}
    void error(const char*, unsigned, const char*) override {}
};

void BM_ModelQueues(benchmark::State& state) {
    registerModelFactories(twinFactories());
    TwinHub& hub = TwinHub::instance();
    hub.reset();
    NullHandler handler;
    UserModelsParameters parameters;
    parameters.eventHandler = &handler;
    UserModels* user = UserModels::create(parameters);
    std::vector<CountingTwin*> models;
    TreeLock tree(*user);
    for (uint32_t i = 0; i < kModels; ++i) models.push_back(new CountingTwin(user));
    tree.unlock();

    for (auto _ : state) {
        g_delivered = 0;
        std::vector<std::thread> writers;
        for (uint32_t w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (uint32_t s = 0; s < kEventsPerWriter; ++s) {
                    TreeLock tree(*user);
                    models[(s * 7 + w) % kModels]->queue({w, s});
                }
            });
        }
        while (g_delivered < uint64_t{kWriters} * kEventsPerWriter) {
            if (!hub.processAll()) hub.waitForNotification(std::chrono::milliseconds(100));
        }
        for (std::thread& writer : writers) writer.join();
    }
    state.SetItemsProcessed(state.iterations() * kWriters * kEventsPerWriter);
    // The tree is left as it is, as the program leaves it at exit.
}
BENCHMARK(BM_ModelQueues)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MutexDequeReference(benchmark::State& state) {
    struct Item {
        uint32_t model;
        Record record;
    };
    for (auto _ : state) {
        VnStdMutex mutex;
        std::condition_variable ready;
        std::deque<Item> queue;
        uint64_t delivered = 0;
        std::vector<std::thread> writers;
        for (uint32_t w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (uint32_t s = 0; s < kEventsPerWriter; ++s) {
                    {
                        VnStdLock hold(mutex);
                        queue.push_back({(s * 7 + w) % kModels, {w, s}});
                    }
                    ready.notify_all();
                }
            });
        }
        while (delivered < uint64_t{kWriters} * kEventsPerWriter) {
            VnStdUniqueLock hold(mutex);
            ready.wait_for(hold.native(), std::chrono::milliseconds(100),
                           [&]() VN_REQUIRES(mutex) { return !queue.empty(); });
            if (queue.empty()) continue;
            Item item = queue.front();
            queue.pop_front();
            benchmark::DoNotOptimize(item);
            ++delivered;
        }
        for (std::thread& writer : writers) writer.join();
    }
    state.SetItemsProcessed(state.iterations() * kWriters * kEventsPerWriter);
}
BENCHMARK(BM_MutexDequeReference)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("model queues", "BM_ModelQueues", "BM_MutexDequeReference");
    reporter.printRatio("roster and presence, 2000 contacts", "BM_RosterPresenceThroughModels",
                        "BM_RosterPresenceReference");
    benchmark::Shutdown();
    return 0;
}
