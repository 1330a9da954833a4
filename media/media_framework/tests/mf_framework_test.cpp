/*
 * Exercises the framework through its client interface and, where timing or queue state matters,
 * through its internal structures. Most tests build an Instance without running workers: global()
 * and send() post text, the manual clock is moved by hand and drain() does the workers' passes on
 * the test's thread, so the order of events is fixed. Tests with running workers poll with waitFor
 * instead. What an object did is read from object(handle), the test side's record, under its lock
 * where containers are involved; what the client was told is read from recorder().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/mf_global_message.h"
#include "media/media_framework/tests/mf_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

using MfTest::Instance;
using MfTest::object;

namespace {

// The text ends without a newline, so a caller can append further parameter lines that each begin
// with one.
std::string create(mf_object_handle_t handle, const char* type) {
    return std::string("create ") + type + "\nhandle " + std::to_string(handle);
}

// Moves the clock past the periodic-scan interval and runs passes, enough
// for deferred objects to come round.
void settle(Instance& instance, int rounds = 20) {
    // With the default of 20 rounds the clock moves 100 ms in total. Barriers need several passes
    // because one object may have to wait for another and be run again.
    for (int i = 0; i < rounds; ++i) {
        instance.clock().advanceMs(5);
        instance.drain();
    }
}

// The size comparison must come first: for a shorter text the subtraction would wrap around and
// compare would throw out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// --- handles and slots --------------------------------------------------------------------

TEST(MfHandle, AcceptsOnlyInstanceHandles) {
    // A valid handle has 0xBEEF in bits 16 to 31, nothing above them, and a low byte from 0 to 7.
    // Bits 8 to 15 are ignored, so 0xBEEF0105 passes, while 0x1BEEF0005 fails because of its bit
    // 32.
    struct {
        uint64_t handle;
        bool valid;
    } cases[] = {
        {0xBEEF0005u, true},     {0xBEEF0000u, true},  {0xBEEF0007u, true},
        {0xBEEF0008u, false},    {0xBEEF00FFu, false}, {0xBEEE0005u, false},
        {0x1BEEF0005ull, false}, {0x5u, false},        {0xBEEF0105u, true},  // host byte
    };
    for (auto& c : cases) {
        EXPECT_EQ(mf_handle_is_valid(c.handle), c.valid) << std::hex << c.handle;
    }
    EXPECT_EQ(mf_control_message(0xBEEF0008u, 0, "destroy", 7, nullptr, 0), MF_E_BAD_HANDLE);
}

TEST(MfSlots, CollidingHandlesProbeLinearlyAndSurviveFreeSlots) {
    Instance mf(false);
    const uint64_t first = 5;
    // The halves are folded together: 4 ^ 1 = 5, the same start slot as for handle 5, whose high
    // half is 0. The second object is therefore expected in the next slot, 6.
    const uint64_t second = (1ull << 32) | 4;  // same (low ^ high) & 0xFFF
    ASSERT_EQ(mf_object_hash(first), mf_object_hash(second));
    EXPECT_EQ(mf.global(create(first, "test_audio")), MF_OK);
    EXPECT_EQ(mf.global(create(second, "test_audio")), MF_OK);
    mf.drain();
    ASSERT_NE(mf.find(first), nullptr);
    ASSERT_NE(mf.find(second), nullptr);
    EXPECT_EQ(mf.find(first)->slot_index, 5);
    EXPECT_EQ(mf.find(second)->slot_index, 6);
    EXPECT_EQ(mf.global("destroy\nhandle 5"), MF_OK);
    mf.drain();
    // Slot 5 is free now, yet the search for the second handle still starts there. It must go on
    // past a free slot, or the object in slot 6 would be lost.
    EXPECT_EQ(mf.find(first), nullptr);
    ASSERT_NE(mf.find(second), nullptr);
    EXPECT_EQ(mf.find(second)->handle.load(), second);
    EXPECT_EQ(object(first)->destroyed.load(), 1);
}

TEST(MfSlots, ClaimGivesNullWhenEverySlotIsTaken) {
    Instance mf(false);
    // Claims slots directly, without create messages, so the table fills without any object being
    // run. Handle 5000 is none of those claimed, so null can come just from the lack of a free
    // slot.
    for (uint64_t h = 1; h <= MF_MAX_OBJECTS; ++h) {
        ASSERT_NE(mf_object_slot_claim(mf.context(), h), nullptr) << h;
    }
    EXPECT_EQ(mf_object_slot_claim(mf.context(), 5000), nullptr);
}

TEST(MfSlots, DestroyOfUnknownOrDestroyedHandleDoesNothing) {
    Instance mf(false);
    EXPECT_EQ(mf.global("destroy\nhandle 77"), MF_E_UNKNOWN_OBJECT);
    mf.global(create(3, "test_audio"));
    mf.drain();
    // No drain stands between the two destroys. The second is refused at once, so a handle stops
    // being known when its destroy is accepted, not when the object is finally taken down; the
    // destroyed count must stay at 1.
    EXPECT_EQ(mf.global("destroy\nhandle 3"), MF_OK);
    EXPECT_EQ(mf.global("destroy\nhandle 3"), MF_E_UNKNOWN_OBJECT);
    mf.drain();
    EXPECT_EQ(mf.find(3), nullptr);
    EXPECT_EQ(object(3)->destroyed.load(), 1);
    // Freeing null has to be harmless; the test passes if this returns.
    mf_free(mf.context(), nullptr);
}

// --- the global parser ----------------------------------------------------------------------

TEST(MfGlobalParser, ReadsEveryValueForm) {
    Instance mf(false);
    // The checks are lambdas without captures, which convert to a plain function pointer, so the
    // table can stay an array of simple structs.
    struct Case {
        const char* text;
        int kind;
        void (*check)(const mf_global_parameters&);
    };
    // A word that a parameter does not know is no parse error: "enabled YES" gives 3 and "state
    // awake" gives 4, values apart from the known ones, and the match is case-sensitive. A
    // repeated parameter takes its last value, an empty line is skipped, and a number ends at its
    // first non-digit, so "12abc" reads as 12.
    const Case cases[] = {
        {"create video_encoder\nhandle 12", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) {
             EXPECT_STREQ(p.object_type, "video_encoder");
             EXPECT_STREQ(p.object_name, "");
             EXPECT_EQ(p.handle, 12u);
             // The default level is 6, and the presence flag is what tells a default from a 6 the
             // client sent.
             EXPECT_EQ(p.max_throttle_level, 6);
             EXPECT_FALSE(p.max_throttle_level_present);
         }},
        {"create video_encoder main tx\nhandle 12", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) { EXPECT_STREQ(p.object_name, "main tx"); }},
        {"create audio_mixer\nhandle 1\nmax_throttle_level 3", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) {
             EXPECT_EQ(p.priority, 0);
             EXPECT_EQ(p.min_throttle_level, 0);
             EXPECT_EQ(p.max_throttle_level, 3);
         }},
        {"create audio_mixer\nhandle 1\nmax_throttle_level", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) {
             // A name with no value sets 0 and not the default of 6. A value that is no number, as
             // in the next case, leaves the default in place. Both count as present.
             EXPECT_EQ(p.max_throttle_level, 0);
             EXPECT_TRUE(p.max_throttle_level_present);
         }},
        {"create t\npriority x5\nmin_throttle_level -2", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) {
             EXPECT_EQ(p.priority, 0);  // a bad number keeps the default
             EXPECT_TRUE(p.priority_present);
             EXPECT_EQ(p.min_throttle_level, -2);
         }},
        {"create t\nhandle 12abc", MF_GLOBAL_CREATE,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.handle, 12u); }},
        {"synchronize\nhandles 5 6 0 8", MF_GLOBAL_SYNCHRONIZE,
         [](const mf_global_parameters& p) {
             // A 0 inside the list is kept and counted, so "5 6 0 8" gives four handles; the list
             // is not ended by it.
             EXPECT_EQ(p.handle_count, 4u);
             EXPECT_EQ(p.handles[1], 6u);
         }},
        {"synchronize\nhandles 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
         MF_GLOBAL_SYNCHRONIZE,
         [](const mf_global_parameters& p) {
             // The array holds 16 handles; the last four of the 20 sent are dropped without an
             // error.
             EXPECT_EQ(p.handle_count, 16u);
             EXPECT_EQ(p.handles[15], 16u);
         }},
        {"synchronize\nhandles 1 2 3", MF_GLOBAL_SYNCHRONIZE,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.handle_count, 3u); }},
        {"object_handle_checking\nmask ff000000\nbits 1000000", MF_GLOBAL_OBJECT_HANDLE_CHECKING,
         [](const mf_global_parameters& p) {
             // Mask and bits are read as hexadecimal: ff000000 is 4278190080 and 1000000 is
             // 16777216. Read as decimal, the second would stay one million.
             EXPECT_EQ(p.mask, 4278190080u);
             EXPECT_EQ(p.bits, 16777216u);
         }},
        {"recording\nenabled YES", MF_GLOBAL_RECORDING,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.enabled, 3); }},
        {"recording\nenabled yes", MF_GLOBAL_RECORDING,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.enabled, MF_YES); }},
        {"destroy\nhandle 12 13", MF_GLOBAL_DESTROY,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.handle, 12u); }},
        {"destroy\n\nhandle 7\nhandle 9", MF_GLOBAL_DESTROY,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.handle, 9u); }},
        {"destroy\nhandle", MF_GLOBAL_DESTROY,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.handle, 0u); }},
        {"debug throttle fixed 3\nsecond line", MF_GLOBAL_DEBUG,
         [](const mf_global_parameters& p) { EXPECT_STREQ(p.argument, "throttle fixed 3"); }},
        {"set_activity\nstate idle", MF_GLOBAL_SET_ACTIVITY,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.state, MF_STATE_IDLE); }},
        {"set_activity\nstate awake", MF_GLOBAL_SET_ACTIVITY,
         [](const mf_global_parameters& p) { EXPECT_EQ(p.state, 4); }},
        {"blob_upload\nformat audio_wav\nimage_width 640", MF_GLOBAL_BLOB_UPLOAD,
         [](const mf_global_parameters& p) {
             EXPECT_EQ(p.format, MF_FORMAT_AUDIO_WAV);
             EXPECT_TRUE(p.image_width_present);
             EXPECT_FALSE(p.image_height_present);
         }},
        {"connect\nproducer_index 70000\nconsumer_index 2", MF_GLOBAL_CONNECT,
         [](const mf_global_parameters& p) {
             EXPECT_EQ(p.producer_index, 0);  // too large for 16 bits
             EXPECT_EQ(p.consumer_index, 2);
         }},
        {"end_configuration\nanything at all", MF_GLOBAL_END_CONFIGURATION,
         [](const mf_global_parameters&) {}},
        {"key_value_restore", MF_GLOBAL_KEY_VALUE_RESTORE, [](const mf_global_parameters&) {}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The parser takes a writable buffer, so each literal is copied. The NUL is added behind
        // the text but not counted in the length passed.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        mf_global_parameters parameters;
        EXPECT_EQ(mf_global_message_parse(mf.context(), &parameters, buffer.data(),
                                          static_cast<uint32_t>(text.size())),
                  c.kind)
            << c.text;
        c.check(parameters);
    }
    // None of the forms above may report anything, not even the numbers that could not be read.
    EXPECT_TRUE(mf.recorder().texts(MF_STATUS_ERROR).empty());
}

TEST(MfGlobalParser, ReportsUnknownNamesOnceAndKeepsTheRest) {
    Instance mf(false);
    // The last line begins with a space, so its parameter name is empty and the error text shows
    // two spaces in a row. The priority line after the unknown colour must still take effect, as
    // one bad name does not end the parse.
    mf.global(create(1, "test_audio") + "\ncolour red\npriority 2\n owner");
    mf.drain();
    auto errors = mf.recorder().texts(MF_STATUS_ERROR);
    EXPECT_EQ(
        mf.recorder().count("Unrecognised parameter colour in create to global.", MF_STATUS_ERROR),
        1);
    EXPECT_EQ(mf.recorder().count("Unrecognised parameter  in create to global.", MF_STATUS_ERROR),
              1);
    EXPECT_EQ(errors.size(), 2u);
    ASSERT_NE(mf.find(1), nullptr);
    EXPECT_EQ(mf.find(1)->priority, 2);

    mf.recorder().clear();
    // An unknown kind is reported twice, by the parser with its name and then by the dispatch.
    // "key_value_restore" is a kind the parser knows, so just the second report follows: three
    // errors in all.
    EXPECT_EQ(mf.global("bogus\nhandle 1"), MF_E_REFUSED);
    EXPECT_EQ(mf.global("key_value_restore"), MF_E_REFUSED);
    auto texts = mf.recorder().texts(MF_STATUS_ERROR);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Unrecognised message bogus to global.");
    EXPECT_EQ(texts[1], "Unknown global message.");
    EXPECT_EQ(texts[2], "Unknown global message.");
}

TEST(MfGlobal, RemainingKindsAnswerAsDescribed) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    EXPECT_EQ(mf.global("blob_upload\nhandle 5\nformat audio_wav"), MF_E_BAD_ARGUMENT);
    EXPECT_EQ(mf.recorder().count("Mf blob upload with no data", MF_STATUS_ERROR), 1);
    EXPECT_EQ(mf.global("load_font Sans\nfont_index 2"), MF_OK);
    // The queue's write position grows by one per posted message, so a difference counts posts
    // without running the object. Of handles 1 and 9 only object 1 exists, hence one barrier
    // message.
    uint32_t queued = mf.find(1)->message_queue.write_position.load();
    EXPECT_EQ(mf.global("destroy_font\nfont_index 2\nhandles 1 9"), MF_OK);
    EXPECT_EQ(mf.find(1)->message_queue.write_position.load() - queued, 1u);
    mf.send(1, "after");
    settle(mf);
    {
        std::lock_guard<std::mutex> hold(object(1)->lock);
        ASSERT_EQ(object(1)->messages.size(), 1u);  // the barrier let it through
    }
    EXPECT_EQ(mf.global("recording\nenabled yes"), MF_OK);
    EXPECT_TRUE(media_recording_is_enabled());
    // "YES" is accepted but is not MF_YES, so it switches recording off.
    EXPECT_EQ(mf.global("recording\nenabled YES"), MF_OK);
    EXPECT_FALSE(media_recording_is_enabled());
    EXPECT_EQ(mf.global("recording_filename /tmp/calls/rec"), MF_OK);
    EXPECT_EQ(mf.global("set_activity\nstate sleep"), MF_OK);
    EXPECT_EQ(mf.context()->power_state.load(), 0);
    EXPECT_EQ(mf.global("set_activity\nstate running"), MF_OK);
    EXPECT_EQ(mf.context()->power_state.load(), 2);
    // The one error is the blob upload without data; none of the later messages may have added
    // another.
    EXPECT_EQ(mf.recorder().texts(MF_STATUS_ERROR).size(), 1u);
}

// --- create, messages and data ----------------------------------------------------------------

TEST(MfCreate, NamesObjectsAfterTypeAndHandleUnlessNamed) {
    Instance mf(false);
    mf.global(create(12, "test_audio"));
    mf.global("create test_audio main tx\nhandle 13");
    mf.global("create test_audio a_name_that_is_much_longer_than_31_chars\nhandle 14");
    mf.drain();
    // The default name joins the type and the handle in hexadecimal: 12 becomes c. A given name
    // may contain spaces, and one that is too long is cut to 31 characters.
    EXPECT_STREQ(mf_object_get_name(mf.find(12)), "test_audio_c");
    EXPECT_STREQ(mf_object_get_name(mf.find(13)), "main tx");
    EXPECT_EQ(std::strlen(mf_object_get_name(mf.find(14))), 31u);
}

TEST(MfCreate, UnregisteredTypeGivesAnInertObjectThatCanBeDestroyed) {
    Instance mf(false);
    // The object keeps its slot although no type backs it, so a client that has not yet seen the
    // error can go on sending to it and destroy it as usual.
    mf.global(create(5, "nosuch"));
    mf.drain();
    EXPECT_EQ(mf.recorder().count("Unrecognised object type nosuch.", MF_STATUS_ERROR), 1);
    EXPECT_EQ(mf.send(5, "hello"), MF_OK);
    mf.drain();
    EXPECT_EQ(mf.global("destroy\nhandle 5"), MF_OK);
    mf.drain();
    EXPECT_EQ(mf.find(5), nullptr);
}

TEST(MfMessages, UnknownObjectIsAnsweredWithItsText) {
    Instance mf(false);
    EXPECT_EQ(mf.send(99, "hello"), MF_E_UNKNOWN_OBJECT);
    // The handle is printed in hexadecimal, 99 as 63, and the message itself is repeated so the
    // client can see which one went astray.
    EXPECT_EQ(mf.recorder().count("Unknown Object handle 63 was sent a control message:\nhello\n",
                                  MF_STATUS_ERROR),
              1);
}

TEST(MfMessages, HandleCheckRefusesWithoutStoppingTheFramework) {
    Instance mf(false);
    // A handle passes when handle & mask equals bits. 5 & ff000000 is 0 and not 1000000, so it is
    // refused; 0x1000005 leaves exactly 1000000 and passes. Sending the kind without parameters
    // lifts the check, and 5 is accepted again.
    mf.global("object_handle_checking\nmask ff000000\nbits 1000000");
    EXPECT_EQ(mf.global(create(5, "test_audio")), MF_E_REFUSED);
    EXPECT_EQ(
        mf.recorder().count("mf create handle check failed 5 4278190080 16777216", MF_STATUS_ERROR),
        1);
    EXPECT_EQ(mf.global(create(0x1000005, "test_audio")), MF_OK);
    mf.global("object_handle_checking");
    EXPECT_EQ(mf.global(create(5, "test_audio")), MF_OK);
}

TEST(MfMessages, MessageWaitsForCreationButEarlyDataIsIgnored) {
    Instance mf(false);
    mf.global(create(1, "test_data"));
    uint8_t rtp[12] = {0x80, 0x60, 0, 1, 0, 0, 0, 9};
    // The object has a slot but has not been run yet. Data is then dropped and still answered with
    // MF_OK, so the sender cannot tell, while a control message stays queued until creation is
    // done.
    EXPECT_EQ(mf_send_data(mf.handle(), 1, rtp, sizeof rtp, true), MF_OK);
    EXPECT_EQ(mf_control_message(mf.handle(), 1, "configure", 9, "xy", 2), MF_OK);
    mf.drain();
    EXPECT_EQ(object(1)->rtp.load(), 0);
    std::lock_guard<std::mutex> hold(object(1)->lock);
    ASSERT_EQ(object(1)->messages.size(), 1u);
    EXPECT_EQ(object(1)->messages[0], "configure|xy");
}

TEST(MfMessages, ABurstOfMessagesTakesOneRunListEntry) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    mf_object* o = mf.find(1);
    uint32_t queued = o->times_queued.load();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(mf.send(1, "m" + std::to_string(i)), MF_OK);
    // The first message adds the run-list entry and the other nine find it waiting. One run must
    // then handle all ten, since no further entry will come for them.
    EXPECT_EQ(o->times_queued.load() - queued, 1u);
    mf.drain();
    {
        std::lock_guard<std::mutex> hold(object(1)->lock);
        EXPECT_EQ(object(1)->messages.size(), 10u);
    }
    // Taken entries make room for the next burst's one.
    ASSERT_EQ(mf.send(1, "later"), MF_OK);
    EXPECT_EQ(o->times_queued.load() - queued, 2u);
}

TEST(MfMessages, PosterWaitsAtAFullQueueUntilTheObjectDrains) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    // Nothing drains here, so 128 messages fill the queue and the next poster has to wait.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(mf.send(1, "m" + std::to_string(i)), MF_OK);
    std::atomic<bool> done{false};
    std::atomic<int> result{-100};
    std::thread poster([&] {
        // The answer is stored before done, so whoever sees done set also sees the answer.
        result.store(mf.send(1, "last"));
        done.store(true);
    });
    // The queue is full and nothing drains it, so the poster cannot be done.
    EXPECT_FALSE(done.load());
    // The poster can go on only once a drain here has made room, so the passes must run while it
    // waits and not after a join.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        mf.drain();
        return done.load();
    }));
    poster.join();
    mf.drain();
    EXPECT_EQ(result.load(), MF_OK);
    std::lock_guard<std::mutex> hold(object(1)->lock);
    // All 128 queued messages come first and the late one last: waiting for room must not change
    // the order or lose a message.
    ASSERT_EQ(object(1)->messages.size(), 129u);
    EXPECT_EQ(object(1)->messages[0], "m0");
    EXPECT_EQ(object(1)->messages[128], "last");
}

TEST(MfMessages, PosterGetsAnErrorWhenTheObjectNeverDrains) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    for (int i = 0; i < 128; ++i) ASSERT_EQ(mf.send(1, "m"), MF_OK);
    // The limit is a global, so it is put back right after the call. Just an EXPECT stands
    // between, which does not leave the function, so the old value is restored even when the check
    // fails. Twenty tries keep the wait short.
    uint32_t saved = mf_post_wait_limit_tries;
    mf_post_wait_limit_tries = 20;
    EXPECT_EQ(mf.send(1, "one too many"), MF_E_QUEUE_FULL);
    mf_post_wait_limit_tries = saved;
    auto errors = mf.recorder().texts(MF_STATUS_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix; the text after "since run" is left unchecked.
    EXPECT_EQ(errors[0].rfind("mf_timeout obj test_audio handle 1 status 2 since run ", 0), 0u);
}

TEST(MfData, RtpWakesOnNewTimestampMarkerOrEveryFourthPacket) {
    Instance mf(false);
    mf.global(create(1, "test_data"));
    mf.drain();
    auto wakes = [&] { return mf.context()->schedule_counts[MF_REASON_DATA].load(); };
    auto send = [&](uint32_t timestamp, bool marker) {
        // A minimal 12-byte RTP header: 0x80 is version 2, the top bit of the second byte is the
        // marker (0xE0 against 0x60), and bytes 4 to 7 hold the timestamp with the highest byte
        // first. The sequence number stays 1 throughout, so it cannot be what wakes the object.
        uint8_t packet[12] = {0x80,
                              static_cast<uint8_t>(marker ? 0xE0 : 0x60),
                              0,
                              1,
                              static_cast<uint8_t>(timestamp >> 24),
                              static_cast<uint8_t>(timestamp >> 16),
                              static_cast<uint8_t>(timestamp >> 8),
                              static_cast<uint8_t>(timestamp)};
        EXPECT_EQ(mf_send_data(mf.handle(), 1, packet, sizeof packet, true), MF_OK);
        mf.drain();
    };
    uint32_t before = wakes();
    // The slot remembers timestamp 0 at creation: start with another one.
    send(1000, false);
    EXPECT_EQ(wakes() - before, 1u);  // new timestamp (and the first packet)
    for (int i = 0; i < 4; ++i) send(1000, false);
    EXPECT_EQ(wakes() - before, 2u);  // the fifth packet (count 4) wakes again
    send(1000, true);
    EXPECT_EQ(wakes() - before, 3u);  // marker
    send(2000, false);
    EXPECT_EQ(wakes() - before, 4u);  // new timestamp
    // Packets that wake nothing stay queued until a later one does. The last packet woke the
    // object, so all 1 + 4 + 1 + 1 = 7 have been read.
    EXPECT_EQ(object(1)->rtp.load(), 7);
}

TEST(MfData, UnknownAndUnfitTargetsAreReportedExceptRtp) {
    Instance mf(false);
    mf.global(create(2, "test_audio"));
    mf.drain();
    uint8_t bytes[4] = {1, 2, 3, 4};
    // The last argument marks the data as RTP. RTP for an unknown object gets an error code but no
    // text to the client, whereas the same bytes sent as a block are reported.
    EXPECT_EQ(mf_send_data(mf.handle(), 99, bytes, 4, true), MF_E_UNKNOWN_OBJECT);
    EXPECT_TRUE(mf.recorder().texts(MF_STATUS_ERROR).empty());
    mf_send_data(mf.handle(), 99, bytes, 4, false);
    mf_send_data(mf.handle(), 2, bytes, 4, false);
    auto errors = mf.recorder().texts(MF_STATUS_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Unknown Object handle 63 was sent data.\n");
    EXPECT_EQ(errors[1], "No data queue in test_audio.\n");
}

TEST(MfData, FullDataQueueDropsAndReportsOnlyBlocks) {
    Instance mf(false);
    mf.global(create(1, "test_data"));
    mf.drain();
    uint8_t bytes[12] = {0x80, 0x60};
    // The queue takes 128 entries, so the last of the 129 blocks is dropped and reported. The RTP
    // packet after it is dropped as well but silently, which is why the error must be counted
    // exactly once.
    for (int i = 0; i < 129; ++i) mf_send_data(mf.handle(), 1, bytes, sizeof bytes, false);
    mf_send_data(mf.handle(), 1, bytes, sizeof bytes, true);
    EXPECT_EQ(mf.recorder().count("Mf object test_data_1 dropped data as data queue full\n",
                                  MF_STATUS_ERROR),
              1);
    mf.drain();
    EXPECT_EQ(object(1)->blocks.load(), 128);
    EXPECT_EQ(object(1)->rtp.load(), 0);
}

TEST(MfData, ObjectRtpLeavesThroughThePacerOrTheTransmitEmulator) {
    Instance mf(false);
    mf.global(create(4, "test_data"));
    mf.drain();
    mf.send(4, "send rtp");
    mf.clock().advanceMs(5);
    mf.drain();
    // The pacer has no thread here and is run by hand. It may hold the packet back for a while, so
    // it is run again until the data reaches the client.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        rtp_pacing_run(mf_get_rtp_context(mf.context()));
        return !mf.recorder().data().empty();
    }));
    auto data = mf.recorder().data();
    EXPECT_EQ(data[0].object, 4u);
    EXPECT_EQ(data[0].kind, "RTP\nSsrc abc");
    EXPECT_EQ(data[0].bytes.size(), 32u);

    // There are two switches, one for the instance and one inside the emulator. The emulator's
    // pointer is read from the context after the first call, so the order matters. Data that
    // leaves this way carries the kind "RTP" without the Ssrc line.
    mf_tx_emulator_enable(mf.context(), true);
    network_emulator_set_enabled(mf.context()->pacing.tx_emulator.load(), true);
    mf.send(4, "send rtp");
    mf.drain();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        rtp_pacing_run(mf_get_rtp_context(mf.context()));
        return mf.recorder().data().size() == 2;
    }));
    EXPECT_EQ(mf.recorder().data()[1].kind, "RTP");
    EXPECT_EQ(mf.recorder().data()[1].object, 4u);
    mf_tx_emulator_enable(mf.context(), false);
}

TEST(MfData, DataKindsReachTheClientWithTheirTexts) {
    Instance mf(false);
    uint8_t bytes[300] = {};
    // Application data is cut at 250 bytes, the length the register text announces, so 50 of the
    // 300 are not sent. The empty snapshot further down still has to reach the client, with null
    // and a size of 0.
    mf_send_application_data(mf.context(), 3, bytes, 300);
    mf_send_lip_sync_link(mf.context(), 3, bytes, 8);
    mf_send_layout_info(mf.context(), 3, bytes, 16);
    mf_send_snapshot(mf.context(), 3, nullptr, 0);
    mf_send_media_control(mf.context(), 3, 0xabcdef12, bytes, 4);
    auto data = mf.recorder().data();
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[0].kind, "ApplicationData");
    EXPECT_EQ(data[0].bytes.size(), 250u);
    EXPECT_EQ(data[1].kind, "LipSyncLink");
    EXPECT_EQ(data[2].kind, "LayoutInfo");
    EXPECT_EQ(data[3].kind, "Snapshot");
    EXPECT_EQ(data[4].kind, "VN_MEDIA_CONTROL\nSsrc abcdef12");
    for (auto& d : data) EXPECT_EQ(d.object, 3u);
}

// --- barriers and groups ------------------------------------------------------------------------

TEST(MfBarrier, ConnectAndDisconnectJoinAudioRecords) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.global(create(2, "test_audio"));
    mf.drain();
    EXPECT_EQ(mf.global("connect\nproducer_handle 1\nconsumer_handle 2"), MF_OK);
    settle(mf);
    // A connection shows in three places: the two audio records point at each other, and the
    // producer's notify list names the consumer to wake. Disconnecting must clear them all, or a
    // pointer to an object that may be destroyed would stay behind.
    EXPECT_EQ(object(1)->audio_output.connected_to, &object(2)->audio_input);
    EXPECT_EQ(object(2)->audio_input.connected_to, &object(1)->audio_output);
    {
        // The notify list belongs to notify_lock, since it may be walked while a barrier changes
        // it, so even a test takes the lock to read it.
        VnStdLock hold(mf.find(1)->notify_lock);
        EXPECT_EQ(mf.find(1)->notify_list->object, mf.find(2));
    }
    EXPECT_EQ(mf.global("disconnect\nproducer_handle 1\nconsumer_handle 2"), MF_OK);
    settle(mf);
    EXPECT_EQ(object(1)->audio_output.connected_to, nullptr);
    {
        VnStdLock hold(mf.find(1)->notify_lock);
        EXPECT_EQ(mf.find(1)->notify_list, nullptr);
    }
    // Producer and consumer one object: one barrier message, done at once.
    uint32_t queued = mf.find(1)->message_queue.write_position.load();
    mf.global("connect\nproducer_handle 1\nconsumer_handle 1");
    EXPECT_EQ(mf.find(1)->message_queue.write_position.load() - queued, 1u);
    mf.drain();
    EXPECT_EQ(object(1)->audio_output.connected_to, &object(1)->audio_input);
    EXPECT_FALSE(mf.find(1)->synchronizing);
}

TEST(MfNotify, ProducerWakesAConsumerAtMostOncePerNotifyInterval) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));  // flag 0x100, notify interval 900 (10 ms)
    mf.global(create(2, "test_audio"));
    mf.drain();
    mf.global("connect\nproducer_handle 1\nconsumer_handle 2");
    settle(mf);
    auto notifies = [&] { return mf.context()->schedule_counts[MF_REASON_NOTIFY].load(); };
    // Moves past the 10 ms interval first, so that a wake made while connecting cannot swallow the
    // first one counted here.
    mf.clock().advanceMs(11);
    uint32_t before = notifies();
    // The clock stands still during these 20 runs of the producer, so the consumer may be woken
    // just once. Another 11 ms then allow exactly one more.
    for (int i = 0; i < 20; ++i) {
        mf_object_schedule(mf.context(), mf.find(1), MF_REASON_MESSAGE);
        mf.drain();
    }
    EXPECT_EQ(notifies() - before, 1u);
    mf.clock().advanceMs(11);
    mf_object_schedule(mf.context(), mf.find(1), MF_REASON_MESSAGE);
    mf.drain();
    EXPECT_EQ(notifies() - before, 2u);
}

TEST(MfNotify, EngineThreadWakesWhileConnectionsComeAndGo) {
    // An engine wakes its consumers from a thread of its own while the
    // barriers on the workers add and free the notify list's nodes: the walk
    // never meets a node being freed (ThreadSanitizer watches the list).
    Instance mf(true, 3);
    for (mf_object_handle_t h = 1; h <= 3; ++h) mf.global(create(h, "test_audio"));
    // The workers run on their own here, so creation has to be awaited before the producer's
    // pointer is taken and handed to the engine thread.
    ASSERT_TRUE(TestSupport::waitFor([&] { return mf.recorder().count("TestCreated\n") == 3; }));
    mf_object* producer = mf.find(1);
    std::atomic<bool> stop{false};
    std::atomic<int> wakes{0};
    std::thread engine([&] {
        while (!stop.load()) {
            mf.clock().advanceMs(11);  // past the consumers' notify interval
            mf_notify_wake(mf.context(), producer);
            wakes.fetch_add(1);
        }
    });
    // The wait is for an exact count. Each question is awaited before the next is sent, so the
    // number of messages cannot run past it.
    auto answered = [&](size_t count) {
        return TestSupport::waitFor([&] {
            std::lock_guard<std::mutex> hold(object(1)->lock);
            return object(1)->messages.size() == count;
        });
    };
    size_t asked = 0;
    for (int round = 0; round < 100; ++round) {
        // Rounds alternate between consumers 2 and 3, so nodes for different objects are added and
        // freed while the engine walks the list.
        const std::string pair =
            "producer_handle 1\nconsumer_handle " + std::to_string(2 + round % 2);
        mf.global("connect\n" + pair);
        mf.send(1, "connected?");  // handled after the barrier
        ASSERT_TRUE(answered(++asked)) << round;
        mf.global("disconnect\n" + pair);
        mf.send(1, "connected?");
        ASSERT_TRUE(answered(++asked)) << round;
    }
    // Makes sure the engine really walked the list many times; otherwise the test could pass
    // without the two threads ever having met.
    ASSERT_TRUE(TestSupport::waitFor([&] { return wakes.load() > 100; }));
    stop.store(true);
    engine.join();
    {
        std::lock_guard<std::mutex> hold(object(1)->lock);
        // Even entries were asked after a connect and odd ones after a disconnect. A wrong answer
        // at i means that the message overtook the barrier of round i / 2.
        for (size_t i = 0; i < asked; ++i) {
            EXPECT_EQ(object(1)->messages[i], i % 2 == 0 ? "audio 1" : "audio 0") << i;
        }
    }
    {
        VnStdLock hold(producer->notify_lock);
        EXPECT_EQ(producer->notify_list, nullptr);
    }
    EXPECT_GT(mf.context()->schedule_counts[MF_REASON_NOTIFY].load(), 0u);
}

TEST(MfBarrier, RepeatedConnectOrStrayDisconnectIsAnErrorNotACrash) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.global(create(2, "test_audio"));
    mf.drain();
    // The disconnect comes before any connection and gives the "not connected" error. Of the two
    // connects that follow, the second gives "already connected" and must leave the first one's
    // link as it was.
    mf.global("disconnect\nproducer_handle 1\nconsumer_handle 2");
    settle(mf);
    mf.global("connect\nproducer_handle 1\nconsumer_handle 2");
    mf.global("connect\nproducer_handle 1\nconsumer_handle 2");
    settle(mf);
    EXPECT_EQ(mf.recorder().count("Audio output (index 0) not connected.", MF_STATUS_ERROR), 1);
    EXPECT_EQ(mf.recorder().count("Audio output (index 0) already connected.", MF_STATUS_ERROR), 1);
    EXPECT_EQ(object(1)->audio_output.connected_to, &object(2)->audio_input);
    // RTP to a type that takes none is dropped, and a destroy with messages
    // still queued behind it frees them.
    uint8_t packet[12] = {0x80, 0xE0};
    EXPECT_EQ(mf_send_data(mf.handle(), 2, packet, sizeof packet, true), MF_OK);
    mf.global("disconnect\nproducer_handle 1\nconsumer_handle 2");
    settle(mf);
    mf.global("destroy\nhandle 2");
    // Posts straight to the slot, which is still found until the next drain although its destroy
    // has already been accepted.
    mf_object_post_message(mf.context(), mf.find(2), MF_MESSAGE_CONTROL, "late", 4, nullptr);
    mf.drain();
    EXPECT_EQ(mf.find(2), nullptr);
}

TEST(MfBarrier, MissingOutputIsReportedAndStillReleasesTheConsumer) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.global(create(2, "test_audio"));
    mf.drain();
    // The producer will claim to have no output. The barrier must complete all the same: if the
    // error path skipped the release, object 2 would go on waiting and "after" would never arrive.
    object(1)->audio_output_missing.store(true);
    mf.global("connect\nproducer_handle 1\nproducer_index 3\nconsumer_handle 2");
    mf.send(2, "after");
    settle(mf);
    EXPECT_EQ(mf.recorder().count("No audio output (index 3).", MF_STATUS_ERROR), 1);
    std::lock_guard<std::mutex> hold(object(2)->lock);
    ASSERT_EQ(object(2)->messages.size(), 1u);
    EXPECT_EQ(object(2)->messages[0], "after");
}

TEST(MfBarrier, SynchronizeInvolvesTheObjectsThatExist) {
    Instance mf(false);
    for (int h : {3, 7, 11}) mf.global(create(h, "test_periodic"));
    mf.drain();
    std::string handles = "synchronize\nhandles";
    // Names handles 1 to 16, of which three exist. The barrier may count just those three, since
    // waiting for one of the other thirteen would never end.
    for (int h = 1; h <= 16; ++h) handles += " " + std::to_string(h);
    std::vector<uint32_t> before;
    for (int h : {3, 7, 11}) before.push_back(mf.find(h)->message_queue.write_position.load());
    EXPECT_EQ(mf.global(handles), MF_OK);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(
            mf.find(std::vector<int>{3, 7, 11}[i])->message_queue.write_position.load() - before[i],
            1u);
    }
    for (int h : {3, 7, 11}) mf.send(h, "after");
    settle(mf);
    for (int h : {3, 7, 11}) {
        std::lock_guard<std::mutex> hold(object(h)->lock);
        EXPECT_EQ(object(h)->messages.size(), 1u) << h;
        EXPECT_FALSE(mf.find(h)->synchronizing);
    }
    // None exists: nothing is posted or kept.
    EXPECT_EQ(mf.global("synchronize\nhandles 50 51"), MF_OK);
}

TEST(MfConfigurationGroup, RunIsHeldUntilTheGroupEnds) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.global(create(2, "test_audio"));
    mf.drain();
    // Baselines, because creation may already have caused runs. While the group is open, messages
    // are still handled but the run call is held back, so the two counts have to be watched apart.
    int runs1 = object(1)->runs.load();
    int runs2 = object(2)->runs.load();
    EXPECT_EQ(mf.global("start_configuration\nhandles 1 2"), MF_OK);
    mf.send(1, "configure a");
    mf.send(2, "configure b");
    settle(mf);
    EXPECT_EQ(object(1)->runs.load(), runs1);
    EXPECT_EQ(object(2)->runs.load(), runs2);
    {
        std::lock_guard<std::mutex> hold(object(1)->lock);
        EXPECT_EQ(object(1)->messages.size(), 1u);
    }
    EXPECT_EQ(mf.global("end_configuration"), MF_OK);
    settle(mf);
    // Ending the group must run the objects without any new message being sent to them.
    EXPECT_GT(object(1)->runs.load(), runs1);
    EXPECT_GT(object(2)->runs.load(), runs2);
    EXPECT_FALSE(mf.find(1)->discarding);
}

TEST(MfConfigurationGroup, ClientMistakesAreErrorsNotCrashes) {
    Instance mf(false);
    EXPECT_EQ(mf.global("end_configuration"), MF_E_REFUSED);
    EXPECT_EQ(mf.global("start_configuration"), MF_OK);
    // The refused second start leaves the first group open, so the end that follows is accepted.
    // The two errors come from the end without a start and from the start inside a group.
    EXPECT_EQ(mf.global("start_configuration"), MF_E_REFUSED);
    EXPECT_EQ(mf.global("end_configuration"), MF_OK);  // the empty group posts nothing
    EXPECT_EQ(mf.recorder().texts(MF_STATUS_ERROR).size(), 2u);
    // The parser lets this unknown state through as 4, so it has to be refused here.
    EXPECT_EQ(mf.global("set_activity\nstate awake"), MF_E_REFUSED);
}

// --- scheduling -------------------------------------------------------------------------------

TEST(MfPeriodic, KeepsItsCadenceAndCatchesUpWithoutSkipping) {
    Instance mf(false);
    mf.global(create(1, "test_periodic"));
    mf.drain();
    EXPECT_EQ(object(1)->periodics.load(), 1);  // the first call comes at the first run
    uint64_t elapsed_ms = 0;
    for (int i = 0; i < 20; ++i) {
        mf.clock().advanceMs(5);
        elapsed_ms += 5;
        mf.drain();
    }
    // After 20 steps 100 ms have passed, so 1 + 100 / 10 = 11 calls are due.
    EXPECT_EQ(object(1)->periodics.load(), 1 + static_cast<int>(elapsed_ms / 10));
    mf.clock().advanceMs(50);  // a stall
    elapsed_ms += 50;
    for (int i = 0; i < 30; ++i) {
        mf.clock().advanceMs(5);
        elapsed_ms += 5;
        mf.drain();
    }
    // The stall of 50 ms and 30 more steps bring the total to 300 ms and 31 calls. The calls
    // missed in the stall have to be made up within those 30 passes.
    EXPECT_EQ(object(1)->periodics.load(), 1 + static_cast<int>(elapsed_ms / 10));
    std::lock_guard<std::mutex> hold(object(1)->lock);
    auto& due = object(1)->periodic_due;
    // Times are in 90 kHz ticks, so 900 is 10 ms. Calls made up late must still carry their own
    // due times, not the time at which they ran. The step from the first call to the second is
    // left out.
    for (size_t i = 2; i < due.size(); ++i) EXPECT_EQ(due[i] - due[i - 1], 900u) << i;
}

// An object that was not run for a while (its worker starved): a short
// stall is made up call by call; after a long one the missed calls are
// skipped and the cadence goes on from the clock, instead of replaying
// seconds of calls for times long gone, one per run, and staying behind.
TEST(MfPeriodic, MakesUpAShortStallAndSkipsTheCallsOfALongOne) {
    struct Case {
        uint64_t stallMs;
        bool skips;
    };
    for (const Case& c : {Case{150, false}, Case{5000, true}}) {
        Instance mf(false);
        mf.global(create(1, "test_periodic"));  // a call every 10 ms
        mf.drain();
        for (int i = 0; i < 10; ++i) {
            mf.clock().advanceMs(5);
            mf.drain();
        }
        const int before = object(1)->periodics.load();
        mf.clock().advanceMs(c.stallMs);
        // A run makes at most one call. After the short stall (150 + 200) / 10 = 35 calls are due,
        // which the 40 passes can just about make up; the 500 calls missed in 5000 ms they could
        // not.
        for (int i = 0; i < 40; ++i) {  // 200 ms of runs every 5 ms
            mf.clock().advanceMs(5);
            mf.drain();
        }
        const uint64_t now = mf_now_90k(mf.context());
        std::lock_guard<std::mutex> hold(object(1)->lock);
        const std::vector<uint64_t>& due = object(1)->periodic_due;
        ASSERT_GE(due.size(), 2u) << c.stallMs;
        EXPECT_LT(now - due.back(), 2 * 900u)
            << "the cadence follows the clock after " << c.stallMs << " ms";
        size_t gaps = 0;
        // Counts the steps that differ from 10 ms. Skipping must show as a single jump, after
        // which the cadence is regular again.
        for (size_t i = 2; i < due.size(); ++i) gaps += due[i] - due[i - 1] != 900u;
        EXPECT_EQ(gaps, c.skips ? 1u : 0u) << c.stallMs;
        const int made = object(1)->periodics.load() - before;
        if (c.skips) {
            // At most 1 + 20 + 1 = 22 calls: those due in the 200 ms of passes, with one to spare
            // at each end.
            EXPECT_LE(made, 1 + 200 / 10 + 1) << "the missed calls are not made";
        } else {
            EXPECT_EQ(made, static_cast<int>((c.stallMs + 200) / 10)) << "none is skipped";
        }
    }
}

TEST(MfRunList, FullListCountsTheFailureAndRunsTheObjectLater) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    mf_object* o = mf.find(1);
    // Deferred retries add an entry each, waiting or not.
    for (uint32_t i = 0; i < MF_RUN_LIST_LENGTH; ++i)
        mf_object_schedule(mf.context(), o, MF_REASON_DEFERRED);
    EXPECT_EQ(mf.context()->run_lists[MF_LIST_HIGH].add_failures.load(), 0u);
    // The list already holds as many entries as it can, so this request finds no room. It must not
    // be lost: it is counted as a failure and noted on the object in deferred_run_requests.
    mf_object_schedule(mf.context(), o, MF_REASON_DEFERRED);
    EXPECT_EQ(mf.context()->run_lists[MF_LIST_HIGH].add_failures.load(), 1u);
    EXPECT_EQ(o->deferred_run_requests.load(), 1);
    char report[16384];
    mf_status_report_text(mf.context(), 0, report, sizeof report);
    // The report names a list's failures only when there are some, so the line for the low list
    // must be absent.
    EXPECT_NE(std::strstr(report, "HighPrioObjectAddFailures 1\n"), nullptr);
    EXPECT_EQ(std::strstr(report, "LowPrioObjectAddFailures"), nullptr);
    mf.drain();
    // Read after the drain has taken the full list's entries, so the one deferred request counted
    // next is the retry that a later scan makes from the object's note.
    uint32_t deferred_runs = mf.context()->schedule_counts[MF_REASON_DEFERRED].load();
    settle(mf, 2);
    EXPECT_EQ(mf.context()->schedule_counts[MF_REASON_DEFERRED].load() - deferred_runs, 1u);
    EXPECT_EQ(o->deferred_run_requests.load(), 0);
}

// Requests made while the object's entry waits add none, whatever their
// reason, except a deferred retry and a barrier's release; the taken entry
// makes room for the next request's.
TEST(MfRunList, AWaitingEntryTakesTheRequestsThatFollowIt) {
    struct Case {
        int reason;
        uint32_t entries;
    };
    const Case cases[] = {{MF_REASON_NOTIFY, 1},       {MF_REASON_PERIODIC, 1},
                          {MF_REASON_MESSAGE, 1},      {MF_REASON_DATA, 1},
                          {MF_REASON_RUN_REQUESTS, 1}, {MF_REASON_DEFERRED, 3},
                          {MF_REASON_BARRIER, 3}};
    for (const Case& c : cases) {
        Instance mf(false);
        mf.global(create(1, "test_audio"));
        mf.drain();
        mf_object* o = mf.find(1);
        const uint32_t queued = o->times_queued.load();
        for (int i = 0; i < 3; ++i) mf_object_schedule(mf.context(), o, c.reason);
        EXPECT_EQ(o->times_queued.load() - queued, c.entries) << c.reason;
        mf.drain();
        mf_object_schedule(mf.context(), o, c.reason);
        EXPECT_EQ(o->times_queued.load() - queued, c.entries + 1) << c.reason;
    }
}

// No worker runs a due periodic object for a second (they are all busy)
// while the scans find it due every 5 ms: it keeps one entry, so an object
// of its list woken meanwhile has the next turn but one, instead of waiting
// behind 200 entries of the same object (a full list's worth in a busy
// instance, where a woken encoder got a run every few tens of seconds).
TEST(MfRunList, ADueObjectLeftWaitingKeepsOneEntryAndAWokenOneComesNext) {
    Instance mf(false);
    mf.global(create(1, "test_periodic"));
    mf.global(create(2, "test_periodic"));
    // Set before the drain that first runs the object.
    object(2)->interval = 90000;  // due once a second: not in this stall
    mf.drain();
    mf_run_list* list = &mf.context()->run_lists[MF_LIST_MEDIUM];
    const uint32_t written = list->write_position.load();
    for (int i = 0; i < 200; ++i) {  // a scan every 5 ms
        mf.clock().advanceMs(5);
        mf_periodic_scan(mf.context(), false);
        if (i == 100) mf_object_wake(mf.context(), mf.find(2));
    }
    // Two entries in all: one from the 200 scans that found object 1 due, and one from the single
    // wake of object 2.
    EXPECT_EQ(list->write_position.load() - written, 2u);
    // The list is read with a cursor of the test's own, starting where writing stood before the
    // stall, so the entries are inspected without running any object.
    uint32_t cursor = written;
    mf_object* taken = nullptr;
    mf_object_handle_t handle = 0;
    std::vector<mf_object_handle_t> order;
    while (mf_run_list_pop(list, &cursor, &taken, &handle)) order.push_back(handle);
    EXPECT_EQ(order, (std::vector<mf_object_handle_t>{mf.find(1)->handle.load(),
                                                      mf.find(2)->handle.load()}));
}

// A slot's new object whose request found the old object's entry waiting
// runs when that stale entry is taken.
TEST(MfRunList, TheStaleEntryOfAFreedSlotRunsItsNewObject) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    mf_object* o = mf.find(1);
    mf_object_schedule(mf.context(), o, MF_REASON_NOTIFY);
    const mf_object_handle_t old = o->handle.load();
    // The slot now holds another object, whose request finds an entry waiting.
    o->handle.store(old + 1);
    // This request adds no entry because the old one still waits, and that entry carries the old
    // handle. The new object's turn therefore depends wholly on what happens when the stale entry
    // is taken.
    mf_object_schedule(mf.context(), o, MF_REASON_NOTIFY);
    const uint32_t again = mf.context()->schedule_counts[MF_REASON_RUN_REQUESTS].load();
    const int runs = object(1)->runs.load();
    mf_object* taken = nullptr;
    mf_object_handle_t handle = 0;
    uint32_t messages = 0, counted = 0;
    mf_run_list* list = &mf.context()->run_lists[MF_LIST_HIGH];
    ASSERT_TRUE(
        mf_run_list_pop(list, &mf.context()->workers[0].cursors[MF_LIST_HIGH], &taken, &handle));
    ASSERT_EQ(handle, old);
    // The entry's handle no longer matches the slot's, so the object is not run under it. The skip
    // is counted and the slot is queued again with the reason MF_REASON_RUN_REQUESTS, which the
    // drain below then runs once.
    mf_object_run_entry(mf.context(), nullptr, taken, handle, &messages, &counted);
    EXPECT_EQ(o->stale_skips.load(), 1u);
    EXPECT_EQ(mf.context()->schedule_counts[MF_REASON_RUN_REQUESTS].load() - again, 1u);
    mf.drain();
    EXPECT_EQ(object(1)->runs.load(), runs + 1);
    // Gives the slot its true handle back before the instance is taken down.
    o->handle.store(old);
}

TEST(MfRunList, RequestDuringARunIsKeptAndQueuedAgain) {
    Instance mf(false);
    mf.global(create(1, "test_audio"));
    mf.drain();
    mf_object* o = mf.find(1);
    // Another worker holds the run flag: the entry becomes a pending request.
    o->run_flag.store(MF_OBJECT_RUNNING);
    mf_object_schedule(mf.context(), o, MF_REASON_MESSAGE);
    uint32_t messages = 0, runs = 0;
    mf_object* taken = nullptr;
    mf_object_handle_t handle = 0;
    ASSERT_TRUE(mf_run_list_pop(&mf.context()->run_lists[MF_LIST_HIGH],
                                &mf.context()->workers[0].cursors[MF_LIST_HIGH], &taken, &handle));
    // The run flag is taken, so this call must not run the object or wait for it. It leaves a
    // pending request behind for the one that is running.
    mf_object_run_entry(mf.context(), nullptr, taken, handle, &messages, &runs);
    EXPECT_EQ(o->pending_run_requests.load(), 1);
    // Clearing the flag by hand skips the steps that normally end a run, so the pending request is
    // still there. The next real run finds it and queues the object once more, which gives at
    // least two runs for one new entry.
    o->run_flag.store(MF_OBJECT_IDLE);
    uint32_t again = mf.context()->schedule_counts[MF_REASON_RUN_REQUESTS].load();
    int before = object(1)->runs.load();
    mf_object_schedule(mf.context(), o, MF_REASON_MESSAGE);
    mf.drain();
    EXPECT_EQ(mf.context()->schedule_counts[MF_REASON_RUN_REQUESTS].load() - again, 1u);
    EXPECT_GE(object(1)->runs.load(), before + 2);
}

TEST(MfThrottle, WindowsMoveTheLevelOneStepAtATime) {
    mf_throttle throttle;
    mf_throttle_init(&throttle, 0);
    uint64_t now = 0;
    // Plays one window: puts in the sample counts under the throttle's lock, moves the time on far
    // enough to close the window and returns the level after the update.
    auto window = [&](int late, int total) {
        {
            VnStdLock hold(throttle.lock);
            throttle.samples = static_cast<uint32_t>(total);
            throttle.late_samples = static_cast<uint32_t>(late);
        }
        now += 5000001;
        return mf_throttle_update(&throttle, true, now);
    };
    // Six late samples of ten make a bad window, but one alone must not change the level.
    EXPECT_EQ(window(6, 10), 0u);
    EXPECT_EQ(window(6, 10), 1u);  // two bad windows raise it
    now += 2500001;                // the window after a change is not judged
    EXPECT_EQ(mf_throttle_update(&throttle, true, now), 1u);
    EXPECT_EQ(window(3, 4), 1u);  // fewer than 5 samples: nothing judged
    // Four good windows in a row still leave the level at 1; the fifth brings it back to 0.
    // Raising takes two, so the level climbs faster than it falls.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window(0, 10), 1u);
    EXPECT_EQ(window(0, 10), 0u);  // five good windows lower it
}

// Worker 1's check: 40 ms of its own processor time, then a pause; a wait
// forgives four times its length. Each stretch gives the clock time and the
// processor time that passed, and whether the worker pauses after it.
TEST(MfSleepCheck, CountsTheThreadsOwnProcessorTimeNotTheTimeItWasKeptWaiting) {
    const uint64_t ms = MfTest::ManualClock::FREQUENCY / 1000;
    struct Stretch {
        uint64_t clock_ms;
        uint64_t cpu_ms;
        bool quiet;
        bool pauses;
    };
    const Stretch stretches[] = {
        {100, 10, false, false},  // preempted for 90 ms: 10 ms its own
        {100, 25, false, false},  // 35 ms
        {5, 0, true, false},      // a 5 ms wait forgives 20 ms: 15 ms
        {30, 30, false, true},    // 45 ms: pauses, 5 ms left
        {30, 30, false, false},   // 35 ms
        {20, 0, true, false},     // all forgiven
        {400, 40, false, false},  // 40 ms: at the budget, not over it
        {1, 1, false, true},      // 41 ms
    };
    // A budget of 40 ms, a factor of 4 for waits and nothing used so far. The clock and the
    // processor time start at different values, 1000 ms and 7 ms, so the account has to work with
    // differences of each and cannot mix them up.
    mf_sleep_check check{40 * ms, 10, 4.0f, 0, 1000 * ms, 7 * ms};
    uint64_t now = check.last_time;
    uint64_t cpu = check.last_cpu_time;
    for (size_t i = 0; i < std::size(stretches); ++i) {
        now += stretches[i].clock_ms * ms;
        cpu += stretches[i].cpu_ms * ms;
        // The check carries its balance from one stretch to the next, so each expectation depends
        // on all stretches before it.
        EXPECT_EQ(mf_sleep_check_account(&check, now, cpu, stretches[i].quiet), stretches[i].pauses)
            << "stretch " << i;
    }
}

// The check's busy time: the thread's processor time, in the instance's ticks.
TEST(MfSleepCheck, ThreadProcessorTimeGrowsWhileItComputesAndNotWhileItWaits) {
    Instance mf(false);
    const uint64_t ms = MfTest::ManualClock::FREQUENCY / 1000;
    std::promise<void> ready;
    std::promise<void> release;
    std::promise<uint64_t> waited;
    // The promises fix the order: the waiter takes its first reading before this thread starts to
    // compute, and its second after the computing is over. Its difference thus covers the whole
    // stretch in which it was blocked.
    std::thread waiter([&] {
        uint64_t before = mf_thread_cpu_ticks(mf.context());
        ready.set_value();
        release.get_future().wait();
        waited.set_value(mf_thread_cpu_ticks(mf.context()) - before);
    });
    // Reads the same clock without the framework, as an independent measure to compare the ticks
    // with.
    auto own_ns = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    ready.get_future().wait();
    uint64_t start_ns = own_ns();
    uint64_t start = mf_thread_cpu_ticks(mf.context());
    uint64_t end = start;
    // The volatile variable keeps the work in the loop from being optimised away.
    volatile uint64_t sink = 0;
    while (end - start < 50 * ms) {
        sink = sink + 1;
        end = mf_thread_cpu_ticks(mf.context());
    }
    // This measure begins before the first tick reading and ends after the last, so it can be no
    // shorter than the ticks. The 1 ms added in the second comparison covers the rounding down of
    // both values.
    uint64_t computed_ms = (own_ns() - start_ns) / 1000000;
    release.set_value();
    uint64_t waiter_ticks = waited.get_future().get();
    waiter.join();
    EXPECT_LT(waiter_ticks, 25 * ms);  // it waited while this thread computed for 50 ms
    // The same time as the thread's processor clock gives, in ticks (the
    // reads around the loop add well under a millisecond).
    EXPECT_LE((end - start) / ms, computed_ms);
    EXPECT_GE((end - start) / ms + 1, computed_ms);
}

TEST(MfKeepalive, StalledWorkerIsReportedOncePerFiveSeconds) {
    Instance mf(false);
    mf_worker* worker = &mf.context()->workers[0];
    const uint64_t second = MfTest::ManualClock::FREQUENCY;
    uint64_t start = 1000 * second;
    {
        VnStdLock hold(worker->keepalive_lock);
        worker->last_loop_time = start;
        // The last report lies 100 seconds before the start, so the limit on repeated reports
        // cannot hide the first one.
        worker->last_failure_report_time = start - 100 * second;
    }
    int failures = 0;
    // Eight checks, at 0, 2 and so on up to 14 seconds. The loop time is never renewed, so the
    // worker looks stalled for longer at each check, yet only two of them may report it.
    for (uint64_t t = 0; t <= 14; t += 2) {
        failures += mf_keepalive_check(mf.context(), worker, start + t * second) == 1;
    }
    EXPECT_EQ(failures, 2);
}

// --- texts to the client ------------------------------------------------------------------------

namespace {
std::mutex sad_lock;
std::vector<std::string> sad_lines;
// The sink is a plain function and cannot carry state, so its lines go to a vector at namespace
// scope with a lock of its own.
void sad_sink(const char* line) {
    std::lock_guard<std::mutex> hold(sad_lock);
    sad_lines.push_back(line);
}
std::atomic<uint64_t> fake_counter_ms{0};
uint64_t fake_counter() {
    // The counter is registered with 1000000 ticks a second, so a millisecond is 1000 ticks.
    return fake_counter_ms.load() * 1000;
}
}  // namespace

TEST(MfErrors, SadLineAtMostOncePerSecondCountingTheErrors) {
    Instance mf(false);
    fake_counter_ms.store(50000);
    media_time_set_counter(fake_counter, 1000000);
    // Clears the limiter's state, which is not tied to an instance: errors of earlier tests would
    // otherwise decide whether the first line is let through.
    mf_error_log_reset_for_tests();
    mf_set_error_line_sink(sad_sink);
    // 50 errors 2 ms apart span 100 ms, so just the first one gets a line. After 1100 ms more the
    // next error prints with the count 50: the 49 held back and itself. The client still receives
    // all 51.
    for (int i = 0; i < 50; ++i) {
        mf_errorf(mf.context(), 0, "error %d", i);
        fake_counter_ms.fetch_add(2);
    }
    fake_counter_ms.fetch_add(1100);
    mf_errorf(mf.context(), 0, "later");
    // Sink and counter are global, so both are put back before the checks, which might leave the
    // function early.
    mf_set_error_line_sink(nullptr);
    media_time_set_counter(nullptr, 0);
    EXPECT_EQ(mf.recorder().texts(MF_STATUS_ERROR).size(), 51u);
    std::lock_guard<std::mutex> hold(sad_lock);
    ASSERT_EQ(sad_lines.size(), 2u);
    EXPECT_EQ(sad_lines[0], "mf sad (1): error 0\n");
    EXPECT_EQ(sad_lines[1], "mf sad (50): later\n");
}

TEST(MfReports, RegisterKeepAliveAndReportTexts) {
    Instance mf(false, 3);
    char text[16384];
    mf_register_text(mf.context(), text, sizeof text);
    std::string reg = text;
    EXPECT_EQ(
        reg.rfind("Register\nNumberOfThreads 3\nMaxObjects 4096\nMaxApplicationDataLength 250\n"
                  "MaxMessageLength 268435456\nUseIPP Yes\nUseGPU No\nVideoDecoders \n"
                  "VideoEncoders \nAudioDecoders \nAudioEncoders \nCpu ",
                  0),
        0u)
        << reg;
    EXPECT_NE(reg.find("\nCpuRating "), std::string::npos);
    const cpu_info& cpu = mf.context()->cpu.info;
    // What follows the prefix depends on the machine, so it is compared with the processor
    // description the instance itself holds instead of with literals.
    std::string tail = std::string("\nCpuThreads ") + std::to_string(cpu.threads) + "\n";
    EXPECT_NE(reg.find(tail), std::string::npos) << reg;
    tail = std::string("\nCpuVirtualized ") + (cpu.virtual_machine ? "Yes" : "No");
    // The vendor line exists only when a vendor is known, and it then comes last; the end of the
    // text is checked for either form.
    if (cpu.hypervisor_vendor) tail += std::string("\nVMVendor ") + cpu.hypervisor_vendor;
    EXPECT_TRUE(ends_with(reg, tail + "\n")) << reg;

    // One call sends two statuses: the short "KeepAlive" under the register type and the report
    // under the status type.
    mf_send_keepalive(mf.context(), true);
    auto statuses = mf.recorder().statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].type, MF_STATUS_REGISTER);
    EXPECT_EQ(statuses[0].text, "KeepAlive\n");
    EXPECT_EQ(statuses[1].type, MF_STATUS_STATUS);
    const std::string& report = statuses[1].text;
    EXPECT_EQ(
        report.rfind("Report\nReportPeriod 0\nNumObjects 0/4096\nThrottleLevel 0\nProcessCPU ", 0),
        0u);
    // Threads are numbered from 0, so Thread 2 is the last of the three. Its zeros show that no
    // worker has run.
    EXPECT_NE(report.find("Thread 2\nMessagesProcessed 0\nObjectRuns 0\nUtilization 0.00\n"),
              std::string::npos);
    // Counters that stand at zero are left out of the report, here the blob and run-list failures.
    EXPECT_EQ(report.find("BlobCreateFailCount"), std::string::npos);
    EXPECT_EQ(report.find("AddFailures"), std::string::npos);
    EXPECT_TRUE(ends_with(report, "\nNumPipeSourceObjects 0\nNumPipeSinkObjects 0\n")) << report;
}

TEST(MfReports, RunningInstanceRegistersThenKeepsAliveWithAReport) {
    Instance mf(true, 3);
    // The test sends nothing itself: all three statuses have to come from the instance's own
    // threads, and in this order.
    ASSERT_TRUE(TestSupport::waitFor([&] { return mf.recorder().statuses().size() >= 3; }));
    auto statuses = mf.recorder().statuses();
    EXPECT_EQ(statuses[0].type, MF_STATUS_REGISTER);
    EXPECT_EQ(statuses[0].text.rfind("Register\n", 0), 0u);
    EXPECT_EQ(statuses[1].text, "KeepAlive\n");
    EXPECT_EQ(statuses[2].type, MF_STATUS_STATUS);
    EXPECT_EQ(statuses[2].text.rfind("Report\n", 0), 0u);
}

TEST(MfWorkers, RunningInstanceCarriesMessagesAndData) {
    Instance mf(true, 3);
    EXPECT_EQ(mf.global(create(1, "test_data")), MF_OK);
    EXPECT_EQ(mf.global(create(2, "test_audio")), MF_OK);
    ASSERT_TRUE(TestSupport::waitFor([&] { return mf.recorder().count("TestCreated\n") == 2; }));
    uint8_t packet[12] = {0x80, 0xE0};
    for (int i = 0; i < 200; ++i) {
        mf_send_data(mf.handle(), 1, packet, sizeof packet, true);
        mf.send(2, "m");
    }
    mf.global("connect\nproducer_handle 2\nconsumer_handle 2");
    mf.send(2, "connected?");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(object(2)->lock);
        // 200 messages and the question make 201. Messages may not be lost because their poster
        // waits for room, but RTP is dropped when the data queue is full or the object is not yet
        // created, so more than zero packets is all that can be asked.
        return object(2)->messages.size() == 201 && object(1)->rtp.load() > 0;
    }));
    {
        std::lock_guard<std::mutex> hold(object(2)->lock);
        EXPECT_EQ(object(2)->messages.back(), "audio 1");
    }
    // Idle must not stop delivery: the message sent now brings the count to 202.
    mf.global("set_activity\nstate idle");
    mf.send(2, "while idle");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(object(2)->lock);
        return object(2)->messages.size() == 202;
    }));
    mf.global("set_activity\nstate running");
    mf.global("destroy\nhandle 1");
    mf.global("destroy\nhandle 2");
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return mf.find(1) == nullptr && mf.find(2) == nullptr; }));
}

TEST(MfWorkers, EveryDeliveredPacketIsProcessedOnce) {
    Instance mf(true, 4);
    mf.global(create(1, "test_data"));
    // Early data would be dropped but an early message waits, so handling this message proves that
    // the object is ready for packets.
    mf.send(1, "m");
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> hold(object(1)->lock);
        return object(1)->messages.size() == 1;
    }));
    uint8_t packet[200] = {0x80, 0x60};
    int sent = 0;
    for (int i = 0; i < 1000; ++i) {
        // Eight packets share a timestamp, so some wake the object by a new timestamp and others
        // by their count.
        uint32_t timestamp = static_cast<uint32_t>(i / 8) * 3000;
        packet[4] = static_cast<uint8_t>(timestamp >> 24);
        packet[5] = static_cast<uint8_t>(timestamp >> 16);
        packet[6] = static_cast<uint8_t>(timestamp >> 8);
        packet[7] = static_cast<uint8_t>(timestamp);
        mf_send_data(mf.handle(), 1, packet, sizeof packet, true);
        ++sent;
        // Keeps at most 64 packets under way, half of what the data queue holds, so none is
        // dropped for lack of room and the count must catch up.
        ASSERT_TRUE(TestSupport::waitFor([&] { return sent - object(1)->rtp.load() <= 64; }));
        // A count above the number sent would mean that two workers had processed the same packet.
        ASSERT_LE(object(1)->rtp.load(), sent);
    }
}

TEST(MfWorkers, EveryMessageOfBurstsIsHandled) {
    // Bursts, each awaited, make workers meet the object running or just
    // ended and leave it requests to run again: none may be lost.
    Instance mf(true, 4);
    mf.global(create(1, "test_audio"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return mf.find(1) != nullptr; }));
    size_t sent = 0;
    for (int burst = 0; burst < 600; ++burst) {
        // Burst lengths run from 1 to 16 and start over, which varies the moment at which a post
        // meets a run that is ending.
        for (int i = 0; i < 1 + burst % 16; ++i, ++sent) ASSERT_EQ(mf.send(1, "m"), MF_OK);
        // Waits for the exact total. If a request to run again were lost, the messages would stay
        // queued with nothing left to wake the object, and the wait would fail in that burst.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            std::lock_guard<std::mutex> hold(object(1)->lock);
            return object(1)->messages.size() == sent;
        })) << burst;
    }
    // Workers add to this count and take from it at the same time; below zero, a request would
    // have been taken twice.
    EXPECT_GE(mf.find(1)->pending_run_requests.load(), 0);
}

// --- registration -------------------------------------------------------------------------------

namespace {
// Only the type name is set and all the calls stay null, which is enough because these types are
// looked up and never created.
mf_object_call_table named(const char* name) {
    mf_object_call_table table{};
    table.object_type = name;
    return table;
}
const mf_object_call_table once_a = named("test_once_a");
const mf_object_call_table once_b = named("test_once_b");
uint64_t pool_bytes(media_block_allocator* pool) {
    uint64_t current = 0;
    media_block_allocator_get_bytes(pool, &current, nullptr);
    return current;
}

uint64_t pixel_bytes() {
    videosurface_stats stats{};
    videosurface_get_stats(&stats);
    return stats.pixel_bytes_current;
}

// A burst of pictures and packets takes superblocks of their pools; once the
// burst is gone the framework's once-a-second housekeeping trims the pools
// and gives every superblock that stayed free back (the heap of a long call
// falls back after each burst instead of keeping its highest).
TEST(MfHousekeeping, PoolsGiveABurstsSuperblocksBack) {
    Instance mf(false);
    rtp_context* const contexts[] = {mf.context()->rtp, rtp_get_default_context()};
    // The bytes held before the burst are the measure, not zero, because earlier tests in the same
    // process may have left memory in these pools.
    const uint64_t pixels_before = pixel_bytes();
    const uint64_t packets_before[] = {pool_bytes(contexts[0]->packets),
                                       pool_bytes(contexts[1]->packets)};
    std::vector<videosurface*> pictures;
    std::vector<rtp_packet*> packets;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 360, 0));
    }
    for (rtp_context* context : contexts) {
        for (int i = 0; i < 300; ++i) packets.push_back(rtp_packet_create_empty(context, 1200));
    }
    // A YUV 4:2:0 picture takes one and a half bytes a pixel: 640 * 360 * 3 / 2 = 345600, and
    // twelve of them 4147200.
    EXPECT_GT(pixel_bytes(), pixels_before + 12 * 640 * 360 * 3 / 2);
    for (int c = 0; c < 2; ++c) {
        // 300 packets of 1200 bytes are 360000 in each pool. The comparison is strict because the
        // pool takes more than the bare payload.
        EXPECT_GT(pool_bytes(contexts[c]->packets), packets_before[c] + 300 * 1200) << c;
    }
    // What a caller outside the framework reads of the instance's pool.
    EXPECT_EQ(mf_rtp_pool_bytes(mf.handle()), pool_bytes(contexts[0]->packets));
    EXPECT_EQ(mf_rtp_pool_bytes(0), 0u) << "no instance";
    for (videosurface* picture : pictures) videosurface_destroy(picture);
    for (rtp_packet* packet : packets) rtp_packet_release(packet);
    // The pools give back superblocks free for over 4 s of the media
    // counter, at most every 2 s.
    const bool trimmed = TestSupport::waitFor(
        [&] {
            // Two clocks are involved. The instance's clock jumps a second at each poll so that
            // the housekeeping comes due in the drain, but the test does not move the media
            // counter, so those seconds really have to pass. Hence the long limit of 20 seconds.
            mf.clock().advanceMs(1000);
            mf.drain();
            return pixel_bytes() <= pixels_before &&
                   pool_bytes(contexts[0]->packets) <= packets_before[0] &&
                   pool_bytes(contexts[1]->packets) <= packets_before[1];
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(trimmed) << "pixels " << pixel_bytes() << " bytes (" << pixels_before
                         << " before the burst), packets " << pool_bytes(contexts[0]->packets)
                         << " and " << pool_bytes(contexts[1]->packets) << " (" << packets_before[0]
                         << " and " << packets_before[1] << ")";
}

TEST(MfErrorCodes, EachCodeHasItsTextInTheFrameworkRange) {
    const int codes[] = {MF_E_BAD_HANDLE, MF_E_BAD_ARGUMENT, MF_E_QUEUE_FULL, MF_E_UNKNOWN_OBJECT,
                         MF_E_REFUSED};
    EXPECT_EQ(0, vn_error_codes_check("media framework", codes, std::size(codes), mf_error_text));
    EXPECT_STREQ("ok", mf_error_text(MF_OK));
}

}  // namespace

TEST(MfRegistration, ExactlyOneCallerRegistersAndAllReturnAfterIt) {
    // Registers the common test types first, so that they cannot come in between the two counts
    // and change the difference.
    MfTest::registerTypes();
    // All calls share this one static, zero-initialised registration; its state is what makes the
    // five of them count as one.
    static mf_type_registration registration{};
    static const mf_object_call_table* const tables[] = {&once_a, &once_b};
    int before = mf_registered_type_count();
    std::vector<std::thread> threads;
    std::atomic<int> saw_both{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            mf_register_types_once(&registration, tables, 2);
            // Each thread looks the types up as soon as its own call returns. A caller that lost
            // the race but returned before the winner had finished would miss one of them, and the
            // sum would stay below 4.
            saw_both += mf_registry_find("test_once_a") && mf_registry_find("test_once_b");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(saw_both.load(), 4);
    EXPECT_EQ(mf_registered_type_count(), before + 2);
    // A call after everything is done must find the registration complete and add nothing.
    mf_register_types_once(&registration, tables, 2);
    EXPECT_EQ(mf_registered_type_count(), before + 2);
}
