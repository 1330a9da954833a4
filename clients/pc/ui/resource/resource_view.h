// Keeps one resource (an endpoint or a desktop the user may control) in
// view while the main window shows it outside a call: makes it the viewed
// resource, activates it once when it is not active, and reports when it is
// gone (resourceWentOffline), after which the main window drops the view.
//
// One activation attempt: a resource found inactive (or nonexistent) is
// activated; once an activation has passed through the creating state, or
// the resource has been viewed, a later inactive or nonexistent state ends
// the view's interest.
//
// Ownership: the resource adapter is referenced for the view's life.
// GUI thread only.
#pragma once

#include <QObject>
#include <cstdint>

#include "client_core/models/server_object.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Ui {

class ResourceView : public QObject, public ClientCore::Models::VideoStreamListEnumerator {
    Q_OBJECT

public:
    explicit ResourceView(Models::Resource* resource);
    ~ResourceView() override;

    Models::Resource* resource() const { return m_resource; }
    // The view holds no video stream of its own: always none.
    Models::VideoStream* unreachable() const { return nullptr; }
    // Visiting a stream does nothing.
    void visit(ClientCore::Models::VideoStream* stream) override;

signals:
    void selected(Desko::Models::Resource* resource);
    void resourceWentOffline();

public slots:
    void buttonPressed();
    // ClientCore::Models::Resource::RESOURCE_STATE values.
    void stateChanged(uint32_t state, uint32_t oldState);
    void videoStreamCreated(Desko::Models::ModelBase* stream);
    void videoStreamDestroyed(Desko::Models::ModelBase* stream);

private:
    ClientCore::Models::Resource* core() const;

    Models::Resource* const m_resource;  // referenced
    bool m_firstAttempt = true;
};

}  // namespace Ui
}  // namespace Desko
