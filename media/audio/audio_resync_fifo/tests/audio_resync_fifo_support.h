#pragma once

#include <string>

namespace ResyncFifoSupport {

// The tests' media data folder (with a trailing '/'); the media
// configuration file is dataFolder() + "Tavrinconfig.txt".
const std::string& dataFolder();

}  // namespace ResyncFifoSupport
