// What the models' share reaches through the program's resource services:
// the screen grab options go to the process's media layer as given.
#include "clients/pc/shell/resource_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/pc/shell/media_layer.h"

namespace {

class GrabRecordingLayer : public ClientCore::Media::MediaLayerInterface {
public:
    void setAppFolderAndBrand(const char*, const char*) override {}
    void initialise(const vn_local_address*, uint32_t, uint32_t, MemoryAllocator*,
                    LoggingInterface*) override {}
    void setLocalInterfaces(const vn_local_address*, uint32_t, uint32_t) override {}
    void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                              uintptr_t monitorHandle, bool withSound) override {
        grabs.push_back(std::to_string(window) + ":" + std::to_string(windowHandle) + " " +
                        std::to_string(monitor) + ":" + std::to_string(monitorHandle) +
                        (withSound ? " sound" : ""));
    }
    std::vector<std::string> grabs;
};

TEST(ProgramResources, TheScreenGrabOptionsReachTheMediaLayer) {
    ClientCore::Media::MediaLayerInterface* previous = ClientCore::Media::mediaLayer();
    GrabRecordingLayer layer;
    ClientCore::Media::setMediaLayer(&layer);
    // Neither the stream nor the models are asked for the grab.
    Desko::ProgramResources resources(nullptr, nullptr);
    resources.setScreenGrabOptions(true, 0x4200001, false, 0, false);
    resources.setScreenGrabOptions(false, 0, true, 421, true);
    ClientCore::Media::setMediaLayer(previous);
    EXPECT_EQ((std::vector<std::string>{"1:69206017 0:0", "0:0 1:421 sound"}), layer.grabs);
}

}  // namespace
