#include "protocols/ice/ice_runtime.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_random.h"
#include "protocols/ice/src/ice_internal.h"

namespace Ice {

VnNamedMutex* g_iceMutex = nullptr;
VnNamedMutex* g_iceListMutex = nullptr;

namespace {

struct Runtime {
    LoggingInterface* logger = nullptr;
    vn_semaphore* wake = nullptr;
    std::vector<RuntimeClient*> clients VN_GUARDED_BY(g_iceListMutex);
};

// Never destroyed: the timeout thread reads it until the process has ended,
// past the destruction of statics.
Runtime& g_runtime = *new Runtime;
std::atomic<bool> g_initialised{false};

// When the timeout thread wakes next (ms since start), 0 while it runs the
// clients: a deadline set on another thread before then wakes it.
std::atomic<uint64_t> g_wakeAt{0};
thread_local bool t_timeoutThread = false;

void timeoutThread(void*) {
    t_timeoutThread = true;
    for (;;) {
        // Before looking at the clients' deadlines: one set from here on
        // either is seen by this pass or wakes the wait below.
        g_wakeAt.store(0);
        uint64_t next = UINT64_MAX;
        {
            VnNamedMutexLock ice(*g_iceMutex);
            std::vector<RuntimeClient*> clients;
            {
                VnNamedMutexLock list(*g_iceListMutex);
                clients = g_runtime.clients;
            }
            for (RuntimeClient* client : clients) {
                if (client->nextDue() <= vn_clock_ms_since_start()) client->runDue();
                next = std::min(next, client->nextDue());
            }
        }
        uint64_t now = vn_clock_ms_since_start();
        uint32_t wait = next == UINT64_MAX
                            ? 1000
                            : (next > now ? uint32_t(std::min<uint64_t>(next - now, 1000)) : 0);
        if (!wait) continue;
        g_wakeAt.store(now + wait);
        vn_semaphore_wait_timeout(g_runtime.wake, wait);
    }
}

}  // namespace

bool initialise(LoggingInterface* logger) {
    if (g_initialised.load()) return true;
    vn_random_initialise();
    g_runtime.logger = logger;
    g_iceMutex = new VnNamedMutex("ice_mutex");
    g_iceListMutex = new VnNamedMutex("ice_list_mutex");
    g_runtime.wake = vn_semaphore_create(0);
    if (!g_iceMutex->handle() || !g_iceListMutex->handle() || !g_runtime.wake) return false;
    if (!vn_thread_start(timeoutThread, nullptr)) return false;
    g_initialised.store(true);
    return true;
}

LoggingInterface* logger() {
    return g_runtime.logger;
}

bool runtimeInitialised() {
    return g_initialised.load();
}

bool runtimeRegister(RuntimeClient* client) {
    if (!g_initialised.load()) return false;
    VnNamedMutexLock list(*g_iceListMutex);
    g_runtime.clients.push_back(client);
    return true;
}

void runtimeUnregister(RuntimeClient* client) {
    VnNamedMutexLock list(*g_iceListMutex);
    auto& clients = g_runtime.clients;
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void runtimeWake() {
    if (g_initialised.load()) vn_semaphore_release(g_runtime.wake);
}

void runtimeDeadlineSet(uint64_t due) {
    // The timeout thread looks at every deadline again before it waits.
    if (!g_initialised.load() || t_timeoutThread) return;
    uint64_t wakeAt = g_wakeAt.load();
    if (wakeAt == 0 || due < wakeAt) vn_semaphore_release(g_runtime.wake);
}

// Taken only when asked: a conditional hold the analysis cannot follow.
RuntimeIceMutexHold::RuntimeIceMutexHold(bool take) : m_taken(take) {
    if (m_taken) g_iceMutex->lock();
}

RuntimeIceMutexHold::~RuntimeIceMutexHold() {
    if (m_taken) g_iceMutex->unlock();
}

}  // namespace Ice
