// The desktop client's video display over the GL display window of
// client_core/qt_ui: the main window's call display (a call view's main
// stream, or the call's lobby while no stream is received) and the user
// menu's self-view preview (self window). It feeds the base window with the
// shown stream's and the camera preview's pictures, turns the compositor's
// hit tests into pane signals for the call view (pointer moves too, so that
// the call view highlights the participant under the pointer), keeps the
// self view's placeholder and buttons up to date and draws the lobby.
//
// Ownership: the shown stream adapter is referenced while shown; the call
// view is the caller's (the window lets go of it when it is destroyed).
// Threads: everything on the GUI thread except the surface hooks, which run
// on the base window's timer thread with its display mutex held.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/video_display/display_call_view.h"
#include "clients/pc/ui/video_display/display_lobby.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Ui {

class VideoDisplayWindow : public ClientCore::QtUi::VideoDisplayWindow {
    Q_OBJECT

public:
    VideoDisplayWindow(bool selfWindow, QWidget* parent);
    ~VideoDisplayWindow() override;

    void showStream(Models::VideoStream* stream, DisplayCallView* callView);
    void showLobby(DisplayCallView* callView);
    void clearDisplay();
    bool hasStream() const { return shownStream() != nullptr; }
    Models::VideoStream* shownStream() const;
    DisplayCallView* callView() const { return m_callView.data(); }
    // What the lobby overlays show now (tests and diagnostics).
    const LobbyContent& lobby() const { return m_lobby; }

    // Class-wide: every display made and alive.
    static void setQualityForAll(int level);
    static void setDisplayDebugForAll(bool on);
    // The dump of every display, one after another (diagnostics reports).
    static void dumpAll(std::string* out);

    void dump(std::string* out) override;
    void setRunning(bool run) override;
    void keyInput(uint16_t flags, int virtualKey, uint8_t scanCode) override;
    void mouseInput(QMouseEvent* event, uint16_t flags, int x, int y) override;
    void lockKeysChanged(int bits) override;
    void sizeSettled(int width, int height) override;
    // The shown stream is asked for this size and the call configures its
    // streams again: the settled size's road, which a debug aid takes by hand.
    void setRequestedStreamSize(uint32_t width, uint32_t height);
    // Held: the self view stays hidden whatever the call (the tiny window
    // holds it so while it shows the display).
    void holdSelfViewHidden(bool held);

signals:
    void paneMouseOver(uint32_t uid, bool content);
    void paneMouseOut(uint32_t uid, bool content);
    void paneClicked(QMouseEvent* event, uint32_t uid, bool content, bool contentZoomable);
    void displayHidden();
    void clicked();
    void dragged(int x, int y);
    void cameraStatusChanged(bool cameraStatus);
    void displayBroken(bool broken);

public slots:
    void refreshSelfView();
    void refreshLobby();

protected:
    void setWantYuv(bool yuv) override;
    videosurface* latestSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                int height) override;
    videosurface* latestSelfViewSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                        int height) override;
    void compositorMessage(const uint8_t* bytes, int length) override;
    void cameraButtonClicked() override;
    void selfViewSecondButtonClicked() override;
    void selfViewShown(bool shown) override;
    void displayUseless(bool useless) override;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void clearShown();
    void connectCallView(DisplayCallView* callView, bool withBlockStatus);
    void disconnectCallView();
    void setButtonImages(bool badged);
    void showSelfViewCamera(bool available, bool on, const QImage* placeholder);
    void setNoCameraPicture(bool shown);
    void applyOverlay(int index, const LobbyOverlay& overlay);
    LobbyFacts lobbyFacts();
    void hoverAt(int x, int y);
    void setShownStream(Models::VideoStream* stream);

    std::vector<QMetaObject::Connection> m_connections;  // to the call view, call and list

    const bool m_selfWindow;
    // The shown stream, read by the timer thread's hooks (display mutex
    // held, then this one) and changed on the GUI thread under this one
    // alone: a stream let go is no longer in use once the swap returns.
    mutable VnStdMutex m_streamMutex;
    Models::VideoStream* m_stream VN_GUARDED_BY(m_streamMutex) = nullptr;  // referenced
    // Without a camera, the self view's picture: the no-camera text on the
    // preview's ground, in YUV 4:2:0 and in RGB32 (referenced; null while
    // there is a camera). The timer thread takes the format it wants.
    videosurface* m_noCameraPicture[2] VN_GUARDED_BY(m_streamMutex) = {nullptr, nullptr};
    std::atomic<bool> m_selfViewYuv{true};
    QPointer<DisplayCallView> m_callView;
    bool m_selfViewRunning = false;
    bool m_wantsYuv = true;
    QImage m_cameraOffImage, m_cameraMutedImage, m_noCameraImage;
    bool m_selfViewHeld = false;
    QPixmap m_muteIcon, m_badgedMuteIcon;
    LobbyContent m_lobby;
    QPixmap m_contactAvatar;
    // The pane under the pointer: its UID and content flag.
    uint32_t m_hoverUid = 0;
    bool m_hoverContent = false;
};

}  // namespace Ui
}  // namespace Desko
