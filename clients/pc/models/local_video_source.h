// The Qt adapter of a local video source (a screen or a window the user can
// share) with its two share-menu icons, and the icon loader: one background
// thread that asks windows for their icons one at a time, so that a window
// whose process hangs never blocks the GUI thread.
//
// Threads: the adapter is made on any thread (tree lock held) and moved to the
// GUI thread; titleChanged may run on any thread and only posts; icons and
// signals live on the GUI thread. The loader's pending list is guarded by
// "load_icon_mutex", held only to append or take one task; the window request
// runs outside it. A loaded icon is posted to its source, if the source still
// exists (IconTarget). The loader thread runs until shutDownIconLoader (or
// the process's exit) drops the tasks not yet taken and joins it.
#pragma once

#include <QEvent>
#include <QIcon>
#include <QObject>
#include <cstdint>
#include <memory>

#include "client_core/models/permanent_models.h"
#include "clients/pc/models/model_base.h"

namespace Desko {
namespace Models {

// Asks one window for its icon; answers a null icon when it gives none within
// its own time-outs. Runs on the loader thread.
using WindowIconFetcher = QIcon (*)(uint32_t window);

// What a window source shares with its pending icon request: the request
// posts its icon only while the source exists.
struct IconTarget;

// Once, before any model exists: registers the title-changed event type,
// makes "load_icon_mutex" and starts the loader thread. Again: nothing.
// False when the loader cannot be started.
bool initialiseIconLoader();
// Drops the requests not yet taken, lets one under way finish and joins the
// loader thread; sources made afterwards keep their empty icons until
// initialiseIconLoader runs again. Not on the loader thread.
void shutDownIconLoader();
// Replaces the window request (null: the default, which finds no icon on
// this platform's desktop layer). Call before the first task is queued.
void setWindowIconFetcher(WindowIconFetcher fetcher);
QEvent::Type eventTitleChangedType();

class LocalVideoSource : public ModelBase, public ClientCore::Models::LocalVideoSource {
    Q_OBJECT

public:
    // window: the platform handle of a window source (kind 0); its icon is
    // asked of the loader at once.
    LocalVideoSource(ClientCore::Models::UserModels* user,
                     const ClientCore::Models::LocalVideoSourceCreation& creation,
                     uint32_t window = 0);
    ~LocalVideoSource() override;

    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }

    // Any thread: the title changed; one signalTitleChanged follows on the
    // GUI thread.
    void titleChanged();

    // GUI thread: copies of the share-menu icon and of the icon shown while
    // the source is presented.
    QIcon icon() const { return m_icon; }
    QIcon activeIcon() const { return m_activeIcon; }

public slots:
    // GUI thread: the window's icon arrived.
    void updateIcon(QIcon icon);

signals:
    void signalTitleChanged();

protected:
    bool event(QEvent* event) override;
    // The model's title-changed event (a monitor renamed by its list, a
    // window renamed on the desktop) emits signalTitleChanged.
    void processModelEvent() override;

private:
    QIcon m_icon;                              // GUI thread
    QIcon m_activeIcon;                        // GUI thread
    std::shared_ptr<IconTarget> m_iconTarget;  // window sources only
};

}  // namespace Models
}  // namespace Desko
