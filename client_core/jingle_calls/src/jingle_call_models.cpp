#include "client_core/jingle_calls/jingle_call_models.h"

#include <atomic>

namespace ClientCore {
namespace Jingle {

namespace {

// The session of one models Call over the layer's call. Deleted by hangUp
// (the models Call's), which ends the layer's call too.
class SessionOverCall : public Models::JingleSession, public CallEventHandler {
public:
    explicit SessionOverCall(CallInterface* call) : m_call(call) {}
    ~SessionOverCall() override = default;

    // Any thread, before the session reports anything.
    void setModel(Models::Call* model) { m_model.store(model); }

    void accept() override { m_call->accept(); }
    void hangUp() override {
        // The layer stops reporting once its call is hung up.
        m_call->setEventHandler(nullptr);
        m_call->hangUp();
        delete this;
    }

    // The layer's worker.
    void accepted(CallInterface*) override {
        if (Models::Call* model = m_model.load()) model->jingleAccepted();
    }
    void ended(CallInterface*) override {
        if (Models::Call* model = m_model.load()) model->jingleEnded();
    }

private:
    CallInterface* const m_call;  // owned until hangUp
    std::atomic<Models::Call*> m_model{nullptr};
};

}  // namespace

Models::Call* JingleCallModels::adopt(CallInterface* call) {
    if (!call) return nullptr;
    auto* session = new SessionOverCall(call);
    Models::Call* model = Models::createJingleCall(m_user, session);
    // Without a model the session was hung up (and deleted) already.
    if (!model) return nullptr;
    session->setModel(model);
    call->setEventHandler(session);
    return model;
}

void JingleCallModels::newCall(CallInterface* call) {
    adopt(call);
}

}  // namespace Jingle
}  // namespace ClientCore
