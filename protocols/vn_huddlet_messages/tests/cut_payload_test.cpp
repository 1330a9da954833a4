// Every reader holds its invariants when a payload is cut at any point (the
// stream dropped inside it): it ends idle, reports nothing half-read as
// complete, and reads the next payload as if nothing had happened.
#include <gtest/gtest.h>

#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_huddlet_messages/tests/counting_receivers.h"
#include "protocols/vn_huddlet_messages/tests/guid_texts.h"

using namespace VnHuddletMessages;
using namespace TestHelpers;

namespace {

// Each test builds a payload with the module's own writers, records its XML events once, and then
// loops over cut positions counted in events, not bytes. In each round replayAborted feeds a new
// receiver the events up to the cut and aborts it. readInto then gives the same object the whole
// payload, so state left over from the aborted pass shows up as a wrong count, id or result.
class CutPayloads : public MessageTest {};

std::string boardItem() {
    HuddletMessage m;
    m.clear();
    setText(m.from, "a@b");
    setText(m.displayName, "A");
    return written([&](TextWriter& w) {
        writeWallMessage(w, m);
        w.writeString("hello <b>bold</b> &amp; more");
        writeWallMessageEnd(w);
    });
}

TEST_F(CutPayloads, WallReceiverRecoversFromEveryCut) {
    std::string item = boardItem();
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(item));
    // The upper bound is inclusive: even with every event delivered, an item whose end was never
    // signalled must be dropped, not completed. At cut 0 the drop line is still expected, because
    // itemStart has already opened the item.
    for (size_t cut = 0; cut <= events.eventCount(); ++cut) {
        CountingWall wall;
        wall.itemStart(nullptr, nullptr, 0, kG1, strlen(kG1));
        testing::internal::CaptureStdout();
        events.replayAborted(wall, cut);
        EXPECT_EQ("Dropping huddlet message board item cut off\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ(HuddletWallReceiver::RECEIVER_STATE_IDLE, wall.state()) << cut;
        EXPECT_EQ(0, wall.completes) << cut;
        // Whether messageStart ran before the abort depends on the cut, so starts are compared as
        // a difference. Completes can be compared with 1 outright, since the cut pass left it at
        // 0.
        int startsBefore = wall.starts;
        // A different id from the first item, so that a kG1 kept from the dropped one would fail
        // the last check.
        wall.itemStart(nullptr, nullptr, 0, kG2, strlen(kG2));
        EXPECT_EQ("", readInto(wall, item));
        EXPECT_EQ(startsBefore + 1, wall.starts) << cut;
        EXPECT_EQ(1, wall.completes) << cut;
        EXPECT_EQ(kG2, guidText(wall.last.id)) << cut;
    }
}

TEST_F(CutPayloads, MessagesReaderRecoversFromEveryCut) {
    HuddletMessage m;
    m.clear();
    std::string payload = written([&](TextWriter& w) {
        writeMessagesStart(w, HuddletMessageBatch{guidOf(kG1), true, false});
        writeMessage(w, m);
        w.writeString("x<i>y</i>");
        writeMessageEnd(w);
        writeMessage(w, m);
        writeMessageEnd(w);
        writeMessagesEnd(w);
    });
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(payload));
    for (size_t cut = 0; cut <= events.eventCount(); ++cut) {
        CountingMessages reader;
        events.replayAborted(reader, cut);
        // CountingMessages calls resetState() from parseAborted, and from endDocument after a full
        // read; both state checks rely on those overrides.
        EXPECT_EQ(0, reader.currentState()) << cut;
        CountingMessages whole;
        readInto(whole, payload);
        readInto(reader, payload);
        EXPECT_EQ(0, reader.currentState());
        // Subtracting the batches of a clean read leaves those of the cut pass: 1 - 1 = 0 at cut
        // 0, and 2 - 1 = 1 from the first event on.
        EXPECT_EQ(reader.batches - whole.batches, cut > 0 ? 1 : 0) << cut;
        EXPECT_EQ(2, whole.ends);
    }
}

TEST_F(CutPayloads, ListEntryReaderRecoversFromEveryCut) {
    HuddletListEntry e;
    e.guid = guidOf(kG1);
    e.permissions.postMessages = true;
    e.brandingPresent = true;
    e.brandingId = guidOf(kG2);
    std::string entry = written([&](TextWriter& w) { writeHuddletListEntry(w, e); });
    // The offset assumes the written text begins with this tag. The replacement below changes
    // nothing if the writer's permissions text differs, and the cuts would then miss the child.
    entry.insert(strlen("<huddletListEntry"), hu(" xmlns=\"{ns}\""));
    // A child inside permissions, so that cuts land inside the child reader.
    entry = replaced(entry, "<permissions post_messages=\"true\"/>",
                     "<permissions post_messages=\"true\"><x/></permissions>");
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(entry)) << entry;
    // Both ends are left out: with all events delivered the entry would no longer be cut, so
    // getEntry could not be expected to fail.
    for (size_t cut = 1; cut < events.eventCount(); ++cut) {
        HuddletListEntryReader reader;
        testing::internal::CaptureStdout();
        events.replayAborted(reader, cut);
        testing::internal::GetCapturedStdout();
        HuddletListEntry out;
        EXPECT_FALSE(reader.getEntry(&out)) << cut;  // a cut entry is no entry
        readInto(reader, entry);
        ASSERT_TRUE(reader.getEntry(&out)) << cut;
        EXPECT_TRUE(out.permissions.postMessages);
        EXPECT_EQ(kG2, guidText(out.brandingId));
    }
}

TEST_F(CutPayloads, UriQueryHandlerFailsACutAnswer) {
    UriQueryResult r{};
    r.entries[0].status = URI_STATUS_AVAILABLE;
    r.count = 1;
    std::string answer = written([&](TextWriter& w) { writeUriQueryResult(w, r); });
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(answer));
    for (size_t cut = 0; cut < events.eventCount(); ++cut) {
        struct Requester : UriQueryResponseHandler {
            void responseComplete() override { ++completions; }
            int completions = 0;
        } handler;
        handler.resultReceived(0);
        events.replayAborted(handler, cut);
        UriQueryResult got{};
        EXPECT_EQ(Xmpp::STANZA_ERROR_STREAM_ABORTED, handler.getResult(&got)) << cut;
        // The requester is told exactly once about a cut answer, even when no event arrived.
        EXPECT_EQ(1, handler.completions);
        handler.resultReceived(0);
        readInto(handler, answer);
        // The stored abort error must give way to the new result, and a count of 1 shows that no
        // entry from the cut pass was kept beside the new one.
        EXPECT_EQ(0u, handler.getResult(&got)) << cut;
        EXPECT_EQ(1u, got.count) << cut;
    }
}

}  // namespace
