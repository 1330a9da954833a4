// The program's participant list and participations: made by the factories
// that registerFactories installs, fed from a worker thread as the
// participant-list receiver feeds them; each event becomes its signal on the
// GUI thread with the participation's adapter.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client_core/vn_control/participant_list_receiver.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;
namespace Receiver = ClientCore::VnControl;

// The number n goes into the guid, the name and the URI, so entries with different numbers are
// different participants. The state is the only other thing a test chooses.
class Entry : public Receiver::ParticipantListEntryInterface {
public:
    Entry(uint32_t n, int32_t entryState) : state(entryState) {
        guid.data1 = n;
        name = "Participant " + std::to_string(n);
    }
    // snprintf returns the length of the whole text without its terminator, even where size cuts
    // it: "Participant 1" gives 13 in a buffer of 8.
    size_t getName(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", name.c_str()));
    }
    void getGuid(vn_guid* out) const override { *out = guid; }
    bool getUri(char* buffer, size_t size) const override {
        snprintf(buffer, size, "sip:p%u@example.test", static_cast<unsigned>(guid.data1));
        return true;
    }
    // Leaves the buffer untouched and says so with false, unlike getUri, which fills its buffer
    // and returns true.
    bool getJid(char*, size_t) const override { return false; }
    bool isGuest() const override { return false; }
    bool isActiveSpeaker() const override { return false; }
    bool isActivePresenter() const override { return false; }
    bool isFocused() const override { return false; }
    bool isAudioMuted() const override { return false; }
    bool isRxAudioRemoteMuted() const override { return false; }
    bool isRxVideoRemoteMuted() const override { return false; }
    bool isAudioBad() const override { return false; }
    int32_t getState() const override { return state; }
    uint32_t getEncryption() const override { return 0; }

    // Starts zeroed; the constructor sets data1 alone, so equal numbers give equal guids.
    vn_guid guid{};
    std::string name;
    int32_t state;
};

class ParticipantModelsTest : public UserModelsTest {};

TEST_F(ParticipantModelsTest, WorkerEntriesBecomeListSignalsWithParticipationAdapters) {
    ClientCore::Models::TreeLock tree(*user);
    Core::ParticipantList* core =
        Core::getParticipantFactories().newParticipantList(user, nullptr, nullptr, false);
    // Let go here and not at the end of the scope, because the worker feeds the list while this
    // thread waits in join.
    tree.unlock();
    ASSERT_NE(core, nullptr);
    auto* list = dynamic_cast<ParticipantList*>(core);
    ASSERT_NE(list, nullptr) << "the program's factory makes the Qt adapter";
    EXPECT_EQ(list->thread(), testApplication()->thread());

    std::vector<std::string> seen;
    std::vector<CallParticipation*> participants;
    bool offThread = false;
    // Fills two vectors in step, so an index means the same signal in both. offThread is only ever
    // or-ed, so a single call on the wrong thread stays visible to the end.
    auto note = [&](const char* what, CallParticipation* participant) {
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
        participants.push_back(participant);
    };
    QObject* c = context.get();
    QObject::connect(list, &ParticipantList::signalParticipantAdded, c,
                     [&](CallParticipation* p) { note("added", p); });
    QObject::connect(list, &ParticipantList::signalParticipantRemoved, c,
                     [&](CallParticipation* p) { note("removed", p); });
    QObject::connect(list, &ParticipantList::signalInvitedParticipantAdded, c,
                     [&](CallParticipation* p) { note("invited added", p); });
    QObject::connect(list, &ParticipantList::signalInvitedParticipantRemoved, c,
                     [&](CallParticipation* p) { note("invited removed", p); });

    // A connected participant and one still being called, from the receive
    // thread; then the connected one leaves.
    std::thread worker([&] {
        // Both entries live on the worker's stack and are gone when join returns; the queued
        // signals handled afterwards carry the participation, not the entry.
        Entry connected(1, Receiver::ParticipantListEntryInterface::STATE_CONNECTED);
        Entry calling(2, Receiver::ParticipantListEntryInterface::STATE_RINGING);
        core->entryAdded(&connected);
        core->entryAdded(&calling);
        core->entryRemoved(&connected);
    });
    worker.join();
    // At least three, since two entries are added and one removed. Only the first and last signals
    // are pinned below; what the ringing entry gives in between is left open.
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 3; }))
        << (seen.empty() ? std::string("nothing") : seen.back());
    // Runs what is still pending, so that a late signal would show up in back() below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(offThread);
    ASSERT_EQ(seen.size(), participants.size());
    for (CallParticipation* participant : participants)
        EXPECT_NE(participant, nullptr) << "every signal carries the participation's adapter";
    // The connected entry goes in first and is the only one to leave, so it accounts for both ends
    // of the sequence.
    EXPECT_EQ(seen.front(), "added");
    EXPECT_EQ(seen.back(), "removed");
    EXPECT_EQ(participants.front(), participants.back()) << "the same participation leaves";

    // Events that the end of the call may post run now, while the locals captured by the handlers
    // still exist.
    core->callDestroyed();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace Models
}  // namespace Desko
