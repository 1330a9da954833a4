/*
 * Drives a display window that is either a preview of the local camera or a call's display, the
 * latter showing a stream, a lobby or nothing. Switching between these goes through clearShown,
 * which drops the old stream and connections before the new ones are made. Signals from the models
 * and the call view lead to refreshSelfView and refreshLobby, which work out the whole state
 * afresh instead of applying changes. The base window's timer thread fetches pictures at the same
 * time, so the stream pointer and the no-camera pictures are guarded by m_streamMutex.
 */
#include "clients/pc/ui/video_display/video_display_window.h"

#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <cstdio>
#include <set>

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/video_display/display_media.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"

// Outside any namespace, as the resource initialiser asks.
static void initialiseDisplayResources() {
    Q_INIT_RESOURCE(video_display);
}

namespace Desko {
namespace Ui {

namespace {

using Base = ClientCore::QtUi::VideoDisplayWindow;

constexpr uint32_t kPaneFlagContent = 0x10;
constexpr int kHitKindPane = 1;
constexpr QSize kPlaceholderSize(140, 40);
constexpr QSize kLobbyTextSize(300, 100);
constexpr QSize kNoCameraPictureSize(192, 108);
constexpr uint64_t kNoCameraRefresh = 45000;  // 90 kHz ticks

// Every desktop display alive (GUI thread).
std::set<VideoDisplayWindow*>& windows() {
    // The constructor inserts and the destructor erases, so the class-wide operations can walk the
    // set without meeting a deleted window.
    static std::set<VideoDisplayWindow*> all;
    return all;
}

QPixmap icon(const char* path, QSize size) {
    QPixmap p(QString::fromLatin1(path));
    // A picture that fails to load stays null and is returned without scaling.
    if (p.isNull()) return p;
    return p.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The mute icon with a red "!" badge: the server blocks received video.
QPixmap badgedIcon(const QPixmap& mute) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The picture is 45 high to leave room for the badge: the icon covers y 8 to 40 and the badge
    // y 0 to 16 on the right half, so they overlap by 8.
    QPixmap p(QSize(32, 45) * ratio);
    p.setDevicePixelRatio(ratio);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(0, 8, 32, 32), mute);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    const QRect badge(16, 0, 16, 16);
    painter.drawEllipse(badge);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setWeight(50);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("!"));
    return p;
}

// The active endpoint's name for the user (empty without one).
QString endpointName(ClientCore::Models::ServerObject* endpoint) {
    auto* resource = dynamic_cast<ClientCore::Models::Resource*>(endpoint);
    ClientCore::Models::UserModels* user = Models::getUserModels();
    if (!resource || !user) return QString();
    char name[1024] = "";
    {
        // The tree is locked only while the name is copied out; the conversion below works on the
        // local buffer.
        ClientCore::Models::TreeLock tree(*user);
        resource->getName(name, sizeof name);
    }
    return boundedName(name);
}

ClientCore::Models::Call* coreCall(DisplayCallView* view) {
    Models::Call* adapter = view ? view->call() : nullptr;
    // Null at any stage, be it no view, no call or a core model of another type, comes out as
    // null, so callers need one test.
    return adapter ? dynamic_cast<ClientCore::Models::Call*>(adapter->coreModel()) : nullptr;
}

// The self view's fixed buttons: (button, state, picture, top, bottom).
struct ButtonImage {
    int button, state;
    const char* path;
    uint32_t top, bottom;
};
constexpr uint32_t kGrey = 0xBF595959, kDarkTop = 0xFF3F4A52, kDarkBottom = 0xFF414345;
// Installed once by the constructor, as these pictures do not depend on the badge. The camera
// button's other six states are in the table below and are redrawn by setButtonImages.
const ButtonImage kFixedButtons[] = {
    {0, 0, ":/selfview-hide.png", kGrey, kGrey},
    {0, 2, ":/selfview-hide.png", kDarkTop, kDarkBottom},
    {0, 1, ":/selfview-hide.png", kDarkTop, kDarkBottom},
    {0, 3, ":/selfview-show.png", kGrey, kGrey},
    {0, 5, ":/selfview-show.png", kDarkTop, kDarkBottom},
    {0, 4, ":/selfview-hide.png", kDarkTop, kDarkBottom},
    {2, 6, ":/selfview-mute-disabled.png", kGrey, kGrey},
};
// The camera button's states drawn with the mute icon.
const ButtonImage kMuteButtons[] = {
    {2, 0, nullptr, kGrey, kGrey},           {2, 2, nullptr, kDarkTop, kDarkBottom},
    {2, 1, nullptr, kDarkTop, kDarkBottom},  {2, 3, nullptr, 0xFF46CDF0, 0xFF0E94B6},
    {2, 5, nullptr, 0xFF0F8CAD, 0xFF23A0BF}, {2, 4, nullptr, 0xFF0F8CAD, 0xFF23A0BF},
};

}  // namespace

VideoDisplayWindow::VideoDisplayWindow(bool selfWindow, QWidget* parent)
    : Base(parent, selfWindow ? "self" : "display", !selfWindow,
           selfWindow ? 0x4A5560u : 0x31373Eu),
      m_selfWindow(selfWindow) {
    // The static makes the initialisation run once for all windows, ahead of the first icon loaded
    // from a resource path below.
    static const bool resources = (initialiseDisplayResources(), true);
    (void)resources;
    windows().insert(this);
    // These placeholders have fixed texts and are made once; the endpoint's placeholder contains a
    // name and is drawn at each refresh.
    m_cameraOffImage = displayTextImage(tr("lan_self_view_camera_off"), kPlaceholderSize);
    m_cameraMutedImage = displayTextImage(tr("lan_self_view_camera_muted"), kPlaceholderSize);
    m_noCameraImage = displayTextImage(tr("lan_self_view_no_camera"), kPlaceholderSize);
    for (const ButtonImage& b : kFixedButtons)
        setSelfViewButtonImage(b.button, b.state, icon(b.path, QSize(32, 32)), b.top, b.bottom);
    m_muteIcon = icon(":/selfview-mute.png", QSize(32, 32));
    // Drawn over m_muteIcon, which must therefore be loaded first.
    m_badgedMuteIcon = badgedIcon(m_muteIcon);
    if (selfWindow) {
        configureSelfView(1, 10, 40, 0, false);
        setSelfViewVisible(true);
        setSelfViewHideDelay(0);
    } else {
        configureSelfView(0, 10, 40, 20000, false);
    }
    // Sets the starting state directly, since the signal connected next reports only later
    // changes.
    refreshSelfView();
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalVideoMuteChanged,
            this, &VideoDisplayWindow::refreshSelfView);
}

VideoDisplayWindow::~VideoDisplayWindow() {
    windows().erase(this);
    // Cut first, so that the teardown below no longer reaches the call view through these
    // connections.
    disconnectCallView();
    // The display stops before the stream and the no-camera pictures go, as the timer thread draws
    // from both.
    if (Base::isRunning()) Base::setRunning(false);
    setShownStream(nullptr);
    // Gives back the camera preview use taken in selfViewShown if it is still held; the flag keeps
    // starts and stops paired.
    if (m_selfViewRunning) {
        m_selfViewRunning = false;
        DisplayMedia::instance()->stopSelfView();
    }
    setNoCameraPicture(false);
}

Models::VideoStream* VideoDisplayWindow::shownStream() const {
    // The lock covers only the read. The returned pointer is kept alive by the reference of
    // setShownStream, which ends when another stream is set.
    VnStdLock hold(m_streamMutex);
    return m_stream;
}

void VideoDisplayWindow::setShownStream(Models::VideoStream* stream) {
    Models::VideoStream* old = nullptr;
    {
        VnStdLock hold(m_streamMutex);
        old = m_stream;
        m_stream = stream;
    }
    // Referenced before the old one is released, so setting the same stream again cannot drop its
    // last reference in between.
    if (stream) stream->reference(this, __FILE__, __LINE__);
    // latestSurface holds the mutex for as long as it uses the stream, so after the swap above it
    // can no longer be working with the old one. The release itself runs outside the lock.
    if (old) old->release(this, __FILE__, __LINE__);
}

// --- showing ------------------------------------------------------------------

void VideoDisplayWindow::clearShown() {
    // Common first step of showStream, showLobby and clearDisplay: whatever the former state set
    // up is taken down, so that none of its overlays or signals carries over into the next one.
    setSizeSettleNotify(false);
    setShownStream(nullptr);
    for (int i = 0; i < 4; ++i) clearOverlay(i);
    m_lobby = LobbyContent{};
    disconnectCallView();
    m_callView = nullptr;
}

void VideoDisplayWindow::disconnectCallView() {
    // Only the recorded connections are cut. A blanket disconnect would also remove the mute
    // signal connected in the constructor, which has to last as long as the window.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
}

void VideoDisplayWindow::connectCallView(DisplayCallView* view, bool withBlockStatus) {
    // Set even when null, so sizeSettled and refreshLobby see that there is no view.
    m_callView = view;
    if (!view) return;
    auto& c = m_connections;
    // Every connection made here goes into the list, because disconnectCallView knows no others;
    // one left out would survive a change of view and fire twice after the same view is shown
    // again.
    c.push_back(connect(view, &DisplayCallView::highlightPane, this, &Base::setHighlightedUID));
    c.push_back(
        connect(view, &DisplayCallView::clearHighlightPane, this, &Base::clearHighlightedUID));
    c.push_back(connect(this, &VideoDisplayWindow::paneMouseOver, view,
                        &DisplayCallView::displayPaneMouseOver));
    c.push_back(connect(this, &VideoDisplayWindow::paneMouseOut, view,
                        &DisplayCallView::displayPaneMouseOut));
    c.push_back(connect(this, &VideoDisplayWindow::paneClicked, view,
                        &DisplayCallView::displayPaneClicked));
    c.push_back(
        connect(this, &VideoDisplayWindow::displayHidden, view, &DisplayCallView::displayHidden));
    c.push_back(connect(view, &DisplayCallView::localParticipationChanged, this,
                        &VideoDisplayWindow::refreshSelfView));
    // Asked for by showStream only; the lobby does not follow block changes.
    if (withBlockStatus) {
        c.push_back(connect(view, &DisplayCallView::videoBlockStatusChanged, this,
                            &VideoDisplayWindow::refreshSelfView));
    }
    Models::Call* call = view->call();
    // Without a call the view's own signals stay connected, but nothing will refresh the lobby
    // when the call's facts change.
    if (!call) return;
    c.push_back(
        connect(call, &Models::Call::signalInfoChanged, this, &VideoDisplayWindow::refreshLobby));
    ClientCore::Models::Call* core = coreCall(view);
    auto* list =
        core ? dynamic_cast<Models::ParticipantList*>(core->getParticipantList()) : nullptr;
    if (!list) return;
    // Joining and leaving matter as well as adding and removing, since the lobby's text depends on
    // the number of active participants.
    for (auto signal : {&Models::ParticipantList::signalParticipantAdded,
                        &Models::ParticipantList::signalParticipantRemoved,
                        &Models::ParticipantList::signalParticipantJoined,
                        &Models::ParticipantList::signalParticipantLeft}) {
        c.push_back(connect(list, signal, this, &VideoDisplayWindow::refreshLobby));
    }
}

void VideoDisplayWindow::showStream(Models::VideoStream* stream, DisplayCallView* callView) {
    // Showing the same stream for the same view again changes nothing and avoids tearing down a
    // running picture. A null stream does not take this exit and is set up anew.
    if (stream && stream == shownStream() && callView == m_callView) return;
    clearShown();
    refreshSelfView();
    // The renderer states its format only when it is created, so a stream shown later is given the
    // remembered answer here.
    if (stream) stream->setFormat(m_wantsYuv ? 1 : 0);
    setShownStream(stream);
    connectCallView(callView, true);
    // Switched on after the stream and the call view are set, because sizeSettled passes the size
    // to the one and reconfigures the other.
    setSizeSettleNotify(true);
    setVideoShown(true);
}

void VideoDisplayWindow::showLobby(DisplayCallView* callView) {
    clearShown();
    refreshSelfView();
    connectCallView(callView, false);
    // Needs m_callView, which connectCallView has just set; refreshLobby returns at once without
    // it.
    refreshLobby();
    setVideoShown(false);
}

void VideoDisplayWindow::clearDisplay() {
    clearShown();
    refreshSelfView();
    setVideoShown(false);
}

// --- the self view and the lobby ------------------------------------------------

void VideoDisplayWindow::setButtonImages(bool badged) {
    const QPixmap& mute = badged ? m_badgedMuteIcon : m_muteIcon;
    for (const ButtonImage& b : kMuteButtons)
        setSelfViewButtonImage(b.button, b.state, mute, b.top, b.bottom);
}

void VideoDisplayWindow::refreshSelfView() {
    DisplayCallView* main = DisplayCallView::mainCallView();
    if (main) {
        media_trace_printf("call view %p in call %u\n", static_cast<void*>(main),
                           unsigned(main->localVideo()));
    }
    // A preview window counts as having no call, so its mute icon never carries the badge.
    ClientCore::Models::Call* call = m_selfWindow ? nullptr : coreCall(main);
    setButtonImages(call && call->isVideoRxMuted());
    // A call's display shows the self view only while this computer takes
    // full part in the call (its camera may go out): not outside calls, not
    // while it only presents or watches. A preview window always shows it.
    const bool participating =
        main && main->participationMode() == Models::PARTICIPATION_MODE_MICROPHONE;
    // A hold from holdSelfViewHidden hides the view in a call's display but has no effect on a
    // preview window.
    setSelfViewVisible(m_selfWindow || (participating && !m_selfViewHeld));
    // Unmuted shows the camera or the no-camera picture and muted shows a text; any other state is
    // taken as the camera being with an endpoint, whose name is shown.
    switch (Models::getVideoMuteState()) {
        case ClientCore::Models::MUTE_STATE_NOT_MUTED:
            // Without a camera the view shows a picture that says so (its
            // camera button greyed) rather than staying empty.
            setNoCameraPicture(!DisplayMedia::instance()->hasCamera());
            // Without a camera the view still counts as on: the no-camera picture arrives as if it
            // were the camera's, so no placeholder is needed and the picture is not desaturated.
            showSelfViewCamera(DisplayMedia::instance()->hasCamera(), true, nullptr);
            break;
        case ClientCore::Models::MUTE_STATE_MUTED:
            setNoCameraPicture(false);
            // The camera stays available while muted, unlike in the endpoint case below. The text
            // says muted when the call view reports local video and off otherwise.
            showSelfViewCamera(
                true, false, main && main->localVideo() ? &m_cameraMutedImage : &m_cameraOffImage);
            break;
        default: {
            setNoCameraPicture(false);
            const QString name = endpointName(Models::getActiveEndpoint());
            const QImage connected = displayTextImage(
                tr("lan_self_view_connected_to_endpoint").arg(name), kPlaceholderSize);
            showSelfViewCamera(false, false, &connected);
            break;
        }
    }
}

// The camera's picture (on), or the placeholder greyed.
void VideoDisplayWindow::showSelfViewCamera(bool available, bool on, const QImage* placeholder) {
    setSelfViewCameraAvailable(available);
    setSelfViewCameraOn(on);
    setSelfViewDesaturated(!on);
    if (on) {
        invalidateSelfViewButtons();
    } else if (placeholder) {
        setSelfViewPlaceholder(*placeholder);
    }
}

void VideoDisplayWindow::setNoCameraPicture(bool shown) {
    // Carries the new pictures in and, after the swap below, the old ones out. Index 0 is the YUV
    // picture and index 1 the RGB one.
    videosurface* made[2] = {nullptr, nullptr};
    {
        VnStdLock hold(m_streamMutex);
        // Testing one entry is enough, since both are set or neither is. Repeated refreshes thus
        // do not redraw the picture.
        if (shown == (m_noCameraPicture[0] != nullptr)) return;
    }
    if (shown) {
        // 16:9 like a camera's picture, the text at the placeholder's size.
        QImage picture(kNoCameraPictureSize, QImage::Format_RGB32);
        picture.fill(QColor(0x4A, 0x55, 0x60));
        QPainter painter(&picture);
        const QImage text = displayTextImage(tr("lan_self_view_no_camera"), kPlaceholderSize);
        // Centres the text: (192 - 140) / 2 = 26 from the left and (108 - 40) / 2 = 34 from the
        // top.
        painter.drawImage(QRect(QPoint((picture.width() - kPlaceholderSize.width()) / 2,
                                       (picture.height() - kPlaceholderSize.height()) / 2),
                                kPlaceholderSize),
                          text);
        // Painting has to be finished before the pixels are read below.
        painter.end();
        // One picture for good: the window uploads it once.
        const uint64_t stamp = 1;
        // The stride is passed in pixels: 192 pixels of 4 bytes make 768 bytes a line, divided by
        // 4 gives 192 again.
        made[1] = videosurface_create_rgb32_from_data(
            picture.width(), picture.height(),
            reinterpret_cast<const uint32_t*>(picture.constBits()), picture.bytesPerLine() / 4,
            false, &stamp, nullptr);
        if (made[1]) {
            made[1]->origin_time = stamp;
            made[0] = convert_rgb32_to_yuv420(made[1]);
        }
        if (made[0]) made[0]->origin_time = stamp;
        // Both formats or none: if either could not be made, the other is destroyed and the window
        // goes on without a no-camera picture. The next refresh tries again.
        if (!made[0] || !made[1]) {
            videosurface_safe_destroy(&made[0], false);
            videosurface_safe_destroy(&made[1], false);
            return;
        }
    }
    {
        VnStdLock hold(m_streamMutex);
        // When hiding, made still holds nulls, so the same swap empties the members. The lock is
        // held for the exchange only, and the old pictures are destroyed after it.
        std::swap(made[0], m_noCameraPicture[0]);
        std::swap(made[1], m_noCameraPicture[1]);
    }
    videosurface_safe_destroy(&made[0], false);
    videosurface_safe_destroy(&made[1], false);
}

void VideoDisplayWindow::holdSelfViewHidden(bool held) {
    m_selfViewHeld = held;
    refreshSelfView();
}

LobbyFacts VideoDisplayWindow::lobbyFacts() {
    LobbyFacts f;
    // Not checked for null: refreshLobby, the caller, returns earlier when there is no view.
    DisplayCallView* view = m_callView.data();
    f.mode = view->participationMode();
    if (ClientCore::Models::ServerObject* endpoint = Models::getActiveEndpoint()) {
        f.hasEndpoint = true;
        f.endpointName = endpointName(endpoint);
    }
    ClientCore::Models::Call* call = coreCall(view);
    ClientCore::Models::UserModels* user = Models::getUserModels();
    // Cleared before the early return, so that an earlier contact's picture does not remain when
    // this call has none.
    m_contactAvatar = QPixmap();
    if (!call || !user) return f;
    ClientCore::Models::Contact* contact = nullptr;
    {
        // Held while the contact, its name and the huddlet are read from the model tree.
        ClientCore::Models::TreeLock tree(*user);
        contact = call->getRemoteContact();
        f.huddletCall = call->getHuddlet() != nullptr;
        if (contact) f.contactName = boundedName(contact->getName());
    }
    // Only a contact that is also a client adapter counts, as the avatar comes from the adapter.
    // Otherwise the name read above goes unused and the lobby falls through to its later cases.
    if (auto* adapter = dynamic_cast<Models::Contact*>(contact)) {
        f.hasRemoteContact = true;
        m_contactAvatar = adapter->avatarPixmap(QSize(200, 200));
    }
    if (ClientCore::Models::ParticipantList* list = call->getParticipantList())
        f.activeParticipants = list->enumerateActiveParticipants(nullptr);
    char name[1024] = "";
    call->getName(name, sizeof name);
    f.callName = boundedName(name);
    return f;
}

void VideoDisplayWindow::applyOverlay(int index, const LobbyOverlay& overlay) {
    switch (overlay.kind) {
        case LobbyOverlay::KEEP:
            return;
        case LobbyOverlay::CLEAR:
            clearOverlay(index);
            return;
        case LobbyOverlay::PRESENTATION_PICTURE:
            setOverlayImage(
                index, icon(":/info-screens-computer-presentation.png", QSize(48, 32)).toImage());
            return;
        case LobbyOverlay::VIDEO_SYSTEM_PICTURE:
            setOverlayImage(index,
                            icon(":/info-screens-video-system.png", QSize(48, 32)).toImage());
            return;
        case LobbyOverlay::CONTACT_AVATAR:
            // Relies on lobbyFacts having run just before, which stores the avatar of the same
            // contact.
            setOverlayImage(index, m_contactAvatar.toImage());
            return;
        case LobbyOverlay::TEXT:
            setOverlayImage(index, displayTextImage(overlay.text, kLobbyTextSize));
            return;
    }
}

void VideoDisplayWindow::refreshLobby() {
    // The call's signals stay connected while a stream is shown too, so this test keeps them from
    // drawing lobby texts over the video.
    if (hasStream() || !m_callView) return;
    const LobbyContent content = lobbyContent(lobbyFacts());
    applyOverlay(1, content.picture);
    applyOverlay(2, content.line);
    applyOverlay(3, content.secondLine);
    // Keeps a record of what the overlays now show; an overlay left as it is keeps its former
    // entry.
    if (content.picture.kind != LobbyOverlay::KEEP) m_lobby.picture = content.picture;
    if (content.line.kind != LobbyOverlay::KEEP) m_lobby.line = content.line;
    if (content.secondLine.kind != LobbyOverlay::KEEP) m_lobby.secondLine = content.secondLine;
}

// --- class-wide -------------------------------------------------------------------

void VideoDisplayWindow::setQualityForAll(int level) {
    for (VideoDisplayWindow* w : windows()) w->setQuality(level);
}

void VideoDisplayWindow::setDisplayDebugForAll(bool on) {
    const int level = on ? 2 : 1;
    Base::setDefaultDebugLevel(level);
    for (VideoDisplayWindow* w : windows()) w->setDebugLevel(level);
}

// --- the base window's operations ---------------------------------------------------

void VideoDisplayWindow::dumpAll(std::string* out) {
    for (VideoDisplayWindow* w : windows()) w->dump(out);
}

void VideoDisplayWindow::dump(std::string* out) {
    char line[128];
    std::snprintf(line, sizeof line, "Video display %p\n", static_cast<void*>(this));
    out->append(line);
    if (m_callView) {
        std::snprintf(line, sizeof line, "  Call: %p\n", static_cast<void*>(m_callView.data()));
        out->append(line);
    }
    Models::VideoStream* stream = shownStream();
    // Prints the core model's address rather than the adapter's, or null without a stream.
    std::snprintf(line, sizeof line, "  Video stream %p\n",
                  static_cast<void*>(stream ? stream->coreModel() : nullptr));
    out->append(line);
    Base::dump(out);
}

void VideoDisplayWindow::setRunning(bool run) {
    // A request for the state already in force is not passed on, so repeated show or hide events
    // do not start or stop the base window twice.
    if (run != Base::isRunning()) Base::setRunning(run);
}

void VideoDisplayWindow::keyInput(uint16_t, int, uint8_t) {}

void VideoDisplayWindow::lockKeysChanged(int) {}

void VideoDisplayWindow::mouseInput(QMouseEvent* event, uint16_t flags, int x, int y) {
    (void)flags;
    const bool leftRelease =
        event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton;
    // Without a stream there are no panes to tell apart, so a left release anywhere counts as a
    // click on the window as a whole.
    if (!hasStream()) {
        if (leftRelease) emit clicked();
        return;
    }
    client_side_compose_hit_result hit{};
    hitTest(x, y, &hit);
    const bool content = (hit.pane_flags & kPaneFlagContent) != 0;
    // A content pane counts even without a uid. For example, flags 0x10 with no uid are reported,
    // while a pane with neither is ignored.
    const bool counts = hit.kind == kHitKindPane && (hit.has_uid || content);
    if (counts && leftRelease) emit paneClicked(event, hit.uid, content, hit.zoomable != 0);
}

void VideoDisplayWindow::sizeSettled(int width, int height) {
    setRequestedStreamSize(uint32_t(width), uint32_t(height));
}

void VideoDisplayWindow::setRequestedStreamSize(uint32_t width, uint32_t height) {
    // The size goes to the stream before the call reconfigures, so the new configuration can take
    // it into account. Either step is skipped when its object is missing.
    if (Models::VideoStream* stream = shownStream()) stream->setDisplaySize(width, height);
    if (ClientCore::Models::Call* call = coreCall(m_callView.data())) call->configureVideoStreams();
}

void VideoDisplayWindow::setWantYuv(bool yuv) {
    // The timer thread asks once after each (re)creation of the renderer:
    // the format changes are the GUI thread's.
    QMetaObject::invokeMethod(
        this,
        [this, yuv] {
            // Runs later on the GUI thread, and Qt drops the call if the window is deleted first.
            // The answer is remembered for streams shown and previews started afterwards.
            m_wantsYuv = yuv;
            m_selfViewYuv = yuv;
            if (m_selfViewRunning) DisplayMedia::instance()->setSelfViewFormat(yuv);
            if (Models::VideoStream* stream = shownStream()) {
                stream->setFormat(yuv ? 1 : 0);
            } else {
                DisplayMedia::instance()->setSelfViewFormat(yuv);
            }
        },
        Qt::QueuedConnection);
}

videosurface* VideoDisplayWindow::latestSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                                int height) {
    // Held through the whole fetch, not just the read of m_stream, so that setShownStream cannot
    // release the stream while a picture is being taken from it.
    VnStdLock hold(m_streamMutex);
    if (!m_stream) return nullptr;
    // The high half moves up 32 bits and the low half fills the rest: high 2 and low 0 give
    // 8589934592 ticks.
    const int64_t time = int64_t((uint64_t(clockHigh) << 32) | clockLow);
    return DisplayMedia::instance()->streamSurface(m_stream, time, width, height);
}

videosurface* VideoDisplayWindow::latestSelfViewSurface(uint32_t clockLow, uint32_t clockHigh,
                                                        int width, int height) {
    {
        VnStdLock hold(m_streamMutex);
        // Picks the format the renderer last asked for: 0 for YUV, 1 for RGB. With neither picture
        // set, the camera is asked further down.
        if (videosurface* picture = m_noCameraPicture[m_selfViewYuv ? 0 : 1]) {
            // Stamped now, as a camera's would be (the compositor drops a
            // picture older than the view's showing); a new picture every
            // half second, so that the window uploads it that often.
            videosurface* now = videosurface_derived_copy(picture);
            if (now) {
                now->timestamp = media_time_90khz();
                // Rounds down to a multiple of 45000 and adds 1: at 100000 the result is 90001 and
                // stays so until 134999, then becomes 135001. The added 1 keeps it above zero
                // during the first 45000 ticks.
                now->origin_time = now->timestamp / kNoCameraRefresh * kNoCameraRefresh + 1;
            }
            return now;
        }
    }
    // Reached with the mutex released, as the camera preview does not depend on the members it
    // guards.
    const int64_t time = int64_t((uint64_t(clockHigh) << 32) | clockLow);
    return DisplayMedia::instance()->selfViewSurface(time, width, height);
}

void VideoDisplayWindow::compositorMessage(const uint8_t* bytes, int length) {
    // The content zoom-and-pan message has no way to the far end here: the
    // receive-video object's control call sets its display mode, and a
    // message address cut to 32 bits would reach it as such. Dropped.
    (void)bytes;
    media_trace_printf("display: content zoom message of %d bytes not sent\n", length);
}

void VideoDisplayWindow::cameraButtonClicked() {
    // Only an unmuted camera is muted by the click; every other state, an endpoint's included,
    // asks for unmuting.
    const bool mute = Models::getVideoMuteState() == ClientCore::Models::MUTE_STATE_NOT_MUTED;
    DisplayMedia::instance()->setCameraMuted(mute);
    emit cameraStatusChanged(mute);
    std::fputs("\n\nSelf video clicked", stderr);
}

void VideoDisplayWindow::selfViewSecondButtonClicked() {}

void VideoDisplayWindow::selfViewShown(bool shown) {
    // A repeated notice is ignored, so that each start of the preview is matched by one stop.
    if (shown == m_selfViewRunning) return;
    m_selfViewRunning = shown;
    if (shown) {
        // Set before the start because setWantYuv may have skipped the camera's format: with a
        // stream shown and the preview not running, it only records the wish.
        DisplayMedia::instance()->setSelfViewFormat(m_wantsYuv);
        DisplayMedia::instance()->startSelfView();
    } else {
        DisplayMedia::instance()->stopSelfView();
    }
}

void VideoDisplayWindow::displayUseless(bool useless) {
    media_trace_printf("display is %s\n", useless ? "useless" : "not useless");
    emit displayBroken(useless);
}

// --- Qt events --------------------------------------------------------------------

void VideoDisplayWindow::showEvent(QShowEvent* event) {
    media_trace_printf("Video display shown\n");
    setRunning(true);
    Base::showEvent(event);
}

void VideoDisplayWindow::hideEvent(QHideEvent* event) {
    media_trace_printf("Video display hidden\n");
    // The display stops before the base class handles the hiding, and displayHidden goes out last,
    // when the window is no longer running.
    setRunning(false);
    Base::hideEvent(event);
    emit displayHidden();
}

void VideoDisplayWindow::mouseMoveEvent(QMouseEvent* event) {
    Base::mouseMoveEvent(event);
    // Moves with a button held are not hit-tested, so the highlighted pane stays the same during a
    // drag.
    if (event->buttons() == Qt::NoButton) hoverAt(event->pos().x(), event->pos().y());
}

// Pointer moves are hit-tested so that the call view highlights the
// participant under the pointer: a change of pane is the old pane's out
// followed by the new one's over.
void VideoDisplayWindow::hoverAt(int x, int y) {
    // Uid 0 without content stands for no pane. It is also the result when there is no stream, so
    // a highlight ends with the next move after the stream has gone.
    uint32_t uid = 0;
    bool content = false;
    if (hasStream()) {
        client_side_compose_hit_result hit{};
        hitTest(x, y, &hit);
        if (hit.kind == kHitKindPane) {
            content = (hit.pane_flags & kPaneFlagContent) != 0;
            uid = hit.has_uid ? hit.uid : 0;
        }
    }
    // Moving from participant 7 to 9 sends out for 7 and over for 9; moving from 7 to the
    // background sends only the out. Moves within one pane stop here.
    if (uid == m_hoverUid && content == m_hoverContent) return;
    if (m_hoverUid != 0 || m_hoverContent) emit paneMouseOut(m_hoverUid, m_hoverContent);
    // Stored between the two signals, so a slot handling the over already finds the new pane
    // recorded.
    m_hoverUid = uid;
    m_hoverContent = content;
    if (uid != 0 || content) emit paneMouseOver(uid, content);
}

void VideoDisplayWindow::enterEvent(QEvent* event) {
    // The last pane is announced again because leaving did not forget it, and hoverAt stays silent
    // if the pointer returns to the same pane. If it returns over another one, the next move sends
    // the out and the new over.
    if (m_hoverUid != 0 || m_hoverContent) emit paneMouseOver(m_hoverUid, m_hoverContent);
    Base::enterEvent(event);
}

void VideoDisplayWindow::leaveEvent(QEvent* event) {
    // The remembered pane is kept on purpose for enterEvent; clearing it here would leave that
    // method nothing to announce.
    if (m_hoverUid != 0 || m_hoverContent) emit paneMouseOut(m_hoverUid, m_hoverContent);
    Base::leaveEvent(event);
}

}  // namespace Ui
}  // namespace Desko
