/*
 * These tests run an audio output and an audio input through connecting, pushing, requesting and
 * disconnecting, and check what each end sees at every step. The fixture wires both ends to small
 * callbacks that count frames, store message kinds, gather request bits and log notifications as
 * short strings. One test checks the sequence on a single thread, one disconnects while two
 * threads push and request, one frees the output from inside a notification, and one checks which
 * misuse is fatal. A test that links the ends has to unlink them before they are destroyed.
 */
#include "media/records/audio_connection/audio_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Receiving end and its record, passed as the context of the input's operations. The counters are
// atomic because the race test pushes from another thread while the test thread sets closed and
// reads late_frames.
struct Consumer {
    audio_input_connection input;
    std::atomic<int> frames{0};
    std::atomic<bool> closed{false};  // set once disconnect has returned
    std::atomic<int> late_frames{0};
    std::vector<uint32_t> messages;
};

struct Producer {
    audio_output_connection output;
    std::atomic<uint32_t> flags{0};
};

std::vector<std::string> g_events;

// Logs user name, state and phase as one string: user "in" with connected 1 and phase 0 becomes
// "in10". Comparing the whole list then checks order and completeness together.
void record(void* user, int connected, int phase) {
    g_events.push_back(std::string(static_cast<const char*>(user)) + std::to_string(connected) +
                       std::to_string(phase));
}

bool countFrame(void* context, audioframe*) {
    Consumer* c = static_cast<Consumer*>(context);
    // A frame counted here arrived after disconnect had returned, because closed is set only then.
    if (c->closed) c->late_frames++;
    c->frames++;
    return true;
}

// A value that cannot be mistaken for the 0 read once the link is gone.
float space(void*) {
    return 42.0f;
}
int preferred(void*) {
    return 16000;
}
void storeMessage(void* context, audio_message m) {
    static_cast<Consumer*>(context)->messages.push_back(m.kind);
}
void orFlags(void* producer, uint32_t flags) {
    static_cast<Producer*>(producer)->flags |= flags;
}

class AudioConnectionTest : public testing::Test {
protected:
    // Sets the operations after the init calls and leaves the timing operation unset, which the
    // first test relies on.
    void SetUp() override {
        g_events.clear();
        audio_input_connection_init(&m_consumer.input, &m_consumer);
        m_consumer.input.ops.put_frame = countFrame;
        m_consumer.input.ops.space_ms = space;
        m_consumer.input.ops.preferred_rate = preferred;
        m_consumer.input.ops.message = storeMessage;
        m_consumer.input.notify_connection = record;
        m_consumer.input.user_data = const_cast<char*>("in");
        audio_output_connection_init(&m_producer.output);
        m_producer.output.producer_context = &m_producer;
        m_producer.output.request = orFlags;
        m_producer.output.notify_connection = record;
        m_producer.output.user_data = const_cast<char*>("out");
        m_frame = audioframe_new_silence(nullptr, AS_S16, 160, 8000);
    }
    // Both ends must be unlinked by now, since destroying a connected output is fatal.
    void TearDown() override {
        audioframe_release(m_frame);
        audio_output_connection_destroy(&m_producer.output);
        audio_input_connection_destroy(&m_consumer.input);
    }
    Consumer m_consumer;
    Producer m_producer;
    audioframe* m_frame = nullptr;
};

TEST_F(AudioConnectionTest, ConnectsAndDisconnectsInOrder) {
    // With no link, a push and a request are both refused instead of being kept for later.
    EXPECT_FALSE(audio_output_put_frame(&m_producer.output, m_frame));
    EXPECT_FALSE(audio_input_request(&m_consumer.input, AUDIO_REQUEST_SOON));
    audio_connect(&m_producer.output, &m_consumer.input);
    // Both ends hear phase 0 before either hears phase 1, and the input goes first within each
    // phase.
    EXPECT_EQ(g_events, (std::vector<std::string>{"in10", "out10", "in11", "out11"}));
    EXPECT_TRUE(audio_output_put_frame(&m_producer.output, m_frame));
    EXPECT_EQ(audio_output_space_ms(&m_producer.output), 42.0f);
    EXPECT_EQ(audio_output_preferred_rate(&m_producer.output), 16000);
    audio_playout_timing timing{};
    EXPECT_FALSE(audio_output_get_timing(&m_producer.output, &timing));  // no such operation
    audio_output_message(&m_producer.output, audio_message{AUDIO_MESSAGE_FORMAT, 0, {8000, 1}, {}});
    EXPECT_TRUE(audio_input_request(&m_consumer.input, AUDIO_REQUEST_SOON | AUDIO_REQUEST_SHORT));
    EXPECT_TRUE(audio_input_request(&m_consumer.input, AUDIO_REQUEST_PASSIVE));
    // The two accepted requests carry three flags between them, and orFlags gathers them into 7.
    EXPECT_EQ(m_producer.flags.load(), 7u);
    g_events.clear();
    audio_disconnect(&m_producer.output);
    EXPECT_EQ(g_events, (std::vector<std::string>{"in00", "out00", "in01", "out01"}));
    EXPECT_FALSE(audio_output_is_connected(&m_producer.output));
    EXPECT_FALSE(audio_input_has_request(&m_consumer.input));
    EXPECT_FALSE(audio_output_put_frame(&m_producer.output, m_frame));
    EXPECT_EQ(audio_output_space_ms(&m_producer.output), 0.0f);
    // Three pushes were tried, but only the one made during the link reached the consumer.
    EXPECT_EQ(m_consumer.frames.load(), 1);
    EXPECT_EQ(m_consumer.messages, std::vector<uint32_t>{AUDIO_MESSAGE_FORMAT});
}

TEST_F(AudioConnectionTest, NoPushArrivesAfterARacingDisconnect) {
    for (int round = 0; round < 20; ++round) {
        // Cleared before linking again; left true from the previous round, it would make every new
        // frame count as late.
        m_consumer.closed = false;
        audio_connect(&m_producer.output, &m_consumer.input);
        std::atomic<bool> stop{false};
        std::atomic<int> pushed{0};
        std::atomic<int> attempts{0};
        std::thread producer([&] {
            while (!stop) {
                // Counts accepted pushes only, while attempts also grows on refused ones. The test
                // needs both: ten accepted pushes prove that traffic flows before the disconnect,
                // and a hundred more attempts prove that the producer kept trying after it.
                if (audio_output_put_frame(&m_producer.output, m_frame)) pushed++;
                attempts++;
                audio_output_space_ms(&m_producer.output);
            }
        });
        std::thread consumer([&] {
            while (!stop) audio_input_request(&m_consumer.input, AUDIO_REQUEST_SOON);
        });
        while (pushed.load() < 10) std::this_thread::yield();
        audio_disconnect(&m_producer.output);
        m_consumer.closed = true;
        // The producer goes on trying for a while; none of its pushes may arrive.
        int at_disconnect = attempts.load();
        while (attempts.load() < at_disconnect + 100) std::this_thread::yield();
        stop = true;
        // Both threads use this round's local atomics by reference, so they must end before the
        // round does.
        producer.join();
        consumer.join();
        EXPECT_EQ(m_consumer.late_frames.load(), 0);
    }
}

// A producer may end the connection and free its output as soon as it sees
// the link (here: in the consumer's notification after the link, the first
// thing connect runs once the link is published); connect reads neither end
// after that, and the output's own notification still arrives.
TEST(AudioConnectionLifetime, AnOutputMayBeFreedAsSoonAsItIsLinked) {
    struct Ends {
        audio_input_connection input;
        audio_output_connection* output = nullptr;
        std::vector<std::string> events;
    } ends;
    audio_input_connection_init(&ends.input, &ends);
    ends.input.user_data = &ends;
    ends.input.notify_connection = [](void* user, int connected, int phase) {
        Ends* e = static_cast<Ends*>(user);
        e->events.push_back("in" + std::to_string(connected) + std::to_string(phase));
        // The disconnect below calls this function again with connected 0, so the condition also
        // keeps it from disconnecting and deleting twice.
        if (connected && phase == 1) {
            audio_disconnect(e->output);
            audio_output_connection_destroy(e->output);
            delete e->output;
        }
    };
    ends.output = new audio_output_connection();
    audio_output_connection_init(ends.output);
    // Points at the event list and not at the output, so the "out11" notification still has valid
    // user data after the output is deleted.
    ends.output->user_data = &ends.events;
    ends.output->notify_connection = [](void* user, int connected, int phase) {
        static_cast<std::vector<std::string>*>(user)->push_back("out" + std::to_string(connected) +
                                                                std::to_string(phase));
    };
    audio_connect(ends.output, &ends.input);
    // The four disconnect events sit between "in11" and "out11" because the disconnect runs inside
    // the input's phase 1 notification.
    EXPECT_EQ(ends.events, (std::vector<std::string>{"in10", "out10", "in11", "in00", "out00",
                                                     "in01", "out01", "out11"}));
    EXPECT_FALSE(audio_input_is_connected(&ends.input));
    audio_input_connection_destroy(&ends.input);
}

using AudioConnectionDeathTest = AudioConnectionTest;

TEST_F(AudioConnectionDeathTest, DestroyingAConnectedOutputIsFatal) {
    // In this style the child process starts the test binary afresh and runs this test from its
    // beginning, so the connect below happens in the child too.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    audio_connect(&m_producer.output, &m_consumer.input);
    EXPECT_DEATH(audio_output_connection_destroy(&m_producer.output), "ao->connected_to==0");
    EXPECT_DEATH(audio_connect(&m_producer.output, &m_consumer.input), "ao->connected_to==0");
    // The fatal calls ended only child processes; here the link still stands and must go before
    // TearDown destroys the ends.
    audio_disconnect(&m_producer.output);
}

}  // namespace
