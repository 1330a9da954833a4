// Jingle calls between two in-process clients joined by in-memory streams:
// the real Jingle stack on each side with JingleCalls as its provider.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/jingle_calls/jingle_calls.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/jingle/tests/jingle_test_support.h"

namespace ClientCore {
namespace Jingle {
namespace {

// Runs whole calls between two clients in one process. A Pair joins two Side objects, each with
// its own memory stream, JingleStack and JingleCalls. A Side also acts as media factory, peer
// policy and event handler, so what the calls layer asks for or reports ends up as lines in that
// side's Log. Incoming work happens on a worker thread, so tests wait for a log line or an idle
// stream before they check anything. A call that has ended still counts until its holder calls
// hangUp.
const char kAlice[] = "alice@example.com/desk";
const char kBob[] = "bob@example.com/desk";

// Builds a description with one audio medium on the loopback address. With ice set it also carries
// credentials and a single candidate that repeats the medium's own address and port.
SessionDescription* audioOffer(uint16_t port, bool ice) {
    SessionDescription* d = SessionDescription::create();
    MediaDescription* m = MediaDescription::create();
    m->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    std::strcpy(m->label, "audio");
    // The 9 is the character count of the literal, so the two change together.
    ip_address_parse(&m->address, "127.0.0.1", 9);
    m->port = port;
    // RTCP takes the port after RTP: 5004 gives 5005. The sum is an int, hence the cast, and 65535
    // would wrap to 0.
    m->block.rtp.rtcpPort = uint16_t(port + 1);
    if (ice) {
        std::strcpy(m->iceUfrag, "ufrag");
        std::strcpy(m->icePwd, "IcePasswordIcePassword");
        // Value-initialised, so the fields not set below are zero rather than stack garbage.
        IceCandidate candidate{};
        std::strcpy(candidate.foundation, "1");
        candidate.address = m->address;
        candidate.port = port;
        candidate.priority = 2130706431;
        ip_address_set_invalid(&candidate.relatedAddress);
        MediaDescription::addCandidate(m, 1, &candidate);
    }
    MediaDescription::addCodec(m, MediaCodec::create(0));
    SessionDescription::addMedia(d, m);
    return d;
}

// Records what each side hears, for the test thread to wait on.
class Log {
public:
    void add(const std::string& line) {
        {
            VnStdLock hold(m_mutex);
            m_lines.push_back(line);
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        m_changed.notify_all();
    }
    // Searches the whole history, so a line logged before the wait began counts too. It follows
    // that waiting again for the same text returns at once and cannot detect a second occurrence.
    // Returns false after ten seconds.
    bool waitFor(const std::string& line) {
        VnStdUniqueLock hold(m_mutex);
        return m_changed.wait_for(hold.native(), std::chrono::seconds(10),
                                  [&]() VN_REQUIRES(m_mutex) {
                                      for (const std::string& l : m_lines)
                                          if (l == line) return true;
                                      return false;
                                  });
    }
    // Returns a copy, so the caller can go through it without the lock while other threads keep
    // adding.
    std::vector<std::string> lines() {
        VnStdLock hold(m_mutex);
        return m_lines;
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// Holds a thread until opened.
class Gate {
public:
    // There is no way to close the gate again: once opened, later passes go straight through, and
    // an open() that comes before pass() is not lost. Unlike Log::waitFor this has no time limit.
    void pass() {
        VnStdUniqueLock hold(m_mutex);
        m_changed.wait(hold.native(), [&]() VN_REQUIRES(m_mutex) { return m_open; });
    }
    void open() {
        {
            VnStdLock hold(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    bool m_open VN_GUARDED_BY(m_mutex) = false;
};

// Media without devices: the description comes from audioOffer and the other two requests only
// leave a line. The log is borrowed from the Side and has to outlive this object.
class FakeMedia : public CallMedia {
public:
    FakeMedia(uint16_t port, bool ice, Log* log) : m_port(port), m_ice(ice), m_log(log) {}
    SessionDescription* createLocalDescription() override { return audioOffer(m_port, m_ice); }
    void applyRemoteDescription(const SessionDescription*) override { m_log->add("remote"); }
    void startSending() override { m_log->add("sending"); }

private:
    uint16_t m_port;
    bool m_ice;
    Log* m_log;
};

// One client: its stream, stack, calls and the handlers the models would be.
class Side : public CallMediaFactory,
             public PeerPolicy,
             public EventHandler,
             public CallEventHandler {
public:
    Side(const char* jid, uint16_t port, bool withHandler = true) : stream(jid), m_port(port) {
        // The calls object comes first because the stack takes it as its provider; setStack then
        // closes the circle. Without a handler the first argument is null, which is how a test
        // gets a client that cannot take incoming calls.
        calls = JingleCalls::create(withHandler ? this : nullptr, this, this);
        stack.reset(new Xmpp::Jingle::JingleStack(&stream, calls.get(), 4, 4, nullptr, nullptr));
        calls->setStack(stack.get());
    }
    // Signs out as the owner does.
    ~Side() {
        // The order matters: traffic settles, the calls let go of the stack, the stack is deleted,
        // and only then the calls object whose pointer it was given. Resetting here also destroys
        // the calls while the log is alive; plain member destruction would take the log first.
        stream.waitIdle();
        calls->setStack(nullptr);
        stack.reset();
        calls.reset();
    }
    std::unique_ptr<CallMedia> createMedia(bool, bool ice, CallChanges* changes) override {
        // Only threads other than the one that built this Side are held. A makeCall from the test
        // thread also comes through here and has to get past while the worker is stuck.
        if (holdIncomingMedia && std::this_thread::get_id() != m_owner) {
            // The worker setting up an incoming call.
            log.add("media held");
            mediaGate.pass();
        }
        // Overwritten by each new media, so after several calls on one side it refers to the
        // latest.
        lastChanges = changes;
        return std::unique_ptr<CallMedia>(new FakeMedia(m_port, ice, &log));
    }
    bool isKnownPeer(const char* bareJid) override {
        for (const std::string& peer : known)
            if (peer == bareJid) return true;
        return false;
    }
    void newCall(CallInterface* call) override {
        char jid[64];
        call->getRemoteJid(jid, sizeof jid);
        // The pointer and the handler are set before the line is logged, so a test woken by "new
        // call from" can use incoming at once.
        incoming = call;
        call->setEventHandler(this);
        log.add(std::string("new call from ") + jid);
        if (acceptIncoming) call->accept();
    }
    void accepted(CallInterface*) override { log.add("accepted"); }
    void ended(CallInterface*) override { log.add("ended"); }

    // Declared first and so destroyed last, since the stack holds a pointer to it.
    JingleTest::MemoryStream stream;
    std::unique_ptr<JingleCalls> calls;
    std::unique_ptr<Xmpp::Jingle::JingleStack> stack;
    std::vector<std::string> known;
    CallInterface* incoming = nullptr;
    CallChanges* lastChanges = nullptr;
    Log log;
    bool acceptIncoming = false;
    bool holdIncomingMedia = false;
    Gate mediaGate;

private:
    const std::thread::id m_owner = std::this_thread::get_id();
    uint16_t m_port;
};

// Counts requests only; results and errors sent as answers are left out. Each comparison adds 0 or
// 1.
size_t setsSent(const JingleTest::MemoryStream& stream) {
    size_t n = 0;
    for (const XmppTesting::SentIq& iq : stream.sent()) n += iq.type == Xmpp::IQ_SET;
    return n;
}

struct Pair {
    explicit Pair(bool bobHasHandler = true) : alice(kAlice, 5004), bob(kBob, 6004, bobHasHandler) {
        // Each connectTo covers one direction, so a joined pair takes two.
        alice.stream.connectTo(&bob.stream);
        bob.stream.connectTo(&alice.stream);
    }
    Side alice;
    Side bob;
};

TEST(JingleCalls, CallAcceptAndHangUpBetweenKnownPeers) {
    Pair p;
    p.bob.known.push_back("alice@example.com");
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, false);
    ASSERT_NE(nullptr, call);
    call->setEventHandler(&p.alice);
    ASSERT_TRUE(p.bob.log.waitFor(std::string("new call from ") + kAlice));
    EXPECT_TRUE(p.bob.log.waitFor("remote"));
    EXPECT_EQ(1u, p.bob.calls->callCount());
    // Too small on purpose: the JID has 20 characters and the buffer takes 7 and the terminator.
    // The full length is still expected back, and the text is cut off.
    char jid[8];
    EXPECT_EQ(strlen(kBob), call->getRemoteJid(jid, sizeof jid));
    EXPECT_STREQ("bob@ex", std::string(jid).substr(0, 6).c_str());

    p.bob.incoming->accept();
    ASSERT_TRUE(p.alice.log.waitFor("accepted"));
    EXPECT_TRUE(p.alice.log.waitFor("sending"));

    call->hangUp();
    EXPECT_EQ(0u, p.alice.calls->callCount());
    ASSERT_TRUE(p.bob.log.waitFor("ended"));
    // Hearing the end does not release Bob's call; his own hangUp brings the count to zero.
    p.bob.incoming->hangUp();
    EXPECT_EQ(0u, p.bob.calls->callCount());
}

TEST(JingleCalls, AnIncomingCallFromAStrangerIsRefused) {
    Pair p;
    // The list has an entry, so it is the comparison that refuses Alice and not an empty list.
    p.bob.known.push_back("carol@example.com");
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, false);
    ASSERT_NE(nullptr, call);
    // The checks below are for things that did not happen, so both streams have to be drained
    // first.
    ASSERT_TRUE(p.alice.stream.waitIdle());
    ASSERT_TRUE(p.bob.stream.waitIdle());
    // The refusal is the stack's "forbidden" answer; no call was made.
    bool forbidden = false;
    for (const XmppTesting::SentIq& iq : p.bob.stream.sent())
        forbidden = forbidden || iq.errorCondition == Xmpp::STANZA_ERROR_FORBIDDEN;
    EXPECT_TRUE(forbidden);
    EXPECT_EQ(nullptr, p.bob.incoming);
    EXPECT_EQ(0u, p.bob.calls->callCount());
    call->hangUp();
}

TEST(JingleCalls, AnAudioOnlyIceCallInvitesOnceItsCandidatesAreGathered) {
    Pair p;
    p.bob.known.push_back("alice@example.com");
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, true);
    ASSERT_NE(nullptr, call);
    ASSERT_NE(nullptr, p.alice.lastChanges);
    ASSERT_TRUE(p.alice.stream.waitIdle());
    EXPECT_EQ(0u, setsSent(p.alice.stream));  // waits for the candidates
    std::string dump;
    struct Writer : TextWriter {
        std::string* out;
        void writeBytes(const char* data, size_t length) override { out->append(data, length); }
    } writer;
    writer.out = &dump;
    p.alice.calls->dumpCalls(&writer);
    EXPECT_NE(std::string::npos, dump.find("Waiting for audio candidates\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find(std::string("Remote JID: ") + kBob)) << dump;

    p.alice.lastChanges->candidateGatheringComplete(false);
    ASSERT_TRUE(p.bob.log.waitFor(std::string("new call from ") + kAlice));
    // One set in total, so nothing went out ahead of the invite.
    EXPECT_EQ(1u, setsSent(p.alice.stream));
    call->hangUp();
    ASSERT_TRUE(p.bob.log.waitFor("ended"));
    p.bob.incoming->hangUp();
}

// Bob signs out while his worker is setting up Alice's incoming call: taking
// the stack away waits for that pass (its handler accepting included), the
// accept finds no stack, and no call is made afterwards; the stack is then
// deleted with nothing left using it.
TEST(JingleCalls, SigningOutWaitsForTheCallBeingApplied) {
    Pair p;
    p.bob.known.push_back("alice@example.com");
    p.bob.acceptIncoming = true;
    p.bob.holdIncomingMedia = true;
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, false);
    ASSERT_NE(nullptr, call);
    call->setEventHandler(&p.alice);
    ASSERT_TRUE(p.bob.log.waitFor("media held"));

    // On its own thread because setStack blocks until the worker's pass ends, and the gate that
    // lets the pass end is opened further down by the test thread.
    std::thread signOut([&] {
        p.bob.calls->setStack(nullptr);
        p.bob.log.add("signed out");
    });
    // Until the stack is gone a probe makes a call (waiting for its
    // candidates, so that nothing is sent) and hangs it up again.
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        CallInterface* probe = p.bob.calls->makeCall(kBob, kAlice, false, true);
        // A null call shows that the stack has been taken away, although setStack has not returned
        // yet.
        gone = probe == nullptr;
        if (probe) probe->hangUp();
        std::this_thread::yield();
    }
    EXPECT_TRUE(gone);
    const std::vector<std::string> held = p.bob.log.lines();
    EXPECT_EQ(std::string("media held"), held.back());  // still waiting for the pass
    p.bob.mediaGate.open();
    ASSERT_TRUE(p.bob.log.waitFor("signed out"));
    signOut.join();

    const std::vector<std::string> lines = p.bob.log.lines();
    const std::string announced = std::string("new call from ") + kAlice;
    // Index of the first match, or the size of the list if there is none. A missing announcement
    // therefore fails the comparison below: in a list of three it gives 3, which is not less than
    // any index.
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return i;
        return lines.size();
    };
    EXPECT_LT(at(announced), at("signed out"));
    ASSERT_NE(nullptr, p.bob.incoming);
    EXPECT_EQ(0u, setsSent(p.bob.stream));  // the accept reached no stack
    EXPECT_EQ(nullptr, p.bob.calls->makeCall(kBob, kAlice, false, false));
    EXPECT_EQ(1u, p.bob.calls->callCount());  // the holder's until it hangs up
    p.bob.incoming->hangUp();
    EXPECT_EQ(0u, p.bob.calls->callCount());
    ASSERT_TRUE(p.bob.stream.waitIdle());
    // The destructor's own reset then finds an empty pointer and does nothing.
    p.bob.stack.reset();
    call->hangUp();
}

// Nobody to take an incoming call: it is ended at once, never kept.
TEST(JingleCalls, AnIncomingCallWithoutAHandlerIsEnded) {
    Pair p(false);
    // Alice is known, so the missing handler ends the call and not the peer policy.
    p.bob.known.push_back("alice@example.com");
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, false);
    ASSERT_NE(nullptr, call);
    call->setEventHandler(&p.alice);
    ASSERT_TRUE(p.alice.log.waitFor("ended"));
    EXPECT_EQ(0u, p.bob.calls->callCount());
    call->hangUp();
}


TEST(JingleCalls, AnEndToldTwiceIsReportedOnce) {
    Pair p;
    p.bob.known.push_back("alice@example.com");
    CallInterface* call = p.alice.calls->makeCall(kAlice, kBob, false, false);
    ASSERT_NE(nullptr, call);
    call->setEventHandler(&p.alice);
    ASSERT_TRUE(p.bob.log.waitFor(std::string("new call from ") + kAlice));
    ASSERT_NE(nullptr, p.bob.lastChanges);
    // The stack tells the end twice (a peer that terminates twice, say).
    p.bob.calls->callEnded(p.bob.lastChanges, 0);
    ASSERT_TRUE(p.bob.log.waitFor("ended"));
    // Sent after the first end was logged, so the two are separate reports.
    p.bob.calls->callEnded(p.bob.lastChanges, 0);
    p.bob.calls->callAccepted(p.bob.lastChanges);  // a later report, to see the pass through
    ASSERT_TRUE(p.bob.log.waitFor("accepted"));
    p.bob.calls->setStack(nullptr);  // returns once the worker's pass is over
    const std::vector<std::string> lines = p.bob.log.lines();
    // Counted in the full list, because waitFor cannot tell one "ended" from two.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), std::string("ended")));
    p.bob.incoming->hangUp();
    call->hangUp();
}

}  // namespace
}  // namespace Jingle
}  // namespace ClientCore
