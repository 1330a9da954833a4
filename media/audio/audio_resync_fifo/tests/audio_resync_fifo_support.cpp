// A private media data folder for the resync FIFO tests, fixed before the
// first configuration read, so that configuration and trace files never
// touch the user's.
#include "media/audio/audio_resync_fifo/tests/audio_resync_fifo_support.h"

#include <stdlib.h>

#include "media/media_common/media_config.h"
#include "tools/test_support/scratch_folder.h"

namespace ResyncFifoSupport {

namespace {

// Removed when the program ends.
const TestSupport::ScratchFolder g_scratch("audio_resync_fifo_test");

std::string makeFolder() {
    std::string folder = g_scratch.made() ? g_scratch.path() : "/tmp";
    folder += "/";
    media_set_app_folder(folder.c_str());
    media_set_brand("Tavrin");
    return folder;
}

const std::string g_folder = makeFolder();

}  // namespace

const std::string& dataFolder() {
    return g_folder;
}

}  // namespace ResyncFifoSupport
