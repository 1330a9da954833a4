// The registry is process-wide and never emptied, so each case runs in a
// child process of its own (gtest's exit tests, re-executed): it registers
// from an empty registry and exits 0 when everything held, 1 with the
// reasons on standard error otherwise.
#include "media/media_framework/registry/mf_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_objects.h"
#include "media/media_framework/testing/mf_test_client.h"

namespace {

// The handlers a table provides, one bit per word from process_message on.
constexpr uint32_t MESSAGE = 1u << 0;
constexpr uint32_t DATA = 1u << 1;
constexpr uint32_t RTP = 1u << 2;
constexpr uint32_t RUN = 1u << 3;
constexpr uint32_t PERIODIC = 1u << 4;
constexpr uint32_t REPORT = 1u << 5;
constexpr uint32_t CREATE = 1u << 6;
constexpr uint32_t DESTROY = 1u << 7;
constexpr uint32_t AUDIO_OUT = 1u << 8;
constexpr uint32_t AUDIO_IN = 1u << 9;
constexpr uint32_t VIDEO_OUT = 1u << 10;
constexpr uint32_t VIDEO_IN = 1u << 11;

// Only the presence of a handler counts, not which function it is, so two tables with the same
// non-null words give the same mask. For video_bitmapifier, process_message, report, create,
// destroy and get_video_input give 0x001 | 0x020 | 0x040 | 0x080 | 0x800 = 0x8E1.
uint32_t provided(const mf_object_call_table& t) {
    uint32_t bits = 0;
    bits |= t.process_message ? MESSAGE : 0;
    bits |= t.process_data ? DATA : 0;
    bits |= t.process_rtp ? RTP : 0;
    bits |= t.run ? RUN : 0;
    bits |= t.periodic ? PERIODIC : 0;
    bits |= t.report ? REPORT : 0;
    bits |= t.create ? CREATE : 0;
    bits |= t.destroy ? DESTROY : 0;
    bits |= t.get_audio_output ? AUDIO_OUT : 0;
    bits |= t.get_audio_input ? AUDIO_IN : 0;
    bits |= t.get_video_output ? VIDEO_OUT : 0;
    bits |= t.get_video_input ? VIDEO_IN : 0;
    return bits;
}

// What one registered table must hold, written out here by hand so that a changed word in a table
// shows up as a difference. The place is not stored: it is the row's index plus the place where
// its set begins.
struct Row {
    const char* type;
    uint32_t flags;
    uint64_t notify_interval;
    uint16_t kind;
    // Compared for equality with provided(), so a handler too many is reported just as a missing
    // one is.
    uint32_t handlers;
};

// The three handlers that every row below has, 0xC1 together; a row adds only what is particular
// to its type.
constexpr uint32_t LIFE = MESSAGE | CREATE | DESTROY;

// mf_objects_init's types in their order.
const Row media_rows[] = {
    {"audio_file", 0x108, 900, MF_KIND_AUDIO, LIFE | PERIODIC | AUDIO_OUT | AUDIO_IN},
    {"audio_streamer", 0x108, 900, MF_KIND_AUDIO, LIFE | PERIODIC | AUDIO_OUT},
    {"audio_decoder", 0x109, 900, MF_KIND_AUDIO, LIFE | RTP | RUN | REPORT | AUDIO_OUT},
    {"audio_encoder", 0x107, 450, MF_KIND_AUDIO, LIFE | RUN | REPORT | AUDIO_IN},
    {"audio_mixer", 0x107, 450, MF_KIND_AUDIO, LIFE | PERIODIC | REPORT | AUDIO_OUT | AUDIO_IN},
    {"video_canvas", 0x102, 3000, MF_KIND_VIDEO, LIFE | PERIODIC | VIDEO_OUT},
    {"video_compose", 0x002, 1500, MF_KIND_VIDEO,
     LIFE | RUN | PERIODIC | REPORT | VIDEO_OUT | VIDEO_IN},
    {"video_scaler", 0x102, 1500, MF_KIND_VIDEO, LIFE | RUN | VIDEO_OUT | VIDEO_IN},
    {"video_decoder", 0x005, 3000, MF_KIND_VIDEO, LIFE | RTP | RUN | PERIODIC | REPORT | VIDEO_OUT},
    {"video_encoder", 0x102, 0, MF_KIND_VIDEO, LIFE | RUN | REPORT | VIDEO_IN},
    {"video_file", 0x102, 1000, MF_KIND_VIDEO, LIFE | PERIODIC | VIDEO_OUT},
    // Audio kind although it takes video as well.
    {"analysis", 0x108, 900, MF_KIND_AUDIO, LIFE | PERIODIC | AUDIO_IN | VIDEO_IN},
    // Its (empty) run is where the framework wakes the consumers after a
    // grabbed frame, on the object's worker rather than the grab thread.
    {"video_screen_grab", 0x101, 3000, MF_KIND_VIDEO, LIFE | RUN | VIDEO_OUT},
    {"video_bitmapifier", 0x102, 1000, MF_KIND_VIDEO, LIFE | REPORT | VIDEO_IN},
    {"pipe_source", 0x102, 1000, MF_KIND_VIDEO, LIFE | RUN | VIDEO_IN},
    {"pipe_sink", 0x102, 1000, MF_KIND_VIDEO, LIFE | RUN | VIDEO_OUT},
};
// Taken from the array, so a new row moves the expected counts and the places of whatever follows.
// With these 16 rows the device types are expected at places 16 and 17 when the media types went
// first.
constexpr int MEDIA_COUNT = sizeof media_rows / sizeof media_rows[0];

// media_framework_io_init's.
const Row device_rows[] = {
    {"audio_io", 0x10A, 900, MF_KIND_AUDIO, LIFE | PERIODIC | AUDIO_OUT | AUDIO_IN},
    {"video_io", 0x005, 3000, MF_KIND_VIDEO, LIFE | PERIODIC | VIDEO_OUT | VIDEO_IN},
};
// Two rows, so the media types are expected from place 2 on when the device types went first.
constexpr int DEVICE_COUNT = sizeof device_rows / sizeof device_rows[0];

// What differs between the registry's places from `first` on and the rows.
void compareRows(std::ostringstream& faults, int first, const Row* rows, int count) {
    // Differences are gathered instead of ending at the first, so one run of the child names them
    // all. Places beyond the last row are not looked at; expectCount is what finds a surplus
    // entry.
    for (int i = 0; i < count; ++i) {
        const Row& want = rows[i];
        const mf_object_call_table* got = mf_registered_type(first + i);
        // Without a table there is nothing to compare, so the row ends here and the next place is
        // still examined.
        if (!got) {
            faults << "place " << first + i << ": empty, want " << want.type << "\n";
            continue;
        }
        // The name is tested for null before strcmp reads it. After a wrong name the other words
        // are still compared, and reported under the wanted name.
        if (!got->object_type || std::strcmp(got->object_type, want.type) != 0) {
            faults << "place " << first + i << ": type "
                   << (got->object_type ? got->object_type : "-") << ", want " << want.type << "\n";
        }
        // std::hex stays in force on the stream until it is changed; without the std::dec at the
        // end, a later "place 16" would be printed as "place 10".
        if (got->flags != want.flags) {
            faults << want.type << ": flags 0x" << std::hex << got->flags << ", want 0x"
                   << want.flags << std::dec << "\n";
        }
        if (got->notify_interval != want.notify_interval) {
            faults << want.type << ": notify interval " << got->notify_interval << ", want "
                   << want.notify_interval << "\n";
        }
        if (got->kind != want.kind) {
            faults << want.type << ": kind " << got->kind << ", want " << want.kind << "\n";
        }
        if (provided(*got) != want.handlers) {
            faults << want.type << ": handlers 0x" << std::hex << provided(*got) << ", want 0x"
                   << want.handlers << std::dec << "\n";
        }
    }
}

// The count must match exactly, so it finds a type left out as well as one registered twice. It is
// used only while no other thread is registering, since the count is read again for the text.
void expectCount(std::ostringstream& faults, const char* when, int want) {
    if (mf_registered_type_count() != want) {
        faults << when << ": " << mf_registered_type_count() << " types registered, want " << want
               << "\n";
    }
}

// Ends the child: 0 when nothing was found wrong.
[[noreturn]] void finish(const std::ostringstream& faults) {
    // The text is both the report and the verdict: a single recorded fault makes the exit code 1.
    const std::string text = faults.str();
    std::fputs(text.c_str(), stderr);
    // _Exit need not write out buffered streams, so the reasons are flushed before it. It also
    // skips static destructors and atexit handlers, which leaves the exit code to the faults
    // alone.
    std::fflush(stderr);
    std::_Exit(text.empty() ? 0 : 1);
}

// Runs `call` on `threads` threads released together; each records the
// count of registered types it sees once its call returned.
std::vector<int> callTogether(int threads, int calls_each, void (*call)()) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // No count is negative, so -1 marks a thread that stored nothing. The vector has its full size
    // before the first thread starts and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> seen(threads, -1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference, which holds because every thread is joined before this function returns.
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int c = 0; c < calls_each; ++c) call();
            // Read straight after this thread's own calls, not after the join: a call that came
            // back while another thread was still registering would leave a smaller number here,
            // such as 14 instead of 16.
            seen[t] = mf_registered_type_count();
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    // Given only once all threads are waiting, so that the time taken to start them does not put
    // their calls one after another.
    go.store(true);
    for (std::thread& t : pool) t.join();
    return seen;
}

// The pipes' process-wide parts are made once, by the registering caller:
// a further call of either is refused.
void expectPipesMadeOnce(std::ostringstream& faults) {
    // Asking is itself a call, and would make the parts if they were missing. This check therefore
    // belongs after mf_objects_init, never before it.
    if (mf_pipe_source_init()) faults << "mf_pipe_source_init had not run\n";
    if (mf_pipe_sink_init()) faults << "mf_pipe_sink_init had not run\n";
}

// Names are compared as text, so two different tables with the same name are found too. Each place
// must hold a table with a name, as both are read without a test.
void expectUniqueNames(std::ostringstream& faults) {
    std::set<std::string> names;
    for (int i = 0; i < mf_registered_type_count(); ++i) {
        const char* name = mf_registered_type(i)->object_type;
        if (!names.insert(name).second) faults << name << " is registered twice\n";
    }
}

class ObjectTypeRegistrationTest : public testing::Test {
protected:
    // The threadsafe style runs the test binary anew for the child instead of going on from a fork
    // of the parent, which is what gives each case zeroed guards and an empty registry. It must be
    // set before EXPECT_EXIT is reached.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ObjectTypeRegistrationTest, TablesCarryTheirWordsInRegistrationOrder) {
    // The block runs in the child and must end through finish: a block that runs off its end fails
    // the case, whatever it found.
    EXPECT_EXIT(
        {
            std::ostringstream faults;
            expectCount(faults, "at load", 0);
            mf_objects_init();
            media_framework_io_init();
            expectCount(faults, "after both", MEDIA_COUNT + DEVICE_COUNT);
            compareRows(faults, 0, media_rows, MEDIA_COUNT);
            compareRows(faults, MEDIA_COUNT, device_rows, DEVICE_COUNT);
            finish(faults);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ObjectTypeRegistrationTest, TwoThreadsAtOnceRegisterOnceAndReturnWhenDone) {
    EXPECT_EXIT(
        {
            std::ostringstream faults;
            for (int seen : callTogether(2, 1, mf_objects_init)) {
                // Holds for both callers: the one that registers and the one that waits for the
                // done flag must each see all 16 types on return.
                if (seen != MEDIA_COUNT)
                    faults << "a media caller returned seeing " << seen << "\n";
            }
            expectCount(faults, "media types", MEDIA_COUNT);
            expectPipesMadeOnce(faults);
            for (int seen : callTogether(2, 1, media_framework_io_init)) {
                // The media types stay in place, so each device caller must see 16 + 2 = 18.
                if (seen != MEDIA_COUNT + DEVICE_COUNT) {
                    faults << "a device caller returned seeing " << seen << "\n";
                }
            }
            expectCount(faults, "all types", MEDIA_COUNT + DEVICE_COUNT);
            compareRows(faults, 0, media_rows, MEDIA_COUNT);
            compareRows(faults, MEDIA_COUNT, device_rows, DEVICE_COUNT);
            finish(faults);
        },
        testing::ExitedWithCode(0), "");
}

// The first two calls do the registering; after them each function is called 4 * 50 + 100 = 300
// more times, all of which must find its guard finished and add nothing. The counts seen by the
// single threads are not used, as the final count covers them.
TEST_F(ObjectTypeRegistrationTest, ManyCallsFromManyThreadsKeepOneEntryPerType) {
    EXPECT_EXIT(
        {
            std::ostringstream faults;
            mf_objects_init();
            media_framework_io_init();
            callTogether(4, 50, mf_objects_init);
            callTogether(4, 50, media_framework_io_init);
            for (int i = 0; i < 100; ++i) {
                mf_objects_init();
                media_framework_io_init();
            }
            expectCount(faults, "after many calls", MEDIA_COUNT + DEVICE_COUNT);
            expectUniqueNames(faults);
            expectPipesMadeOnce(faults);
            finish(faults);
        },
        testing::ExitedWithCode(0), "");
}

// Both sets at once from different threads: each set keeps its own order
// and the registry holds every type once.
TEST_F(ObjectTypeRegistrationTest, BothEntryPointsAtOnceRegisterEveryTypeOnce) {
    // Which set gets the lower places depends on timing here, so only the count and the names are
    // checked and the rows are not compared by place.
    EXPECT_EXIT(
        {
            std::ostringstream faults;
            std::thread media([] { mf_objects_init(); });
            std::thread devices([] { media_framework_io_init(); });
            media.join();
            devices.join();
            expectCount(faults, "both at once", MEDIA_COUNT + DEVICE_COUNT);
            expectUniqueNames(faults);
            finish(faults);
        },
        testing::ExitedWithCode(0), "");
}

// The device types take the first places; every type is still created by
// its name by a running instance.
TEST_F(ObjectTypeRegistrationTest, DeviceTypesFirstTakeTheFirstPlaces) {
    EXPECT_EXIT(
        {
            std::ostringstream faults;
            media_framework_io_init();
            expectCount(faults, "devices first", DEVICE_COUNT);
            mf_objects_init();
            expectCount(faults, "then media", MEDIA_COUNT + DEVICE_COUNT);
            compareRows(faults, 0, device_rows, DEVICE_COUNT);
            compareRows(faults, DEVICE_COUNT, media_rows, MEDIA_COUNT);
            for (const char* type : {"video_io", "video_scaler", "video_canvas", "pipe_sink"}) {
                // One device type and three media types, pipe_sink being from the group registered
                // last, so the lookup by name is tried on both sides of the changed order.
                const mf_object_handle_t handle = MfTestClient::newHandle();
                MfTestClient::create(handle, type);
                if (!MfTestClient::flush(handle, type)) faults << type << " did not answer\n";
                // Counted after the flush, when the object has had its chance to answer. The text
                // has to follow the framework's wording up to the final full stop, for example
                // "Unrecognised object type pipe_sink.", because the case expects to find it 0
                // times.
                if (MfTestClient::count(
                        handle, std::string("Unrecognised object type ") + type + ".") != 0) {
                    faults << type << " was not found by name\n";
                }
                MfTestClient::destroy(handle);
            }
            finish(faults);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
