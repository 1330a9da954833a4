// The conference URI lookup and the directory search on a fake stream, with
// the management message handler of vn_control delivering the second phase.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client_core/lookups/conference_lookups.h"
#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "protocols/xmpp/xmpp_network.h"
#include "tools/test_support/wait_for.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Mc = VnManagementClientMessages;

// The server the lookups are addressed to and the default sender of push(). A result is taken only
// from the server its request went to, so another sender has to be passed explicitly to test the
// refusal.
const char kBridge[] = "bridge.example.test";
const char kSelf[] = "alice@example.test/desk";

// Appends rather than replaces, so several writer calls made in one lambda join into a single
// payload.
class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Runs the callable on a fresh writer and returns what it wrote, so the server's payloads are
// built with the protocol's own write functions.
template <typename Write>
std::string xml(Write write) {
    StringWriter writer;
    write(writer);
    return writer.text;
}

// Parses a fixed GUID and overwrites its last byte: guidOf(1) and guidOf(2) differ in byte 15
// alone. The fixed leading bytes keep it from being null for any n, which matters because a null
// session or configured GUID counts as a failure.
vn_guid guidOf(uint8_t n) {
    vn_guid guid{};
    vn_guid_from_string(&guid, "11111111-2222-4333-8444-555555555500");
    reinterpret_cast<uint8_t*>(&guid)[15] = n;
    return guid;
}

// Flattens the reports of both handler kinds into one list of strings, so a single comparison
// checks their content, number and order. It takes no lock, so reports must come on the thread
// that reads the list.
class Recorder : public ConferenceUriLookupResponseHandler,
                 public CorporateDirectoryLookupResponseHandler {
public:
    void uriLookupSucceeded(const Mc::ConferenceUriLookupResultRequest& result) override {
        events.push_back(std::string("succeeded ") + result.name);
    }
    void uriLookupFailed() override { events.push_back("failed"); }
    void entryReceived(uint32_t value, const Mc::DirectoryServiceRecord& record) override {
        events.push_back("entry " + std::to_string(value) + " " + record.name);
    }
    void partialResults(uint32_t value) override {
        events.push_back("partial " + std::to_string(value));
    }
    void searchComplete(uint32_t value, bool more) override {
        // A failed search also reads "all", because failure reports moreRecords as false; this
        // text alone does not tell the two apart.
        events.push_back("complete " + std::to_string(value) + (more ? " more" : " all"));
    }
    // Empties the list by the swap, so the next check sees only what was reported after this call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

class LookupTest : public testing::Test {
protected:
    void SetUp() override {
        // Needed before any push: the second phase reaches a waiting lookup through these
        // handlers, not through the lookup's own request.
        handlers = registerMessageHandlers(&stream);
        ASSERT_NE(nullptr, handlers);
    }
    void TearDown() override {
        // The waiting sets belong to the module, not the fixture. A lookup left in them would
        // spill into the next test's counts and keep a pointer to a destroyed recorder.
        EXPECT_EQ(0u, pendingConferenceUriLookups());
        EXPECT_EQ(0u, pendingDirectorySearches());
        unregisterMessageHandlers(handlers);
    }
    // A server-initiated IQ from `from`; the handler's answer: "result" or the
    // error condition.
    std::string push(const std::string& payload, const std::string& from = kBridge) {
        size_t before = stream.sent().size();
        EXPECT_TRUE(stream.deliverRequest(from, kSelf, "push-1", Xmpp::IQ_SET, payload));
        std::vector<XmppTesting::SentIq> sent = stream.sent();
        // Exactly one IQ must have been added by the push; none, or more than one, gives "no
        // answer".
        if (sent.size() != before + 1) return "no answer";
        if (sent.back().type == Xmpp::IQ_RESULT) return "result";
        // The condition is returned as its decimal number, hence the "9" the tests expect when no
        // URI lookup waits for the session or the sender is the wrong one.
        return std::to_string(sent.back().errorCondition);
    }
    std::string uriResult(const vn_guid& session, const char* name, bool failed = false,
                          bool withGuid = true) {
        Mc::ConferenceUriLookupResultRequest result{};
        result.sessionId = session;
        result.failed = failed;
        snprintf(result.name, sizeof result.name, "%s", name);
        // Without this the value-initialised GUID stays null, and uriLookupResult reports a
        // failure even though the failed flag is false.
        if (withGuid) result.configuredGuid = guidOf(0x77);
        return xml([&](TextWriter& w) { Mc::writeUriLookupResult(w, result); });
    }
    std::string lookingUp(const vn_guid& session) {
        return xml([&](TextWriter& w) { Mc::writeLookingUp(w, session); });
    }
    std::string batch(const vn_guid& session, std::vector<const char*> names, bool complete,
                      bool more, bool failure = false) {
        // Positional initialisation: the order session, complete, more, failure must follow the
        // member order of the header type. Three neighbouring bools would swap without a compile
        // error.
        Mc::DirectoryResultsHeader header{session, complete, more, failure};
        // Start, records, end must keep this order: a lookup ignores records that come outside an
        // open batch, and the end decides between a partial and a final report.
        return xml([&](TextWriter& w) {
            Mc::writeDirectoryResultsStart(w, header);
            for (const char* name : names) {
                Mc::DirectoryServiceRecord record{};
                snprintf(record.name, sizeof record.name, "%s", name);
                snprintf(record.jid, sizeof record.jid, "%s@example.test", name);
                Mc::writeDirectoryRecord(w, record);
            }
            Mc::writeDirectoryResultsEnd(w);
        });
    }

    XmppTesting::FakeStream stream;
    MessageHandlers* handlers = nullptr;
    Recorder recorder;
};

TEST_F(LookupTest, UriLookupSendsTheCutTermAndReportsTheResult) {
    // Longer than kLookupTermMax: of 120 characters cutTerm keeps 99, which with the terminator
    // fill the 100-byte buffer.
    std::string term(120, 'a');
    ConferenceUriLookup* lookup = startConferenceUriLookup(term.c_str(), Mc::URI_LOOKUP_MEETING_ID,
                                                           &recorder, &stream, kBridge);
    ASSERT_NE(nullptr, lookup);
    ASSERT_EQ(1u, stream.sent().size());
    const XmppTesting::SentIq sent = stream.sent()[0];
    EXPECT_EQ(kBridge, sent.to);
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_GET), sent.type);
    // Together with the next check this pins the length: a run of 99 is present and a run of 100
    // is not.
    EXPECT_NE(std::string::npos, sent.payload.find(std::string(99, 'a')));
    EXPECT_EQ(std::string::npos, sent.payload.find(std::string(100, 'a')));
    EXPECT_NE(std::string::npos, sent.payload.find("meetingId"));

    // The first answer only moves the lookup from awaiting its answer to awaiting its result, so
    // the caller must hear nothing yet.
    ASSERT_TRUE(stream.deliverResult(0, lookingUp(guidOf(1))));
    EXPECT_TRUE(recorder.take().empty());
    // Only the bridge asked may answer; anyone else is refused.
    EXPECT_EQ("9", push(uriResult(guidOf(1), "Spoofed"), "other.example.test"));
    // Succeeds only if the refused push before it left the lookup registered and waiting.
    EXPECT_EQ("result", push(uriResult(guidOf(1), "Board room")));
    EXPECT_EQ((std::vector<std::string>{"succeeded Board room"}), recorder.take());
    EXPECT_EQ("9", push(uriResult(guidOf(1), "Again")));  // ended: nobody waits
}

TEST_F(LookupTest, UriLookupFailures) {
    struct Case {
        const char* name;
        int firstAnswer;  // 0 lookingUp, 1 error, 2 time-out, 3 lookingUp without GUID
        bool failedFlag;
        bool withGuid;
    };
    const Case cases[] = {
        {"failed flag", 0, true, true},
        {"no configured GUID", 0, false, false},
        {"error answer", 1, false, true},
        {"time-out", 2, false, true},
        {"answer without session", 3, false, true},
    };
    // Each case takes the next session (10, 11, ...), so a lookup left over from one case could
    // not take the result meant for another.
    uint8_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream keeps the IQs of earlier cases, so the count before the start is the index of
        // the request about to be sent.
        size_t index = stream.sent().size();
        ASSERT_NE(nullptr, startConferenceUriLookup("x", 0, &recorder, &stream, kBridge));
        vn_guid session = guidOf(n++);
        if (c.firstAnswer == 0) {
            stream.deliverResult(index, lookingUp(session));
            EXPECT_TRUE(recorder.events.empty());
            push(uriResult(session, "x", c.failedFlag, c.withGuid));
        } else if (c.firstAnswer == 1) {
            // Any condition but not-authorized ends the lookup at once; that one would start a
            // hello and a second request instead.
            stream.deliverError(index, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
        } else if (c.firstAnswer == 2) {
            stream.deliverTimeout(index);
        } else {
            // An empty answer yields no session GUID. firstAnswerLocked needs both a zero code and
            // a non-null session, so it reports the failure without waiting for a second phase.
            stream.deliverResult(index, "");
        }
        EXPECT_EQ((std::vector<std::string>{"failed"}), recorder.take());
    }
    // From here no request can be sent. A start that returns null must not report as well, or the
    // caller would handle the same failure twice.
    stream.setAcceptSends(false);
    EXPECT_EQ(nullptr, startConferenceUriLookup("x", 0, &recorder, &stream, kBridge));
    // Turned down by the argument check, before a lookup is created.
    EXPECT_EQ(nullptr, startConferenceUriLookup("x", 0, &recorder, &stream, ""));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(LookupTest, UriLookupCancelBeforeAndAfterTheFirstAnswer) {
    // Before: the answer still arrives, deletes the lookup and reports nothing.
    ConferenceUriLookup* early = startConferenceUriLookup("a", 0, &recorder, &stream, kBridge);
    ASSERT_NE(nullptr, early);
    cancelConferenceUriLookup(early);
    // Zero although the object still exists: the cancel took it out of the waiting set and marked
    // it, and the pending answer deletes it.
    EXPECT_EQ(0u, pendingConferenceUriLookups());
    ASSERT_TRUE(stream.deliverResult(0, lookingUp(guidOf(2))));
    // A cancelled lookup skips firstAnswerLocked, so its session was never registered and the push
    // finds nobody.
    EXPECT_EQ("9", push(uriResult(guidOf(2), "late")));

    // After: deleted at once; its result is refused.
    size_t index = stream.sent().size();
    ConferenceUriLookup* late = startConferenceUriLookup("b", 0, &recorder, &stream, kBridge);
    ASSERT_NE(nullptr, late);
    ASSERT_TRUE(stream.deliverResult(index, lookingUp(guidOf(3))));
    EXPECT_EQ(1u, pendingConferenceUriLookups());
    // In this phase the cancel deletes the lookup itself, so the pointer must not be used
    // afterwards.
    cancelConferenceUriLookup(late);
    EXPECT_EQ(0u, pendingConferenceUriLookups());
    EXPECT_EQ("9", push(uriResult(guidOf(3), "late")));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(LookupTest, ThreeDirectoryBatchesGiveTwoPartialResultsThenComplete) {
    CorporateDirectoryLookup* search =
        startDirectorySearch("liddell", 42, &recorder, &stream, kBridge);
    ASSERT_NE(nullptr, search);
    ASSERT_TRUE(
        stream.deliverResult(0, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(5)); })));
    EXPECT_EQ("result", push(batch(guidOf(5), {"Alice", "Bob"}, false, false)));
    EXPECT_EQ("result", push(batch(guidOf(5), {"Carol"}, false, false)));
    // Only this batch has the complete flag set, so its end gives the final report, and its own
    // more flag becomes the "more" in it.
    EXPECT_EQ("result", push(batch(guidOf(5), {"Dave"}, true, true)));
    EXPECT_EQ(
        (std::vector<std::string>{"entry 42 Alice", "entry 42 Bob", "partial 42", "entry 42 Carol",
                                  "partial 42", "entry 42 Dave", "complete 42 more"}),
        recorder.take());
    // Ended: a further batch is read and dropped.
    EXPECT_EQ("result", push(batch(guidOf(5), {"Eve"}, true, false)));
    EXPECT_TRUE(recorder.take().empty());
}

// A server that never stops sending records (in batches without
// sessionComplete) is heard up to the bound; the search then ends.
TEST_F(LookupTest, DirectoryEntriesBeyondTheBoundAreDroppedAndTheSearchEnds) {
    ASSERT_NE(nullptr, startDirectorySearch("a", 7, &recorder, &stream, kBridge));
    ASSERT_TRUE(
        stream.deliverResult(0, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(6)); })));
    // Sized once up front: batchNames keeps pointers into these strings, and growing the vector
    // could move them.
    std::vector<std::string> names(200);
    std::vector<const char*> batchNames;
    for (size_t i = 0; i < names.size(); ++i) {
        names[i] = "n" + std::to_string(i);
        batchNames.push_back(names[i].c_str());
    }
    // With 200 records a batch the count goes 200, 400, then reaches 500 in the third batch, whose
    // last 100 are dropped and whose end finishes the search. The fourth finds nobody waiting, yet
    // is still answered with "result".
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ("result", push(batch(guidOf(6), batchNames, false, false))) << i;
    const std::vector<std::string> events = recorder.take();
    size_t entries = 0;
    // Searching backwards from position 0 matches only at the start of the string; each match adds
    // 1.
    for (const std::string& e : events) entries += e.rfind("entry 7 ", 0) == 0;
    EXPECT_EQ(kMaxDirectoryEntries, entries);
    ASSERT_FALSE(events.empty());
    // The batches said more = false and never complete; both the end and the "more" come from the
    // dropped entries.
    EXPECT_EQ("complete 7 more", events.back());
    EXPECT_EQ(0u, pendingDirectorySearches());
}

TEST_F(LookupTest, DirectorySearchFailuresAndCancel) {
    // A batch that says failure ends the search without its records.
    ASSERT_NE(nullptr, startDirectorySearch("a", 1, &recorder, &stream, kBridge));
    stream.deliverResult(0, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(6)); }));
    // The failure flag is acted on at the header, so the search has ended before "Zed" is read and
    // no entry is reported.
    push(batch(guidOf(6), {"Zed"}, false, false, true));
    EXPECT_EQ((std::vector<std::string>{"complete 1 all"}), recorder.take());

    // A refused request.
    size_t index = stream.sent().size();
    ASSERT_NE(nullptr, startDirectorySearch("b", 2, &recorder, &stream, kBridge));
    stream.deliverError(index, Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ((std::vector<std::string>{"complete 2 all"}), recorder.take());

    // Cancelled between batches: nothing more is reported.
    index = stream.sent().size();
    CorporateDirectoryLookup* search = startDirectorySearch("c", 3, &recorder, &stream, kBridge);
    ASSERT_NE(nullptr, search);
    stream.deliverResult(index, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(7)); }));
    push(batch(guidOf(7), {"One"}, false, false));
    cancelDirectorySearch(search);
    push(batch(guidOf(7), {"Two"}, true, false));
    EXPECT_EQ((std::vector<std::string>{"entry 3 One", "partial 3"}), recorder.take());

    // Cancelled before the first answer.
    index = stream.sent().size();
    search = startDirectorySearch("d", 4, &recorder, &stream, kBridge);
    cancelDirectorySearch(search);
    // Still needed after the cancel: this answer is what deletes the search.
    stream.deliverResult(index, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(8)); }));
    push(batch(guidOf(8), {"Three"}, true, false));
    EXPECT_TRUE(recorder.take().empty());
}

using XmppTesting::DroppableStream;

// The second-phase clock, moved by the test; starts at the process clock.
std::atomic<uint64_t> g_fakeNow{0};
// Read through an atomic because the sweeping thread may ask for the time while the test advances
// it.
uint64_t fakeNow(void*) {
    return g_fakeNow.load();
}
class FakeClock {
public:
    FakeClock() {
        // Set before the clock is installed, so that no reader sees zero or the time left by an
        // earlier case.
        g_fakeNow = ClientCore::VnControl::secondPhaseNow();
        ClientCore::VnControl::setSecondPhaseClock(fakeNow, nullptr);
    }
    ~FakeClock() { ClientCore::VnControl::setSecondPhaseClock(nullptr, nullptr); }
    void advance(uint64_t ms) { g_fakeNow += ms; }
};

// A recorder that the sweeping thread may report to while the test reads it.
class SharedRecorder : public Recorder {
public:
    // Only the two end reports are locked, being the ones a time-out makes on another thread.
    // Entries and partial results go through the base class unlocked, so they must be delivered
    // while no sweep can report.
    void uriLookupFailed() override {
        VnStdLock hold(m_mutex);
        Recorder::uriLookupFailed();
    }
    void searchComplete(uint32_t value, bool more) override {
        VnStdLock hold(m_mutex);
        Recorder::searchComplete(value, more);
    }
    // Returns a copy, so the comparison runs without the lock and the sweeping thread is not held
    // up.
    std::vector<std::string> seen() {
        VnStdLock hold(m_mutex);
        return events;
    }

private:
    // URI and directory reports are made under different module locks, so those do not keep the
    // two kinds apart; this one does. It is taken inside them, so nothing here may call into the
    // module while holding it.
    VnStdMutex m_mutex;
};

class SecondPhaseEndTest : public LookupTest {
protected:
    // A URI lookup and a directory search (one partial batch read), both
    // waiting for their second phase on `on`, and a URI lookup cancelled
    // while waiting.
    void startAll(DroppableStream& on) {
        // The indexes 0, 1 and 2 used for the answers below require a stream on which nothing was
        // sent before.
        ASSERT_NE(nullptr, startConferenceUriLookup("room", 0, &shared, &on, kBridge));
        on.deliverResult(0, lookingUp(guidOf(20)));
        ASSERT_NE(nullptr, startDirectorySearch("bo", 3, &shared, &on, kBridge));
        on.deliverResult(1, xml([](TextWriter& w) { Mc::writeSearching(w, guidOf(21)); }));
        ConferenceUriLookup* cancelled = startConferenceUriLookup("gone", 0, &shared, &on, kBridge);
        ASSERT_NE(nullptr, cancelled);
        on.deliverResult(2, lookingUp(guidOf(22)));
        // If ending the second phase still reached this lookup, a second "failed" would appear in
        // the events.
        cancelConferenceUriLookup(cancelled);
        ASSERT_TRUE(on.deliverRequest(kBridge, kSelf, "p1", Xmpp::IQ_SET,
                                      batch(guidOf(21), {"Bob"}, false, false)));
    }
    SharedRecorder shared;
};

TEST_F(SecondPhaseEndTest, StreamDownOrSilenceEndsEachWaitingSearchOnce) {
    // The order counts too: the entry and the partial result come from startAll, then the URI
    // lookup ends before the directory search, as they were started.
    const std::vector<std::string> expected{"entry 3 Bob", "partial 3", "failed", "complete 3 all"};
    struct Case {
        const char* name;
        bool streamDown;  // else the bridge stays silent past the bound
    } cases[] = {{"stream down", true}, {"silent bridge", false}};
    for (const Case& c : cases) {
        shared.events.clear();
        DroppableStream on;
        MessageHandlers* own = registerMessageHandlers(&on);
        ASSERT_NE(nullptr, own);
        // Installed before startAll, so the waiting periods are measured on a clock that stands
        // still until the test moves it.
        FakeClock clock;
        startAll(on);
        if (c.streamDown) {
            // The events are compared right after this without waiting, so the reports must be
            // made before drop() returns.
            on.drop();
        } else {
            // Moves the time by exactly the bound, so reaching it must be enough to end the wait.
            clock.advance(kSecondPhaseTimeoutMs);
            // The sweeper works on its own thread, so its reports need real time to arrive; 4 is
            // the number of expected events.
            ASSERT_TRUE(TestSupport::waitFor([&] { return shared.seen().size() >= 4; })) << c.name;
        }
        EXPECT_EQ(expected, shared.seen()) << c.name;
        on.drop();  // ended once: nothing is left
        EXPECT_EQ(expected, shared.seen()) << c.name;
        // Late results reach nobody.
        ASSERT_TRUE(
            on.deliverRequest(kBridge, kSelf, "p2", Xmpp::IQ_SET, uriResult(guidOf(20), "late")));
        // The late URI result must be refused with an error, which shows that the ended lookup has
        // also left the registry.
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_ERROR), on.sent().back().type) << c.name;
        EXPECT_EQ(expected, shared.seen()) << c.name;
        EXPECT_EQ(0u, pendingConferenceUriLookups()) << c.name;
        EXPECT_EQ(0u, pendingDirectorySearches()) << c.name;
        unregisterMessageHandlers(own);
    }
}

TEST_F(SecondPhaseEndTest, AnotherStreamGoingDownLeavesTheSearchWaiting) {
    DroppableStream other;
    MessageHandlers* own = registerMessageHandlers(&other);
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, startConferenceUriLookup("room", 0, &shared, &stream, kBridge));
    stream.deliverResult(0, lookingUp(guidOf(23)));
    // A pending lookup is registered with the stream it was asked on, so only the end of that
    // stream may fail it.
    other.drop();
    EXPECT_TRUE(shared.seen().empty());
    // Shows the lookup was not just silent but still registered: its result is accepted and
    // reported.
    EXPECT_EQ("result", push(uriResult(guidOf(23), "Room")));
    EXPECT_EQ(std::vector<std::string>{"succeeded Room"}, shared.seen());
    unregisterMessageHandlers(own);
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore
