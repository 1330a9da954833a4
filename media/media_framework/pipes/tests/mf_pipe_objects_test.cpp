// Pipes across three framework instances of this process: a producer in
// the first, consumers in the other two, joined by the pipe manager with
// the control messages it sends to each instance.
#include "media/media_framework/pipes/mf_pipe_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/pipes/mf_pipe_manager.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::waitFor;

// What a consumer notes of a surface it was given. Only the size and format are kept, so nothing
// here refers to the surface once frame_entry has returned.
struct Frame {
    int width;
    int height;
    uint32_t fmt;
};

// The test objects' state, by object handle (unique across the instances).
struct TestState {
    // Set last in t_create. make() polls it from the test's thread, so a true value also means
    // that the plain fields below have been written.
    std::atomic<bool> created{false};
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_video_output_connection output{};
    mf_video_input_connection input{};
    // The size this consumer asks for, written by the test and read in the requirements callback.
    // A width of 0 means no wish at all, whatever the height is.
    std::atomic<int> want_width{0};
    std::atomic<int> want_height{0};
    // Guards what the callbacks write and the test polls: the frames received and the last answer
    // to an "ask".
    VnStdMutex lock;
    std::vector<Frame> frames VN_GUARDED_BY(lock);
    video_backchannel asked VN_GUARDED_BY(lock){};
    int asks VN_GUARDED_BY(lock) = 0;  // "ask" messages answered
};

// What the framework's callbacks and the tests share. It lives for the whole program, so it
// carries over from one test to the next.
struct World {
    VnStdMutex lock;
    // Entries are added by state() and never erased, so a TestState pointer stays valid after
    // world.lock is released.
    std::map<mf_object_handle_t, std::unique_ptr<TestState>> states VN_GUARDED_BY(lock);
    // Filled in the order in which the instances report themselves; three_instances() starts them
    // one by one, so index 0 is the first one started.
    std::vector<mf_framework_handle_t> instances VN_GUARDED_BY(lock);
    // Not cleared between tests: apart from the texts gone() removes, an error reported during one
    // test is still here when a later test reads the list.
    std::vector<std::string> errors VN_GUARDED_BY(lock);
};
// Never freed: the instances' threads outlive the program's statics.
World& world = *new World;

// Finds the state for a handle or makes it on first use. Either side may come first: make()
// usually polls the state before t_create has run for that handle, and both must get the same one.
// The lock covers the lookup only; the state's own members have their own protection.
TestState* state(mf_object_handle_t handle) {
    VnStdLock hold(world.lock);
    std::unique_ptr<TestState>& s = world.states[handle];
    if (!s) s.reset(new TestState);
    return s.get();
}

// Learns the handle of each started instance from its "Register" status, and keeps error texts so
// that a test can report them as failures at its end.
void on_status(mf_framework_handle_t framework, mf_object_handle_t, uint32_t type,
               const char* text) {
    VnStdLock hold(world.lock);
    if (type == MF_STATUS_REGISTER && std::strncmp(text, "Register", 8) == 0) {
        world.instances.push_back(framework);
    } else if (type == MF_STATUS_ERROR) {
        world.errors.push_back(text);
    }
}
void on_data(mf_framework_handle_t, mf_object_handle_t, const char*, const void*, uint32_t) {}

// Runs when an instance creates a test object of either type. It prepares both connections,
// although the producer's table hands out only the output and the consumer's only the input.
void t_create(mf_context* context, mf_object* object) {
    TestState* s = state(mf_object_get_handle(object));
    s->context = context;
    s->object = object;
    mf_video_output_connection_init(&s->output);
    mf_video_input_connection_init(&s->input);
    // The connection carries the state as its user pointer, so the two callbacks below reach it
    // without a lookup or world.lock.
    s->input.user = s;
    s->input.frame_entry = [](void* user, void* surface) {
        auto* self = static_cast<TestState*>(user);
        auto* v = static_cast<videosurface*>(surface);
        // A consumer waits for the rows of an asynchronous scaling.
        videosurface_wait_rows(v, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
        // Taken only after the wait for the rows, so a test that is polling the frame count is not
        // held up by a scaling still in progress.
        VnStdLock hold(self->lock);
        self->frames.push_back(Frame{v->width, v->height, v->fmt});
    };
    s->input.requirements = [](void* user, void* requirements) {
        auto* self = static_cast<TestState*>(user);
        auto* r = static_cast<video_backchannel*>(requirements);
        // With want_width 320 and want_height 180 the answer is a given size of 320x180; with the
        // initial zeros size_given is false and the size fields are 0.
        r->size_given = self->want_width.load() > 0;
        r->width = static_cast<uint16_t>(self->want_width.load());
        r->height = static_cast<uint16_t>(self->want_height.load());
    };
    // t_message, t_output and t_input all fetch the state from here without a null check, so it
    // has to be set while the object is being created.
    mf_object_set_context(object, s);
    s->created.store(true);
}

// "push W H FORMAT": a surface to the output, then the consumers woken;
// "ask": the output's requirements query, kept for the test.
void t_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    // The text is read with sscanf and strcmp, which rely on its terminating zero; the length
    // argument is not used. Text that is neither a full "push" nor an "ask" is ignored.
    auto* s = static_cast<TestState*>(mf_object_get_context(object));
    int width = 0, height = 0;
    unsigned fmt = 0;
    if (std::sscanf(text, "push %d %d %u", &width, &height, &fmt) == 3) {
        videosurface* surface = nullptr;
        if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
            // One colour for the whole picture. The count is computed in size_t, because width is
            // converted before the multiplication; 1280x720 gives 921600 pixels.
            std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xff336699u);
            surface = videosurface_create_rgb32_from_data(width, height, pixels.data(), width,
                                                          false, nullptr, nullptr);
        } else {
            // Other formats are filled with black, so that the planes hold defined values before
            // anyone scales or converts them.
            surface = videosurface_create(fmt, width, height, 0);
            videosurface_fill_black(surface);
        }
        // Without a connected consumer the surface is simply destroyed below, so a push before a
        // connect or after a disconnect delivers nothing and does no harm.
        if (s->output.connected_to && s->output.frame_entry) {
            s->output.frame_entry(s->output.input_user, surface);
        }
        videosurface_destroy(surface);
        mf_notify_wake(context, object);
    } else if (std::strcmp(text, "ask") == 0 && s->output.requirements) {
        // The query goes into a local first and the lock is taken only for the copy, so s->lock is
        // not held while code on the other side of the connection runs.
        video_backchannel asked{};
        s->output.requirements(s->output.input_user, &asked);
        VnStdLock hold(s->lock);
        s->asked = asked;
        // Counts answered questions only. An "ask" that finds no requirements callback leaves the
        // count as it was.
        ++s->asks;
    }
}
// The output number is ignored: outputs 0 and 1 are the same connection, so one push serves
// consumers that were connected through either of them.
mf_video_output_connection* t_output(mf_context*, mf_object* object, uint16_t) {
    return &static_cast<TestState*>(mf_object_get_context(object))->output;
}
mf_video_input_connection* t_input(mf_context*, mf_object* object, uint16_t) {
    return &static_cast<TestState*>(mf_object_get_context(object))->input;
}
// Nothing to do when run: the producer works in t_message, the consumer in its input's callbacks.
void t_run(mf_context*, mf_object*) {}

// The name is the one make() puts in its "create" text. This table offers t_output and no input.
const mf_object_call_table producer_table = {"pipe_test_producer",
                                             0x002,
                                             3000,
                                             t_message,
                                             nullptr,
                                             nullptr,
                                             t_run,
                                             nullptr,
                                             nullptr,
                                             t_create,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             t_output,
                                             nullptr,
                                             MF_KIND_VIDEO};
// Shares the create, message and run functions with the producer, and offers t_input in place of
// t_output.
const mf_object_call_table consumer_table = {"pipe_test_consumer",
                                             0x002,
                                             3000,
                                             t_message,
                                             nullptr,
                                             nullptr,
                                             t_run,
                                             nullptr,
                                             nullptr,
                                             t_create,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             t_input,
                                             MF_KIND_VIDEO};

// Three instances, started once for the program.
std::vector<mf_framework_handle_t> three_instances() {
    // The initialiser of a function-local static runs once, so later tests get a copy of the same
    // three handles and start nothing.
    static std::vector<mf_framework_handle_t> made = [] {
        static mf_type_registration registration{};
        const mf_object_call_table* const tables[] = {
            &mf_pipe_source_call_table, &mf_pipe_sink_call_table, &producer_table, &consumer_table};
        // False when another check of the program made them first.
        (void)mf_pipe_source_init();
        (void)mf_pipe_sink_init();
        // The 4 is the number of entries in tables and must change with it.
        mf_register_types_once(&registration, tables, 4);
        for (int i = 0; i < 3; ++i) {
            mf_init(memory_allocator_provider_basic_create(16), on_status, on_data, "pipe test");
            // Waits for this instance to report before the next one starts, which keeps the
            // handles in starting order. A timeout is not checked here: the list then comes out
            // short and the size check in SetUp fails.
            waitFor([&] {
                VnStdLock hold(world.lock);
                return world.instances.size() == static_cast<size_t>(i + 1);
            });
        }
        VnStdLock hold(world.lock);
        return world.instances;
    }();
    return made;
}

// Handles are not reused between tests, so each test object gets a fresh TestState with no frames
// and no answered questions.
std::atomic<mf_object_handle_t> next_handle{100};

// Gives each test its own pipe manager over the same three instances. A new manager numbers its
// pipes from the start again, so a test must see its pipes gone before it ends, or the next one
// would meet the old objects under the same handles.
class PipeObjects : public ::testing::Test {
protected:
    void SetUp() override {
        instances = three_instances();
        ASSERT_EQ(instances.size(), 3u);
        mf_pipe_manager_config config{};
        // Notes every control message before passing it on, so tests can check what the manager
        // asked for; the framework's result goes back to the manager. The list has no lock and is
        // meant to be filled from within the test's own calls to the manager.
        config.send = [](void* user, mf_framework_handle_t framework, mf_object_handle_t object,
                         const char* text) {
            static_cast<PipeObjects*>(user)->sent.push_back(text);
            return mf_control_message(framework, object, text,
                                      static_cast<uint32_t>(std::strlen(text)), nullptr, 0);
        };
        config.log = [](void*, const char*) {};
        config.user = this;
        ASSERT_EQ(mf_pipe_manager_create(&config, &manager), 0);
        for (mf_framework_handle_t host : instances) {
            ASSERT_EQ(mf_pipe_manager_register_host(manager, host), 0);
        }
    }
    void TearDown() override { mf_pipe_manager_destroy(manager); }

    // Creates a test object under a handle chosen here, with a text such as "create
    // pipe_test_producer", newline, "handle 100". The message goes to object 0, as the new object
    // does not exist yet.
    mf_object_handle_t make(int instance, const char* type) {
        const mf_object_handle_t handle = next_handle.fetch_add(1);
        const std::string text =
            std::string("create ") + type + "\nhandle " + std::to_string(handle);
        EXPECT_EQ(mf_control_message(instances[instance], 0, text.c_str(),
                                     static_cast<uint32_t>(text.size()), nullptr, 0),
                  0);
        // An accepted message does not mean that the object exists yet; tests need it ready before
        // they connect it, so wait for t_create to finish.
        EXPECT_TRUE(waitFor([&] { return state(handle)->created.load(); }));
        return handle;
    }
    int send(int instance, mf_object_handle_t object, const std::string& text) {
        return mf_control_message(instances[instance], object, text.c_str(),
                                  static_cast<uint32_t>(text.size()), nullptr, 0);
    }
    size_t frames(mf_object_handle_t consumer) {
        TestState* s = state(consumer);
        VnStdLock hold(s->lock);
        return s->frames.size();
    }
    Frame last_frame(mf_object_handle_t consumer) {
        TestState* s = state(consumer);
        VnStdLock hold(s->lock);
        // A size of 0x0 stands for no frame yet, and fails the size checks of a test.
        return s->frames.empty() ? Frame{0, 0, 0} : s->frames.back();
    }
    // Pushes surfaces (apart by more than the sources' notify interval)
    // until every consumer has more frames than it had. A surface may be
    // dropped on the way (a full FIFO), so another follows when none came;
    // half a second apart, so that a machine too busy to run the instances'
    // workers is not flooded with more of them.
    bool push_until_received(mf_object_handle_t producer, std::vector<mf_object_handle_t> consumers,
                             const char* surface = "push 1280 720 1") {
        // Taken once, before the first push, so a frame from a slow earlier attempt still counts
        // in a later one.
        std::vector<size_t> before;
        for (mf_object_handle_t c : consumers) before.push_back(frames(c));
        // At most 60 attempts of half a second, about 30 seconds, before giving up. The result of
        // each send is ignored, as a lost push only leads to another attempt.
        for (int attempt = 0; attempt < 60; ++attempt) {
            send(0, producer, surface);
            bool all = waitFor(
                [&] {
                    // Each consumer is compared with its own start: from counts of 3 and 5, at
                    // least 4 and 6 are needed, so one busy consumer cannot make up for a silent
                    // one.
                    for (size_t i = 0; i < consumers.size(); ++i) {
                        if (frames(consumers[i]) <= before[i]) return false;
                    }
                    return true;
                },
                std::chrono::milliseconds(500));
            if (all) return true;
        }
        return false;
    }
    int count_sent(const std::string& start) {
        int n = 0;
        // rfind from position 0 matches only at the start of the text, so this counts messages
        // that begin with the given words, not those that contain them further on.
        for (const std::string& t : sent) n += t.rfind(start, 0) == 0;
        return n;
    }
    // Gone for good: a destroyed object keeps its handle, and takes the
    // messages sent to it, until its slot is free; the next test's pipe has
    // the same handle. The probe's own "Unknown Object handle" text is not
    // an error of the test.
    bool gone(int instance, uint64_t pipe, const char* type) {
        const bool freed = waitFor([&] {
            // Both must hold: the object can no longer be called by handle and type, and a message
            // to it is refused. The text is sent only once the call has failed.
            return !mf_call_object(
                       instances[instance], pipe, type, [](void*, void*) {}, nullptr) &&
                   send(instance, pipe, "gone") == MF_E_UNKNOWN_OBJECT;
        });
        VnStdLock hold(world.lock);
        // Each refused probe can leave such a text through on_status. Errors with any other start
        // stay in the list and fail the test at its end.
        world.errors.erase(std::remove_if(world.errors.begin(), world.errors.end(),
                                          [](const std::string& e) {
                                              return e.rfind("Unknown Object handle", 0) == 0;
                                          }),
                           world.errors.end());
        return freed;
    }

    std::vector<mf_framework_handle_t> instances;
    mf_pipe_manager* manager = nullptr;
    // Tests clear this before a step, so that the counts cover only the messages of that step.
    std::vector<std::string> sent;
};

// The handle of a new manager's first pipe, shared by its source and its sinks in their different
// instances; the next pipe gets the next number. It lies far above the test objects' handles,
// which count up from 100.
constexpr uint64_t kFirstPipe = 0x8000000000000000ULL;

TEST_F(PipeObjects, OneProducerFeedsConsumersOfTwoOtherInstances) {
    const mf_object_handle_t producer = make(0, "pipe_test_producer");
    const mf_object_handle_t in_b = make(1, "pipe_test_consumer");
    const mf_object_handle_t in_c = make(2, "pipe_test_consumer");
    // Both sizes are set before connecting, so no query through the pipe can see a width without
    // its height.
    state(in_b)->want_width = 320;
    state(in_b)->want_height = 180;
    state(in_c)->want_width = 640;
    state(in_c)->want_height = 360;
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[1], in_b, 0),
              0);
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[2], in_c, 0),
              0);
    EXPECT_EQ(count_sent("create pipe_source"), 1);
    EXPECT_EQ(count_sent("create pipe_sink"), 2);
    EXPECT_EQ(count_sent("add_dest"), 2);

    // 1280x720 RGB32 arrives as YUV 4:2:0, halved for each consumer's wish.
    ASSERT_TRUE(push_until_received(producer, {in_b, in_c}, "push 1280 720 2"));
    // From 1280x720, 320x180 takes two halvings and 640x360 takes one, so the two sinks must scale
    // the same surface differently.
    struct Case {
        mf_object_handle_t consumer;
        int width, height;
    } cases[] = {{in_b, 320, 180}, {in_c, 640, 360}};
    for (const Case& c : cases) {
        Frame f = last_frame(c.consumer);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.fmt, static_cast<uint32_t>(VIDEOSURFACE_PIXEL_FORMAT_YUV420));
    }
    // The two sinks' wishes merge at the source into what the producer is offered.
    // One question at a time: a producer kept off the processor for seconds
    // would otherwise find its queue full of them.
    int sent = 0;
    // Polled, because the wishes may reach the source some time after the frames flow. Of 320x180
    // and 640x360 the producer must be offered the larger, which serves both. The local count
    // named sent hides the fixture's list of messages here.
    EXPECT_TRUE(waitFor([&] {
        TestState* s = state(producer);
        int answered = 0;
        {
            VnStdLock hold(s->lock);
            if (s->asked.size_given && s->asked.width == 640 && s->asked.height == 360)
                return true;
            answered = s->asks;
        }
        // Asks again only when all earlier questions are answered: at 3 answered and 3 sent a
        // fourth goes out, at 3 and 4 it waits. The counts agree from the start because the
        // producer is new, and a refused send is not counted, so it is tried again.
        if (answered == sent && send(0, producer, "ask") == MF_OK) ++sent;
        return false;
    }));
    for (int instance : {1, 2}) {
        ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 0,
                                             instances[instance], instance == 1 ? in_b : in_c, 0),
                  0);
    }
    EXPECT_TRUE(gone(0, kFirstPipe, "pipe_source"));
    EXPECT_TRUE(gone(1, kFirstPipe, "pipe_sink"));
    EXPECT_TRUE(gone(2, kFirstPipe, "pipe_sink"));
    // Taken only after the last gone(), which locks the same mutex itself.
    VnStdLock hold(world.lock);
    for (const std::string& e : world.errors) {
        ADD_FAILURE() << e;
    }
}

// Follows one pipe through its life: a second consumer in an instance that already has a sink, a
// consumer that leaves and returns, the removal after the last one, and a new pipe in the freed
// slot.
TEST_F(PipeObjects, ConsumersComeAndGoAndTheLastTakesThePipeDown) {
    const mf_object_handle_t producer = make(0, "pipe_test_producer");
    const mf_object_handle_t in_b = make(1, "pipe_test_consumer");
    const mf_object_handle_t second_in_b = make(1, "pipe_test_consumer");
    const mf_object_handle_t in_c = make(2, "pipe_test_consumer");
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[1], in_b, 0),
              0);
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[2], in_c, 0),
              0);
    ASSERT_TRUE(push_until_received(producer, {in_b, in_c}));
    // A second consumer of instance B (on another producer output): only
    // the consumer-side connect; the one sink serves both.
    sent.clear();
    ASSERT_EQ(
        mf_pipe_manager_connect(manager, instances[0], producer, 1, instances[1], second_in_b, 0),
        0);
    // An assertion, not an expectation, because the next line reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("connect\n", 0), 0u);
    ASSERT_TRUE(push_until_received(producer, {in_b, second_in_b, in_c}));

    // C leaves: its sink sleeps, B still receives; C back: woken, no new sink.
    sent.clear();
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 0, instances[2], in_c, 0),
              0);
    EXPECT_EQ(count_sent("remove_dest"), 1);
    // Noted after the disconnect. The two rounds of pushes that follow give a surface still on its
    // way to C time to show up as a changed count.
    const size_t c_frames = frames(in_c);
    ASSERT_TRUE(push_until_received(producer, {in_b, second_in_b}));
    ASSERT_TRUE(push_until_received(producer, {in_b, second_in_b}));
    EXPECT_EQ(frames(in_c), c_frames);
    sent.clear();
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[2], in_c, 0),
              0);
    EXPECT_EQ(count_sent("create pipe_sink"), 0);
    EXPECT_EQ(count_sent("add_dest"), 1);
    ASSERT_TRUE(push_until_received(producer, {in_b, second_in_b, in_c}));

    // The last consumers leave: the source and both sinks are destroyed.
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 1, instances[1],
                                         second_in_b, 0),
              0);
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 0, instances[1], in_b, 0),
              0);
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 0, instances[2], in_c, 0),
              0);
    EXPECT_TRUE(gone(0, kFirstPipe, "pipe_source"));
    EXPECT_TRUE(gone(1, kFirstPipe, "pipe_sink"));
    EXPECT_TRUE(gone(2, kFirstPipe, "pipe_sink"));
    // The slot came back: the next pipe takes slot 0 again.
    sent.clear();
    ASSERT_EQ(mf_pipe_manager_connect(manager, instances[0], producer, 0, instances[1], in_b, 0),
              0);
    // The newline after the 0 makes the whole slot number match. The slot is reused but the handle
    // is not: this pipe is kFirstPipe + 1.
    EXPECT_EQ(count_sent("configure\nslot 0\n"), 1);
    ASSERT_TRUE(push_until_received(producer, {in_b}));
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, instances[0], producer, 0, instances[1], in_b, 0),
              0);
    EXPECT_TRUE(gone(0, kFirstPipe + 1, "pipe_source"));
    VnStdLock hold(world.lock);
    for (const std::string& e : world.errors) {
        ADD_FAILURE() << e;
    }
}

}  // namespace
