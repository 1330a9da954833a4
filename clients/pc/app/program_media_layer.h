// The program's media layer: the client media layer of client_core/media
// behind the shell's MediaLayerInterface, and the consumer that hands the
// session layer's TURN answer to its factory. Installed by main before
// start-up; lives for the process.
#pragma once

#include "clients/pc/shell/media_layer.h"

namespace Desko {

ClientCore::Media::MediaLayerInterface* programMediaLayer();

}  // namespace Desko
