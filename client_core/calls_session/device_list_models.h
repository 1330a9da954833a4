// Feeds the device list's conference participations to the call models
// (Models::deviceParticipationAdded/Changed/Removed) and its publisher to
// the call session as the control server. Endpoints and desktops are left
// to the resource models.
// Threads: as DeviceListEventHandler (the list's mutex held).
#pragma once

#include <atomic>
#include <vector>

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace VnControl {

class DeviceListModels : public DeviceListEventHandler {
public:
    // calls may be null. Both outlive this.
    DeviceListModels(Models::UserModels* user, CallSession* calls) : m_user(user), m_calls(calls) {}
    void listFrom(const char* publisher) override;
    void entryAdded(const DeviceEntry& entry) override;
    void entryRemoved(const DeviceEntry& entry) override;
    void entryChanged(const DeviceEntry& entry) override;

    // Where the account's participations are held (null: nowhere): a call
    // that comes from the list gets those already reported for it. Any
    // thread; state outlives this or is replaced by null first.
    void setClientStateModels(ClientStateModels* state) { m_state.store(state); }

    // The list that reported them is gone (signed out): every participation
    // still reported is removed from the models, so the calls they held can
    // end. Call with no list reporting to this.
    void forgetAll();

private:
    Models::UserModels* const m_user;
    CallSession* const m_calls;
    std::atomic<ClientStateModels*> m_state{nullptr};
    VnStdMutex m_mutex;
    // Conference participations reported added.
    std::vector<vn_guid> m_reported VN_GUARDED_BY(m_mutex);
    // Endpoints and desktops reported added.
    std::vector<vn_guid> m_resources VN_GUARDED_BY(m_mutex);
};

}  // namespace VnControl
}  // namespace ClientCore
