/*
 * Checks the logging hub from the caller's side: loggers made by a hub format records, and the hub
 * hands them to its sinks in the order the sinks were added. The fixture adds sinks A and B, which
 * write to one shared journal, so a test sees both the content of the records and how the
 * deliveries interleave. Behind the hub stands an allocator that notes the tags it is given and
 * can be switched to fail.
 */
#include "common/logging/logging_hub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/vn_environment/memory_allocator_interface.h"

namespace {

// Hubs live for the whole process; their blocks stay reachable from here.
std::vector<void*>& keptBlocks() {
    // Made with new and not deleted, so the list outlasts static destruction and a leak checker
    // can still reach the blocks through it.
    static std::vector<void*>* blocks = new std::vector<void*>;
    return *blocks;
}

class HeapAllocator : public MemoryAllocator {
public:
    bool failing = false;
    std::vector<std::string> tags;
    void* alloc(size_t size, const char* tag) override {
        // The tag is noted before the failure check, so refused requests are listed too.
        tags.push_back(tag);
        if (failing) return nullptr;
        keptBlocks().push_back(std::calloc(1, size));
        return keptBlocks().back();
    }
    void free(void*) override {}
    void* allocStatic(size_t size, const char* tag) override { return alloc(size, tag); }
    uint32_t alignment() override { return 16; }
};

struct Received {
    std::string sink;
    uint64_t timestamp;
    int level;
    int flag;
    std::string text;
};

struct Journal {
    std::vector<Received> records;
};

struct Sink {
    const char* name;
    Journal* journal;
};

void recordSink(void* context, const LoggingHub::LogRecord* record) {
    Sink* sink = static_cast<Sink*>(context);
    // The text is copied into a string, so the journal does not depend on the record once the
    // callback has returned.
    sink->journal->records.push_back(
        {sink->name, record->timestamp, record->level, record->flag, record->text});
}

class LoggingHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub = LoggingHub::createHub(&allocator, "logging hub");
        ASSERT_NE(nullptr, hub);
        ASSERT_TRUE(hub->addSink(&a, recordSink));
        ASSERT_TRUE(hub->addSink(&b, recordSink));
        logger = hub->createLogger("ClientCoreMediaLogger");
        ASSERT_NE(nullptr, logger);
    }
    std::vector<std::string> texts(const char* sink) const {
        std::vector<std::string> out;
        for (const Received& r : journal.records)
            if (r.sink == sink) out.push_back(r.text);
        return out;
    }

    HeapAllocator allocator;  // the hub lives for the process: never freed
    Journal journal;
    Sink a{"A", &journal};
    Sink b{"B", &journal};
    LoggingHub::Hub* hub = nullptr;
    LoggingHub::VnLogger* logger = nullptr;
};

TEST_F(LoggingHubTest, FansEveryRecordToSinksInTheOrderAdded) {
    logger->error("e %d", 1);
    logger->warning("w");
    logger->info("i %s", "x");
    logger->log(7, "any");
    logger->logFlagged(2, "flagged");
    logger->logDefault("zero");
    struct {
        int level, flag;
        const char* text;
    } const expected[] = {{1, 0, "e 1"}, {2, 0, "w"},       {3, 0, "i x"},
                          {7, 0, "any"}, {2, 1, "flagged"}, {0, 0, "zero"}};
    // Six records for two sinks: record i is at index i * 2 for A and at i * 2 + 1 for B.
    ASSERT_EQ(12u, journal.records.size());
    for (size_t i = 0; i < 6; ++i) {
        for (size_t s = 0; s < 2; ++s) {
            const Received& r = journal.records[i * 2 + s];
            EXPECT_EQ(s == 0 ? "A" : "B", r.sink);
            EXPECT_EQ(expected[i].level, r.level);
            EXPECT_EQ(expected[i].flag, r.flag);
            EXPECT_EQ(expected[i].text, r.text);
        }
        // Compares A's copies of neighbouring records. Equal timestamps pass, since two calls may
        // fall on the same clock value.
        if (i > 0) {
            EXPECT_GE(journal.records[i * 2].timestamp, journal.records[i * 2 - 2].timestamp);
        }
    }
    EXPECT_STREQ("ClientCoreMediaLogger", logger->name());
    // Allocation tags: the hub's, the sinks', then the logger's name.
    EXPECT_EQ(
        (std::vector<std::string>{"logging hub", "sink_fn", "sink_fn", "ClientCoreMediaLogger"}),
        allocator.tags);
}

TEST_F(LoggingHubTest, CutsLongRecordsTo511Characters) {
    const std::string longText(600, 'q');
    // Covers both ways in: info formats its arguments, while dispatch is handed finished text.
    // Both must end at the same length.
    logger->info("%s", longText.c_str());
    logger->dispatch(3, 0, longText.c_str());
    EXPECT_EQ((std::vector<std::string>{std::string(511, 'q'), std::string(511, 'q')}), texts("A"));
}

TEST_F(LoggingHubTest, HexDumpPadsTheLastLine) {
    const char data[] = "ABCDEFGHIJKLMNOP\x01QR\x7f";
    // Twenty bytes at 16 per line give one full line and one with four bytes and twelve blank
    // cells of three characters. 01 and 7F lie outside 32 to 126, so they show as dots in the text
    // column.
    logger->hexDump(3, data, 20, 16);
    logger->hexDumpWithPrefix(2, data, 3, "rx: ", 4);
    const std::vector<std::string> lines = texts("A");
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP", lines[0]);
    EXPECT_EQ("01 51 52 7F " + std::string(12 * 3, ' ') + ".QR.", lines[1]);
    EXPECT_EQ("rx: 41 42 43    ABC", lines[2]);
}

TEST_F(LoggingHubTest, HexDumpLinesAreCutAt127Characters) {
    // Forty bytes on one line need 40 * 3 = 120 characters of hex plus 40 of text, 160 in all. The
    // line buffer keeps 127, so only seven characters of the text column remain.
    unsigned char data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>('a' + i % 26);
    logger->hexDump(3, data, 40, 40);
    ASSERT_EQ(1u, texts("A").size());
    EXPECT_EQ(127u, texts("A")[0].size());
    EXPECT_EQ("61 62 63 ", texts("A")[0].substr(0, 9));
}

TEST_F(LoggingHubTest, LogLinesSplitsAtLineBreaksAndSkipsEmptyLines) {
    const std::string text = "one\r\ntwo\n\nthree";
    logger->logLines(3, text.data(), static_cast<int>(text.size()), "> ");
    logger->logLines(2, "solo\n", 5, nullptr);
    EXPECT_EQ((std::vector<std::string>{"> one", "> two", "> three", "solo"}), texts("A"));
}

TEST_F(LoggingHubTest, SinkMayLogAgainWithoutDeadlock) {
    struct Reentrant {
        LoggingHub::VnLogger* logger;
        int depth = 0;
    } reentrant{logger};
    // The depth counter ends the recursion: the sink logs on its first record only, and its own
    // record comes back with depth at 1. A lock that the same thread cannot take twice would hang
    // here.
    ASSERT_TRUE(hub->addSink(&reentrant, [](void* context, const LoggingHub::LogRecord*) {
        Reentrant* r = static_cast<Reentrant*>(context);
        if (r->depth++ == 0) r->logger->info("from sink");
    }));
    logger->info("outer");
    EXPECT_EQ((std::vector<std::string>{"outer", "from sink"}), texts("B"));
}

TEST_F(LoggingHubTest, ConcurrentLoggersReachSinksOneRecordAtATime) {
    LoggingHub::VnLogger* second = hub->createLogger("second");
    ASSERT_NE(nullptr, second);
    auto run = [](LoggingHub::VnLogger* l) {
        for (int i = 0; i < 500; ++i) l->info("%d", i);
    };
    // recordSink appends to the shared vector without a lock of its own, so the journal stays
    // intact only if the hub delivers one record at a time across both loggers. The total is 2
    // threads * 500 records * 2 sinks = 2000.
    std::thread t1(run, logger), t2(run, second);
    t1.join();
    t2.join();
    ASSERT_EQ(2000u, journal.records.size());
    // A and B alternate: no record overtook another between the sinks.
    for (size_t i = 0; i < journal.records.size(); i += 2) {
        EXPECT_EQ("A", journal.records[i].sink);
        EXPECT_EQ("B", journal.records[i + 1].sink);
        EXPECT_EQ(journal.records[i].text, journal.records[i + 1].text);
    }
}

TEST(LoggingHub, AllocatorFailureGivesNothing) {
    HeapAllocator allocator;
    allocator.failing = true;
    EXPECT_EQ(nullptr, LoggingHub::createHub(&allocator, "hub"));
    EXPECT_EQ(nullptr, LoggingHub::createHub(nullptr, "hub"));
    allocator.failing = false;
    LoggingHub::Hub* hub = LoggingHub::createHub(&allocator, "hub");
    ASSERT_NE(nullptr, hub);
    // The hub already exists, so this failure hits just the requests made for a new logger and a
    // new sink.
    allocator.failing = true;
    EXPECT_EQ(nullptr, hub->createLogger("x"));
    EXPECT_FALSE(hub->addSink(nullptr, recordSink));
    allocator.failing = false;
    LoggingHub::VnLogger* logger = hub->createLogger(std::string(100, 'n').c_str());
    ASSERT_NE(nullptr, logger);
    EXPECT_EQ(std::string(63, 'n'), logger->name());
    // The only addSink call was refused, so the hub has no sink and the record must vanish without
    // a crash.
    logger->info("no sinks: dropped");
}

}  // namespace
