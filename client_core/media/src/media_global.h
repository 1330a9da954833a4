// The process-wide media state's access for the layer's own files.
#pragma once

#include "client_core/media/src/media_state.h"

namespace ClientCore {
namespace Media {

// Null before initialise.
MediaState* mediaState();
// Tests: installs a state of their own as the process-wide one (null: none).
void setMediaStateForTest(MediaState* state);
// The audio side's hooks as installed (members null when none).
AudioSideHooks audioSideHooks();
// The video side's hooks as installed (members null when none).
VideoSideHooks videoSideHooks();

}  // namespace Media
}  // namespace ClientCore
