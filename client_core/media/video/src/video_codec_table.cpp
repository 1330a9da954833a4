/*
 * Keeps one shared table of video codecs with their send and receive switches. Readers get a copy
 * made under the table's mutex, so a switch changed later does not disturb a choice in progress;
 * the encoder setup goes through its copy from the top.
 */
#include "client_core/media/video/video_codec_table.h"

#include <cstring>

#include "common/session_description/media_codec.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

namespace {

// The order is the preference, as chooseCodec() takes the first match, and also the index for
// setVideoCodecEnabled(). Only H.264 starts out enabled.
constexpr VideoCodecRow kShipped[kVideoCodecRows] = {
    {"H.264", CODEC_H264, 90000, kDynamicPayloadType, 4000000, 8, 1, 1},
    {"H.264UC", CODEC_X_H264UC, 90000, kDynamicPayloadType, 4000000, 8, 0, 0},
    {"H.263", CODEC_H263, 90000, 34, 2000000, 8, 0, 0},
    {"H.263+", CODEC_H263_1998, 90000, kDynamicPayloadType, 2000000, 8, 0, 0},
    {"H.261", CODEC_H261, 90000, 31, 1000000, 8, 0, 0},
    {"VP8", CODEC_VP8, 90000, kDynamicPayloadType, 4000000, 8, 0, 0},
    {"H.265", CODEC_H265, 90000, kDynamicPayloadType, 4000000, 8, 0, 0},
    {"rtv", CODEC_X_RTVC1, 90000, kDynamicPayloadType, 4000000, 8, 0, 0},
};

struct Table {
    VnStdMutex mutex;
    VideoCodecRow rows[kVideoCodecRows] VN_GUARDED_BY(mutex);
    Table() {
        VnStdLock hold(mutex);
        std::memcpy(rows, kShipped, sizeof rows);
    }
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

void videoCodecTable(VideoCodecRow out[kVideoCodecRows]) {
    Table& t = table();
    VnStdLock hold(t.mutex);
    std::memcpy(out, t.rows, sizeof t.rows);
}

bool setVideoCodecEnabled(uint32_t index, bool send, bool receive) {
    if (index >= kVideoCodecRows) return false;
    Table& t = table();
    VnStdLock hold(t.mutex);
    t.rows[index].sendEnabled = send ? 1 : 0;
    t.rows[index].receiveEnabled = receive ? 1 : 0;
    return true;
}

void resetVideoCodecTable() {
    Table& t = table();
    VnStdLock hold(t.mutex);
    std::memcpy(t.rows, kShipped, sizeof t.rows);
}

uint32_t videoLevelMacroblockCap(uint32_t level) {
    // Indexed by level - 1, so level 3 gives 1200. Level 8 and levels outside 1 to 8 give 0, which
    // cappedMacroblocks() takes as no limit.
    static const uint32_t kCaps[8] = {99, 396, 1200, 1590, 3072, 3600, 8160, 0};
    return level >= 1 && level <= 8 ? kCaps[level - 1] : 0;
}

}  // namespace Media
}  // namespace ClientCore
