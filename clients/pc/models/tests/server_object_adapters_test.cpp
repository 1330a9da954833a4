// The kind-to-signal tables of the call, resource, huddlet and message board
// adapters, fed from a worker thread. Each adapter is joined here to a
// test-only twin of its core model that queues any record at will, so that
// every row of each table is reached (the program's call, bound to the core
// call model, is tested in call_model_test.cpp).
#include <gtest/gtest.h>

#include <QImage>
#include <QThread>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/server_object_list.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::Model;
using ClientCore::Models::ModelEventQueue;
using ClientCore::Models::ServerObject;
using ClientCore::Models::UserModels;

// The queue half every twin shares: records pushed under the tree lock, one
// popped per posted event.
template <typename Record>
class TwinQueue {
public:
    // The caller must hold the tree lock. The queue gets its own heap copy, so a test may change
    // its record and push it again straight away, as several do.
    void push(Model& owner, const Record& record) VN_REQUIRES(ClientCore::Models::modelTree) {
        m_events.push(owner, std::unique_ptr<Record>(new Record(record)));
    }
    // Takes the tree lock itself. On an empty queue it returns false and leaves *out as it was.
    bool pop(UserModels* user, Record* out) {
        ClientCore::Models::TreeLock tree(*user);
        std::unique_ptr<Record> record = m_events.popLocked();
        // Once popped, the record belongs to this call alone, so it can be copied out without the
        // lock.
        tree.unlock();
        if (!record) return false;
        *out = *record;
        return true;
    }

private:
    ModelEventQueue<Record> m_events;
};

// Takes the core model's place beneath an adapter template. The adapter's side is nextEventRecord
// and getMessageBoard; the test's side is queue and the public board field.
class TestOnlyServerObjectTwin : public ServerObject {
public:
    TestOnlyServerObjectTwin(UserModels* user, uint32_t kind)
        : ServerObject(user, "Test-only server object twin"), m_kind(kind) {}
    uint32_t getKind() const override { return m_kind; }
    // This and the overrides below do nothing, so they add no records of their own to those a test
    // queues.
    void queueStateEvaluation() override {}
    void addConnection(const vn_guid&, ServerObject*,
                       const VnManagementClientMessages::ResourceConnectionParameters&) override {}
    void removeConnection(const vn_guid&, ServerObject*) override {}
    void forgetIncomingRequest(ServerObject*) override {}

    // feed calls this with the tree lock already held by the same thread, so the lock is taken a
    // second time here; the tests depend on the tree lock allowing that.
    void queue(const ServerObjectEventRecord& record) {
        ClientCore::Models::TreeLock tree(*m_user);
        m_queue.push(*this, record);
    }
    bool nextEventRecord(ServerObjectEventRecord* out) { return m_queue.pop(m_user, out); }
    Model* getMessageBoard() { return board; }

    // Null until a test sets it. The twin does not own it: the board comes from make, and TearDown
    // sees to its end.
    Model* board = nullptr;

private:
    const uint32_t m_kind;
    TwinQueue<ServerObjectEventRecord> m_queue;
};

// Adapters are made from a user alone (see make), so the kind is fixed here and not passed in.
// Being a class of its own, it also gives CallAdapter a model type apart from the resource twin's.
class TestOnlyCallModelTwin : public TestOnlyServerObjectTwin {
public:
    explicit TestOnlyCallModelTwin(UserModels* user)
        : TestOnlyServerObjectTwin(user, ServerObject::KIND_CALL) {}
};
// The same twin with the resource kind; it gives callAdapter a server object that is not a call
// and has to be refused.
class TestOnlyResourceModelTwin : public TestOnlyServerObjectTwin {
public:
    explicit TestOnlyResourceModelTwin(UserModels* user)
        : TestOnlyServerObjectTwin(user, ServerObject::KIND_RESOURCE) {}
};

// A Model but not a ServerObject, and with its own record type, so it repeats the queue calls
// instead of inheriting them. It also carries the two values the drawing test needs.
class TestOnlyHuddletModelTwin : public Model {
public:
    explicit TestOnlyHuddletModelTwin(UserModels* user) : Model(user, "Test-only huddlet twin") {}
    void queue(const HuddletEventRecord& record) {
        ClientCore::Models::TreeLock tree(*m_user);
        m_queue.push(*this, record);
    }
    bool nextEventRecord(HuddletEventRecord* out) { return m_queue.pop(m_user, out); }
    Model* getMessageBoard() { return board; }
    uint32_t getColour() const { return pictureColour; }
    uint32_t activeParticipantCount() const { return participants; }

    Model* board = nullptr;
    // Alpha, red, green and blue from the top byte down: 0xff2060a0 is opaque, with red 0x20,
    // green 0x60 and blue 0xa0, the colour the drawing test looks for.
    uint32_t pictureColour = 0xff2060a0u;
    // A plain field, so that a test can change the count between two drawings without queuing an
    // event.
    uint32_t participants = 0;

private:
    TwinQueue<HuddletEventRecord> m_queue;
};

// Needs nothing beyond the queue, since the board test drives everything through records.
class TestOnlyMessageBoardModelTwin : public Model {
public:
    explicit TestOnlyMessageBoardModelTwin(UserModels* user)
        : Model(user, "Test-only message board twin") {}
    void queue(const MessageBoardEventRecord& record) {
        ClientCore::Models::TreeLock tree(*m_user);
        m_queue.push(*this, record);
    }
    bool nextEventRecord(MessageBoardEventRecord* out) { return m_queue.pop(m_user, out); }

private:
    TwinQueue<MessageBoardEventRecord> m_queue;
};

using TestCall = CallAdapter<TestOnlyCallModelTwin>;
using TestResource = ResourceAdapter<TestOnlyResourceModelTwin>;
using TestHuddlet = HuddletAdapter<TestOnlyHuddletModelTwin>;
using TestBoard = MessageBoardAdapter<TestOnlyMessageBoardModelTwin>;

// Sets the kind alone. The tests rely on the defaults of the other fields, such as the null stream
// and the null existing call.
ServerObjectEventRecord objectEvent(uint32_t kind) {
    ServerObjectEventRecord record;
    record.kind = kind;
    return record;
}

// Each bool prints as 0 or 1, in the order phone, audio, video, presentation: true, true, true,
// false gives "1110" after the jid and a space.
std::string flags(const QString& jid, bool phone, bool audio, bool video, bool presentation) {
    return jid.toStdString() + " " + std::to_string(phone) + std::to_string(audio) +
           std::to_string(video) + std::to_string(presentation);
}

class ServerObjectAdaptersTest : public UserModelsTest {
protected:
    // Destroys the adapters under one hold of the tree lock and before the base teardown, because
    // both the lock and the adapters need user.
    void TearDown() override {
        ClientCore::Models::TreeLock tree(*user);
        for (Model* model : made) model->signalDestroy();
        tree.unlock();
        UserModelsTest::TearDown();
    }
    // Builds the adapter under the tree lock and remembers it in made. TearDown destroys it, so a
    // test leaves that alone.
    template <typename Adapter>
    Adapter* make() {
        ClientCore::Models::TreeLock tree(*user);
        auto* adapter = new Adapter(user);
        tree.unlock();
        made.push_back(adapter);
        return adapter;
    }
    // Runs queue on a worker thread holding the tree lock, then the GUI
    // thread until count signals were seen; the standard output meanwhile.
    std::string feed(const std::function<void()>& queue, size_t count) {
        ::testing::internal::CaptureStdout();
        // The calling thread waits in join while the worker queues, so the records are all in
        // before it handles the first, and order is tested over a full queue. The caller must not
        // hold the tree lock: the worker would block on it and the join would not end.
        std::thread worker([&] {
            ClientCore::Models::TreeLock tree(*user);
            queue();
        });
        worker.join();
        // EXPECT and not ASSERT: the function returns a value, which ASSERT does not allow, and
        // after a timeout the capture must still be ended below.
        EXPECT_TRUE(runUntil([&] { return seen.size() >= count; }));
        // Anything beyond the expected signals would be a fault too.
        QCoreApplication::processEvents();
        // The capture spans both the queuing and the handling of the events, so the result
        // includes what an adapter prints on the GUI thread.
        return ::testing::internal::GetCapturedStdout();
    }
    // Takes no lock, since the handlers are expected on the GUI thread; a call from elsewhere sets
    // offThread, which then stays set.
    void note(const std::string& what) {
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    }

    std::vector<Model*> made;
    // Not cleared by feed, so the count that feed waits for is the total since the test began.
    std::vector<std::string> seen;
    bool offThread = false;
};

// One adapter object is both the core model and the Qt object. Each conversion goes from one base
// to the other, and the expected value is a static_cast to the wanted base, because the bases of
// one object may lie at different addresses.
TEST_F(ServerObjectAdaptersTest, ModelsAndAdaptersConvertThroughTheClassRelation) {
    TestCall* call = make<TestCall>();
    TestResource* resource = make<TestResource>();
    ServerObject* asModel = call;
    EXPECT_EQ(callAdapter(asModel), static_cast<Call*>(call));
    EXPECT_EQ(adapterOf(asModel), static_cast<ModelBase*>(call));
    // A server object of another class gives null, not a miscast pointer.
    EXPECT_EQ(callAdapter(resource), nullptr);
    EXPECT_EQ(resourceAdapter(resource), static_cast<Resource*>(resource));
    // Null goes through as null, so a record without a model can be converted without a check
    // first.
    EXPECT_EQ(callAdapter(nullptr), nullptr);
    EXPECT_EQ(messageBoardAdapter(nullptr), nullptr);
    EXPECT_EQ(call->thread(), testApplication()->thread());

    // A new call has no mode and nothing pending; setting either mode below makes a participation
    // pending.
    EXPECT_EQ(call->participationMode(), PARTICIPATION_MODE_NONE);
    EXPECT_FALSE(call->hasPendingParticipation());
    for (PARTICIPATION_MODE mode : {PARTICIPATION_MODE_SCREEN, PARTICIPATION_MODE_MICROPHONE}) {
        call->setParticipationMode(mode);
        EXPECT_TRUE(call->hasPendingParticipation());
    }
}

// The handlers turn each signal into a line of text and a wrong argument into a different text, so
// one comparison of seen checks order, count and arguments together.
TEST_F(ServerObjectAdaptersTest, CallKindsBecomeTheirSignalsInQueueOrder) {
    TestCall* call = make<TestCall>();
    // Serves only as the existing call of a kind 17 record; no handler is connected to it.
    TestCall* known = make<TestCall>();
    TestBoard* board = make<TestBoard>();
    TestResource* stream = make<TestResource>();  // not a stream: emitted as null
    // Gives the call a board, so that a record queued on the call can raise the permissions signal
    // of another adapter.
    call->board = board;
    QObject* c = context.get();
    // The record's stream is a resource and no video stream, so the expected argument is null; a
    // pointer that came through would spell "video+ wrong" and fail the comparison.
    QObject::connect(call, &Call::signalVideoStreamCreated, c,
                     [&](VideoStream* s) { note(s ? "video+ wrong" : "video+"); });
    QObject::connect(call, &Call::signalVideoStreamDestroyed, c,
                     [&](VideoStream* s) { note(s ? "video- wrong" : "video- null"); });
    QObject::connect(call, &Call::signalAudioStreamCreated, c, [&] { note("audio+"); });
    QObject::connect(call, &Call::signalAudioStreamDestroyed, c, [&] { note("audio-"); });
    QObject::connect(call, &Call::signalInfoChanged, c, [&] { note("info"); });
    // Connected on the board, not on the call: the record goes in at one adapter and the signal
    // comes out at the other.
    QObject::connect(board, &MessageBoard::signalPermissionsChanged, c,
                     [&] { note("board permissions"); });
    QObject::connect(call, &Call::signalStateChanged, c, [&](uint32_t s, uint32_t o) {
        note("state " + std::to_string(s) + "<" + std::to_string(o));
    });
    QObject::connect(
        call, &Call::signalCallParticipationAdded, c,
        [&](QString j, bool p, bool a, bool v, bool s) { note("added " + flags(j, p, a, v, s)); });
    QObject::connect(call, &Call::signalCallParticipationRemoved, c,
                     [&](QString j, bool p, bool a, bool v, bool s) {
                         note("removed " + flags(j, p, a, v, s));
                     });
    QObject::connect(call, &Call::signalCallParticipationModified, c,
                     [&](QString j, bool p, bool a, bool v, bool s) {
                         note("modified " + flags(j, p, a, v, s));
                     });
    QObject::connect(call, &Call::signalSessionConnected, c, [&] { note("session"); });
    QObject::connect(call, &Call::signalSessionFailed, c, [&] { note("session failed"); });
    QObject::connect(call, &Call::signalActivateFailed, c, [&] { note("activate failed"); });
    QObject::connect(call, &Call::signalOutgoingStateChanged, c, [&](uint32_t s, uint32_t o) {
        note("outgoing " + std::to_string(s) + "<" + std::to_string(o));
    });
    // Tells three results apart: the call that was queued, some other call, and none.
    QObject::connect(call, &Call::signalConferenceLookupAlreadyKnown, c, [&](Call* existing) {
        note(existing == known ? "known" : existing ? "known wrong" : "known null");
    });
    QObject::connect(call, &Call::signalAuthenticationFailure, c, [&] { note("auth"); });

    const std::string printed = feed(
        [&] {
            ServerObjectEventRecord record = objectEvent(0);
            record.stream = stream;
            call->queue(record);
            call->queue(objectEvent(1));  // a null stream stays null
            // These five kinds give six signals: among kinds 4 to 6 the info signal comes three
            // times and the board's permissions signal once.
            for (uint32_t kind : {2u, 3u, 4u, 5u, 6u}) call->queue(objectEvent(kind));
            // Assigning a new record also drops the stream that was set for kind 0.
            record = objectEvent(7);
            record.state = 3;
            record.oldState = 2;
            call->queue(record);
            // Each kind has a flag pattern of its own, so that swapped flags or kinds show: 8
            // gives 1110, 9 gives 0100 and 10 gives 0111.
            for (uint32_t kind : {8u, 9u, 10u}) {
                record = objectEvent(kind);
                // The two escaped bytes are one accented letter in UTF-8. They must come back
                // unchanged from the trip through QString, which a Latin-1 conversion would turn
                // into four bytes.
                record.jid = "\xc3\xa9lise@example.test";
                record.phone = kind == 8;
                record.audio = true;
                record.video = kind != 9;
                record.presentation = kind == 10;
                call->queue(record);
            }
            // Five kinds but four signals: session, session failed twice and activate failed. One
            // of the kinds raises no signal that is watched here.
            for (uint32_t kind : {11u, 12u, 13u, 14u, 15u}) call->queue(objectEvent(kind));
            // The states differ from those of kind 7, so that the two state signals cannot pass
            // for each other.
            record = objectEvent(16);
            record.state = 4;
            record.oldState = 1;
            call->queue(record);
            // Kind 17 is queued twice, with an existing call and without one. The signal must come
            // both times, the second time with null.
            record = objectEvent(17);
            record.existingCall = known;
            call->queue(record);
            call->queue(objectEvent(17));
            call->queue(objectEvent(18));
            call->queue(objectEvent(19));  // unknown: consumed silently
        },
        20);
    // Twenty-one records give twenty signals: one of kinds 4 to 6 gives two, one of kinds 11 to 15
    // gives none, and kind 19 gives none.
    const std::vector<std::string> wanted = {"video+",
                                             "video- null",
                                             "audio+",
                                             "audio-",
                                             "info",
                                             "info",
                                             "board permissions",
                                             "info",
                                             "state 3<2",
                                             "added \xc3\xa9lise@example.test 1110",
                                             "removed \xc3\xa9lise@example.test 0100",
                                             "modified \xc3\xa9lise@example.test 0111",
                                             "session",
                                             "session failed",
                                             "session failed",
                                             "activate failed",
                                             "outgoing 4<1",
                                             "known",
                                             "known null",
                                             "auth"};
    EXPECT_EQ(seen, wanted);
    EXPECT_FALSE(offThread);
    // The whole output is compared, so the session failures and the unknown kind must print
    // nothing for a call.
    EXPECT_EQ(printed, "Desko call model activate failed\n");
}

// Runs the whole range of kinds through a resource, which has signals for only some of them; the
// rest must be consumed without holding up the queue.
TEST_F(ServerObjectAdaptersTest, ResourceKindsBecomeTheirSignals) {
    TestResource* resource = make<TestResource>();
    QObject* c = context.get();
    // The stream argument is ignored here, since these records carry no stream.
    QObject::connect(resource, &Resource::signalVideoStreamCreated, c,
                     [&](VideoStream*) { note("video+"); });
    QObject::connect(resource, &Resource::signalVideoStreamDestroyed, c,
                     [&](VideoStream*) { note("video-"); });
    QObject::connect(resource, &Resource::signalAudioStreamCreated, c, [&] { note("audio+"); });
    QObject::connect(resource, &Resource::signalAudioStreamDestroyed, c, [&] { note("audio-"); });
    QObject::connect(resource, &Resource::signalInfoChanged, c, [&] { note("info"); });
    QObject::connect(resource, &Resource::signalStateChanged, c, [&](uint32_t s, uint32_t o) {
        note("state " + std::to_string(s) + "<" + std::to_string(o));
    });
    QObject::connect(resource, &Resource::signalConnectionStatusChanged, c,
                     [&](bool connected) { note(connected ? "connected" : "disconnected"); });

    const std::string printed = feed(
        [&] {
            // The records all have the same state, old state and connected values, so the kind
            // alone decides which of them reaches a signal. Twenty records give seven signals.
            for (uint32_t kind = 0; kind <= 19; ++kind) {
                ServerObjectEventRecord record = objectEvent(kind);
                record.state = 5;
                record.oldState = 1;
                record.connected = true;
                resource->queue(record);
            }
        },
        7);
    const std::vector<std::string> wanted = {"video+", "video-",    "audio+",   "audio-",
                                             "info",   "state 5<1", "connected"};
    EXPECT_EQ(seen, wanted);
    // Three of the kinds without a signal print a line instead. The text is compared whole, so the
    // repeated session line has to appear twice and before the activate line.
    EXPECT_EQ(printed,
              "Todo: Resource session failed event\nTodo: Resource session failed event\n"
              "Todo: Resource activate failed event\n");
}

// These events go through the user's own queue and not through a twin's records. The test checks
// that each end is turned into its adapter and that the right overload is raised.
TEST_F(ServerObjectAdaptersTest, ConnectionEventsReachBothEndsAdapters) {
    TestCall* call = make<TestCall>();
    TestResource* room = make<TestResource>();
    TestResource* desk = make<TestResource>();
    QObject* c = context.get();
    // Compares addresses as QObject pointers. The last branch also catches an object that is none
    // of the three, so "null" in the text means "not one of ours".
    auto name = [&](QObject* o) {
        return o == call ? "call" : o == room ? "room" : o == desk ? "desk" : "null";
    };
    // The signal has one overload for a call at the other end and one for a resource, so QOverload
    // must say which is meant. Both handlers write the same prefix, and the name shows which
    // object was passed.
    QObject::connect(room, QOverload<Call*>::of(&Resource::signalConnectionCreated), c,
                     [&](Call* to) { note(std::string("room+ ") + name(to)); });
    QObject::connect(room, QOverload<Call*>::of(&Resource::signalConnectionDestroyed), c,
                     [&](Call* to) { note(std::string("room- ") + name(to)); });
    QObject::connect(room, QOverload<Resource*>::of(&Resource::signalConnectionCreated), c,
                     [&](Resource* to) { note(std::string("room+ ") + name(to)); });
    QObject::connect(room, QOverload<Resource*>::of(&Resource::signalConnectionDestroyed), c,
                     [&](Resource* to) { note(std::string("room- ") + name(to)); });
    // The far end's view of a connection from room to call. The handler takes no arguments, which
    // Qt allows whatever the signal carries.
    QObject::connect(call, &Call::signalIncomingConnectionCreated, c, [&] { note("call in+"); });
    QObject::connect(call, &Call::signalIncomingConnectionDestroyed, c, [&] { note("call in-"); });
    QObject::connect(
        call, &Call::signalConnectionCreated, c,
        [&](Resource* to, const VnManagementClientMessages::ResourceConnectionParameters* p) {
            // The parameters are only tested for being there; their content is not compared.
            note(std::string("call+ ") + name(to) + (p ? " with parameters" : ""));
        });
    QObject::connect(call, &Call::signalConnectionDestroyed, c,
                     [&](Resource* to) { note(std::string("call- ") + name(to)); });
    feed(
        [&] {
            using Event = UserModels::Event;
            const vn_guid connection{};
            const VnManagementClientMessages::ResourceConnectionParameters parameters{};
            // Six events give eight signals. A connection from room to call is reported at both
            // ends, which makes two; room to desk and call to desk give one each, since nothing is
            // connected to desk. Destroying them in the same order gives four more.
            user->queueEvent(Event::connectionCreated(room, call, connection, parameters));
            user->queueEvent(Event::connectionCreated(room, desk, connection, parameters));
            user->queueEvent(Event::connectionCreated(call, desk, connection, parameters));
            user->queueEvent(Event::connectionDestroyed(room, call, connection));
            user->queueEvent(Event::connectionDestroyed(room, desk, connection));
            user->queueEvent(Event::connectionDestroyed(call, desk, connection));
        },
        8);
    // Where both ends are told, the signal of the source comes before that of the target.
    const std::vector<std::string> wanted = {
        "room+ call", "call in+", "room+ desk", "call+ desk with parameters",
        "room- call", "call in-", "room- desk", "call- desk"};
    EXPECT_EQ(seen, wanted);
    EXPECT_FALSE(offThread);
}

// As with the call, the handlers put "wrong" into the text for an unexpected pointer, so comparing
// seen also checks the arguments.
TEST_F(ServerObjectAdaptersTest, HuddletKindsBecomeTheirSignals) {
    TestHuddlet* huddlet = make<TestHuddlet>();
    TestBoard* board = make<TestBoard>();
    TestCall* call = make<TestCall>();
    TestResource* member = make<TestResource>();  // any model stands for a member here
    // The permissions signal below is raised by this board, although the records are queued on the
    // huddlet.
    huddlet->board = board;
    QObject* c = context.get();
    QObject::connect(huddlet, &Huddlet::signalMemberAdded, c,
                     [&](ModelBase* m) { note(m == member ? "member+" : "member+ wrong"); });
    QObject::connect(huddlet, &Huddlet::signalMemberRemoved, c,
                     [&](ModelBase* m) { note(m ? "member- wrong" : "member- null"); });
    QObject::connect(huddlet, &Huddlet::signalInfoChanged, c, [&] { note("info"); });
    QObject::connect(board, &MessageBoard::signalPermissionsChanged, c,
                     [&] { note("board permissions"); });
    QObject::connect(huddlet, &Huddlet::signalStateChanged, c, [&](uint32_t s, uint32_t o) {
        note("state " + std::to_string(s) + "<" + std::to_string(o));
    });
    QObject::connect(huddlet, &Huddlet::signalCallAdded, c,
                     [&](Call* added) { note(added == call ? "call+" : "call+ wrong"); });
    QObject::connect(huddlet, &Huddlet::signalCallRemoved, c,
                     [&](Call* removed) { note(removed == call ? "call-" : "call- wrong"); });
    feed(
        [&] {
            HuddletEventRecord record;
            record.kind = 0;
            record.member = member;
            huddlet->queue(record);
            // A fresh record drops the member, so kind 1 must signal null and not the member added
            // just before.
            record = HuddletEventRecord();
            record.kind = 1;
            huddlet->queue(record);
            record.kind = 2;
            huddlet->queue(record);
            record.kind = 3;
            record.state = 2;
            record.oldState = 0;
            huddlet->queue(record);
            // Fresh again, so the last kinds carry the call but neither the member nor the states
            // of kind 3.
            record = HuddletEventRecord();
            record.call = call;
            for (uint32_t kind : {4u, 5u, 6u}) {
                record.kind = kind;
                huddlet->queue(record);
            }
        },
        7);
    // Seven records and seven signals, but not one for one: kinds 0 to 3 give five of them and
    // kinds 4 to 6 only two.
    const std::vector<std::string> wanted = {
        "member+", "member- null", "info", "board permissions", "state 2<0", "call+", "call-"};
    EXPECT_EQ(seen, wanted);
    EXPECT_FALSE(offThread);
}

// A record with a sender must come out through the overload that takes a contact, and one without
// through the overload that takes a name. Messages are signalled by the board and by the model
// event handler.
TEST_F(ServerObjectAdaptersTest, BoardMessagesUseTheContactOrTheNameOverloads) {
    TestBoard* board = make<TestBoard>();
    Contact* sender = contactAdapter(user->getLocalContact());
    ASSERT_NE(sender, nullptr);
    QObject* c = context.get();
    // Tells the expected contact from any other, so a wrong sender changes the text.
    auto who = [&](Contact* from) { return from == sender ? "contact" : from ? "wrong" : "null"; };
    // signalMessage has four overloads: a call message or a huddlet message, the latter with guid
    // and index, each with a contact or a plain name. Each is connected separately and writes its
    // own text.
    QObject::connect(board,
                     QOverload<int64_t, bool, Contact*, QString>::of(&MessageBoard::signalMessage),
                     c, [&](int64_t t, bool s, Contact* from, QString text) {
                         // The timestamp and the seen flag are printed without a gap: "call 101"
                         // is timestamp 10 followed by seen 1.
                         note("call " + std::to_string(t) + std::to_string(s) + " " + who(from) +
                              " [" + text.toStdString() + "]");
                     });
    QObject::connect(board,
                     QOverload<int64_t, bool, QString, QString>::of(&MessageBoard::signalMessage),
                     c, [&](int64_t t, bool, QString from, QString text) {
                         note("call " + std::to_string(t) + " name [" + from.toStdString() + "] [" +
                              text.toStdString() + "]");
                     });
    QObject::connect(
        board,
        QOverload<const vn_guid*, uint64_t, int64_t, bool, Contact*, QString>::of(
            &MessageBoard::signalMessage),
        c, [&](const vn_guid* g, uint64_t i, int64_t t, bool, Contact* from, QString text) {
            note("huddlet " + std::to_string(g->data1) + "#" + std::to_string(i) + " " +
                 std::to_string(t) + " " + who(from) + " [" + text.toStdString() + "]");
        });
    QObject::connect(board,
                     QOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>::of(
                         &MessageBoard::signalMessage),
                     c,
                     [&](const vn_guid* g, uint64_t i, int64_t, bool, QString from, QString text) {
                         note("huddlet " + std::to_string(g->data1) + "#" + std::to_string(i) +
                              " name [" + from.toStdString() + "] [" + text.toStdString() + "]");
                     });
    QObject::connect(board, &MessageBoard::signalMessageDeleted, c,
                     [&](const vn_guid* g) { note("deleted " + std::to_string(g->data1)); });
    QObject::connect(board, &MessageBoard::signalMessageRangeDeleted, c,
                     [&](uint64_t from, uint64_t to, int64_t t, Contact* by) {
                         note("range " + std::to_string(from) + "-" + std::to_string(to) + " " +
                              std::to_string(t) + " " + who(by));
                     });
    QObject::connect(board, &MessageBoard::signalLastReadChanged, c,
                     [&](int64_t t) { note("last read " + std::to_string(t)); });
    QObject::connect(board, &MessageBoard::signalOldMessageRequestComplete, c,
                     [&] { note("older"); });
    // The handler is not made by this test. Tying its connections to context as well means they
    // end with that object and do not depend on the handler's lifetime.
    ModelEventHandler* handler = getModelEventHandler();
    QObject::connect(handler,
                     QOverload<MessageBoard*, int64_t, bool, Contact*, QString>::of(
                         &ModelEventHandler::signalCallMessage),
                     c, [&](MessageBoard* b, int64_t, bool, Contact* from, QString text) {
                         note(std::string("handler call ") + (b == board ? "" : "wrong ") +
                              who(from) + " [" + text.toStdString() + "]");
                     });
    QObject::connect(handler,
                     QOverload<MessageBoard*, int64_t, bool, QString, QString>::of(
                         &ModelEventHandler::signalCallMessage),
                     c, [&](MessageBoard*, int64_t, bool, QString from, QString) {
                         note("handler call name [" + from.toStdString() + "]");
                     });
    QObject::connect(handler,
                     QOverload<MessageBoard*, int64_t, bool, Contact*, QString>::of(
                         &ModelEventHandler::signalHuddletMessage),
                     c, [&](MessageBoard*, int64_t, bool, Contact* from, QString) {
                         note(std::string("handler huddlet ") + who(from));
                     });
    QObject::connect(handler,
                     QOverload<MessageBoard*, int64_t, bool, QString, QString>::of(
                         &ModelEventHandler::signalHuddletMessage),
                     c, [&](MessageBoard*, int64_t, bool, QString from, QString) {
                         note("handler huddlet name [" + from.toStdString() + "]");
                     });

    feed(
        [&] {
            // One record is altered and queued again all the way down, so a field set for one kind
            // is still there for the next. The expected texts depend on this, and so does the
            // order of the assignments.
            MessageBoardEventRecord record;
            record.kind = 0;
            record.timestamp = 10;
            record.seen = true;
            record.sender = sender;
            // The space and line break around the text are gone in the expected "hello", while the
            // sender's name below keeps its spaces.
            record.text = "  hello \n";
            board->queue(record);
            // A null sender is what selects the overloads with a name.
            record.sender = nullptr;
            record.senderName = " Guest ";
            board->queue(record);
            record.kind = 1;
            record.guid.data1 = 77;
            record.index = 3;
            // The name " Guest " is still in the record, so contact and name are both set here;
            // the contact must win.
            record.sender = sender;
            board->queue(record);
            record.sender = nullptr;
            board->queue(record);
            // The guid set for kind 1 is still there and names the deleted message, hence "deleted
            // 77".
            record.kind = 2;
            board->queue(record);
            // The timestamp is still 10 and the sender still null, so the text ends in "10 null".
            record.kind = 3;
            record.startIndex = 4;
            record.endIndex = 9;
            board->queue(record);
            // Moves the timestamp from 10 to 12, so that the last read time cannot be mistaken for
            // that of the messages.
            record.kind = 4;
            record.timestamp = 12;
            board->queue(record);
            record.kind = 5;
            board->queue(record);
            record.kind = 6;  // unknown: consumed silently
            board->queue(record);
        },
        12);
    // Nine records give twelve signals: each of the four messages is signalled by the board and
    // then by the handler, kinds 2 to 5 give one signal each and kind 6 gives none.
    const std::vector<std::string> wanted = {"call 101 contact [hello]",
                                             "handler call contact [hello]",
                                             "call 10 name [ Guest ] [hello]",
                                             "handler call name [ Guest ]",
                                             "huddlet 77#3 10 contact [hello]",
                                             "handler huddlet contact",
                                             "huddlet 77#3 name [ Guest ] [hello]",
                                             "handler huddlet name [ Guest ]",
                                             "deleted 77",
                                             "range 4-9 10 null",
                                             "last read 12",
                                             "older"};
    EXPECT_EQ(seen, wanted);
    // Unlike the text of a received message, an unsent one keeps its trailing space.
    board->setUnsentMessage(QStringLiteral("typing "));
    EXPECT_EQ(board->unsentMessage(), QStringLiteral("typing "));
}

TEST_F(ServerObjectAdaptersTest, AHuddletDrawsItsColourAndItsParticipantCount) {
    TestHuddlet* huddlet = make<TestHuddlet>();
    huddlet->pictureColour = 0xff2060a0u;
    // The pictures are measured in device pixels, so the sample points scale with the ratio: at a
    // ratio of 2 the point (2, 16) is read at (4, 32).
    const qreal ratio = devicePixelRatio();
    // QSize(-1, -1) is Qt's invalid size, so this call asks for no particular size.
    const QImage picture = huddlet->avatarPixmap(QSize(-1, -1)).toImage();
    EXPECT_EQ(picture.pixelColor(static_cast<int>(2 * ratio), static_cast<int>(16 * ratio)).rgb(),
              QColor(0x20, 0x60, 0xa0).rgb());
    // With a size given, the width in device pixels is that size times the ratio: 16 at a ratio of
    // 1.5 gives 24.
    EXPECT_EQ(huddlet->avatarPixmap(QSize(16, 16)).width(), qRound(16 * ratio));

    // This green is looked for at one point of the header: it must be absent with no participants
    // and present with seven. The first check shows that the point is not green anyway.
    const QColor green(50, 189, 73);
    QImage header = huddlet->headerPixmap(Qt::white).toImage();
    EXPECT_NE(header.pixelColor(static_cast<int>(25 * ratio), static_cast<int>(8 * ratio)).rgb(),
              green.rgb());
    // No event is queued after this change, so the next header has to read the count afresh when
    // it is drawn.
    huddlet->participants = 7;
    header = huddlet->headerPixmap(Qt::white).toImage();
    EXPECT_EQ(header.pixelColor(static_cast<int>(25 * ratio), static_cast<int>(8 * ratio)).rgb(),
              green.rgb());
}

}  // namespace
}  // namespace Models
}  // namespace Desko
