// The resolver against a fake DNS server that answers with hand-made messages:
// every lookup ends exactly once, and nothing outside a message is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "common/dns_resolver/dns_resolver.h"
#include "common/dns_resolver/src/dns_message.h"
#include "common/dns_resolver/tests/dns_test_support.h"
#include "platform/annotations/annotated_mutex.h"

using namespace DnsTest;

namespace {

struct Question {
    std::string name;
    uint16_t type = 0;
};

// Walks the length-prefixed labels after the 12-byte header and joins them with dots; the two
// bytes after the closing zero are the type, high byte first. For host.example.test, p goes 12,
// 17, 25, 30, and the type is read at 31 and 32. The query must hold a whole, uncompressed
// question, as p is checked only against the end of the name.
Question questionOf(const std::vector<uint8_t>& query) {
    Question q;
    size_t p = 12;
    while (p < query.size() && query[p] != 0) {
        if (!q.name.empty()) q.name += '.';
        q.name.append(reinterpret_cast<const char*>(&query[p + 1]), query[p]);
        p += 1 + query[p];
    }
    q.type = static_cast<uint16_t>(query[p + 1] << 8 | query[p + 2]);
    return q;
}

// One damaged reply. It is built from the live query because the id and question have to match
// what the resolver sent; what names the case when an assertion fails.
struct MalformedCase {
    const char* what;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& query)> reply;
};

TEST(DnsResolverMalformed, BadAddressAnswersEndInFailure) {
    const MalformedCase cases[] = {
        {"truncated header",
         [](const std::vector<uint8_t>& q) {
             // Five of the 12 header bytes remain: the id is there, but the record counts are not.
             return std::vector<uint8_t>(q.begin(), q.begin() + 5);
         }},
        {"owner is a pointer to itself",
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // The reply so far is as long as a query that ends with its question, so this owner
             // starts at offset q.size() and points at its own first byte. A reader that follows
             // pointers without a limit would never return.
             appendRecord(&r, pointerTo(static_cast<uint16_t>(q.size())), Dns::TYPE_A,
                          {1, 2, 3, 4});
             return r;
         }},
        {"label over 63",
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // A length of 70 is over the DNS limit of 63 and sets bit 6 without bit 7, so it is
             // neither a plain label nor a pointer. All 70 bytes do follow, which leaves the
             // length itself as the only thing wrong.
             std::vector<uint8_t> owner = {70};
             owner.insert(owner.end(), 70, 'a');
             owner.push_back(0);
             appendRecord(&r, owner, Dns::TYPE_A, {1, 2, 3, 4});
             return r;
         }},
        {"record data past the end",
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {1, 2, 3, 4});
             // The message ends with two length bytes and four data bytes, so size - 5 is the low
             // length byte. The record now claims 200 bytes where 4 remain.
             r[r.size() - 5] = 200;  // RDLENGTH low byte
             return r;
         }},
        {"more answers than the message holds",
         [](const std::vector<uint8_t>& q) {
             // The header announces three answers and one follows, so a reader that trusts the
             // count runs into the end of the message at the second.
             auto r = replyHeader(q, 3);
             appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {1, 2, 3, 4});
             return r;
         }},
        {"question cut off",
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // Keeps the header and four bytes of the question: the length 4 and "hos" of "host".
             r.resize(16);
             return r;
         }},
        {"CNAME target is a loop",
         [](const std::vector<uint8_t>& q) {
             auto r = replyHeader(q, 1);
             // The record data starts 12 bytes into the record: owner 2, type 2, class 2, TTL 4,
             // length 2. The pointer therefore leads to itself. With a 35-byte query the offset is
             // 47; it has to stay below 256, because only the low byte is filled in.
             appendRecord(&r, kQuestionPointer, Dns::TYPE_CNAME,
                          {0xC0, static_cast<uint8_t>(q.size() + 12)});
             return r;
         }},
    };
    for (const MalformedCase& c : cases) {
        // Each case gets its own server, resolver and client, so nothing left over from one bad
        // reply can reach the next.
        FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply,
                                 bool*) { *reply = c.reply(q); });
        auto resolver = resolverFor(server);
        RecordingClient client;
        // A damaged answer that is dropped leaves the lookup to its time-out:
        // a short one, as the fake server answers at once.
        ASSERT_TRUE(resolver->lookupAddress(&client, "host.example.test", Dns::ADDRESS_A, 400))
            << c.what;
        ASSERT_TRUE(client.waitEnded(kWaitMs)) << c.what;
        // The resolver goes before the counts are read, so an extra callback made while it shuts
        // down is counted too.
        resolver.reset();
        EXPECT_EQ(client.failures(), 1) << c.what;
        EXPECT_EQ(client.completions(), 0) << c.what;
        EXPECT_TRUE(client.addresses().empty()) << c.what;
    }
}

// The first reply is well formed and has the right id but comes from the server's second socket,
// which the resolver was not told about. The lookup can complete only if that reply is dropped and
// the question is sent again.
TEST(DnsResolverMalformed, AnswerFromAnUnlistedPortIsIgnored) {
    std::atomic<int> queries{0};
    FakeDnsServer server(
        [&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool* useOther) {
            auto r = replyHeader(q, 1);
            // The post-increment makes this true for the first query alone; the repeat is answered
            // from the listed port.
            if (queries++ == 0) {
                appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {6, 6, 6, 6});
                *useOther = true;  // a forger on another port
            } else {
                appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 1});
            }
            *reply = r;
        });
    auto resolver = resolverFor(server);
    RecordingClient client;
    // The time-out must be longer than the resolver's wait before it asks again, or the lookup
    // would fail before the second reply.
    ASSERT_TRUE(resolver->lookupAddress(&client, "host.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(client.completions(), 1);
    // An accepted first reply would show up here as 6.6.6.6.
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"10.0.0.1"});
}

TEST(DnsResolverMalformed, WrongIdLeavesTheQueryWaiting) {
    std::atomic<int> queries{0};
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        auto r = replyHeader(q, 1);
        appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 2});
        // Flipping bits with a non-zero mask cannot give the old value back: 0x12 becomes 0x47.
        // The low id byte in r[1] is left alone.
        if (queries++ == 0) r[0] ^= 0x55;  // same slot, other id
        *reply = r;
    });
    auto resolver = resolverFor(server);
    RecordingClient client;
    // Capture starts before the lookup because the line is printed while the first reply is
    // handled, and it is read after the resolver is gone.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(resolver->lookupAddress(&client, "host.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unexpected ID\n"), std::string::npos);
    EXPECT_EQ(client.completions(), 1);
    EXPECT_EQ(client.addresses(), std::vector<std::string>{"10.0.0.2"});
}

// The alias is answered with a CNAME and no address, so the resolver has to send a second question
// for the target by itself.
TEST(DnsResolverMalformed, CnameOnlyAnswerAsksTheTargetAgain) {
    // The responder fills this list on the server's thread. The list and its mutex are declared
    // before the server so that they outlive it.
    std::vector<std::string> asked;
    VnStdMutex mutex;
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        Question question = questionOf(q);
        {
            VnStdLock lock(mutex);
            asked.push_back(question.name);
        }
        // The announced count has to match the records appended below: one CNAME for the alias,
        // two addresses for the target.
        auto r = replyHeader(q, question.name == "alias.example.test" ? 1 : 2);
        if (question.name == "alias.example.test") {
            appendRecord(&r, kQuestionPointer, Dns::TYPE_CNAME, encodeName("real.example.test"));
        } else {
            appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 3});
            appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 0, 0, 4});
        }
        *reply = r;
    });
    auto resolver = resolverFor(server);
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "alias.example.test", Dns::ADDRESS_A, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(client.completions(), 1);
    // RecordingClient returns its addresses sorted, so the order in which they arrived does not
    // matter here.
    EXPECT_EQ(client.addresses(), (std::vector<std::string>{"10.0.0.3", "10.0.0.4"}));
    std::vector<std::string> questions;
    {
        VnStdLock lock(mutex);  // the server thread may still add
        questions = asked;
    }
    // A slow answer may be asked for twice: each question counts once.
    questions.erase(std::unique(questions.begin(), questions.end()), questions.end());
    EXPECT_EQ(questions, (std::vector<std::string>{"alias.example.test", "real.example.test"}));
}

TEST(DnsResolverMalformed, EndlessCnameChainEndsInFailure) {
    // Each name is an alias of the next: "start" of next1, nextN of nextN+1.
    // A question asked again (a slow answer retried) gets the same answer
    // and counts once.
    std::set<std::string> asked;
    VnStdMutex mutex;
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        const std::string name = questionOf(q).name;
        {
            VnStdLock lock(mutex);
            asked.insert(name);
        }
        // rfind with position 0 tests for a prefix, and atoi stops at the first dot:
        // next7.example.test gives 7 and is answered with next8. The first name lacks the prefix,
        // so it gives 0 and leads to next1.
        const int depth = name.rfind("next", 0) == 0 ? std::atoi(name.c_str() + 4) : 0;
        auto r = replyHeader(q, 1);
        appendRecord(&r, kQuestionPointer, Dns::TYPE_CNAME,
                     encodeName("next" + std::to_string(depth + 1) + ".example.test"));
        *reply = r;
    });
    auto resolver = resolverFor(server);
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupAddress(&client, "start.example.test", Dns::ADDRESS_A, 0));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(client.failures(), 1);
    VnStdLock lock(mutex);  // the server thread may still add
    // Ten names are start and next1 to next9. The resolver must give up by then, as the server
    // would go on for ever.
    EXPECT_LE(asked.size(), 10u);
}

// The SRV reply names three targets but carries none of their addresses, so each target needs
// follow-up questions before the lookup can complete.
TEST(DnsResolverMalformed, SrvWithoutAdditionalsAsksEveryTargetAndCapsAddresses) {
    std::atomic<int> queries{0};
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        ++queries;
        Question question = questionOf(q);
        if (question.type == Dns::TYPE_SRV) {
            auto r = replyHeader(q, 3);
            for (int i = 1; i <= 3; ++i) {
                // SRV data is priority, weight and port, two bytes each, then the target. Record i
                // has priority 10, weight i and port 5120 + i; the weight later tells which target
                // a result belongs to.
                std::vector<uint8_t> rdata = {
                    0, 10, 0, static_cast<uint8_t>(i), 0x14, static_cast<uint8_t>(i)};
                auto target = encodeName("t" + std::to_string(i) + ".example.test");
                rdata.insert(rdata.end(), target.begin(), target.end());
                appendRecord(&r, kQuestionPointer, Dns::TYPE_SRV, rdata);
            }
            *reply = r;
        } else if (question.type == Dns::TYPE_A) {
            // Six addresses for t1 go over what one SRV record is expected to hold; the other
            // targets get one, which must come through uncut.
            int count = question.name == "t1.example.test" ? 6 : 1;
            auto r = replyHeader(q, static_cast<uint16_t>(count));
            for (int i = 0; i < count; ++i)
                appendRecord(&r, kQuestionPointer, Dns::TYPE_A,
                             {10, 1, 0, static_cast<uint8_t>(i)});
            *reply = r;
        } else {
            *reply = replyHeader(q, 0);
        }
    });
    auto resolver = resolverFor(server);
    RecordingClient client;
    ASSERT_TRUE(resolver->lookupSrv(&client, "_x._tcp", "example.test", 3, 5000));
    ASSERT_TRUE(client.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(client.completions(), 1);
    // Six follow-ups for three targets make two per target; those that are not for type A get an
    // empty reply, which must not hold up the end. The responder counts each query it receives, so
    // a repeated question would change this number.
    EXPECT_EQ(queries.load(), 7);  // the SRV question and six follow-ups
    auto records = client.srvRecords();
    ASSERT_EQ(records.size(), 3u);
    // Weight 1 is t1, whose six addresses are cut to four.
    for (const auto& record : records) EXPECT_EQ(record.count, record.weight == 1 ? 4u : 1u);
}

TEST(DnsResolverMalformed, BadSrvAndTxtAnswersEndInFailure) {
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        auto r = replyHeader(q, 1);
        // The same seven bytes serve both lookups, as the type is copied from the question. Read
        // as SRV they are priority 1, weight 1, port 1 and half of a name pointer; read as TXT
        // they are four strings that fill the data exactly.
        appendRecord(&r, kQuestionPointer, questionOf(q).type, {0, 1, 0, 1, 0, 1, 0xC0});
        // The record still claims seven bytes while six are left, so the SRV target is missing and
        // the last TXT string has lost its only byte.
        r.pop_back();  // the record now runs past the end
        *reply = r;
    });
    auto resolver = resolverFor(server);
    RecordingClient srv, txt;
    ASSERT_TRUE(resolver->lookupSrv(&srv, "_x._tcp", "example.test", 1, 3000));
    ASSERT_TRUE(resolver->lookupTxt(&txt, "_vn", "example.test", "v", 3000));
    ASSERT_TRUE(srv.waitEnded(kWaitMs));
    ASSERT_TRUE(txt.waitEnded(kWaitMs));
    resolver.reset();
    EXPECT_EQ(srv.failures(), 1);
    EXPECT_EQ(srv.completions(), 0);
    EXPECT_EQ(txt.failures(), 1);
    EXPECT_EQ(txt.completions(), 0);
}

TEST(DnsResolverMalformed, RandomlyDamagedAnswersEndEveryLookupExactlyOnce) {
    // The fixed seed gives the same series of numbers on each run, though which reply gets which
    // numbers depends on the order in which queries arrive.
    std::mt19937 random(4242);
    VnStdMutex mutex;
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        Question question = questionOf(q);
        auto r = replyHeader(q, 3, 1);
        if (question.type == Dns::TYPE_SRV) {
            std::vector<uint8_t> rdata = {0, 1, 0, 2, 0x14, 0x66};
            // The target is a pointer to offset 12, the name in the question.
            rdata.push_back(0xC0);
            rdata.push_back(12);
            appendRecord(&r, kQuestionPointer, Dns::TYPE_SRV, rdata);
        } else {
            appendRecord(&r, kQuestionPointer, Dns::TYPE_CNAME, encodeName("other.example.test"));
        }
        appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 2, 0, 1});
        appendRecord(&r, kQuestionPointer, Dns::TYPE_TXT, {4, 'v', '=', '1', '2'});
        appendRecord(&r, kQuestionPointer, Dns::TYPE_AAAA, std::vector<uint8_t>(16, 1));
        // Held from the first draw to the end of the reply, so one reply takes its numbers from
        // the generator in one run.
        VnStdLock lock(mutex);
        // One to four bytes are hit; the same place may be hit twice, and a byte may get its old
        // value again.
        int damage = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < damage; ++i) {
            size_t at = 2 + random() % (r.size() - 2);  // keep the id so the slot is found
            r[at] = static_cast<uint8_t>(random());
        }
        // One reply in three is also cut, to a length from 12 up to one byte less than before, so
        // the header stays whole.
        if (random() % 3 == 0) r.resize(12 + random() % (r.size() - 12));
        *reply = r;
    });
    auto resolver = resolverFor(server);
    // The resolver keeps calling a client through its address, so the clients live on the heap,
    // where growth of the vector does not move them.
    std::vector<std::unique_ptr<RecordingClient>> clients;
    for (int i = 0; i < 150; ++i) {
        clients.push_back(std::make_unique<RecordingClient>());
        RecordingClient* client = clients.back().get();
        Dns::DnsLookup* lookup = nullptr;
        // The 150 lookups are 50 of each kind, all started before the first wait.
        switch (i % 3) {
            case 0:
                lookup =
                    resolver->lookupAddress(client, "host.example.test", Dns::ADDRESS_ANY, 1500);
                break;
            case 1:
                lookup = resolver->lookupSrv(client, "_x._tcp", "example.test", 3, 1500);
                break;
            default:
                lookup = resolver->lookupTxt(client, "_vn", "example.test", "v", 1500);
                break;
        }
        ASSERT_TRUE(lookup);
    }
    // All lookups have to end by themselves before the resolver is destroyed.
    for (auto& client : clients) ASSERT_TRUE(client->waitEnded(kWaitMs));
    resolver.reset();
    for (auto& client : clients) {
        // Either end is accepted, because random damage may leave a reply usable; what counts is
        // that the sum is one.
        EXPECT_EQ(client->completions() + client->failures(), 1);
        EXPECT_EQ(client->callsAfterEnd(), 0);
    }
}

// A client that cancels its SRV lookup from inside the first srvResult, while
// the address question for the second target is still unanswered.
class CancellingClient : public Dns::DnsClient {
public:
    explicit CancellingClient(Dns::AsyncDnsResolverInterface* resolver) : m_resolver(resolver) {}
    // The handle exists only once lookupSrv has returned, so it cannot be passed to the
    // constructor. Results that come before this call find a null handle and do not cancel.
    void setLookup(Dns::DnsLookup* lookup) {
        VnStdLock lock(m_mutex);
        m_lookup = lookup;
    }
    bool waitCancelled(int timeoutMs) {
        VnStdUniqueLock lock(m_mutex);
        return m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                                  [this]() VN_REQUIRES(m_mutex) { return m_cancelled; });
    }
    // Counts each result, even one that comes after the cancel, so the test can see a late
    // callback.
    void srvResult(const Dns::SrvRecord&) override {
        Dns::DnsLookup* lookup;
        {
            VnStdLock lock(m_mutex);
            ++m_results;
            lookup = m_cancelled ? nullptr : m_lookup;
        }
        if (!lookup) return;
        // The mutex is free during this call, so a callback that comes meanwhile can take it.
        m_resolver->cancel(lookup);
        VnStdLock lock(m_mutex);
        // Set only after cancel has returned, so a true waitCancelled means the call came back.
        m_cancelled = true;
        m_changed.notify_all();
    }
    // Both kinds of end share one counter, as a cancelled lookup may have neither.
    void lookupComplete() override { ++m_ends; }
    void lookupFailed() override { ++m_ends; }
    int results() {
        VnStdLock lock(m_mutex);
        return m_results;
    }
    std::atomic<int> m_ends{0};

private:
    Dns::AsyncDnsResolverInterface* m_resolver;
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    Dns::DnsLookup* m_lookup VN_GUARDED_BY(m_mutex) = nullptr;
    bool m_cancelled VN_GUARDED_BY(m_mutex) = false;
    int m_results VN_GUARDED_BY(m_mutex) = 0;
};

TEST(DnsResolverMalformed, CancelFromAResultCallbackWithAFollowUpPendingIsSafe) {
    // The SRV question is answered only once the client holds its handle.
    VnStdMutex gateMutex;
    std::condition_variable gateChanged;
    // Guarded by gateMutex. The flag keeps the opening from being lost when it comes before the
    // server thread starts to wait.
    bool gateOpen = false;
    FakeDnsServer server([&](const std::vector<uint8_t>& q, std::vector<uint8_t>* reply, bool*) {
        Question question = questionOf(q);
        if (question.type == Dns::TYPE_SRV) {
            VnStdUniqueLock lock(gateMutex);
            // If the gate never opens, the reply stays empty, which means no answer, and the
            // server thread is released.
            if (!gateChanged.wait_for(lock.native(), std::chrono::milliseconds(kWaitMs),
                                      [&] { return gateOpen; }))
                return;
            auto r = replyHeader(q, 2);
            for (int i = 1; i <= 2; ++i) {
                std::vector<uint8_t> rdata = {0, 10, 0, static_cast<uint8_t>(i), 0x14, 0x66};
                auto target = encodeName("t" + std::to_string(i) + ".example.test");
                rdata.insert(rdata.end(), target.begin(), target.end());
                appendRecord(&r, kQuestionPointer, Dns::TYPE_SRV, rdata);
            }
            *reply = r;
        } else if (question.name == "t1.example.test") {
            auto r = replyHeader(q, 1);
            appendRecord(&r, kQuestionPointer, Dns::TYPE_A, {10, 2, 0, 1});
            *reply = r;
        }  // t2 stays unanswered: its query still holds the lookup
    });
    auto resolver = resolverFor(server);
    CancellingClient cancelling(resolver.get());
    Dns::DnsLookup* lookup = resolver->lookupSrv(&cancelling, "_x._tcp", "example.test", 1, 0);
    ASSERT_TRUE(lookup);
    // This must come before the gate opens, or the first result could arrive without a handle to
    // cancel.
    cancelling.setLookup(lookup);
    {
        VnStdLock lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }
    ASSERT_TRUE(cancelling.waitCancelled(kWaitMs));
    resolver.reset();
    // One result, for t1; t2 must not be reported after the cancel.
    EXPECT_EQ(cancelling.results(), 1);
    EXPECT_EQ(cancelling.m_ends.load(), 0);
}

}  // namespace
