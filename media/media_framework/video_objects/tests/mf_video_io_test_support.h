// The machine the video_io tests give the object: the fake camera with one
// device "Test Cam" (I420 640x360 at 30 and 320x240 at 15 frames a second),
// headless displays whose making and showing is counted, and a hot-swap feed
// the test pokes. install() runs before the first video_io object is made;
// the rest on the test's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VideoIoTest {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

void install();

// Delivers count frames of the camera; false when the stream was not
// running for one of them. *first (when given): the fake's number of the
// first frame.
bool deliver(int count, uint32_t* first = nullptr);
// A further device of one I420 mode at 30 frames a second, answered by its
// fake index; frames are delivered to it by index and it goes with
// removeDevice.
int addCamera(const char* name, int width, int height);
bool deliverTo(int device, int count, uint32_t* first = nullptr);
void removeDevice(int device);
// The fake's luma at (x, y) of frame n.
uint8_t lumaAt(uint32_t n, int x, int y);
// The top-left luma of the fake's frame n.
uint8_t lumaOfFrame(uint32_t n);
// The camera vanishes; it comes back as a new device of the same name.
void removeCamera();
void restoreCamera();

struct DisplayMade {
    std::string title;
    int width;
    int height;
};
std::vector<DisplayMade> displays();
int framesShown(size_t display);

// One device change on every live hot-swap feed.
void hotswap();
// Hot-swap feeds alive: each video_io object holds one until its destroy has
// let the camera go.
int liveFeeds();

}  // namespace VideoIoTest
