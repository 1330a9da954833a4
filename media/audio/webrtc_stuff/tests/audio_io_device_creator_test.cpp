/*
 * Tests how audio devices are created under a time limit, including a factory that hangs. The
 * creator runs a factory call and either keeps the device or gives up waiting, and a media
 * diagnostic follows the outcome. A factory that blocks on its first call lets the tests choose
 * when a late attempt finishes, so they can look at the states before and after. Each test uses
 * its own diagnostics owner number, which keeps their levels apart.
 */
#include "media/audio/webrtc_stuff/audio_io_device_creator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/webrtc_stuff/tests/webrtc_stuff_support.h"
#include "media/media_common/media_diagnostics.h"
#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

// A device factory whose first call blocks until released: a platform that
// hangs in device creation.
class HangingFactory {
public:
    explicit HangingFactory(VnAudio::EndpointPlatform& platform) : m_platform(platform) {}
    AudioIoDeviceFactory factory() {
        // The lambda holds this, so the HangingFactory must outlive every attempt that runs it.
        // The tests declare it before the creator, which is therefore destroyed first.
        return [this]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
            // The atomic increment picks exactly one caller to hang, even if attempts overlap;
            // later calls go straight to making a device.
            if (++calls == 1) {
                VnStdUniqueLock hold(m_lock);
                entered = true;
                // Waiting gives up the lock, so release() can take it. The predicate covers a
                // release that comes before the wait starts, and spurious wake-ups.
                m_changed.wait(hold.native(), [&]() VN_REQUIRES(m_lock) { return m_released; });
                hung_call_done = true;
            }
            return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, m_platform);
        };
    }
    // The flag changes under the lock so that the waiter cannot miss it between testing the
    // predicate and going to sleep.
    void release() {
        {
            VnStdLock hold(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    // Set once the blocked call has been let go, just before it makes its device.
    std::atomic<bool> hung_call_done{false};

private:
    VnAudio::EndpointPlatform& m_platform;
    VnStdMutex m_lock;
    std::condition_variable m_changed;
    bool m_released VN_GUARDED_BY(m_lock) = false;
};

class AudioIoDeviceCreation : public ::testing::Test {
protected:
    AudioIoDeviceCreatorConfig config(AudioIoDeviceFactory factory, uint32_t timeout_ms,
                                      uint64_t owner) {
        AudioIoDeviceCreatorConfig c;
        c.factory = std::move(factory);
        c.buffer = &buffer;
        c.diagnostics_owner = owner;
        c.timeout_ms = timeout_ms;
        return c;
    }
    VnAudio::MemoryEndpointPlatform platform;
    webrtc::AudioDeviceBuffer buffer;
};

}  // namespace

TEST_F(AudioIoDeviceCreation, MadeDeviceIsInitialisedAndClearsTheDiagnostic) {
    AudioIoDeviceCreator creator(config(
        [&] { return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform); }, 5000, 301));
    EXPECT_TRUE(creator.createDevice());
    ASSERT_NE(creator.device(), nullptr);
    EXPECT_TRUE(creator.device()->Initialized());
    EXPECT_TRUE(creator.createDevice()) << "a device exists: nothing more is made";
    EXPECT_EQ(creator.attempts(), 1u);
    // At most 0 is accepted, as the diagnostic need not have been reported for this owner at all.
    EXPECT_LE(diagnosticLevel(301, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 0) << "not raised";
}

// Returning null is a failure at once, without a timeout: the level goes to 3, the next success
// brings it back to 0, and the wait stays at 5000.
TEST_F(AudioIoDeviceCreation, NoDeviceRaisesTheDiagnosticAndTheNextRunTriesAgain) {
    std::atomic<int> calls{0};
    AudioIoDeviceCreator creator(config(
        [&]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
            if (++calls == 1) return nullptr;
            return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, platform);
        },
        5000, 302));
    EXPECT_FALSE(creator.createDevice());
    EXPECT_EQ(diagnosticLevel(302, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 3);
    EXPECT_TRUE(creator.createDevice());
    EXPECT_EQ(diagnosticLevel(302, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 0);
    EXPECT_EQ(creator.timeoutMs(), 5000u);
}

// Attempt one hangs past its 1000 ms and is given up, and attempt two makes the device. Only then
// is the first let go, so its late device meets one already in place.
TEST_F(AudioIoDeviceCreation, HungCreationTimesOutAndTheNextAttemptWinsWithDoubleTimeout) {
    HangingFactory hanging(platform);
    // The second attempt has the same wait to make its device in: long
    // enough for a loaded machine, as the first hangs for all of it.
    AudioIoDeviceCreator creator(config(hanging.factory(), 1000, 303));
    EXPECT_FALSE(creator.createDevice());
    EXPECT_TRUE(hanging.entered);
    EXPECT_EQ(creator.device(), nullptr);
    EXPECT_EQ(diagnosticLevel(303, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 3);
    // A timeout alone does not lengthen the wait. It is 2000 further down, once the late attempt
    // has finished and been counted as abandoned.
    EXPECT_EQ(creator.timeoutMs(), 1000u);
    EXPECT_TRUE(creator.createDevice()) << "the second attempt does not hang";
    // Remembered so that the last check can tell whether the late device took its place.
    webrtc::AudioDeviceGeneric* made = creator.device();
    EXPECT_EQ(diagnosticLevel(303, MEDIA_DIAG_AUDIO_DEVICE_FAILED), 0);
    hanging.release();
    EXPECT_TRUE(TestSupport::waitFor([&] { return creator.abandonedAttempts() == 1; }));
    EXPECT_EQ(creator.timeoutMs(), 2000u);
    EXPECT_EQ(creator.device(), made) << "the abandoned attempt's device is dropped";
}

TEST_F(AudioIoDeviceCreation, CallWhileACreationWaitsReturnsAtOnce) {
    HangingFactory hanging(platform);
    // A minute is far longer than the test needs, so the first call cannot time out and succeeds
    // after the release.
    AudioIoDeviceCreator creator(config(hanging.factory(), 60000, 304));
    std::atomic<bool> first_result{false};
    std::thread first([&] { first_result = creator.createDevice(); });
    ASSERT_TRUE(TestSupport::waitFor([&] { return hanging.entered.load(); }));
    EXPECT_FALSE(creator.createDevice());
    // Still one factory call: the second createDevice failed without starting an attempt of its
    // own.
    EXPECT_EQ(hanging.calls, 1);
    hanging.release();
    first.join();
    EXPECT_TRUE(first_result);
    EXPECT_NE(creator.device(), nullptr);
}

TEST_F(AudioIoDeviceCreation, DestroyWaitsForTheRunningAttempt) {
    HangingFactory hanging(platform);
    // The 20 ms limit makes createDevice return while its factory call is still blocked, leaving
    // an attempt for the destructor to wait for.
    auto creator = std::make_unique<AudioIoDeviceCreator>(config(hanging.factory(), 20, 305));
    EXPECT_FALSE(creator->createDevice());
    std::atomic<bool> attempt_done_at_destroy{false};
    // Destruction needs its own thread: it blocks until the attempt ends, and the release that
    // allows this comes from the test thread. The flag is read right after reset() returns, so
    // true shows that the hung call had got past its wait by then.
    std::thread destroyer([&] {
        creator.reset();
        attempt_done_at_destroy = hanging.hung_call_done.load();
    });
    hanging.release();
    destroyer.join();
    EXPECT_TRUE(attempt_done_at_destroy);
}
