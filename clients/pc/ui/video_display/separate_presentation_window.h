// A top-level display of one presentation stream, made and deleted by the
// call view when the user pops the presentation out. A left click on the
// presentation opens the call view's pane menu (pop back in, zoom).
//
// Ownership: the stream adapter is referenced for the window's life; the
// window closes when the stream is released.
// Threads: GUI thread, except the surface hooks (the base window's timer
// thread, display mutex held).
#pragma once

#include <QWidget>
#include <cstdint>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "clients/pc/models/list_adapters.h"

class QCloseEvent;

namespace Desko {
namespace Ui {

class SeparatePresentationWindow : public ClientCore::QtUi::VideoDisplayWindow {
    Q_OBJECT

public:
    SeparatePresentationWindow(Models::VideoStream* stream, QWidget* parent);
    ~SeparatePresentationWindow() override;

    Models::VideoStream* stream() const { return m_stream; }
    void mouseInput(QMouseEvent* event, uint16_t flags, int x, int y) override;
    void sizeSettled(int width, int height) override;

signals:
    void presentationWindowClosing();

public slots:
    void closeEvent(QCloseEvent* event) override;
    void streamDestroyed();

protected:
    void setWantYuv(bool yuv) override;
    videosurface* latestSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                int height) override;
    videosurface* latestSelfViewSurface(uint32_t, uint32_t, int, int) override { return nullptr; }
    void compositorMessage(const uint8_t* bytes, int length) override;
    void cameraButtonClicked() override {}
    void selfViewSecondButtonClicked() override {}
    void selfViewShown(bool) override {}
    void displayUseless(bool) override {}

private:
    Models::VideoStream* m_stream;  // referenced for the window's life
};

}  // namespace Ui
}  // namespace Desko
