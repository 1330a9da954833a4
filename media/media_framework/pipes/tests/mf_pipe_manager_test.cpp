/*
 * Drives the pipe manager through its C interface and compares the exact control messages it
 * sends, and where it sends them, with a written-out list. The fixture makes a new manager for
 * each test, registers one producer host and two consumer hosts, and hands in callbacks that
 * append messages and log lines to its own vectors. A test connects or disconnects, then empties
 * the message vector with take(), so each comparison covers just the messages since the previous
 * take(). No media object exists here: the send callback answers 0 to everything, so refusals come
 * from the manager's own checks.
 */
#include "media/media_framework/pipes/mf_pipe_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A handle has 0xBEEF in bits 16 to 31 and the host number in bits 8 to 15, so these are hosts 1,
// 2 and 3.
constexpr mf_framework_handle_t kProducerHost = 0xBEEF0100;
constexpr mf_framework_handle_t kConsumerB = 0xBEEF0200;
constexpr mf_framework_handle_t kConsumerC = 0xBEEF0300;
constexpr const char* kPipe = "9223372036854775808";

struct Sent {
    mf_framework_handle_t framework;
    // 0 addresses the framework instance itself, which gets create, destroy, connect and
    // disconnect; configure, add_dest and remove_dest go to the pipe's own handle.
    mf_object_handle_t object;
    std::string text;
    bool operator==(const Sent& other) const {
        return framework == other.framework && object == other.object && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    // std::hex stays set on a stream, so std::dec puts it back before gtest prints the rest of a
    // failure message.
    return out << std::hex << sent.framework << "/" << sent.object << std::dec << " [" << sent.text
               << "]";
}

class PipeManager : public ::testing::Test {
protected:
    void SetUp() override {
        mf_pipe_manager_config config{};
        // The lambdas capture nothing so that they convert to plain function pointers; the fixture
        // reaches them through the user pointer.
        config.send = [](void* user, mf_framework_handle_t framework, mf_object_handle_t object,
                         const char* text) {
            static_cast<PipeManager*>(user)->sent.push_back(Sent{framework, object, text});
            return 0;
        };
        config.log = [](void* user, const char* line) {
            static_cast<PipeManager*>(user)->log.emplace_back(line);
        };
        config.user = this;
        ASSERT_EQ(mf_pipe_manager_create(&config, &manager), 0);
        for (mf_framework_handle_t host : {kProducerHost, kConsumerB, kConsumerC}) {
            ASSERT_EQ(mf_pipe_manager_register_host(manager, host), 0);
        }
        // Drops whatever creating and registering logged, because one test compares the whole log.
        log.clear();
    }
    // The fixture's vectors are still alive here, so a callback made during the destroy has
    // somewhere to write.
    void TearDown() override { mf_pipe_manager_destroy(manager); }

    // The producer is always object 5, index 1, so all connects made through this helper share one
    // pipe; the index argument is the consumer's.
    int connect(mf_framework_handle_t consumer_framework, mf_object_handle_t consumer,
                uint16_t index = 0) {
        return mf_pipe_manager_connect(manager, kProducerHost, 5, 1, consumer_framework, consumer,
                                       index);
    }
    int disconnect(mf_framework_handle_t consumer_framework, mf_object_handle_t consumer,
                   uint16_t index = 0) {
        return mf_pipe_manager_disconnect(manager, kProducerHost, 5, 1, consumer_framework,
                                          consumer, index);
    }
    std::vector<Sent> take() {
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }

    mf_pipe_manager* manager = nullptr;
    std::vector<Sent> sent;
    std::vector<std::string> log;
};

// Builds the text the manager both sends and accepts. The order of the lines and the final newline
// count, since messages are compared as whole strings.
std::string link(const char* verb, const std::string& producer, int producer_index,
                 const std::string& consumer, int consumer_index) {
    return std::string(verb) + "\nproducer_handle " + producer + "\nproducer_index " +
           std::to_string(producer_index) + "\nconsumer_handle " + consumer + "\nconsumer_index " +
           std::to_string(consumer_index) + "\n";
}

// The same number as kPipe, 2 to the power 63: messages carry it in decimal, the state log in hex.
const mf_object_handle_t kPipeHandle = 0x8000000000000000ULL;

// The sink is made, configured and joined to its consumer before the source exists, and add_dest
// comes last, so the source learns of a destination only once the sink there is complete. The
// producer's index 1 reappears as the sink's output index, while the source itself is joined to
// the producer with index 65535.
TEST_F(PipeManager, FirstConnectBuildsSinkThenSourceAndAddsTheDestination) {
    ASSERT_EQ(connect(kConsumerB, 7, 2), 0);
    std::vector<Sent> expected = {
        {kConsumerB, 0, std::string("create pipe_sink\nhandle ") + kPipe},
        {kConsumerB, kPipeHandle,
         "configure\nsource_mf_handle " + std::to_string(kProducerHost) + "\nsource_slot 0\n"},
        {kConsumerB, 0, link("connect", kPipe, 1, "7", 2)},
        {kProducerHost, 0, std::string("create pipe_source\nhandle ") + kPipe},
        {kProducerHost, kPipeHandle, "configure\nslot 0\n"},
        {kProducerHost, 0, link("connect", "5", 65535, kPipe, 0)},
        {kProducerHost, kPipeHandle, "add_dest\nmf_handle " + std::to_string(kConsumerB) + "\n"},
    };
    EXPECT_EQ(take(), expected);
}

// Four messages instead of seven: the second instance needs its own sink, but the producer's side
// only gains a destination.
TEST_F(PipeManager, ConsumersInTwoInstancesShareOneSource) {
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    take();
    ASSERT_EQ(connect(kConsumerC, 8), 0);
    std::vector<Sent> expected = {
        {kConsumerC, 0, std::string("create pipe_sink\nhandle ") + kPipe},
        {kConsumerC, kPipeHandle,
         "configure\nsource_mf_handle " + std::to_string(kProducerHost) + "\nsource_slot 0\n"},
        {kConsumerC, 0, link("connect", kPipe, 1, "8", 0)},
        {kProducerHost, kPipeHandle, "add_dest\nmf_handle " + std::to_string(kConsumerC) + "\n"},
    };
    EXPECT_EQ(take(), expected);
}

TEST_F(PipeManager, SecondConsumerOfAnInstanceOnlyConnects) {
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    take();
    ASSERT_EQ(connect(kConsumerB, 9, 1), 0);
    std::vector<Sent> expected = {{kConsumerB, 0, link("connect", kPipe, 1, "9", 1)}};
    EXPECT_EQ(take(), expected);
}

// A sink that loses its last consumer is kept while the pipe still has another destination, so no
// destroy is sent and the later connect needs neither create nor configure. The order is mirrored:
// remove_dest goes out before the sink's disconnect, add_dest after its connect.
TEST_F(PipeManager, RemovedDestinationSleepsAndWakesWithoutANewSink) {
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    ASSERT_EQ(connect(kConsumerC, 8), 0);
    take();
    ASSERT_EQ(disconnect(kConsumerC, 8), 0);
    std::vector<Sent> expected = {
        {kProducerHost, kPipeHandle, "remove_dest\nmf_handle " + std::to_string(kConsumerC) + "\n"},
        {kConsumerC, 0, link("disconnect", kPipe, 1, "8", 0)},
    };
    EXPECT_EQ(take(), expected);
    ASSERT_EQ(connect(kConsumerC, 8), 0);
    expected = {
        {kConsumerC, 0, link("connect", kPipe, 1, "8", 0)},
        {kProducerHost, kPipeHandle, "add_dest\nmf_handle " + std::to_string(kConsumerC) + "\n"},
    };
    EXPECT_EQ(take(), expected);
}

// Consumer C's sink is asleep when B, the last destination, leaves, so it has to be destroyed
// along with the source; otherwise it would outlive its pipe.
TEST_F(PipeManager, LastDisconnectDestroysTheSourceSleepersAndSinkAndReturnsTheSlot) {
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    ASSERT_EQ(connect(kConsumerC, 8), 0);
    ASSERT_EQ(disconnect(kConsumerC, 8), 0);
    take();
    ASSERT_EQ(disconnect(kConsumerB, 7), 0);
    std::vector<Sent> expected = {
        {kProducerHost, kPipeHandle, "remove_dest\nmf_handle " + std::to_string(kConsumerB) + "\n"},
        {kProducerHost, 0, link("disconnect", "5", 65535, kPipe, 0)},
        {kProducerHost, 0, std::string("destroy\nhandle ") + kPipe},
        {kConsumerC, 0, std::string("destroy\nhandle ") + kPipe},
        {kConsumerB, 0, link("disconnect", kPipe, 1, "7", 0)},
        {kConsumerB, 0, std::string("destroy\nhandle ") + kPipe},
    };
    EXPECT_EQ(take(), expected);
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    std::vector<Sent> again = take();
    // Guards the indexing below, which reads up to element 4, the source's configure.
    ASSERT_GE(again.size(), 5u);
    // The handle moves on to 2 to the power 63 plus 1, while the slot, 0, is used again.
    EXPECT_EQ(again[0].text, "create pipe_sink\nhandle 9223372036854775809");
    EXPECT_EQ(again[4].text, "configure\nslot 0\n");
}

TEST_F(PipeManager, RefusesBadHandlesAndUnknownPipesWithoutSending) {
    // The first three handles fail when taken apart, the fourth is well formed but has no
    // registered host, and the last names a registered host but no pipe. The "high word" handle
    // equals kConsumerB in its low 32 bits, so cutting it to 32 bits would let it through.
    struct Case {
        const char* name;
        mf_framework_handle_t consumer_framework;
        bool disconnect;
        const char* log_start;
    } cases[] = {
        {"not beef", 0xBEEE0200, false, "mf_handle_decompose: bad handle 0x00000000beee0200"},
        {"high word", 0x1BEEF0200ULL, false, "mf_handle_decompose: bad handle"},
        {"host 255", 0xBEEFFF00, false, "mf_handle_decompose: bad handle"},
        {"unregistered", 0xBEEF0400, false, "get_host_shadow expected handle"},
        {"no pipe", kConsumerB, true, "mf_pipe_manager: disconnect of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        int result =
            c.disconnect ? disconnect(c.consumer_framework, 7) : connect(c.consumer_framework, 7);
        EXPECT_EQ(result, MF_E_REFUSED);
        EXPECT_TRUE(take().empty());
        ASSERT_FALSE(log.empty());
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(log.back().rfind(c.log_start, 0), 0u) << log.back();
    }
}

// The host being deregistered is listed first, then the others. The last two numbers of a host
// line agree with the sinks and sources listed under it: 1 0 for B, 0 1 for the producer's host.
// Because the whole log is compared, the connect before it must log nothing.
TEST_F(PipeManager, DeregisteringAnInstanceWithLivePipesLogsTheStateAndRefuses) {
    ASSERT_EQ(connect(kConsumerB, 7, 3), 0);
    take();
    EXPECT_EQ(mf_pipe_manager_deregister_host(manager, kConsumerB), MF_E_REFUSED);
    EXPECT_TRUE(take().empty());
    std::vector<std::string> expected = {
        "mf_pipe_manager: deregister host 00000000beef0200",
        "mf_pipe_manager 000: logging state, focus handle=00000000beef0200",
        "mf_pipe_manager 001: host 00000000beef0200 00000000 0 1 0",
        "mf_pipe_manager 002:   sink 8000000000000000 00000000beef0100",
        "mf_pipe_manager 003:     00000007/3 ",
        "mf_pipe_manager 004: host 00000000beef0100 00000000 0 0 1",
        "mf_pipe_manager 005:   source 8000000000000000 0000000000000005",
        "mf_pipe_manager 006:     beef0200 ",
        "mf_pipe_manager 007: host 00000000beef0300 00000000 0 0 0",
        "mf_pipe_manager 008: log end",
    };
    EXPECT_EQ(log, expected);
}

// A sleeping sink does not block deregistering, unlike a live one. B's pipe goes on, so the
// producer's host hears nothing; C is refused until it registers again.
TEST_F(PipeManager, DeregisteringDestroysSleepingSinksAndFreesTheShadow) {
    ASSERT_EQ(connect(kConsumerB, 7), 0);
    ASSERT_EQ(connect(kConsumerC, 8), 0);
    ASSERT_EQ(disconnect(kConsumerC, 8), 0);
    take();
    ASSERT_EQ(mf_pipe_manager_deregister_host(manager, kConsumerC), 0);
    std::vector<Sent> expected = {{kConsumerC, 0, std::string("destroy\nhandle ") + kPipe}};
    EXPECT_EQ(take(), expected);
    EXPECT_EQ(connect(kConsumerC, 8), MF_E_REFUSED);
    EXPECT_EQ(mf_pipe_manager_register_host(manager, kConsumerC), 0);
}

TEST_F(PipeManager, RefusesAConnectWhenEveryPipeSlotIsTaken) {
    // A different producer each time makes a separate pipe each time, so every round uses up one
    // slot.
    for (mf_object_handle_t producer = 1; producer <= MF_PIPE_SLOTS; ++producer) {
        ASSERT_EQ(mf_pipe_manager_connect(manager, kProducerHost, producer, 0, kConsumerB, 7, 0),
                  0);
    }
    take();
    EXPECT_EQ(
        mf_pipe_manager_connect(manager, kProducerHost, MF_PIPE_SLOTS + 1, 0, kConsumerB, 7, 0),
        MF_E_REFUSED);
    EXPECT_TRUE(take().empty());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "mf_pipe_manager: no free pipe slot");
    // Slots were handed out from 0 upwards, so producer 100 holds slot 99. Its only consumer
    // leaves, the slot comes free, and the next new pipe must get 99.
    ASSERT_EQ(mf_pipe_manager_disconnect(manager, kProducerHost, 100, 0, kConsumerB, 7, 0), 0);
    take();
    ASSERT_EQ(
        mf_pipe_manager_connect(manager, kProducerHost, MF_PIPE_SLOTS + 1, 0, kConsumerB, 7, 0), 0);
    std::vector<Sent> sent_now = take();
    ASSERT_EQ(sent_now.size(), 7u);
    EXPECT_EQ(sent_now[4].text, "configure\nslot 99\n");
}

// A connect given as text has the same effect as the direct call: seven messages for a new pipe.
// Other messages return 0 and send nothing. The disconnect gives five, one fewer than in the
// last-disconnect test, as there is no sleeping sink to destroy.
TEST_F(PipeManager, MessageEntryRoutesConnectAndIgnoresOtherMessages) {
    std::string text = link("connect", "5", 1, "7", 0);
    ASSERT_EQ(mf_pipe_manager_message(manager, kProducerHost, kConsumerB, text.c_str(),
                                      static_cast<uint32_t>(text.size())),
              0);
    EXPECT_EQ(take().size(), 7u);
    std::string other = "synchronize\n";
    ASSERT_EQ(mf_pipe_manager_message(manager, kProducerHost, kConsumerB, other.c_str(),
                                      static_cast<uint32_t>(other.size())),
              0);
    EXPECT_TRUE(take().empty());
    text = link("disconnect", "5", 1, "7", 0);
    ASSERT_EQ(mf_pipe_manager_message(manager, kProducerHost, kConsumerB, text.c_str(),
                                      static_cast<uint32_t>(text.size())),
              0);
    EXPECT_EQ(take().size(), 5u);
}

}  // namespace
