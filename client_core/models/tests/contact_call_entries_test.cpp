// A recent call with one other person leaves call entries in that contact's
// history: its start (answered or not, incoming or outgoing) and, when
// answered, its end with the duration. Calls with more people leave none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_core/models/contact.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/tests/models_test_support.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

namespace Rc = VnManagementClientMessages;

// Turns each visited message into one line of text, for example "2 in at 1090 for 90 read", so a
// whole history compares as a vector of strings and a failed comparison prints all the fields.
class HistoryEntries : public ContactMessageEnumerator {
public:
    void visit(const ContactMessage& m) override {
        lines.push_back(std::to_string(m.kind) + (m.incoming ? " in" : " out") + " at " +
                        std::to_string(m.time) + " for " + std::to_string(m.duration) +
                        (m.read ? " read" : " unread"));
    }
    std::vector<std::string> lines;
};

class CallEntriesTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_NE(nullptr, make());
    }
    void TearDown() override {
        for (Model* m : recents) giveUp(m);
        ModelsTest::TearDown();
        // Read after the base class has torn down, so that errors recorded during the teardown
        // fail the test too.
        for (const TwinHub::Error& e : hub().takeErrors())
            ADD_FAILURE() << "broken invariant " << e.file << ":" << e.line << " " << e.text;
    }
    // One call with bob (and carol when more than two took part).
    std::vector<std::string> historyAfter(uint32_t direction, bool accepted, bool connected,
                                          uint32_t people) {
        Rc::RecentInvitation entry{};
        entry.direction = direction;
        entry.accepted = accepted;
        entry.numParticipants = people;
        entry.inviteTime.timeValue = 1000;
        entry.leaveTime.timeValue = 1090;
        const char* others[] = {"bob@example.com", "carol@example.com"};
        // people counts the local user as well: 2 adds bob alone, 3 adds bob and carol. The bound
        // i < 2 keeps the index inside others, and participantCount, zeroed with the entry, picks
        // the next free slot.
        for (uint32_t i = 0; i + 1 < people && i < 2; ++i) {
            Rc::RecentParticipant& p = entry.participants[entry.participantCount++];
            snprintf(p.uri, sizeof p.uri, "%s", others[i]);
            p.uriType = 1;
            p.everConnected = connected;
        }
        const std::string id = "r" + std::to_string(recents.size());
        {
            // The lock covers only the making of the recent call; the block ends before processAll
            // delivers the events.
            TreeLock tree(*user);
            recents.push_back(new Twin<RecentCall>(user, id.c_str(), entry));
        }
        hub().processAll();
        Contact* bob = user->findContactByJid("bob@example.com");
        HistoryEntries history;
        if (bob) bob->enumerateMessagesOldestFirst(&history);
        if (bob) {
            TreeLock tree(*user);
            // The same contact serves the next row, so its history is emptied here and each row
            // sees only the entries of its own call.
            bob->clearMessages();
        }
        return history.lines;
    }
    std::vector<Model*> recents;
};

TEST_F(CallEntriesTest, APointToPointCallShowsItsStartAndAnsweredEnd) {
    struct Row {
        const char* what;
        uint32_t direction;
        bool accepted;
        bool connected;
        uint32_t people;
        std::vector<std::string> history;
    };
    // One flag decides per direction: accepted for incoming (0), connected for outgoing (1). The
    // point-to-point rows set the other flag to the opposite value, so reading the wrong one
    // fails. The duration is 1090 - 1000 = 90; kind 1 is an answered start, 2 its end, 3 an
    // unanswered start.
    const Row rows[] = {
        {"incoming answered",
         0,
         true,
         false,
         2,
         {"1 in at 1000 for 0 read", "2 in at 1090 for 90 read"}},
        {"incoming missed", 0, false, true, 2, {"3 in at 1000 for 0 read"}},
        {"outgoing answered",
         1,
         false,
         true,
         2,
         {"1 out at 1000 for 0 read", "2 out at 1090 for 90 read"}},
        {"outgoing unanswered", 1, true, false, 2, {"3 out at 1000 for 0 read"}},
        {"a group call", 0, true, true, 3, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.history,
                  historyAfter(row.direction, row.accepted, row.connected, row.people));
    }
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
