#include "client_core/models/model_factories.h"

#include <atomic>

namespace ClientCore {
namespace Models {
namespace {

// Written once at start-up, before other threads make models; the flag
// publishes the table to them.
ModelFactories g_factories;
std::atomic<bool> g_registered{false};

}  // namespace

void registerModelFactories(const ModelFactories& factories) {
    g_factories = factories;
    g_registered.store(true, std::memory_order_release);
}

const ModelFactories* getModelFactories() {
    return g_registered.load(std::memory_order_acquire) ? &g_factories : nullptr;
}

}  // namespace Models
}  // namespace ClientCore
