/*
 * Puts a fake camera, counted headless displays and a hand-poked device-change feed under
 * video_io, so that tests need no hardware. One record shared by the whole process holds the fake,
 * its clock and the list of displays made; its mutex guards it, because tests, display creation
 * and feeds may use it from different threads. install() must run before anything that reaches the
 * fake camera, since it creates the fake and hands the platform to video_io. After that, frames
 * enter through deliver(), device changes through hotswap(), and tests read back what was opened
 * and shown.
 */
#include "media/media_framework/video_objects/tests/mf_video_io_test_support.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "media/media_framework/video_objects/mf_video_io.h"
#include "platform/camera/camera_fake.h"
#include "platform/display/display.h"

namespace VideoIoTest {

namespace {

struct Machine {
    std::mutex lock;
    camera_fake* fake = nullptr;
    int device = 0;            // the fake's index of "Test Cam"
    double sample_time = 1.0;  // seconds; grows by a frame interval per frame
    std::vector<DisplayMade> made;
    // A deque, because each display keeps a pointer to its counter and adding at the end does not
    // move the earlier ones. Index n here matches made[n].
    std::deque<std::atomic<int>> shown;  // per display made
    std::condition_variable changed;
    int feed_generation = 0;  // hot-swap pokes so far
};

Machine& machine() {
    // Not deleted, so a display or feed still alive at process exit can use it.
    static Machine* const m = new Machine;
    return *m;
}

// The intervals are in units of 100 ns: 333333 makes 30.0 frames a second and 666666 makes 15.0.
const camera_backend_mode kModes[] = {
    {CAMERA_FOURCC_I420, 640, 360, 333333},
    {CAMERA_FOURCC_I420, 320, 240, 666666},
};

class CountedDisplay : public DisplayInterface {
public:
    CountedDisplay(int width, int height, std::atomic<int>* shown)
        : m_display(createHeadlessDisplay(width, height)), m_shown(shown) {}
    bool show(const display_frame& frame) override {
        const bool ok = m_display->show(frame);
        if (ok) m_shown->fetch_add(1);
        return ok;
    }
    display_rect placement() const override { return m_display->placement(); }
    int framesShown() const override { return m_display->framesShown(); }
    QOpenGLWidget* widget() override { return nullptr; }

private:
    std::unique_ptr<DisplayInterface> m_display;
    std::atomic<int>* m_shown;  // lives in the machine record for good
};

std::unique_ptr<DisplayInterface> make_display(const char* title, int width, int height) {
    Machine& m = machine();
    std::lock_guard<std::mutex> hold(m.lock);
    m.made.push_back({title ? title : "", width, height});
    m.shown.emplace_back(0);
    return std::make_unique<CountedDisplay>(width, height, &m.shown.back());
}

// A feed that reports one device change for each poke.
std::atomic<int> live_feeds{0};

class Feed : public HotswapSource {
public:
    Feed() { live_feeds.fetch_add(1); }
    ~Feed() override { live_feeds.fetch_sub(1); }
    bool open(bool) override {
        std::lock_guard<std::mutex> hold(machine().lock);
        // Starts from the present count, so pokes made before the feed opened are not reported.
        m_seen = machine().feed_generation;
        return true;
    }
    int wait(hotswap_event* event) override {
        Machine& m = machine();
        std::unique_lock<std::mutex> hold(m.lock);
        m.changed.wait(hold, [&] { return m_woken || m.feed_generation != m_seen; });
        if (m_woken) return 0;
        // One step, not a jump to the current count, so two quick pokes give two events. A wake is
        // checked first and wins over pokes still waiting.
        ++m_seen;
        event->action = "add";
        event->device = "/dev/video9";
        return 1;
    }
    void wake() override {
        std::lock_guard<std::mutex> hold(machine().lock);
        m_woken = true;
        machine().changed.notify_all();
    }

private:
    int m_seen = 0;        // under the machine's lock
    bool m_woken = false;  // under the machine's lock
};

void install_once() {
    Machine& m = machine();
    {
        std::lock_guard<std::mutex> hold(m.lock);
        m.fake = camera_fake_create();
        m.device = camera_fake_add_device(m.fake, "Test Cam", kModes, 2);
    }
    // Static, because the platform is given its address; it is filled in after the fake exists.
    static camera_backend_ops ops = camera_fake_ops(m.fake);
    mf_video_io_platform platform;
    platform.camera = &ops;
    platform.display = make_display;
    platform.hotswap = [] { return std::make_unique<Feed>(); };
    mf_video_io_set_platform(platform);
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, install_once);
}

bool deliverTo(int device, int count, uint32_t* first) {
    Machine& m = machine();
    bool all = true;
    for (int i = 0; i < count; ++i) {
        camera_fake* fake = nullptr;
        double t = 0;
        {
            // The lock is released before the delivery below, which runs consumers that may need
            // it themselves.
            std::lock_guard<std::mutex> hold(m.lock);
            fake = m.fake;
            m.sample_time += 1.0 / 30;
            t = m.sample_time;
        }
        // Read before the first delivery, this is the number that frame will have.
        if (i == 0 && first) *first = camera_fake_frames(fake, device);
        // A failure does not stop the loop; one failed frame makes the whole result false.
        all &= camera_fake_deliver(fake, device, t, CAMERA_FAKE_FAULT_NONE) == 0;
    }
    return all;
}

bool deliver(int count, uint32_t* first) {
    int device = 0;
    {
        std::lock_guard<std::mutex> hold(machine().lock);
        device = machine().device;
    }
    return deliverTo(device, count, first);
}

int addCamera(const char* name, int width, int height) {
    const camera_backend_mode mode{CAMERA_FOURCC_I420, static_cast<uint32_t>(width),
                                   static_cast<uint32_t>(height), 333333};
    Machine& m = machine();
    std::lock_guard<std::mutex> hold(m.lock);
    return camera_fake_add_device(m.fake, name, &mode, 1);
}

void removeDevice(int device) {
    Machine& m = machine();
    std::lock_guard<std::mutex> hold(m.lock);
    camera_fake_remove_device(m.fake, device);
}

uint8_t lumaAt(uint32_t n, int x, int y) {
    return camera_fake_luma(n, x, y);
}

uint8_t lumaOfFrame(uint32_t n) {
    return camera_fake_luma(n, 0, 0);
}

void removeCamera() {
    Machine& m = machine();
    std::lock_guard<std::mutex> hold(m.lock);
    camera_fake_remove_device(m.fake, m.device);
}

void restoreCamera() {
    Machine& m = machine();
    std::lock_guard<std::mutex> hold(m.lock);
    // The device added again may have another index, so it is stored for deliver() to use.
    m.device = camera_fake_add_device(m.fake, "Test Cam", kModes, 2);
}

std::vector<DisplayMade> displays() {
    std::lock_guard<std::mutex> hold(machine().lock);
    return machine().made;
}

int framesShown(size_t display) {
    std::lock_guard<std::mutex> hold(machine().lock);
    // An index with no display gives -1, which cannot be mistaken for a window that has shown
    // nothing.
    return display < machine().shown.size() ? machine().shown[display].load() : -1;
}

void hotswap() {
    std::lock_guard<std::mutex> hold(machine().lock);
    ++machine().feed_generation;
    machine().changed.notify_all();
}

int liveFeeds() {
    return live_feeds.load();
}

}  // namespace VideoIoTest
