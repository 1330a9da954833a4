#include "client_core/models/client_core_models.h"

#include "client_core/models/user_models.h"
#include "common/vn_environment/vn_mutex.h"

namespace ClientCore {
namespace Models {

ModelTreeCapability modelTree;

namespace {
constexpr const char* kLockHeldText =
    "vn_mutex_get_status(m_user->m_eventsMutex) != VnMutexStatus_DefinitelyNotLocked";
}  // namespace

Model::Model(UserModels* user, const char* name, bool allowedToBeCreatedWhenever)
    : m_user(user), m_canary(kModelCanaryAlive) {
    // Called on the user models, not through checkLockHeld, so that the lock
    // analysis sees the check before the registry is written.
    m_user->checkLockHeld(kModelsSourcePath, __LINE__, kLockHeldText);
    if (!allowedToBeCreatedWhenever && !m_user->mayCreateModels()) {
        m_user->error(kModelsSourcePath, __LINE__,
                      "allowedToBeCreatedWhenever || m_user->m_initialising || "
                      "(!m_user->m_destroying)");
    }
    // Registered whatever the checks said: the destructor leaves the registry
    // in every case, and a model that exists must show in the dump.
    m_user->registerModel(this, name);
}

Model::~Model() {
    m_user->checkLockHeld(kModelsSourcePath, __LINE__, kLockHeldText);
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, m_user->m_canary == 0x12345678)) return;
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, m_canary == 0x12345678)) return;
    m_user->unregisterModel(this);
    m_user->checkAllModelsDestroyed();
    m_canary = kModelCanaryDead;
}

bool Model::checkLockHeld() const {
    return m_user->checkLockHeld(kModelsSourcePath, __LINE__, kLockHeldText);
}

void Model::signalDestroy() {
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, m_canary == 0x12345678)) return;
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, !m_signalledDestroy)) return;
    m_signalledDestroy.store(true, std::memory_order_release);
    released();
}

void Model::revive() {
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, m_canary == 0x12345678)) return;
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, m_signalledDestroy)) return;
    m_signalledDestroy.store(false, std::memory_order_release);
    referenced();
}

void Model::dump(TextWriter*) {}

}  // namespace Models
}  // namespace ClientCore
