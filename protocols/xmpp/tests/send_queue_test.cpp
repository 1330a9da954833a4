// The send queue on its own: group order when several records are taken
// before they are sent together, putting records back, and that no copy
// of what was queued survives in freed memory.
#include "protocols/xmpp/src/send_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/vn_environment/memory_allocator_interface.h"

namespace {

// Takes every record that may go now, as the sending thread does before
// one write; returns their texts.
std::vector<std::string> takeAll(Xmpp::SendQueue& q, std::vector<Xmpp::PendingRecord*>* taken) {
    std::vector<std::string> texts;
    bool compress = false;
    while (Xmpp::PendingRecord* r = q.take(&compress)) {
        texts.emplace_back(r->text, r->length);
        taken->push_back(r);
    }
    return texts;
}

void finishAll(Xmpp::SendQueue& q, std::vector<Xmpp::PendingRecord*>* taken) {
    for (Xmpp::PendingRecord* r : *taken) q.finish(r);
    taken->clear();
}

TEST(SendQueue, AGroupIsNeverInterleavedWhileItsPiecesAreTakenTogether) {
    Xmpp::SendQueue q(nullptr);
    std::vector<Xmpp::PendingRecord*> taken;
    uint32_t group = q.startMessage("<iq>", 4);
    ASSERT_NE(group, 0u);
    ASSERT_TRUE(q.queueMessage("<presence/>", 11, Xmpp::QUEUE_KIND_STANZA));
    // Only the group's first piece may go: the presence waits behind it.
    EXPECT_EQ(takeAll(q, &taken), std::vector<std::string>{"<iq>"});
    ASSERT_TRUE(q.appendMessage(group, "<q/>", 4));
    ASSERT_TRUE(q.endMessage(group, "</iq>", 5));
    EXPECT_EQ(takeAll(q, &taken), (std::vector<std::string>{"<q/>", "</iq>", "<presence/>"}));
    finishAll(q, &taken);
    Xmpp::NetworkStatistics stats;
    q.statistics(&stats);
    EXPECT_EQ(stats.groupsStarted, 1u);
    EXPECT_EQ(stats.groupsEnded, 1u);
    EXPECT_EQ(stats.recordsQueued, 4u);
    EXPECT_EQ(stats.recordsSent, 4u);
    EXPECT_EQ(stats.lastCompletedGroup, group);
    EXPECT_EQ(stats.groupInProgress, 0u);
    EXPECT_EQ(stats.createdMarker, 1u);
}

TEST(SendQueue, RecordsPutBackLastFirstGoAgainInOrder) {
    Xmpp::SendQueue q(nullptr);
    std::vector<Xmpp::PendingRecord*> taken;
    q.queueMessage("<a/>", 4, Xmpp::QUEUE_KIND_STANZA);
    uint32_t group = q.startMessage("<b>", 3);
    q.endMessage(group, "</b>", 4);
    q.queueMessage("<c/>", 4, Xmpp::QUEUE_KIND_STANZA);
    std::vector<std::string> first = takeAll(q, &taken);
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = taken.size(); i > 0; --i) q.putBack(taken[i - 1]);
    taken.clear();
    EXPECT_EQ(takeAll(q, &taken), first);
    finishAll(q, &taken);
    EXPECT_TRUE(q.empty());
}

TEST(SendQueue, AStreamEndBeingSentStillCounts) {
    // The receiving thread asks whether a stream error is on its way before
    // it closes; one the sender has taken but not written yet is.
    Xmpp::SendQueue q(nullptr);
    std::vector<Xmpp::PendingRecord*> taken;
    q.queueMessage("<stream:error/>", 15, Xmpp::QUEUE_KIND_STREAM_END);
    EXPECT_TRUE(q.holds(Xmpp::QUEUE_KIND_STREAM_END));
    takeAll(q, &taken);
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.holds(Xmpp::QUEUE_KIND_STREAM_END));
    EXPECT_FALSE(q.holds(Xmpp::QUEUE_KIND_STANZA));
    q.putBack(taken[0]);
    taken.clear();
    EXPECT_TRUE(q.holds(Xmpp::QUEUE_KIND_STREAM_END));
    takeAll(q, &taken);
    finishAll(q, &taken);
    EXPECT_FALSE(q.holds(Xmpp::QUEUE_KIND_STREAM_END));
}

// Remembers each block's bytes when it is freed.
class InspectingAllocator final : public MemoryAllocator {
public:
    void* alloc(size_t size, const char*) override {
        void* p = std::malloc(size);
        m_sizes[p] = size;
        return p;
    }
    void free(void* block) override {
        freedText.append(static_cast<const char*>(block), m_sizes[block]);
        m_sizes.erase(block);
        std::free(block);
    }
    void* allocStatic(size_t size, const char* tag) override { return alloc(size, tag); }
    uint32_t alignment() override { return 16; }
    bool getStatistics(MemoryAllocatorStatistics*, MemoryAllocatorStatistics*) override {
        return false;
    }
    std::string freedText;

private:
    std::map<void*, size_t> m_sizes;
};

TEST(SendQueue, CredentialsAreWipedBeforeTheirMemoryIsFreed) {
    InspectingAllocator allocator;
    {
        Xmpp::SendQueue q(&allocator);
        std::vector<Xmpp::PendingRecord*> taken;
        const std::string auth =
            "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' "
            "mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>";
        q.queueMessage(auth.data(), auth.size(), Xmpp::QUEUE_KIND_STANZA);
        takeAll(q, &taken);
        finishAll(q, &taken);                                               // sent
        q.queueMessage(auth.data(), auth.size(), Xmpp::QUEUE_KIND_STANZA);  // dropped unsent
    }
    EXPECT_FALSE(allocator.freedText.empty());
    EXPECT_EQ(allocator.freedText.find("AGFsaWNlAHNlY3JldA"), std::string::npos);
}

}  // namespace
