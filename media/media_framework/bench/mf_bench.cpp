// Control messages and RTP blocks per second through the framework, each
// against a plain mutex + condition-variable queue with one consumer thread
// doing the same work (copy in, hand over, count) in the same run; main
// prints the ratios (wall time per item, ours / the plain queue).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_object.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

std::atomic<uint64_t> messages_seen{0};
std::atomic<uint64_t> packets_seen{0};
std::atomic<mf_framework_handle_t> framework{0};

void count_message(mf_context*, mf_object*, char*, uint32_t, mf_data_block*) {
    ++messages_seen;
}
void count_packet(mf_context*, mf_object*, rtp_packet*) {
    ++packets_seen;
}

const mf_object_call_table bench_table = {
    "bench_sink", 0x108,   0,       count_message, nullptr, count_packet, nullptr, nullptr,
    nullptr,      nullptr, nullptr, nullptr,       nullptr, nullptr,      nullptr, MF_KIND_AUDIO};

void on_status(mf_framework_handle_t handle, mf_object_handle_t, uint32_t type, const char* text) {
    if (type == MF_STATUS_REGISTER && std::strncmp(text, "Register", 8) == 0)
        framework.store(handle);
}

mf_framework_handle_t instance() {
    static mf_framework_handle_t handle = [] {
        if (!mf_register_object(&bench_table)) __builtin_trap();
        mf_init(memory_allocator_provider_basic_create(16), on_status, nullptr, "bench");
        while (!framework.load()) vn_sleep(1);
        const char create[] = "create bench_sink\nhandle 1";
        mf_control_message(framework.load(), 0, create, sizeof create - 1, nullptr, 0);
        // Data reaches only created objects: wait until a message got through.
        const char ping[] = "ping";
        mf_control_message(framework.load(), 1, ping, sizeof ping - 1, nullptr, 0);
        while (messages_seen.load() == 0) vn_sleep(1);
        return framework.load();
    }();
    return handle;
}

void wait_for(std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load() < target) std::this_thread::yield();
}

// The reference: a bounded queue of 128 under one mutex with two condition
// variables and one consumer thread.
class PlainQueue {
public:
    PlainQueue() : m_consumer([this] { consume(); }) {}
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_not_empty.notify_all();
        m_consumer.join();
    }
    void push(const void* data, size_t length) {
        std::vector<uint8_t> item(static_cast<const uint8_t*>(data),
                                  static_cast<const uint8_t*>(data) + length);
        std::unique_lock<std::mutex> hold(m_lock);
        m_not_full.wait(hold, [this] { return m_items.size() < 128; });
        m_items.push_back(std::move(item));
        hold.unlock();
        m_not_empty.notify_one();
    }
    std::atomic<uint64_t> seen{0};

private:
    void consume() {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_not_empty.wait(hold, [this] { return m_stop || !m_items.empty(); });
            if (m_items.empty()) return;
            std::vector<uint8_t> item = std::move(m_items.front());
            m_items.pop_front();
            hold.unlock();
            m_not_full.notify_one();
            benchmark::DoNotOptimize(item.data());
            ++seen;
            hold.lock();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_not_empty;
    std::condition_variable m_not_full;
    std::deque<std::vector<uint8_t>> m_items;
    bool m_stop = false;
    std::thread m_consumer;
};

const char message[] = "configure\nbitrate 512000\nframerate 30";

void BM_FrameworkControlMessages(benchmark::State& state) {
    mf_framework_handle_t handle = instance();
    uint64_t start = messages_seen.load();
    uint64_t sent = 0;
    for (auto _ : state) {
        mf_control_message(handle, 1, message, sizeof message - 1, nullptr, 0);
        ++sent;
    }
    wait_for(messages_seen, start + sent);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_FrameworkControlMessages)->UseRealTime();

void BM_PlainQueueControlMessages(benchmark::State& state) {
    PlainQueue queue;
    uint64_t sent = 0;
    for (auto _ : state) {
        queue.push(message, sizeof message - 1);
        ++sent;
    }
    wait_for(queue.seen, sent);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_PlainQueueControlMessages)->UseRealTime();

// Both in turn within every iteration, on the wall clock: each run sends 64
// messages and waits until the consumer has had them all. Its "ratio"
// counter (framework / plain queue) is the figure to quote on a busy host,
// where whole repetitions move with the load.
void BM_PairedControlMessages(benchmark::State& state) {
    mf_framework_handle_t handle = instance();
    PlainQueue queue;
    uint64_t queueSent = 0;
    const int kBurst = 64;
    BenchSupport::measurePaired(
        state,
        [&] {
            uint64_t target = messages_seen.load() + kBurst;
            for (int i = 0; i < kBurst; ++i)
                if (mf_control_message(handle, 1, message, sizeof message - 1, nullptr, 0) != MF_OK)
                    return false;
            wait_for(messages_seen, target);
            return true;
        },
        [&] {
            for (int i = 0; i < kBurst; ++i) queue.push(message, sizeof message - 1);
            queueSent += kBurst;
            wait_for(queue.seen, queueSent);
            return true;
        },
        {}, BenchSupport::PairedClock::Wall);
}
BENCHMARK(BM_PairedControlMessages)->UseRealTime();

// RTP of one frame: a new timestamp every 8 packets, so the wake rule
// wakes the object about every fourth packet.
void BM_FrameworkRtpDelivery(benchmark::State& state) {
    mf_framework_handle_t handle = instance();
    uint8_t packet[200] = {0x80, 0x60};
    int64_t start = static_cast<int64_t>(packets_seen.load());
    int64_t sent = 0;
    for (auto _ : state) {
        uint32_t timestamp = static_cast<uint32_t>(sent / 8) * 3000;
        packet[4] = static_cast<uint8_t>(timestamp >> 24);
        packet[5] = static_cast<uint8_t>(timestamp >> 16);
        packet[6] = static_cast<uint8_t>(timestamp >> 8);
        packet[7] = static_cast<uint8_t>(timestamp);
        mf_send_data(handle, 1, packet, sizeof packet, true);
        ++sent;
        // Delivery never blocks: a full queue drops, so keep at most 64 in
        // flight to measure delivered packets rather than drops.
        while (start + sent - static_cast<int64_t>(packets_seen.load()) > 64)
            std::this_thread::yield();
    }
    // A marker packet wakes the object for the last few.
    packet[1] = 0xE0;
    mf_send_data(handle, 1, packet, sizeof packet, true);
    wait_for(packets_seen, static_cast<uint64_t>(start + sent + 1));
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_FrameworkRtpDelivery)->UseRealTime();

void BM_PlainQueueRtpDelivery(benchmark::State& state) {
    PlainQueue queue;
    uint8_t packet[200] = {0x80, 0x60};
    uint64_t sent = 0;
    for (auto _ : state) {
        queue.push(packet, sizeof packet);
        ++sent;
        while (sent - queue.seen.load() > 64) std::this_thread::yield();
    }
    wait_for(queue.seen, sent);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_PlainQueueRtpDelivery)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("control messages", "BM_FrameworkControlMessages",
                        "BM_PlainQueueControlMessages");
    reporter.printRatio("RTP delivery", "BM_FrameworkRtpDelivery", "BM_PlainQueueRtpDelivery");
    benchmark::Shutdown();
    return 0;
}
