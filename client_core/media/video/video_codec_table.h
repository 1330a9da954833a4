// The process-wide table of video codecs the client can send and receive:
// 8 rows in a fixed order, only H.264 enabled as shipped. The receive half
// offers the receive-enabled rows, the transmit half picks the first
// send-enabled row the far end offers. The level caps the frame size in
// macroblocks.
//
// Threads: any; the rows are read and changed under the table's own lock, so
// readers always see whole rows.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace Media {

constexpr uint32_t kVideoCodecRows = 8;
constexpr uint8_t kDynamicPayloadType = 255;

struct VideoCodecRow {
    const char* name;
    uint32_t kind;  // MediaCodecKind
    uint32_t clockRate;
    uint8_t payloadType;  // kDynamicPayloadType: the next dynamic one
    uint32_t maxBitRate;  // bit/s
    uint32_t level;       // 1 to 8
    uint8_t sendEnabled;
    uint8_t receiveEnabled;
};

// A copy of every row, in table order.
void videoCodecTable(VideoCodecRow out[kVideoCodecRows]);
// Enables or disables a row's directions; false for an index out of range.
bool setVideoCodecEnabled(uint32_t index, bool send, bool receive);
// The shipped table again (tests).
void resetVideoCodecTable();

// The frame-size cap in macroblocks of a level; 0 for level 8 (no cap) and
// for levels out of range.
uint32_t videoLevelMacroblockCap(uint32_t level);

}  // namespace Media
}  // namespace ClientCore
