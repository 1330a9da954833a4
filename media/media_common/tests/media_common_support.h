#pragma once

#include <cstdint>
#include <string>

#include "media/media_common/media_time.h"

namespace MediaCommonTest {

// The test's media data folder, set before the first configuration read.
const std::string& data_folder();

// Replaces the media counter for the life of the object (1 MHz ticks,
// starting at 0).
class FakeClock {
public:
    static const uint64_t FREQUENCY = 1000000;
    FakeClock();
    ~FakeClock();
    void advanceMs(uint64_t ms);
    void setMs(uint64_t ms);
};

}  // namespace MediaCommonTest
