// The process's one source of shared content: a video source over one
// framework video_screen_grab object, which grabs the screen, one monitor or
// one window (through the helper program or in process). The user models set
// what to share (options); the content transmit half attaches (start: the
// "input" record goes to the object) and detaches (stop: "input_off"); while
// one window is shared the in-call interface's process-window monitor follows
// that application's windows and the grab is re-targeted to the one on top.
//
// Threads and locks: attach and detach come from the transmit half holding
// the media lock ("mediaMutex"); options from the GUI thread; window reports
// on the monitor's thread. The grab parameters have a lock of their own,
// taken after the media lock and never while the monitor is started or
// stopped (stopping waits for a report in progress, which takes that lock).
#pragma once

#include <cstdint>

#include "client_core/media/video/sources/video_source.h"
#include "client_core/qt_ui/process_window_monitor.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

// withSound: the user asked for the machine's sound to go with the share
// (the content's audio stream); off unless asked.
struct ScreenGrabOptions {
    uint8_t captureWindow;
    uint32_t windowHandle;  // an X window id
    uint8_t captureMonitor;
    uint32_t monitorHandle;
    uint8_t withSound = 0;
};

// The grab parameters as the framework object reads them: 12 bytes, the four
// flags, then the window and the monitor handle in native byte order.
struct ScreenGrabParams {
    uint8_t captureWindow;
    uint8_t captureMonitor;
    uint8_t useHelper;
    uint8_t showCursor;
    uint32_t windowHandle;
    uint32_t monitorHandle;
};
static_assert(sizeof(ScreenGrabParams) == 12, "the parameters travel as 12 bytes");

class ScreenGrabSource : public VideoSource, public QtUi::ProcessWindowMonitorEventHandler {
public:
    // Creates the video_screen_grab object and switches its diagnostics on.
    explicit ScreenGrabSource(VideoSourceServices& services);
    // Stops a monitor it started (a test's source; the process's lives on).
    ~ScreenGrabSource() override;

    // What to share and how (GUI thread); takes effect at the next start or
    // window change, sends nothing. A share started with sound turns the
    // machine's sound on through the services, and its end turns it off.
    void setOptions(const ScreenGrabOptions& options);
    // 0 low CPU, 1 balanced, 2 high CPU; other values send nothing.
    void setCpuTradeoff(int tradeoff);
    // The window being grabbed now (it follows the monitor), or 0 when the
    // grab is not of one window. Any thread.
    uint32_t capturedWindow();
    ScreenGrabParams params();

    // MediaSource: content is never muted here.
    void setMuted(bool muted) override { (void)muted; }
    // Start and stop (the transmit half, media lock held).
    void consumerAttached() override VN_REQUIRES(mediaLock);
    void consumerDetached() override VN_REQUIRES(mediaLock);

    // The process-window monitor (its thread).
    void windowChanged(uint32_t window) override;

private:
    void sendParams() VN_REQUIRES(m_mutex);

    VnStdMutex m_mutex VN_ACQUIRED_AFTER(mediaLock);
    ScreenGrabParams m_params VN_GUARDED_BY(m_mutex);
    // The window the user chose; each start grabs it again.
    uint32_t m_chosenWindow VN_GUARDED_BY(m_mutex) = 0;
    bool m_running VN_GUARDED_BY(m_mutex) = false;    // between start and stop
    bool m_withSound VN_GUARDED_BY(m_mutex) = false;  // the options' choice
    bool m_soundOn VN_GUARDED_BY(mediaLock) = false;  // told on at the last start
    bool m_monitoring VN_GUARDED_BY(mediaLock) = false;
};

}  // namespace Media
}  // namespace ClientCore
