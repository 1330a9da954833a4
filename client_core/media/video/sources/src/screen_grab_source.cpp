/*
 * Holds the grab parameters and sends them as one binary record with the "input" text. setOptions
 * stores the choice, consumerAttached sends it and may start the window monitor, windowChanged
 * sends it again with a new window, and consumerDetached ends the share. m_params and m_running
 * are shared with the monitor's thread under m_mutex.
 */
#include "client_core/media/video/sources/screen_grab_source.h"

#include <cstdio>
#include <cstring>

namespace ClientCore {
namespace Media {

ScreenGrabSource::ScreenGrabSource(VideoSourceServices& services) : VideoSource(services) {
    {
        VnStdLock hold(m_mutex);
        m_params = ScreenGrabParams{0, 0, 0, 1, 0, 0};
    }
    setSource(m_services.create("video_screen_grab"));
    send("diagnostics\nenabled yes");
}

ScreenGrabSource::~ScreenGrabSource() {
    bool monitoring = false;
    {
        VideoSourceLock hold(m_services);
        monitoring = m_monitoring;
        // The flag is cleared under the media lock, and the stop, which may wait for a report,
        // follows once that lock is released.
        m_monitoring = false;
    }
    if (monitoring) m_services.stopWindowMonitor();
}

void ScreenGrabSource::setOptions(const ScreenGrabOptions& options) {
    const bool helper = m_services.useNewScreenGrab();
    char text[96];
    std::snprintf(text, sizeof text, "\n\n\nUSENEWSCREENGRAB %d\n", helper ? 1 : 0);
    print(text);

    uint8_t showCursor = 1;
    char value[64] = {};
    if (m_services.readConfiguration("grab_cursor", value, sizeof value)) {
        // Terminated by hand in case the reader filled the whole buffer. The comparison is
        // case-sensitive: "No" counts as invalid and leaves the cursor grabbed.
        value[sizeof value - 1] = '\0';
        if (std::strcmp(value, "yes") == 0 || std::strcmp(value, "true") == 0) {
            print("setting cursor grab to true (config file override)\n");
        } else if (std::strcmp(value, "no") == 0 || std::strcmp(value, "false") == 0) {
            showCursor = 0;
            print("setting cursor grab to false (config file override)\n");
        } else {
            char line[160];
            std::snprintf(line, sizeof line,
                          "found invalid grab_cursor line in config file (value '%s')\n", value);
            print(line);
        }
    }
    print(showCursor ? "grabbing cursor\n" : "not grabbing cursor\n");

    // One hold for the whole set, so a start or a window report cannot send half of the old
    // options and half of the new.
    VnStdLock hold(m_mutex);
    m_params.captureWindow = options.captureWindow;
    m_params.windowHandle = options.windowHandle;
    m_params.captureMonitor = options.captureMonitor;
    m_params.monitorHandle = options.monitorHandle;
    m_params.useHelper = helper ? 1 : 0;
    m_params.showCursor = showCursor;
    m_chosenWindow = options.windowHandle;
    m_withSound = options.withSound != 0;
}

void ScreenGrabSource::setCpuTradeoff(int tradeoff) {
    static const char* const kTexts[3] = {
        "grab_control\ncpu_tradeoff low_cpu\n",
        "grab_control\ncpu_tradeoff balanced\n",
        "grab_control\ncpu_tradeoff high_cpu\n",
    };
    if (tradeoff >= 0 && tradeoff <= 2) send(kTexts[tradeoff]);
}

uint32_t ScreenGrabSource::capturedWindow() {
    VnStdLock hold(m_mutex);
    return m_params.captureWindow ? m_params.windowHandle : 0;
}

ScreenGrabParams ScreenGrabSource::params() {
    VnStdLock hold(m_mutex);
    return m_params;
}

void ScreenGrabSource::sendParams() {
    const ScreenGrabParams copy = m_params;
    send("input\n", &copy, sizeof copy);
}

void ScreenGrabSource::consumerAttached() {
    uint32_t monitorWindow = 0;
    bool withSound = false;
    {
        VnStdLock hold(m_mutex);
        withSound = m_withSound;
        char text[96];
        std::snprintf(text, sizeof text, "configuring screen grab  window:%p \n",
                      reinterpret_cast<void*>(static_cast<uintptr_t>(m_chosenWindow)));
        print(text);
        // Each share starts on the window the user chose, whatever the
        // monitor found during an earlier one.
        m_params.windowHandle = m_chosenWindow;
        // Set before the monitor starts; otherwise windowChanged would drop an early report.
        m_running = true;
        if (m_params.captureWindow) monitorWindow = m_params.windowHandle;
        sendParams();
    }
    // Outside the parameters' lock: a report in progress takes it.
    if (monitorWindow) {
        m_services.startWindowMonitor(monitorWindow, this);
        m_monitoring = true;
    }
    if (withSound) m_services.shareSound(true);
    // Remembers what was told rather than what is chosen: if the options drop sound during a
    // share, its end still turns the sound off.
    m_soundOn = withSound;
}

// The monitor is stopped before m_mutex is taken. A report in progress waits for that lock in
// windowChanged while the stop waits for the report, so the other order could deadlock.
void ScreenGrabSource::consumerDetached() {
    // Once this returns no report of the old monitor comes any more.
    m_services.stopWindowMonitor();
    m_monitoring = false;
    if (m_soundOn) m_services.shareSound(false);
    m_soundOn = false;
    VnStdLock hold(m_mutex);
    m_running = false;
    send("input_off");
}

void ScreenGrabSource::windowChanged(uint32_t window) {
    char text[96];
    std::snprintf(text, sizeof text, "------------- Wants to share window %u -------------\n",
                  window);
    print(text);
    VnStdLock hold(m_mutex);
    if (!m_running) return;  // a share that has ended
    // m_chosenWindow stays as it is: if the user chose 10 and the monitor moved to 20, the next
    // share starts on 10 again.
    m_params.windowHandle = window;
    sendParams();
}

}  // namespace Media
}  // namespace ClientCore
