#include "clients/pc/shell/media_layer.h"

#include "media/media_common/media_config.h"

namespace ClientCore {
namespace Media {

namespace {

// No media engine: the configuration file still works for the settings the
// shell reads from it.
class NoMediaLayer : public MediaLayerInterface {
public:
    void setAppFolderAndBrand(const char* folder, const char* brand) override {
        media_set_app_folder(folder);
        media_set_brand(brand);
    }
    void initialise(const vn_local_address*, uint32_t, uint32_t, MemoryAllocator*,
                    LoggingInterface*) override {}
    void setLocalInterfaces(const vn_local_address*, uint32_t, uint32_t) override {}
};

NoMediaLayer g_noMedia;
MediaLayerInterface* g_layer = &g_noMedia;

}  // namespace

MediaLayerInterface* mediaLayer() {
    return g_layer;
}
void setMediaLayer(MediaLayerInterface* layer) {
    g_layer = layer ? layer : &g_noMedia;
}

}  // namespace Media
}  // namespace ClientCore
