/*
 * Turns the states a resource reports into an attempt to activate it and, later, a signal that it
 * is lost. The constructor judges the present state first and only then subscribes to the adapter,
 * so both paths run through the same switch. m_firstAttempt is the memory between calls: while it
 * is true an inactive resource may still be activated, and once it is false the same state means
 * the resource is gone.
 */
#include "clients/pc/ui/resource/resource_view.h"

#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "media/media_common/media_debug.h"

namespace Desko {
namespace Ui {

namespace {

using Core = ClientCore::Models::Resource;

}  // namespace

ResourceView::ResourceView(Models::Resource* resource) : m_resource(resource) {
    media_trace_printf("Creating resource view\n");
    Core* resourceCore = core();
    // The present state stands for both arguments, so a resource found inactive passes the
    // oldState test in stateChanged() and is activated, not reported gone before a listener could
    // connect.
    if (resourceCore) stateChanged(resourceCore->getState(), resourceCore->getState());
    if (!m_resource) return;
    connect(m_resource, &Models::Resource::signalStateChanged, this, &ResourceView::stateChanged);
    connect(m_resource, &Models::Resource::signalVideoStreamCreated, this,
            &ResourceView::videoStreamCreated);
    connect(m_resource, &Models::Resource::signalVideoStreamDestroyed, this,
            &ResourceView::videoStreamDestroyed);
    m_resource->reference(this, __FILE__, __LINE__);
    if (resourceCore && Models::getViewedResource() != resourceCore)
        Models::setViewedResource(resourceCore);
}

ResourceView::~ResourceView() {
    if (m_resource) m_resource->release(this, __FILE__, __LINE__);
}

Core* ResourceView::core() const {
    return m_resource ? dynamic_cast<Core*>(m_resource->coreModel()) : nullptr;
}

void ResourceView::visit(ClientCore::Models::VideoStream*) {}

void ResourceView::buttonPressed() {
    emit selected(m_resource);
}

void ResourceView::stateChanged(uint32_t state, uint32_t oldState) {
    media_trace_printf("ResourceView::setResourceState %u\n", state);
    switch (state) {
        case Core::RESOURCE_STATE_NONEXISTENT:
        case Core::RESOURCE_STATE_INACTIVE:
            if (oldState == Core::RESOURCE_STATE_CREATING) m_firstAttempt = false;
            // Inactive after active fails the oldState test and reports the loss, yet leaves
            // m_firstAttempt true: a following nonexistent after inactive activates again.
            if (m_firstAttempt && oldState <= Core::RESOURCE_STATE_INACTIVE) {
                if (Core* c = core()) c->activate();
            } else {
                emit resourceWentOffline();
            }
            break;
        case Core::RESOURCE_STATE_ACTIVE:
            if (m_firstAttempt) {
                if (Core* c = core()) c->enumerateVideoStreams(this);
            }
            break;
        case Core::RESOURCE_STATE_VIEWING:
            m_firstAttempt = false;
            break;
        default:
            break;
    }
}

void ResourceView::videoStreamCreated(Models::ModelBase* stream) {
    auto* s =
        stream ? dynamic_cast<ClientCore::Models::VideoStream*>(stream->coreModel()) : nullptr;
    if (s) visit(s);
}

void ResourceView::videoStreamDestroyed(Models::ModelBase*) {}

}  // namespace Ui
}  // namespace Desko
