/*
 * Checks the table that trades pointers for 32-bit handles, and the media factory that locks
 * sessions through such handles. The tests read a handle as three parts: the table's salt in the
 * top byte, the slot's generation in the next, and the slot's index in the low 16 bits. The table
 * tests use tables of their own, while the factory tests install a state as the process-wide one
 * and allocate from its tables. A lock that succeeds keeps the media mutex held until unlockMedia,
 * which a helper observes from a second thread.
 */
#include "client_core/media/pointer_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "client_core/media/media_factory.h"
#include "client_core/media/src/media_global.h"
#include "client_core/media/tests/media_test_support.h"

using ClientCore::Media::PointerStorage;

TEST(PointerStorage, SaltIsNeverZeroAndNoHandleIsZero) {
    MediaTest::initialiseNetwork();
    std::set<uint8_t> salts;
    for (int i = 0; i < 300; ++i) {
        PointerStorage table(nullptr, 10);
        // The first slot has index 0, so with a generation of 0 only a nonzero salt keeps its
        // handle apart from 0, the value for "no handle".
        EXPECT_NE(table.salt(), 0);
        salts.insert(table.salt());
        int object = 0;
        const uint32_t handle = table.allocate(&object);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(handle >> 24, table.salt());
    }
    // The bound is loose because draws repeat: 300 even draws from 255 nonzero values give about
    // 176 different ones.
    EXPECT_GT(salts.size(), 100u) << "the salt is drawn at random";
}

TEST(PointerStorage, EleventhEntryGetsHandleZero) {
    PointerStorage table(nullptr, 10);
    int objects[11];
    for (int i = 0; i < 10; ++i) {
        const uint32_t handle = table.allocate(&objects[i]);
        EXPECT_EQ(handle & 0xFFFFu, uint32_t(i)) << "free list in index order";
        EXPECT_EQ(table.lookup(handle), &objects[i]);
    }
    EXPECT_EQ(table.allocate(&objects[10]), 0u);
    EXPECT_EQ(table.lookup(0), nullptr);
}

TEST(PointerStorage, ReuseBumpsTheGenerationAndOldHandlesFail) {
    PointerStorage table(nullptr, 10);
    int objects[12];
    uint32_t handles[10];
    for (int i = 0; i < 10; ++i) handles[i] = table.allocate(&objects[i]);
    ASSERT_TRUE(table.release(handles[3]));
    EXPECT_EQ(table.lookup(handles[3]), nullptr);
    EXPECT_FALSE(table.release(handles[3])) << "a stale handle releases nothing";
    const uint32_t again = table.allocate(&objects[10]);
    EXPECT_EQ(again & 0xFFFFu, 3u);
    // The right side is not cut to 8 bits, so the comparison holds only while the first generation
    // is below 255.
    EXPECT_EQ((again >> 16) & 0xFFu, ((handles[3] >> 16) & 0xFFu) + 1);
    EXPECT_EQ(table.lookup(again), &objects[10]);
    EXPECT_EQ(table.lookup(handles[3]), nullptr);
    EXPECT_EQ(table.allocate(&objects[11]), 0u) << "still full";
}

TEST(PointerStorage, GenerationWrapsAfter256Reuses) {
    PointerStorage table(nullptr, 1);
    int object = 0;
    const uint32_t first = table.allocate(&object);
    uint32_t handle = first;
    // With a single slot, each round reuses index 0 and raises its 8-bit generation by one. After
    // 256 rounds the byte is back where it began and the handle equals the first, so a stale
    // handle is told apart only for up to 255 reuses.
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(table.release(handle));
        handle = table.allocate(&object);
        ASSERT_NE(handle, 0u);
    }
    EXPECT_EQ(handle, first);
}

TEST(PointerStorage, ForeignAndForgedHandlesAreRefused) {
    PointerStorage table(nullptr, 10);
    int object = 0;
    const uint32_t handle = table.allocate(&object);
    const uint32_t salt = uint32_t(table.salt());
    const uint32_t cases[] = {
        handle ^ 0xFF000000u,  // another table's salt
        salt << 24 | 5u,       // a free slot never handed out
        salt << 24 | 0xFFFFu,  // a slot past the table
        handle + (1u << 16),   // a generation not reached
    };
    for (uint32_t forged : cases) {
        EXPECT_EQ(table.lookup(forged), nullptr) << std::hex << forged;
        EXPECT_FALSE(table.release(forged)) << std::hex << forged;
    }
    // The free list is intact: nine more entries, then none.
    int more[10];
    for (int i = 0; i < 9; ++i) {
        EXPECT_NE(table.allocate(&more[i]), 0u);
    }
    // One slot is in use and nine more have been taken. If a refused release had put a slot on the
    // free list, this allocation would succeed.
    EXPECT_EQ(table.allocate(&more[9]), 0u);
}

namespace {

class FakeRxVideo : public ClientCore::Media::RxVideoInterface {
public:
    void setMultiplexId(uint32_t) override {}
    void stopReceiving() override {}
    void setControlMuxId(uint32_t) override {}
    void clearControlMuxId() override {}
    void attachDisplay(const ClientCore::Media::RxVideoDisplay*, uint32_t) override {}
    uint32_t query(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void control(uint32_t, uint32_t) override {}
    void remoteInputEvent(const ClientCore::Media::RemoteInputEvent&) override {}
};

class FakeVideoSession : public ClientCore::Media::VideoSessionInterface {
public:
    // Hands out the address of its own member, so a test can tell by the pointer which session was
    // locked.
    ClientCore::Media::RxVideoInterface* rxVideo() override { return &rx; }
    uint32_t mediaHandle() const override { return handle; }
    FakeRxVideo rx;
    uint32_t handle = 0;
};

// True when another thread can take "mediaMutex" now.
bool mediaMutexFree(ClientCore::Media::MediaState& state) {
    std::atomic<bool> taken{false};
    // The attempt needs a thread of its own: the caller may be the one holding the mutex, and a
    // try by the holder would not show whether others are shut out. The join makes the result
    // ready before it is read.
    std::thread other([&] {
        if (state.mediaMutex().tryLock()) {
            taken = true;
            state.mediaMutex().unlock();
        }
    });
    other.join();
    return taken;
}

}  // namespace

class FactoryLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        MediaTest::initialiseNetwork();
        state = std::make_unique<ClientCore::Media::MediaState>(farm.options());
        // The handle functions allocate from these tables, so they must exist before a test asks
        // for a handle.
        state->createPointerStorages();
        ClientCore::Media::setMediaStateForTest(state.get());
    }
    // Runs before the fixture's members are destroyed, so the process-wide pointer never outlives
    // the state.
    void TearDown() override { ClientCore::Media::setMediaStateForTest(nullptr); }
    MediaTest::ChooserFarm farm;
    std::unique_ptr<ClientCore::Media::MediaState> state;
};

TEST_F(FactoryLockTest, ByHandleLockHoldsTheLockUntilUnlockAndStaleHandlesAnswerNull) {
    using namespace ClientCore::Media;
    MediaFactoryInterface* factory = defaultMediaFactory();
    FakeVideoSession session;
    session.handle = allocateVideoSessionHandle(&session);
    ASSERT_NE(session.handle, 0u);
    EXPECT_EQ(factory->getMediaHandle(&session), session.handle);

    RxVideoInterface* rx = factory->lockVideoRxByHandle(session.handle);
    EXPECT_EQ(rx, &session.rx);
    EXPECT_FALSE(mediaMutexFree(*state)) << "held until unlockMedia";
    factory->unlockMedia();
    EXPECT_TRUE(mediaMutexFree(*state));

    releaseVideoSessionHandle(session.handle);
    // The caller gets null and has no reason to call unlockMedia, so the failed call itself must
    // leave the mutex free.
    EXPECT_EQ(factory->lockVideoRxByHandle(session.handle), nullptr);
    EXPECT_TRUE(mediaMutexFree(*state)) << "a stale handle gives the lock back";
    EXPECT_EQ(factory->lockAudioRxByHandle(session.handle), nullptr)
        << "the audio table refuses a video handle";
    EXPECT_TRUE(mediaMutexFree(*state));
}

TEST_F(FactoryLockTest, EleventhSessionGetsHandleZeroAndStillLocksBySession) {
    using namespace ClientCore::Media;
    FakeVideoSession sessions[11];
    for (int i = 0; i < 10; ++i) {
        sessions[i].handle = allocateVideoSessionHandle(&sessions[i]);
        EXPECT_NE(sessions[i].handle, 0u);
    }
    EXPECT_EQ(allocateVideoSessionHandle(&sessions[10]), 0u);
    MediaFactoryInterface* factory = defaultMediaFactory();
    EXPECT_EQ(factory->lockVideoRxByHandle(0), nullptr);
    // Locking by session needs no handle, so a session that found the table full can still be
    // reached this way.
    EXPECT_EQ(factory->lockVideoRx(&sessions[10]), &sessions[10].rx);
    EXPECT_FALSE(mediaMutexFree(*state));
    factory->unlockMedia();
    releaseVideoSessionHandle(sessions[2].handle);
    const uint32_t reused = allocateVideoSessionHandle(&sessions[10]);
    // The slot just freed is the only one available: the index is the same, and the generation
    // makes the handle differ.
    EXPECT_EQ(reused & 0xFFFFu, sessions[2].handle & 0xFFFFu);
    EXPECT_NE(reused, sessions[2].handle);
}

TEST_F(FactoryLockTest, OfferOptionsAreBothOff) {
    // Both start as true, so a false afterwards can only have been written by the call.
    bool latch = true;
    bool disable = true;
    ClientCore::Media::defaultMediaFactory()->getOfferOptions(&latch, &disable);
    EXPECT_FALSE(latch);
    EXPECT_FALSE(disable);
}
