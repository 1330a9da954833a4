// The client media layer as start-up and the interface handler reach it.
// Until a media layer is linked in, the process uses one that does nothing:
// calls, sessions and devices then simply have no media.
//
// Start-up calls initialise on the main thread; setLocalInterfaces comes
// from the interface-monitor thread.
#pragma once

#include <cstdint>

#include "common/network_interface/network_interface.h"

class LoggingInterface;
class MemoryAllocator;
class TextWriter;

namespace ClientCore {
namespace Xmpp {
class TurnServerConsumer;
}
}  // namespace ClientCore

namespace ClientCore {
namespace Media {

class MediaFactoryInterface;

class MediaLayerInterface {
public:
    virtual ~MediaLayerInterface() = default;
    // The application-data folder and brand word (the media configuration
    // file is the brand followed by "config.txt" in that folder).
    virtual void setAppFolderAndBrand(const char* folder, const char* brand) = 0;
    virtual void initialise(const vn_local_address* addresses, uint32_t count,
                            uint32_t preferredIndex, MemoryAllocator* allocator,
                            LoggingInterface* logger) = 0;
    virtual void setLocalInterfaces(const vn_local_address* addresses, uint32_t count,
                                    uint32_t preferredIndex) = 0;
    // One text message to the media framework's global object (debug
    // console); false when no framework runs.
    virtual bool sendGlobalMessage(const char* text) {
        (void)text;
        return false;
    }
    // 0 running, 1 idle, 2 sleep (debug menu).
    virtual void setActivity(int state) { (void)state; }
    // Where the session layer's TURN answer goes (null: nowhere). Lives for
    // the process.
    virtual Xmpp::TurnServerConsumer* turnServerConsumer() { return nullptr; }
    // The media sections of the diagnostics report (GUI thread).
    virtual void writeDiagnostics(TextWriter* writer) { (void)writer; }
    // The factory the models' calls reach the media sessions through (null:
    // none). Lives for the process.
    virtual MediaFactoryInterface* mediaFactory() { return nullptr; }
    // What the next presentation grabs: a window or a monitor by handle, with
    // the machine's sound or without (GUI thread).
    virtual void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                                      uintptr_t monitorHandle, bool withSound) {
        (void)window, (void)windowHandle, (void)monitor, (void)monitorHandle, (void)withSound;
    }
};

// The process-wide media layer (the one that does nothing unless another was
// installed before start-up). Never null.
MediaLayerInterface* mediaLayer();
// Installs layer (not owned; lives for the process). Before start-up only.
void setMediaLayer(MediaLayerInterface* layer);

}  // namespace Media
}  // namespace ClientCore
