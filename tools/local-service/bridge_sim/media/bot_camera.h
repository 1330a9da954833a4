// A bot's camera: a framework object type of the bridge's ("bridge_bot_camera")
// that paints the moving coded test picture, one per 33 ms on the
// framework's periodic run, and hands each connected output (one per
// receiver, by the receiver's seat) a record of its own over the same
// picture. "configure\ncode_base N\nwidth W\nheight H" sets the first frame
// code (codes run from it through 999 past it) and the size (default 320 x
// 180; at least 128 x 64).
//
// Threads: registerBotCamera once before the framework starts (the media
// engine's start-up calls it); the object runs on the framework's threads.
#pragma once

#include <cstdint>

namespace BridgeSim {
namespace Media {

extern const char kBotCameraType[];
void registerBotCamera();

// Called on the framework's thread for every picture a bot camera paints:
// its frame code and the time it was painted (steady clock, ns; a client on
// the same machine stamps its received pictures on the same clock). One
// hook for the process (null: none); set it before the bots join.
using BotPaintedHook = void (*)(uint32_t code, int64_t steadyNs);
void setBotPaintedHook(BotPaintedHook hook);

}  // namespace Media
}  // namespace BridgeSim
