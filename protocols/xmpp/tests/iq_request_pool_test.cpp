#include "protocols/xmpp/src/iq_request_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Xmpp::IqRequestPool;
using Xmpp::IqRequestTaken;

bool anySender(void*, const char*, size_t) {
    return true;
}

struct Stored {
    Xmpp::IqRequest* record;
    uint64_t sequence;
};

Stored store(IqRequestPool& pool, const std::string& id, uintptr_t value) {
    uint64_t sequence = 0;
    Xmpp::IqRequest* record =
        pool.take(id.data(), id.size(), "a@b", 3, nullptr, value, 1000, &sequence);
    return {record, sequence};
}

// The value of the request an answer with this id takes, or 0 for none.
uintptr_t answer(IqRequestPool& pool, const std::string& id) {
    IqRequestTaken taken;
    if (pool.match(id.data(), id.size(), &anySender, nullptr, &taken) !=
        IqRequestPool::Match::Taken)
        return 0;
    return taken.requestValue;
}

TEST(IqRequestPool, AnswerTakesTheNewestRequestWithItsIdThenTheOlder) {
    IqRequestPool pool(8, nullptr);
    store(pool, "same", 1);
    store(pool, "other", 2);
    store(pool, "same", 3);
    EXPECT_EQ(answer(pool, "same"), 3u);
    EXPECT_EQ(answer(pool, "same"), 1u);
    EXPECT_EQ(answer(pool, "same"), 0u);
    EXPECT_EQ(answer(pool, "other"), 2u);
    EXPECT_EQ(pool.count(), 0u);
}

// A pool of 4 records has 16 buckets: 40 ids share them, so chains are long
// and records leave them at the head, in the middle and at the end.
TEST(IqRequestPool, RecordsLeavingAnyPlaceOfTheirChainKeepTheOthersFound) {
    const struct {
        const char* name;
        std::vector<int> releaseOrder;  // of the four stored, before the answers
    } cases[] = {
        {"newest first", {3}},
        {"oldest first", {0}},
        {"middle", {1, 2}},
        {"all but one", {2, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 10; ++round) {
            IqRequestPool pool(4, nullptr);
            std::vector<Stored> stored;
            std::vector<std::string> ids;
            for (int i = 0; i < 4; ++i) {
                ids.push_back("id" + std::to_string(round * 4 + i));
                stored.push_back(store(pool, ids.back(), static_cast<uintptr_t>(i + 1)));
                ASSERT_NE(stored.back().record, nullptr);
            }
            std::vector<bool> released(4, false);
            for (int r : c.releaseOrder) {
                pool.release(stored[static_cast<size_t>(r)].record,
                             stored[static_cast<size_t>(r)].sequence);
                released[static_cast<size_t>(r)] = true;
            }
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(answer(pool, ids[static_cast<size_t>(i)]),
                          released[static_cast<size_t>(i)] ? 0u : static_cast<uintptr_t>(i + 1))
                    << ids[static_cast<size_t>(i)];
            EXPECT_EQ(pool.count(), 0u);
        }
    }
}

}  // namespace
