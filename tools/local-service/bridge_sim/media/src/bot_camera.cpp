// A bot's camera (bot_camera.h).
#include "tools/local-service/bridge_sim/media/bot_camera.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/local-service/bridge_sim/media/video_layout.h"
#include "tools/media-peer/peer_analysis.h"

namespace BridgeSim {
namespace Media {

// Produces numbered test pictures as a media framework object, standing in for a participant's
// camera or shared content. A "configure" text sets the picture size and the first code. After
// that the periodic call paints one picture per period and hands a copy to each connected output.
// The endpoint connects each receiver's composer to the output numbered by that receiver's seat,
// so one camera feeds them all. The type must be registered before an object of it can be created
// by name.
const char kBotCameraType[] = "bridge_bot_camera";

namespace {

constexpr uint32_t kCodes = 1000;   // codes before they repeat
// 90000 / 3000 = 30 calls a second. Each path of periodic returns this value, so a skipped picture
// does not stop the schedule.
constexpr uint64_t kPeriod = 3000;  // 90 kHz ticks: 30 pictures a second

// Atomic because the hook is set from outside while framework threads read it.
std::atomic<BotPaintedHook> g_painted{nullptr};

// Framework threads only (the framework serialises the object's calls).
struct BotCamera {
    mf_video_output_connection outputs[kVideoSeats];
    uint32_t codeBase = 0;
    int width = 320, height = 180;
    uint32_t frame = 0;
};

BotCamera* of(mf_object* object) {
    return static_cast<BotCamera*>(mf_object_get_context(object));
}

void create(mf_context*, mf_object* object) {
    auto* camera = new (std::nothrow) BotCamera;
    // Without memory the object stays without a context, which is why the other handlers test for
    // null.
    if (!camera) return;
    for (mf_video_output_connection& output : camera->outputs)
        mf_video_output_connection_init(&output);
    mf_object_set_context(object, camera);
}

void destroy(mf_context*, mf_object* object) {
    BotCamera* camera = of(object);
    mf_object_set_context(object, nullptr);
    if (!camera) return;
    for (mf_video_output_connection& output : camera->outputs)
        mf_video_output_connection_release(&output);
    delete camera;
}

// "configure" with any of code_base, width, height; other texts are ignored.
void message(mf_context*, mf_object* object, char* text, uint32_t, mf_data_block*) {
    BotCamera* camera = of(object);
    if (!camera || !text || std::strncmp(text, "configure", 9) != 0) return;
    // Parsing starts after the first line break, so settings must be on lines of their own. A
    // value out of range leaves the earlier setting in place.
    for (char* line = std::strchr(text, '\n'); line; line = std::strchr(line + 1, '\n')) {
        unsigned value = 0;
        // Keeps the whole run of codes within 16 bits: base 63768 ends at 64767 and is taken,
        // while 64768 + 1000 = 65768 is refused.
        if (std::sscanf(line + 1, "code_base %u", &value) == 1 && value + kCodes <= 0xFFFF) {
            camera->codeBase = value;
        } else if (std::sscanf(line + 1, "width %u", &value) == 1 && value >= 128 &&
                   value <= 1920) {
            // Rounds down to an even number, 177 to 176, since YUV420 halves the chroma planes in
            // both directions.
            camera->width = static_cast<int>(value & ~1u);
        } else if (std::sscanf(line + 1, "height %u", &value) == 1 && value >= 64 &&
                   value <= 1080) {
            camera->height = static_cast<int>(value & ~1u);
        }
    }
}

uint64_t periodic(mf_context*, mf_object* object, uint64_t due) {
    BotCamera* camera = of(object);
    if (!camera) return kPeriod;
    bool any = false;
    for (const mf_video_output_connection& output : camera->outputs)
        any = any || (output.connected_to && output.frame_entry);
    // With nobody connected nothing is painted and the frame count stands still, so no codes are
    // used up.
    if (!any) return kPeriod;
    videosurface* picture =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, camera->width, camera->height, 0);
    if (!picture) return kPeriod;
    // With base 32768, frame 999 gives 33767 and frame 1000 gives 32768 again.
    const uint32_t code = camera->codeBase + camera->frame % kCodes;
    MediaPeer::paintCodedPicture(picture, code);
    // Loaded once, so a hook cleared meanwhile cannot turn null between the test and the call. It
    // runs before any output gets the picture.
    if (const BotPaintedHook painted = g_painted.load()) {
        painted(code, std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    }
    ++camera->frame;
    picture->timestamp = due;
    // Each receiver's composer stamps its own metadata on what it is given.
    for (mf_video_output_connection& output : camera->outputs) {
        if (!output.connected_to || !output.frame_entry) continue;
        videosurface* own = videosurface_derived_copy(picture);
        if (!own) continue;
        output.frame_entry(output.input_user, own);
        videosurface_destroy(own);
    }
    videosurface_destroy(picture);
    return kPeriod;
}

mf_video_output_connection* output(mf_context*, mf_object* object, uint16_t index) {
    BotCamera* camera = of(object);
    // Null tells the caller that there is no such output.
    return camera && index < kVideoSeats ? &camera->outputs[index] : nullptr;
}

const mf_object_call_table kTable = {
    kBotCameraType, 0x002,  0,       message, nullptr, nullptr, nullptr, periodic,
    nullptr,        create, destroy, nullptr, nullptr, output,  nullptr, MF_KIND_VIDEO,
};

}  // namespace

void setBotPaintedHook(BotPaintedHook hook) {
    g_painted = hook;
}

void registerBotCamera() {
    static std::once_flag once;
    // A failed registration is only printed; later calls do not try again.
    std::call_once(once, [] {
        if (!mf_register_object(&kTable))
            std::fprintf(stderr, "bridge_sim: no room for the bot camera type\n");
    });
}

}  // namespace Media
}  // namespace BridgeSim
