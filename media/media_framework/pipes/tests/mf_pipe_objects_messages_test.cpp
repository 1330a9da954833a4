// Single pipe objects in two framework instances of their own, driven by
// the control messages the pipe manager would send and by backchannel
// records as a sink would hand them over: what each message changes, which
// it refuses with which text, which records the source takes, and what one
// pipe carries and counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_objects.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::waitFor;

// A producer of the checks: one video output (every index is the same
// record); "ask" puts the requirements its consumer offers, and whether it
// is connected, where the test reads them.
struct Producer {
    mf_video_output_connection output{};
    VnStdMutex lock;
    video_backchannel offered VN_GUARDED_BY(lock){};
    bool connected VN_GUARDED_BY(lock) = false;
    int asks VN_GUARDED_BY(lock) = 0;
};

struct Records {
    VnStdMutex lock;
    std::vector<mf_framework_handle_t> instances VN_GUARDED_BY(lock);
    std::vector<std::pair<mf_object_handle_t, std::string>> errors VN_GUARDED_BY(lock);
    // The instances' status reports, by framework handle, in order.
    std::vector<std::pair<mf_framework_handle_t, std::string>> reports VN_GUARDED_BY(lock);
    std::map<mf_object_handle_t, Producer*> producers VN_GUARDED_BY(lock);
};
// Never freed: the instance's threads outlive the program's statics.
Records& records = *new Records;

void on_status(mf_framework_handle_t framework, mf_object_handle_t object, uint32_t type,
               const char* text) {
    VnStdLock hold(records.lock);
    if (type == MF_STATUS_REGISTER && std::strncmp(text, "Register", 8) == 0) {
        records.instances.push_back(framework);
    } else if (type == MF_STATUS_ERROR) {
        std::string line = text;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        records.errors.emplace_back(object, line);
    } else if (type == MF_STATUS_STATUS && object == 0) {
        records.reports.emplace_back(framework, text);
    }
}
void on_data(mf_framework_handle_t, mf_object_handle_t, const char*, const void*, uint32_t) {}

Producer* producer_of(mf_object* object) {
    return static_cast<Producer*>(mf_object_get_context(object));
}

void producer_create(mf_context*, mf_object* object) {
    auto* p = new Producer;
    mf_video_output_connection_init(&p->output);
    mf_object_set_context(object, p);
    VnStdLock hold(records.lock);
    records.producers[mf_object_get_handle(object)] = p;
}

void producer_destroy(mf_context*, mf_object* object) {
    Producer* p = producer_of(object);
    mf_object_set_context(object, nullptr);
    {
        VnStdLock hold(records.lock);
        records.producers.erase(mf_object_get_handle(object));
    }
    mf_video_output_connection_release(&p->output);
    delete p;
}

// "push W H" hands a black YUV 4:2:0 surface to the connected consumer and
// wakes it; "wake" only wakes it; "fill W H N" hands it N surfaces without
// waking it; any other message asks what the consumer offers.
void producer_message(mf_context* context, mf_object* object, char* text, uint32_t,
                      mf_data_block*) {
    Producer* p = producer_of(object);
    int width = 0, height = 0, count = 0;
    if (std::sscanf(text, "fill %d %d %d", &width, &height, &count) == 3) {
        videosurface* surface =
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
        videosurface_fill_black(surface);
        for (int i = 0; i < count && p->output.connected_to && p->output.frame_entry; ++i) {
            p->output.frame_entry(p->output.input_user, surface);
        }
        videosurface_destroy(surface);
        return;
    }
    if (std::strcmp(text, "wake") == 0) {
        mf_notify_wake(context, object);
        return;
    }
    if (std::sscanf(text, "push %d %d", &width, &height) == 2) {
        videosurface* surface =
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
        videosurface_fill_black(surface);
        if (p->output.connected_to && p->output.frame_entry) {
            p->output.frame_entry(p->output.input_user, surface);
        }
        videosurface_destroy(surface);
        mf_notify_wake(context, object);
        return;
    }
    video_backchannel offered{};
    mf_video_ask_requirements(p->output.requirements, p->output.input_user, &offered);
    VnStdLock hold(p->lock);
    p->offered = offered;
    p->connected = p->output.connected_to != nullptr;
    ++p->asks;
}

mf_video_output_connection* producer_output(mf_context*, mf_object* object, uint16_t) {
    return &producer_of(object)->output;
}

const mf_object_call_table producer_table = {
    "pipe_check_producer",
    0x002,
    3000,
    producer_message,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    producer_create,
    producer_destroy,
    nullptr,
    nullptr,
    producer_output,
    nullptr,
    MF_KIND_VIDEO,
};

// A consumer of the checks: records the surfaces it gets and answers the
// requirements query with a record that fills the whole room the framework
// promises (as the encoder and compose records do), its size wish first.
struct Consumer {
    mf_video_input_connection input{};
    std::atomic<int> want_width{0};
    std::atomic<int> want_height{0};
    VnStdMutex lock;
    std::vector<std::pair<int, int>> sizes VN_GUARDED_BY(lock);
    std::vector<uint32_t> formats VN_GUARDED_BY(lock);
};
// By handle, under records.lock; never freed, as records.
// By handle, under records.lock; never freed, as records.
std::map<mf_object_handle_t, Consumer*>& consumers = *new std::map<mf_object_handle_t, Consumer*>;

void consumer_frame(void* user, void* surface) {
    auto* c = static_cast<Consumer*>(user);
    auto* v = static_cast<videosurface*>(surface);
    VnStdLock hold(c->lock);
    c->sizes.emplace_back(v->width, v->height);
    c->formats.push_back(v->fmt);
}

void consumer_requirements(void* user, void* room) {
    auto* c = static_cast<Consumer*>(user);
    std::memset(room, 0xA5, MF_VIDEO_REQUIREMENTS_ROOM);
    video_backchannel wish{};
    wish.size_given = 1;
    wish.width = static_cast<uint16_t>(c->want_width.load());
    wish.height = static_cast<uint16_t>(c->want_height.load());
    std::memcpy(room, &wish, sizeof wish);
}

void consumer_create(mf_context*, mf_object* object) {
    auto* c = new Consumer;
    mf_video_input_connection_init(&c->input);
    c->input.user = c;
    c->input.frame_entry = consumer_frame;
    c->input.requirements = consumer_requirements;
    mf_object_set_context(object, c);
    VnStdLock hold(records.lock);
    consumers[mf_object_get_handle(object)] = c;
}

void consumer_destroy(mf_context*, mf_object* object) {
    auto* c = static_cast<Consumer*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
    {
        VnStdLock hold(records.lock);
        consumers.erase(mf_object_get_handle(object));
    }
    mf_video_input_connection_release(&c->input);
    delete c;
}

mf_video_input_connection* consumer_input(mf_context*, mf_object* object, uint16_t) {
    return &static_cast<Consumer*>(mf_object_get_context(object))->input;
}

void consumer_message(mf_context* context, mf_object* object, char* text, uint32_t,
                      mf_data_block*) {
    mf_errorf(context, mf_object_get_handle(object),
              "Unrecognised message %s to pipe_check_consumer.", text);
    mf_errorf(context, mf_object_get_handle(object), "pipe_check_consumer: unrecognised message");
}

const mf_object_call_table consumer_table = {
    "pipe_check_consumer",
    0x002,
    3000,
    consumer_message,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    consumer_create,
    consumer_destroy,
    nullptr,
    nullptr,
    nullptr,
    consumer_input,
    MF_KIND_VIDEO,
};

bool registered(const char* type) {
    for (int i = 0; i < mf_registered_type_count(); ++i) {
        if (std::strcmp(mf_registered_type(i)->object_type, type) == 0) return true;
    }
    return false;
}

// The two instances of these checks, started once for the program. The
// pipe types may already be registered by other checks of the program.
const std::vector<mf_framework_handle_t>& instances() {
    static const std::vector<mf_framework_handle_t> made = [] {
        if (!registered("pipe_source")) {
            // False when another check of the program made them first.
            (void)mf_pipe_source_init();
            (void)mf_pipe_sink_init();
            static mf_type_registration pipes{};
            static const mf_object_call_table* const tables[] = {&mf_pipe_source_call_table,
                                                                 &mf_pipe_sink_call_table};
            mf_register_types_once(&pipes, tables, 2);
        }
        static mf_type_registration own{};
        static const mf_object_call_table* const own_tables[] = {&producer_table, &consumer_table};
        mf_register_types_once(&own, own_tables, 2);
        for (size_t i = 1; i <= 2; ++i) {
            mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "pipe checks");
            waitFor([i] {
                VnStdLock hold(records.lock);
                return records.instances.size() == i;
            });
        }
        VnStdLock hold(records.lock);
        return records.instances;
    }();
    return made;
}

std::atomic<mf_object_handle_t> next_handle{5000};
// The instance of each object made by the checks (0 unless named).
std::map<mf_object_handle_t, int>& homes = *new std::map<mf_object_handle_t, int>;

int send_to(int instance, mf_object_handle_t object, const std::string& text) {
    return mf_control_message(instances()[instance], object, text.c_str(),
                              static_cast<uint32_t>(text.size()), nullptr, 0);
}

int send(mf_object_handle_t object, const std::string& text) {
    int home = 0;
    {
        VnStdLock hold(records.lock);
        auto found = homes.find(object);
        if (found != homes.end()) home = found->second;
    }
    return send_to(home, object, text);
}

mf_object_handle_t create(const std::string& type, int instance = 0,
                          mf_object_handle_t handle = 0) {
    if (handle == 0) handle = next_handle.fetch_add(1);
    {
        VnStdLock hold(records.lock);
        homes[handle] = instance;
    }
    EXPECT_EQ(send_to(instance, 0, "create " + type + "\nhandle " + std::to_string(handle)), 0);
    return handle;
}

std::vector<std::string> errors_of(mf_object_handle_t object) {
    VnStdLock hold(records.lock);
    std::vector<std::string> out;
    for (const auto& e : records.errors) {
        if (e.first == object) out.push_back(e.second);
    }
    return out;
}

// Waits until the object has carried out every message sent to it so far
// (an unknown message queued behind them is answered), then answers the
// error texts those messages gave since `seen` texts, the answer's own left
// out; `seen` moves past them.
std::vector<std::string> texts_after(mf_object_handle_t object, const std::string& type,
                                     size_t* seen) {
    static std::atomic<int> counter{0};
    const std::string name = "flush" + std::to_string(counter.fetch_add(1));
    const std::string answer = "Unrecognised message " + name + " to " + type + ".";
    send(object, name);
    size_t at = 0;
    const bool answered = waitFor([&] {
        const std::vector<std::string> all = errors_of(object);
        for (size_t i = *seen; i + 1 < all.size(); ++i) {
            if (all[i] == answer) {
                at = i;
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(answered) << type << " did not answer";
    const std::vector<std::string> all = errors_of(object);
    std::vector<std::string> out(all.begin() + static_cast<ptrdiff_t>(*seen),
                                 all.begin() + static_cast<ptrdiff_t>(answered ? at : all.size()));
    *seen = answered ? at + 2 : all.size();
    return out;
}

std::string link(const char* verb, mf_object_handle_t producer, mf_object_handle_t source) {
    return std::string(verb) + "\nproducer_handle " + std::to_string(producer) +
           "\nproducer_index 65535\nconsumer_handle " + std::to_string(source) +
           "\nconsumer_index 0\n";
}

// What the producer is offered and whether it is connected, asked anew.
std::pair<video_backchannel, bool> ask(mf_object_handle_t producer) {
    Producer* p = nullptr;
    int asks = 0;
    {
        VnStdLock hold(records.lock);
        p = records.producers[producer];
    }
    if (!p) return {};
    {
        VnStdLock hold(p->lock);
        asks = p->asks;
    }
    send(producer, "ask");
    EXPECT_TRUE(waitFor([&] {
        VnStdLock hold(p->lock);
        return p->asks > asks;
    }));
    VnStdLock hold(p->lock);
    return {p->offered, p->connected};
}

struct Step {
    std::string message;
    std::vector<std::string> texts;  // exactly these, in order; "*" is any one text
};

void run_steps(mf_object_handle_t object, const char* type, const std::vector<Step>& steps) {
    size_t seen = errors_of(object).size();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        send(object, step.message);
        const std::vector<std::string> got = texts_after(object, type, &seen);
        ASSERT_EQ(got.size(), step.texts.size()) << (got.empty() ? "" : got[0]);
        for (size_t i = 0; i < got.size(); ++i) {
            if (step.texts[i] != "*") {
                EXPECT_EQ(got[i], step.texts[i]);
            }
        }
    }
}

TEST(PipeSourceMessages, UnconfiguredSourceOffersNoInputUntilItTakesASlot) {
    const mf_object_handle_t producer = create("pipe_check_producer");
    const mf_object_handle_t source = create("pipe_source");
    send(0, link("connect", producer, source));
    size_t seen = 0;
    texts_after(source, "pipe_source", &seen);
    EXPECT_FALSE(ask(producer).second);
    run_steps(source, "pipe_source",
              {{"configure\nslot 8192\n", {"*"}}, {"configure\nslot -1\n", {"*"}}});
    EXPECT_FALSE(ask(producer).second);
    run_steps(source, "pipe_source", {{"configure\nslot 10\n", {}}});
    send(0, link("connect", producer, source));
    EXPECT_TRUE(waitFor([&] { return ask(producer).second; }));
    send(0, link("disconnect", producer, source));
    EXPECT_TRUE(waitFor([&] { return !ask(producer).second; }));
    send(0, "destroy\nhandle " + std::to_string(source));
    send(0, "destroy\nhandle " + std::to_string(producer));
}

TEST(PipeSourceMessages, RefusalsAreReportedAndChangeNothing) {
    const mf_object_handle_t source = create("pipe_source");
    std::vector<Step> steps = {
        {"configure\nslot 11\n", {}},
        {"configure\nslot 12\n", {"*"}},
        {"add_dest\nmf_handle 1\n", {}},
        {"add_dest\nmf_handle 1\n",
         {"mf_pipe_source: attempt to add duplicate handle 0x0000000000000001"}},
        {"remove_dest\nmf_handle 2\n",
         {"mf_pipe_source: attempt to remove unexpected handle 0x0000000000000002"}},
        {"add_dest\ncolour blue\nmf_handle 3\n",
         {"Unrecognised parameter colour in add_dest to pipe_source."}},
        {"add_dest\nmf_handle 3\n",
         {"mf_pipe_source: attempt to add duplicate handle 0x0000000000000003"}},
        {"remove_dest\nsize 2\nmf_handle 3\n",
         {"Unrecognised parameter size in remove_dest to pipe_source."}},
        {"remove_dest\nmf_handle 3\n",
         {"mf_pipe_source: attempt to remove unexpected handle 0x0000000000000003"}},
        {"configure\nwidth 4\n",
         {"Unrecognised parameter width in configure to pipe_source.", "*"}},
        {"bogus\nslot 1\n",
         {"Unrecognised message bogus to pipe_source.", "mf_pipe_source: unrecognised message"}},
    };
    // 64 destinations at most: the 65th is refused and not listed.
    for (int i = 2; i <= 64; ++i) {
        steps.push_back({"add_dest\nmf_handle " + std::to_string(100 + i), {}});
    }
    steps.push_back({"add_dest\nmf_handle 999\n", {"*"}});
    steps.push_back({"remove_dest\nmf_handle 999\n",
                     {"mf_pipe_source: attempt to remove unexpected handle 0x00000000000003e7"}});
    steps.push_back({"remove_dest\nmf_handle 164\n", {}});
    steps.push_back({"add_dest\nmf_handle 999\n", {}});
    run_steps(source, "pipe_source", steps);
    send(0, "destroy\nhandle " + std::to_string(source));
}

TEST(PipeSinkMessages, ConfigureNeedsASlotOfThePipesAndUnknownWordsAreNamed) {
    const mf_object_handle_t sink = create("pipe_sink");
    run_steps(
        sink, "pipe_sink",
        {
            {"configure\nsource_mf_handle 3203334400\nsource_slot 8192\n", {"*"}},
            {"configure\nsource_mf_handle 3203334400\nsource_slot -3\n", {"*"}},
            {"configure\nzoom 2\nsource_mf_handle 3203334400\nsource_slot 4\n",
             {"Unrecognised parameter zoom in configure to pipe_sink."}},
            {"configure\nsource_mf_handle 3203334400\nsource_slot 8191\n", {}},
            {"add_dest\nmf_handle 1\n",
             {"Unrecognised message add_dest to pipe_sink.", "mf_pipe_sink: unrecognised message"}},
        });
    send(0, "destroy\nhandle " + std::to_string(sink));
}

// A source that is never woken keeps its eight newest surfaces: every
// older one counts as dropped, and the 1024th drop is logged with the
// destinations.
TEST(PipeSourceDrops, AFullQueueDropsTheOldestAndLogsEveryThousandTwentyFourthDrop) {
    const mf_object_handle_t producer = create("pipe_check_producer");
    const mf_object_handle_t source = create("pipe_source");
    run_steps(source, "pipe_source",
              {{"configure\nslot 504\n", {}},
               {"add_dest\nmf_handle " + std::to_string(0xBEEF0101u), {}},
               {"add_dest\nmf_handle " + std::to_string(0xBEEF0102u), {}}});
    send(0, link("connect", producer, source));
    ASSERT_TRUE(waitFor([&] { return ask(producer).second; }));
    const mf_pipe_report_reader reader = mf_set_pipe_report_reader(nullptr);
    mf_pipe_source_take_stats();
    vn_media_log_enable(1, VN_MEDIA_LOG_LEVEL_WARNING);
    vn_media_log_set_echo(true);
    const std::string line = "dropped 1024 surfaces 2 cur dests beef0101 beef0102 ";
    // A run of the source that the connect still had queued may take two
    // surfaces out meanwhile, so the drops are summed and the line is
    // looked for with the fill that makes them 1024, one surface at a time
    // from 1023 on.
    int dropped = 0;
    int logged_at = 0;
    for (int fill = 8 + 1023, step = 0; dropped <= 1024 && step < 40; fill = 1, ++step) {
        testing::internal::CaptureStdout();
        send(producer, "fill 64 48 " + std::to_string(fill));
        ask(producer);  // after the fill
        const std::string printed = testing::internal::GetCapturedStdout();
        dropped += mf_pipe_source_take_stats().dropped;
        if (printed.find(line) != std::string::npos) {
            EXPECT_EQ(logged_at, 0) << "logged twice";
            logged_at = dropped;
        }
    }
    EXPECT_EQ(dropped, 1025);
    EXPECT_EQ(logged_at, 1024);
    vn_media_log_set_echo(false);
    mf_set_pipe_report_reader(reader);
    send(0, link("disconnect", producer, source));
    EXPECT_TRUE(waitFor([&] { return !ask(producer).second; }));
    send(0, "destroy\nhandle " + std::to_string(source));
    send(0, "destroy\nhandle " + std::to_string(producer));
}

uint8_t* record_of(const mf_pipe_backchannel& wish, uint8_t out[16]) {
    mf_pipe_backchannel_write(&wish, out);
    return out;
}

struct Offer {
    int width, height;
    uint32_t bit_rate;
    int viewers;
};

void expect_offer(mf_object_handle_t producer, const Offer& want) {
    const video_backchannel got = ask(producer).first;
    EXPECT_EQ(got.size_given, 1);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.bit_rate_given, 1);
    EXPECT_EQ(got.bit_rate, want.bit_rate);
    EXPECT_EQ(got.viewers_given, 1);
    EXPECT_EQ(got.viewers, want.viewers);
}

TEST(PipeSourceBackchannel, RecordsMoveWithTheirDestinationsAndStrangersAreRefused) {
    constexpr int32_t kSlot = 300;
    constexpr mf_framework_handle_t kFirst = 0xBEEF0101, kSecond = 0xBEEF0102, kThird = 0xBEEF0103;
    const mf_object_handle_t producer = create("pipe_check_producer");
    const mf_object_handle_t source = create("pipe_source");
    std::vector<Step> steps = {{"configure\nslot 300\n", {}}};
    for (mf_framework_handle_t d : {kFirst, kSecond, kThird}) {
        steps.push_back({"add_dest\nmf_handle " + std::to_string(d), {}});
    }
    run_steps(source, "pipe_source", steps);
    send(0, link("connect", producer, source));
    ASSERT_TRUE(waitFor([&] { return ask(producer).second; }));

    uint8_t r[16];
    ASSERT_TRUE(mf_pipe_source_backchannel_rx(source, kSlot, kFirst,
                                              record_of({1, 1, 1, 320, 180, 100000, 1}, r)));
    ASSERT_TRUE(mf_pipe_source_backchannel_rx(source, kSlot, kSecond,
                                              record_of({1, 1, 1, 1280, 720, 500000, 2}, r)));
    ASSERT_TRUE(mf_pipe_source_backchannel_rx(source, kSlot, kThird,
                                              record_of({1, 1, 1, 640, 360, 200000, 4}, r)));
    expect_offer(producer, {1280, 720, 500000, 7});

    // Records that name another pipe or a slot the source does not own are
    // refused and change nothing.
    struct Stranger {
        const char* name;
        uint64_t pipe;
        int32_t slot;
    } strangers[] = {
        {"slot past the end", source, MF_PIPE_SLOTS},
        {"negative slot", source, -1},
        {"another pipe's handle", source + 1000, kSlot},
        {"a slot nobody owns", source, kSlot + 1},
    };
    for (const Stranger& s : strangers) {
        SCOPED_TRACE(s.name);
        EXPECT_FALSE(mf_pipe_source_backchannel_rx(
            s.pipe, s.slot, kFirst, record_of({1, 1, 1, 4000, 4000, 9000000, 50}, r)));
    }
    // A sink that is not a destination is taken, but its record counts nowhere.
    EXPECT_TRUE(mf_pipe_source_backchannel_rx(source, kSlot, 0xBEEF0109,
                                              record_of({1, 1, 1, 4000, 4000, 9000000, 50}, r)));
    expect_offer(producer, {1280, 720, 500000, 7});

    // The second destination goes: the third keeps its own record.
    run_steps(source, "pipe_source", {{"remove_dest\nmf_handle " + std::to_string(kSecond), {}}});
    ASSERT_TRUE(mf_pipe_source_backchannel_rx(source, kSlot, kFirst,
                                              record_of({1, 1, 1, 320, 180, 100000, 1}, r)));
    expect_offer(producer, {640, 360, 200000, 5});

    // Destroyed, the source lets its slot go: records for it are refused and
    // another source takes the slot.
    send(0, link("disconnect", producer, source));
    ASSERT_TRUE(waitFor([&] { return !ask(producer).second; }));
    send(0, "destroy\nhandle " + std::to_string(source));
    EXPECT_TRUE(waitFor([&] {
        return !mf_pipe_source_backchannel_rx(source, kSlot, kFirst,
                                              record_of({1, 1, 1, 320, 180, 100000, 1}, r));
    }));
    const mf_object_handle_t next = create("pipe_source");
    run_steps(next, "pipe_source", {{"configure\nslot 300\n", {}}});
    EXPECT_TRUE(mf_pipe_source_backchannel_rx(next, kSlot, kFirst, r));
    send(0, "destroy\nhandle " + std::to_string(next));
    send(0, "destroy\nhandle " + std::to_string(producer));
}

Consumer* consumer(mf_object_handle_t handle) {
    VnStdLock hold(records.lock);
    return consumers[handle];
}

size_t received(mf_object_handle_t handle) {
    Consumer* c = consumer(handle);
    VnStdLock hold(c->lock);
    return c->sizes.size();
}

std::string join(const char* verb, mf_object_handle_t producer, int producer_index,
                 mf_object_handle_t consumer_handle) {
    return std::string(verb) + "\nproducer_handle " + std::to_string(producer) +
           "\nproducer_index " + std::to_string(producer_index) + "\nconsumer_handle " +
           std::to_string(consumer_handle) + "\nconsumer_index 0\n";
}

// A surface is pushed only when the one before arrived, so no queue
// drops. With and without the planes' checksum, the
// surfaces arrive at the size that covers the consumer's wish, both ends
// count them with their bytes and drop none; the consumer's answer fills
// the whole requirements room.
// One pipe from a producer in the first instance to a consumer in the
// second, built by hand as the manager would build it.
struct HandPipe {
    // Without configure_sink the sink does not know where its records go.
    HandPipe(mf_object_handle_t handle, int slot, bool configure_sink = true) : pipe(handle) {
        const std::string a = std::to_string(instances()[0]);
        const std::string b = std::to_string(instances()[1]);
        producer = create("pipe_check_producer");
        create("pipe_source", 0, pipe);
        create("pipe_sink", 1, pipe);
        viewer = create("pipe_check_consumer", 1);
        EXPECT_TRUE(waitFor([&] { return consumer(viewer) != nullptr; }));
        consumer(viewer)->want_width = 400;
        consumer(viewer)->want_height = 200;
        send_to(0, pipe, "configure\nslot " + std::to_string(slot) + "\n");
        send_to(0, pipe, "add_dest\nmf_handle " + b + "\n");
        if (configure_sink) {
            send_to(1, pipe,
                    "configure\nsource_mf_handle " + a + "\nsource_slot " + std::to_string(slot));
        }
        send_to(1, 0, join("connect", pipe, 0, viewer));
        send_to(0, 0, join("connect", producer, 65535, pipe));
        EXPECT_TRUE(waitFor([&] { return ask(producer).second; }));
    }
    ~HandPipe() {
        send_to(0, 0, join("disconnect", producer, 65535, pipe));
        send_to(1, 0, join("disconnect", pipe, 0, viewer));
        EXPECT_TRUE(waitFor([&] { return !ask(producer).second; }));
        const std::vector<std::pair<int, mf_object_handle_t>> objects = {
            {0, pipe}, {1, pipe}, {1, viewer}, {0, producer}};
        for (const auto& [instance, handle] : objects) {
            send_to(instance, 0, "destroy\nhandle " + std::to_string(handle));
        }
        // Until its slot is free, a destroyed object still takes the
        // messages sent to its handle: a pipe made again with the same
        // handle must wait for that.
        EXPECT_TRUE(waitFor([&] {
            for (const auto& [instance, handle] : objects) {
                if (send_to(instance, handle, "gone") != MF_E_UNKNOWN_OBJECT) return false;
            }
            return true;
        }));
    }
    // One more surface at the consumer. A wake that falls within the
    // source's notify interval (11 ms) leaves the surface queued, so the
    // producer wakes the source again until it arrives; it is pushed once
    // only: a surface pushed again while the first is still on its way (a
    // loaded machine takes long over a 720p surface) would be one too many,
    // and with the source's FIFO full, a drop.
    bool one_more(const char* size = "1280 720") const {
        const size_t want = received(viewer) + 1;
        send_to(0, producer, std::string("push ") + size);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!waitFor([&] { return received(viewer) >= want; }, std::chrono::milliseconds(20))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            send_to(0, producer, "wake");
        }
        return true;
    }

    const mf_object_handle_t pipe;
    mf_object_handle_t producer = 0;
    mf_object_handle_t viewer = 0;
};

TEST(PipeObjectsOneWay, SurfacesArriveCountedWithAndWithoutChecksum) {
    constexpr int kSurfaces = 3;
    HandPipe hand(0x8000000000004000ULL, 500);
    // The status reports read the same counts: they are kept out meanwhile.
    const mf_pipe_report_reader reader = mf_set_pipe_report_reader(nullptr);
    ASSERT_NE(reader, nullptr);
    const mf_object_handle_t producer = hand.producer;
    const mf_object_handle_t viewer = hand.viewer;

    const uint64_t surface_bytes = MF_PIPE_RECORD_LENGTH + 1280 * 720 * 3 / 2;
    for (bool checksum : {false, true}) {
        SCOPED_TRACE(checksum ? "checksum" : "no checksum");
        // The receiving side prints what it rejects ("error: ...", a bad
        // checksum among them) on standard output.
        testing::internal::CaptureStdout();
        mf_pipe_set_checksumming(checksum);
        mf_pipe_source_take_stats();
        mf_pipe_sink_take_stats();
        const size_t before = received(viewer);
        for (int i = 0; i < kSurfaces; ++i) {
            ASSERT_TRUE(hand.one_more());
        }
        // Counts taken while a surface is on its way differ by that one; the
        // sums settle once the last pushed surface has arrived.
        mf_pipe_stats sent{}, got{};
        const bool settled = waitFor([&] {
            const mf_pipe_stats more_got = mf_pipe_sink_take_stats();
            const mf_pipe_stats more_sent = mf_pipe_source_take_stats();
            for (auto [sum, more] : {std::make_pair(&sent, &more_sent), {&got, &more_got}}) {
                sum->bytes += more->bytes;
                sum->surfaces += more->surfaces;
                sum->dropped += more->dropped;
            }
            return got.surfaces == sent.surfaces &&
                   sent.bytes == static_cast<uint64_t>(sent.surfaces) * surface_bytes &&
                   got.bytes == sent.bytes &&
                   received(viewer) - before == static_cast<size_t>(got.surfaces);
        });
        EXPECT_TRUE(settled) << sent.surfaces << " sent, " << got.surfaces << " received";
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(checksum ? "enabling mf_pipe checksumming"
                                        : "disabling mf_pipe checksumming"),
                  std::string::npos);
        EXPECT_EQ(printed.find("error:"), std::string::npos) << printed;
        EXPECT_EQ(got.surfaces, kSurfaces);
        EXPECT_EQ(sent.dropped, 0);
        EXPECT_EQ(got.dropped, 0);
        Consumer* c = consumer(viewer);
        VnStdLock hold(c->lock);
        for (size_t i = before; i < c->sizes.size(); ++i) {
            EXPECT_EQ(c->sizes[i], std::make_pair(640, 360));
            EXPECT_EQ(c->formats[i], static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_YUV420));
        }
    }
    mf_pipe_set_checksumming(false);
    mf_set_pipe_report_reader(reader);
    // The sink's record reached the source: the producer is offered the wish.
    EXPECT_TRUE(waitFor([&] {
        const video_backchannel offered = ask(producer).first;
        return offered.size_given == 1 && offered.width == 400 && offered.height == 200;
    }));
}

// Surfaces reach a sink that has had no configure; its consumers' wishes
// reach the producer only once the sink knows the source's slot.
TEST(PipeObjectsOneWay, AnUnconfiguredSinkDeliversButReportsNothingBack) {
    constexpr int kSlot = 505;
    HandPipe hand(0x8000000000008000ULL, kSlot, false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(hand.one_more());
    }
    EXPECT_EQ(ask(hand.producer).first.size_given, 0);
    send_to(1, hand.pipe,
            "configure\nsource_mf_handle " + std::to_string(instances()[0]) + "\nsource_slot " +
                std::to_string(kSlot));
    EXPECT_TRUE(waitFor([&] {
        hand.one_more();
        const video_backchannel offered = ask(hand.producer).first;
        return offered.size_given == 1 && offered.width == 400 && offered.height == 200;
    }));
}

// While the consumer's wish stays the same, the sink sends its record with
// the first surface and again with every 151st.
TEST(PipeObjectsOneWay, UnchangedWishesAreSentAgainWithEveryHundredFiftyFirstSurface) {
    HandPipe hand(0x8000000000006000ULL, 502);
    testing::internal::CaptureStdout();
    while (received(hand.viewer) < 153) {
        if (!hand.one_more("64 48")) break;
    }
    const size_t delivered = received(hand.viewer);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(delivered, 153u);
    ASSERT_LT(delivered, 303u);
    size_t sends = 0;
    for (size_t at = printed.find("sending backchannel data\n"); at != std::string::npos;
         at = printed.find("sending backchannel data\n", at + 1)) {
        ++sends;
    }
    EXPECT_EQ(sends, 2u) << delivered << " surfaces delivered";
}

// A pipe handle and slot given to a new pipe right after the old pipe's
// objects were destroyed carry the new pipe's surfaces.
TEST(PipeObjectsOneWay, AHandleAndSlotReusedAtOnceCarryTheNextPipe) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        size_t errors_before = 0;
        {
            VnStdLock hold(records.lock);
            errors_before = records.errors.size();
        }
        HandPipe hand(0x8000000000007000ULL, 503);
        const bool arrived = hand.one_more();
        VnStdLock hold(records.lock);
        std::string errors;
        for (size_t i = errors_before; i < records.errors.size(); ++i) {
            errors += records.errors[i].second + "|";
        }
        ASSERT_TRUE(arrived) << errors;
    }
}

// The value of a report line "key value" (empty when the report lacks it).
std::string report_value(const std::string& report, const std::string& key) {
    const size_t at = report.find("\n" + key + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return report.substr(start, report.find('\n', start) - start);
}

// Whether a status report of the instance, after the first `seen` reports,
// has every line given.
bool reported(mf_framework_handle_t framework, size_t seen,
              const std::vector<std::pair<std::string, std::string>>& lines) {
    VnStdLock hold(records.lock);
    for (size_t i = seen; i < records.reports.size(); ++i) {
        if (records.reports[i].first != framework) continue;
        bool all = true;
        for (const auto& [key, value] : lines) {
            all = all && report_value(records.reports[i].second, key) == value;
        }
        if (all) return true;
    }
    return false;
}

size_t reports_so_far() {
    VnStdLock hold(records.lock);
    return records.reports.size();
}

// Each instance's status report counts its own pipe objects, and the
// reports carry what the pipes sent and received per second.
TEST(PipeObjectsReport, InstancesCountTheirPipeObjectsAndTheRates) {
    const mf_framework_handle_t a = instances()[0];
    const mf_framework_handle_t b = instances()[1];
    size_t seen = reports_so_far();
    {
        HandPipe hand(0x8000000000005000ULL, 501);
        bool counted = false, rates = false;
        // Reports come every five seconds; surfaces flow meanwhile.
        EXPECT_TRUE(waitFor(
            [&] {
                hand.one_more();
                counted = counted || (reported(a, seen, {{"NumPipeSourceObjects", "1"}}) &&
                                      reported(b, seen, {{"NumPipeSinkObjects", "1"}}));
                VnStdLock hold(records.lock);
                for (size_t i = seen; i < records.reports.size() && !rates; ++i) {
                    const std::string& r = records.reports[i].second;
                    rates =
                        std::atoi(report_value(r, "PipeSourceSurfacesPerSecondSent").c_str()) > 0 &&
                        std::atoll(report_value(r, "PipeSinkBytesPerSecond").c_str()) > 0 &&
                        report_value(r, "PipeSourceSurfacesPerSecondDropped") == "0";
                }
                return counted && rates;
            },
            std::chrono::seconds(20)))
            << (counted ? "" : "no report counted the objects; ")
            << (rates ? "" : "no report carried the rates");
        seen = reports_so_far();
    }
    EXPECT_TRUE(waitFor(
        [&] {
            return reported(a, seen, {{"NumPipeSourceObjects", "0"}}) &&
                   reported(b, seen, {{"NumPipeSinkObjects", "0"}});
        },
        std::chrono::seconds(20)));
}

}  // namespace
