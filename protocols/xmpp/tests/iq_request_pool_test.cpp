#include "protocols/xmpp/src/iq_request_pool.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Requests stored, answered and released in a long mixed order, ids often
// repeated, in pools whose tables wrap around: every answer takes what a
// plain list of the pending requests says it takes (the newest with the
// id), and the pool never loses or invents one.
TEST(IqRequestPool, ManyRequestsInAnyOrderMatchAPlainList) {
    for (uint32_t size : {1u, 3u, 8u, 64u}) {
        SCOPED_TRACE(size);
        IqRequestPool pool(size, nullptr);
        struct Pending {
            std::string id;
            uintptr_t value;
            Stored stored;
        };
        std::vector<Pending> pending;  // oldest first
        uint32_t state = 12345;
        auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % n;
        };
        uintptr_t value = 0;
        for (int step = 0; step < 4000; ++step) {
            std::string id = "r" + std::to_string(next(size * 2 + 1));
            uint32_t what = next(3);
            if (what == 0) {
                Stored s = store(pool, id, ++value);
                if (pending.size() == size) {
                    EXPECT_EQ(s.record, nullptr);
                } else {
                    ASSERT_NE(s.record, nullptr);
                    pending.push_back({id, value, s});
                }
            } else if (what == 1) {
                uintptr_t expected = 0;
                for (size_t i = pending.size(); i-- > 0;) {
                    if (pending[i].id == id) {
                        expected = pending[i].value;
                        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                        break;
                    }
                }
                EXPECT_EQ(answer(pool, id), expected) << id << " at step " << step;
            } else if (!pending.empty()) {
                size_t i = next(static_cast<uint32_t>(pending.size()));
                pool.release(pending[i].stored.record, pending[i].stored.sequence);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            }
            ASSERT_EQ(pool.count(), pending.size()) << "at step " << step;
        }
    }
}

// A request's id and "to" come back whole when it times out, however long
// either is within its room.
TEST(IqRequestPool, ExpiredRequestsGiveBackTheirIdAndTo) {
    const struct {
        size_t idLength;
        size_t toLength;
    } cases[] = {{1, 0}, {16, 15}, {63, 321}, {40, 3}};
    for (const auto& c : cases) {
        IqRequestPool pool(2, nullptr);
        std::string id(c.idLength, 'i');
        std::string to(c.toLength, 't');
        uint64_t sequence = 0;
        ASSERT_NE(pool.take(id.data(), id.size(), to.data(), to.size(), nullptr, 7, 100, &sequence),
                  nullptr);
        IqRequestTaken taken;
        EXPECT_FALSE(pool.takeExpired(100, false, &taken));
        ASSERT_TRUE(pool.takeExpired(101, false, &taken));
        EXPECT_EQ(std::string(taken.id), id);
        EXPECT_EQ(std::string(taken.to), to);
        EXPECT_EQ(taken.requestValue, 7u);
        EXPECT_EQ(taken.deadline, 100u);
        EXPECT_EQ(pool.count(), 0u);
    }
}

// An answer from the very bytes of the request's "to" is taken without the
// sender check; any other sender (another case, another address, a request
// sent without "to") is the check's to decide.
TEST(IqRequestPool, QuietMatchAsksTheSenderCheckUnlessTheToIsTheSameBytes) {
    struct Check {
        int calls = 0;
        bool verdict = false;
        static bool run(void* context, const char*, size_t) {
            Check* c = static_cast<Check*>(context);
            ++c->calls;
            return c->verdict;
        }
    };
    const struct {
        const char* to;  // of the request; null: none
        const char* from;
        bool verdict;
        int calls;
        IqRequestPool::Match result;
    } cases[] = {
        {"svc@example.com", "svc@example.com", false, 0, IqRequestPool::Match::Taken},
        {"svc@example.com", "SVC@example.com", true, 1, IqRequestPool::Match::Taken},
        {"svc@example.com", "svc@example.co", false, 1, IqRequestPool::Match::WrongSender},
        {nullptr, "example.com", true, 1, IqRequestPool::Match::Taken},
        {nullptr, "", false, 1, IqRequestPool::Match::WrongSender},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        IqRequestPool pool(4, nullptr);
        uint64_t sequence = 0;
        pool.take("q1", 2, c.to, c.to ? std::strlen(c.to) : 0, nullptr, 7, 1000, &sequence);
        Check check;
        check.verdict = c.verdict;
        IqRequestTaken taken;
        IqRequestPool::Match result =
            pool.matchQuiet("q1", 2, pool.prefetch("q1", 2), c.from, std::strlen(c.from),
                            &Check::run, &check, &taken);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.calls, check.calls);
        EXPECT_EQ(c.result == IqRequestPool::Match::Taken ? 0u : 1u, pool.count());
        if (c.result == IqRequestPool::Match::Taken) {
            EXPECT_EQ(7u, taken.requestValue);
        }
    }
}

// Requests whose id and "to" fit the record (the digit added to each
// makes {19, 20} fill it exactly) and requests whose texts are kept apart
// (one byte more, and the longest) live side by side: each is found by its id, an answer from its
// "to" takes it, an answer from elsewhere gives its id and "to" back whole, and so does its
// time-out.
TEST(IqRequestPool, ShortAndLongTextsSideBySideAnswerAndComeBackWhole) {
    const struct {
        size_t idLength;
        size_t toLength;
    } sizes[] = {{1, 0}, {16, 15}, {19, 20}, {20, 20}, {39, 0}, {40, 0}, {0, 39}, {63, 321}};
    const size_t n = sizeof sizes / sizeof sizes[0];
    auto idOf = [&](size_t i) { return std::string(sizes[i].idLength, 'a') + std::to_string(i); };
    auto toOf = [&](size_t i) { return std::to_string(i) + std::string(sizes[i].toLength, 't'); };
    auto refuse = [](void*, const char*, size_t) { return false; };
    // Only stored and given back, never called: every byte of each differs
    // from a terminator, so a text that ran past its room would show.
    auto handlerOf = [](size_t i) {
        return reinterpret_cast<Xmpp::IqResponseHandler*>(0x0101010101010101ull * (i + 1));
    };
    IqRequestPool pool(static_cast<uint32_t>(n), nullptr);
    for (size_t i = 0; i < n; ++i) {
        // The longest id and "to" are at their rooms' ends without the added digit.
        std::string id = idOf(i).substr(0, Xmpp::kIqRequestIdRoom - 1);
        std::string to = toOf(i).substr(0, Xmpp::kIqRequestToRoom - 1);
        uint64_t sequence = 0;
        ASSERT_NE(pool.take(id.data(), id.size(), to.data(), to.size(), handlerOf(i), i + 1, 50 + i,
                            &sequence),
                  nullptr);
    }
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        std::string id = idOf(i).substr(0, Xmpp::kIqRequestIdRoom - 1);
        std::string to = toOf(i).substr(0, Xmpp::kIqRequestToRoom - 1);
        uint32_t hash = pool.prefetch(id.data(), id.size());
        IqRequestTaken taken;
        std::string elsewhere = to + "x";
        ASSERT_EQ(pool.matchQuiet(id.data(), id.size(), hash, elsewhere.data(), elsewhere.size(),
                                  refuse, nullptr, &taken),
                  IqRequestPool::Match::WrongSender);
        EXPECT_EQ(std::string(taken.id), id);
        EXPECT_EQ(std::string(taken.to), to);
        if (i % 2) {
            ASSERT_EQ(pool.matchQuiet(id.data(), id.size(), hash, to.data(), to.size(), refuse,
                                      nullptr, &taken),
                      IqRequestPool::Match::Taken);
            EXPECT_EQ(taken.requestValue, i + 1);
            EXPECT_EQ(taken.handler, handlerOf(i));
        }
    }
    // What was left expires whole, oldest deadline first.
    for (size_t i = 0; i < n; ++i) {
        std::string id = idOf(i).substr(0, Xmpp::kIqRequestIdRoom - 1);
        std::string to = toOf(i).substr(0, Xmpp::kIqRequestToRoom - 1);
        if (i % 2) continue;
        SCOPED_TRACE(i);
        IqRequestTaken taken;
        ASSERT_TRUE(pool.takeExpired(50 + i + 1, false, &taken));
        EXPECT_EQ(std::string(taken.id), id);
        EXPECT_EQ(std::string(taken.to), to);
        EXPECT_EQ(taken.requestValue, i + 1);
        EXPECT_EQ(taken.handler, handlerOf(i));
    }
    EXPECT_EQ(pool.count(), 0u);
}
