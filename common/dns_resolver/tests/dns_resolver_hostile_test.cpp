// The resolver against a DNS server that forges answers: an answer is taken
// only when it answers the question asked, from the server it was asked of.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/src/dns_message.h"
#include "common/dns_resolver/tests/dns_test_support.h"
#include "tools/test_support/wait_for.h"

using namespace DnsTest;

namespace {

// The reply to query with its question replaced by name / type / class.
std::vector<uint8_t> replyWithQuestion(const std::vector<uint8_t>& query, const std::string& name,
                                       uint16_t type, uint16_t klass) {
    // Keeps only the header, so the id and the question count still fit the query while the
    // question is new. Recursion flags are set as in replyHeader and the answer count is fixed at
    // 1, so the caller has to append exactly one record.
    std::vector<uint8_t> r(query.begin(), query.begin() + 12);
    r[2] = 0x81;
    r[3] = 0x80;
    r[6] = 0;
    r[7] = 1;
    auto encoded = encodeName(name);
    r.insert(r.end(), encoded.begin(), encoded.end());
    r.push_back(static_cast<uint8_t>(type >> 8));
    r.push_back(static_cast<uint8_t>(type));
    r.push_back(static_cast<uint8_t>(klass >> 8));
    r.push_back(static_cast<uint8_t>(klass));
    return r;
}

// One way of answering wrongly. forge builds the reply to the first query only; each case should
// differ from a true answer in a single respect, so that a failure names the check that let it
// through.
struct ForgeryCase {
    const char* what;
    bool listOtherPort;  // the forger answers from a listed server that was not asked
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& query)> forge;
};

TEST(DnsResolverHostile, ForgedAnswersAreIgnoredAndTheTrueOneIsTaken) {
    const ForgeryCase cases[] = {
        {"question is another name", false,
         [](const std::vector<uint8_t>& q) {
             auto r = replyWithQuestion(q, "evil.example.test", Dns::TYPE_A, 1);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
        {"question is another type", false,
         [](const std::vector<uint8_t>& q) {
             // The record itself is a proper A record; only the type in the question differs from
             // the one asked for.
             auto r = replyWithQuestion(q, "good.example.test", Dns::TYPE_ANY, 1);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
        {"question is another class", false,
         [](const std::vector<uint8_t>& q) {
             // Name and type are right; class 3 stands where the query had 1.
             auto r = replyWithQuestion(q, "good.example.test", Dns::TYPE_A, 3);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
        {"response flag clear", false,
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // Clears the top bit, turning 0x81 into 0x01, so that the packet reads as a query
             // rather than a response.
             r[2] &= 0x7F;
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
        {"id of the same slot but other high bits", false,
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // Flips the top bit of the id and leaves its low byte alone: 0x1234 becomes 0x9234. A
             // resolver that compared only the low byte would accept it.
             r[0] ^= 0x80;
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
        {"listed server that was not asked", true,
         [](const std::vector<uint8_t>& q) {
             // Right in every byte; only the port it is sent from is wrong, since listOtherPort
             // makes the server reply through its second socket.
             auto r = replyHeader(q, 1);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
             return r;
         }},
    };
    for (const ForgeryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Atomic because the responder runs on the server's thread. Both counters are declared
        // before the server, so they outlive it: its destructor joins that thread before they go.
        std::atomic<int> queries{0};
        std::atomic<int> forged{0};
        FakeDnsServer server(
            [&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool* useOther) {
                if (queries++ == 0) {
                    *reply = c.forge(q);
                    *useOther = c.listOtherPort;
                    ++forged;
                    return;
                }
                // From the second query on, the answer is true and comes from the port that was
                // asked.
                auto r = replyHeader(q, 1);
                appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 1});
                *reply = r;
            });
        // The forgery is ignored and the query sent again: soon, so that
        // six cases do not wait half a second each.
        auto resolver = resolverFor(server, c.listOtherPort, 50);
        RecordingClient client;
        // With the other port listed, a retransmission may go there, where no one reads it. The
        // limit of 8000 ms leaves time for the rotation to come back to the first port.
        ASSERT_TRUE(resolver->lookupAddress(&client, "good.example.test", Dns::ADDRESS_A, 8000));
        ASSERT_TRUE(client.waitEnded(kWaitMs));
        resolver.reset();
        EXPECT_EQ(forged.load(), 1);
        // The first query got the forgery, so the true address can only have come from a later
        // transmission.
        EXPECT_GE(queries.load(), 2);  // the forgery did not end the query
        EXPECT_EQ(client.completions(), 1);
        EXPECT_EQ(client.addresses(), std::vector<std::string>{"10.0.0.1"});
    }
}

TEST(DnsResolverHostile, QuestionNamesCompareWithoutRegardToCase) {
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        auto r = replyWithQuestion(q, "GOOD.Example.TEST", Dns::TYPE_A, 1);
        appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 3});
        *reply = r;
    });
    auto resolver = resolverFor(server);
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "good.example.test", Dns::ADDRESS_A, 8000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    // One query means that the reply with the differently cased name was taken at once; had it
    // been ignored, a retransmission would have followed.
    EXPECT_EQ(server.queriesSeen(), 1);
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"10.0.0.3"});
}

TEST(DnsResolverHostile, QueryIdsAreRandomInAllSixteenBitsAndNeverShared) {
    FakeDnsServer server([](const std::vector<uint8_t>&, std::vector<uint8_t>*, bool*) {});
    auto resolver = resolverFor(server);
    constexpr int kLookups = 64;
    RecordingClient clients[kLookups];
    std::vector<Dns::DnsLookup*> lookups;
    for (RecordingClient& client : clients) {
        Dns::DnsLookup* lookup =
            resolver->lookupAddress(&client, "a.example.test", Dns::ADDRESS_A, 0);
        ASSERT_NE(lookup, nullptr);
        lookups.push_back(lookup);
    }
    // Waits for 64 different ids rather than 64 packets, since retransmissions repeat ids and
    // would reach that number too soon. Two lookups sharing an id would keep the set below 64 and
    // make the wait fail.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        std::vector<uint16_t> seen = server.idsSeen();
        return std::set<uint16_t>(seen.begin(), seen.end()).size() >= size_t(kLookups);
    }));
    // Each query's id in the order of its first transmission (a
    // retransmission repeats its id and is left out).
    std::vector<uint16_t> ids;
    std::set<uint16_t> distinct;
    for (uint16_t id : server.idsSeen()) {
        // insert reports true only the first time an id is seen, which drops retransmissions and
        // keeps the order of first sending.
        if (distinct.insert(id).second) ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(kLookups)) << "two pending queries shared an id";
    // The low byte no longer names the slot: consecutive slots would give
    // consecutive low bytes.
    int consecutive = 0;
    for (int i = 1; i < kLookups; ++i) {
        // The cast makes the sum wrap, so 0xFF followed by 0x00 counts as consecutive. With random
        // ids a pair matches once in 256, about 0.25 times over the 63 pairs, so the limit of 8 is
        // far from chance.
        if (static_cast<uint8_t>(ids[i]) == static_cast<uint8_t>(ids[i - 1] + 1)) ++consecutive;
    }
    EXPECT_LT(consecutive, 8);
    std::set<uint8_t> lowBytes, highBytes;
    for (uint16_t id : ids) {
        lowBytes.insert(static_cast<uint8_t>(id));
        highBytes.insert(static_cast<uint8_t>(id >> 8));
    }
    // 64 random bytes give about 57 different values on average, so demanding more than 32 leaves
    // a wide margin while still catching a byte that hardly varies.
    EXPECT_GT(lowBytes.size(), 32u);
    EXPECT_GT(highBytes.size(), 32u);
    // The clients are declared after the resolver and so are destroyed first; cancelling takes the
    // pending lookups, which hold pointers to them, away before that.
    for (Dns::DnsLookup* lookup : lookups) resolver->cancel(lookup);
}

TEST(DnsResolverHostile, EachResolverStartUsesARandomSourcePort) {
    FakeDnsServer server([](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        *reply = replyHeader(q, 0);
    });
    std::set<uint16_t> ports;
    constexpr int kStarts = 4;
    for (int start = 0; start < kStarts; ++start) {
        // Made and destroyed within the round, so each start has to choose its port anew.
        auto resolver = resolverFor(server);
        RecordingClient client;
        ASSERT_TRUE(resolver->lookupAddress(&client, "a.example.test", Dns::ADDRESS_A, 5000));
        ASSERT_TRUE(client.waitEnded(kWaitMs));
    }
    for (uint16_t port : server.sourcePortsSeen()) {
        // 49152 is the start of the dynamic port range.
        EXPECT_GE(port, 49152);
        ports.insert(port);
    }
    // Two starts may pick the same port by chance, so the test asks only that the four are not all
    // alike.
    EXPECT_GT(ports.size(), 1u);
}

struct TxtCase {
    const char* what;
    std::vector<uint8_t> rdata;
    std::vector<std::string> values;
};

// Builds TXT data: each text is preceded by its length in one byte, so it may have at most 255
// characters. {"v=2", "Brand=x"} becomes 3 "v=2" 7 "Brand=x".
std::vector<uint8_t> strings(std::initializer_list<std::string> texts) {
    std::vector<uint8_t> out;
    for (const std::string& t : texts) {
        out.push_back(static_cast<uint8_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

TEST(DnsResolverHostile, TxtValueIsTheFirstStringBoundedByItsLengthAndTheRecord) {
    // The length byte claims 40, but only the 11 characters of "Brand=short" follow. The value
    // must stop at the end of the record and come out as "short", with nothing read from beyond
    // it.
    std::vector<uint8_t> overlong = {40};
    for (char ch : std::string("Brand=short")) overlong.push_back(static_cast<uint8_t>(ch));
    // An expected list of {""} means one callback with an empty value, while {} means no callback.
    // "Bra" is shorter than the key, so a comparison over the key's full length would run past the
    // string.
    const TxtCase cases[] = {
        {"two strings", strings({"Brand=Heldout", "v=2"}), {"Heldout"}},
        {"one string", strings({"brand=one"}), {"one"}},
        {"key only in the second string", strings({"v=2", "Brand=x"}), {}},
        {"length byte past the record", overlong, {"short"}},
        {"empty value", strings({"BRAND="}), {""}},
        {"string shorter than the key", strings({"Bra"}), {}},
    };
    for (const TxtCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDnsServer server(
            [&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
                auto r = replyHeader(q, 1);
                appendRecord(&r, kQuestionPointer, Dns::TYPE_TXT, c.rdata);
                *reply = r;
            });
        auto resolver = resolverFor(server);
        RecordingClient client;
        ASSERT_TRUE(resolver->lookupTxt(&client, "_vn", "example.test", "Brand", 5000));
        ASSERT_TRUE(client.waitEnded(kWaitMs));
        resolver.reset();
        // Holds for the cases without a match too: finding no value for the key is a completed
        // lookup, not a failed one.
        EXPECT_EQ(client.completions(), 1);
        EXPECT_EQ(client.txts(), c.values);
    }
}

}  // namespace
