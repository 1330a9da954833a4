// The program's media layer: the client media layer of client_core/media
// behind the shell's MediaLayerInterface, and the consumer that hands the
// session layer's TURN answer to its factory. Installed by main before
// start-up; lives for the process.
#pragma once

#include "clients/pc/shell/media_layer.h"

namespace Desko {

ClientCore::Media::MediaLayerInterface* programMediaLayer();
// After the models are made (GUI thread): the microphone and camera switches
// for the models' mute operations, and the media layer's mute and echo
// reports for the models (they reach the windows as the model event
// handler's signals).
void installProgramMediaListeners();

}  // namespace Desko
