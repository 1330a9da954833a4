// Damaged payloads (bytes flipped, dropped, duplicated; documents cut) never
// crash a reader, and the reader reads the next good payload correctly. The
// damage is drawn from a fixed seed, so every run feeds the same inputs.
#include <gtest/gtest.h>

#include <random>

#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_huddlet_messages/tests/counting_receivers.h"
#include "protocols/vn_huddlet_messages/tests/guid_texts.h"

using namespace VnHuddletMessages;
using namespace TestHelpers;

namespace {

// Feeds long-lived message readers a damaged payload and then an intact one, round after round.
// mutate makes the damage, feed runs a text through a fresh XML parser into a reader, and the test
// checks what the reader reports afterwards. The readers are built once and keep their state
// between payloads, so anything a broken document leaves behind can show up in the intact one that
// follows.
class MutatedInput : public MessageTest {};

// Applies one to four edits, each on the result of the one before. The outcome can still be well
// formed, for instance when only a letter inside a text is replaced.
std::string mutate(const std::string& text, std::mt19937& random) {
    std::string out = text;
    int edits = 1 + static_cast<int>(random() % 4);
    // The emptiness check must stay: a cut at position 0 leaves an empty string, and the next
    // random() % out.size() would divide by zero.
    for (int i = 0; i < edits && !out.empty(); ++i) {
        size_t at = random() % out.size();
        switch (random() % 5) {
            case 0:
                out[at] = static_cast<char>(random() % 256);
                break;
            case 1:
                out.erase(at, 1 + random() % 8);
                break;
            case 2:
                // substr makes a separate copy before insert changes the string, and it clips a
                // run that would reach past the end.
                out.insert(at, out.substr(random() % out.size(), 1 + random() % 16));
                break;
            case 3:
                out.resize(at);
                break;
            default:
                out.insert(at, "<x a=\"1\">");
                break;
        }
    }
    return out;
}

// Parses with our XML reader; a payload that is not well formed ends as a
// stream cut inside it.
void feed(Xml::XmlParserClient& client, const std::string& text) {
    Xml::XmlParser parser;
    parser.setClient(&client);
    if (!parser.parse(text.data(), static_cast<int>(text.size()), true)) client.parseAborted();
}

TEST_F(MutatedInput, ReadersSurviveDamageAndReadTheNextPayload) {
    HuddletListEntry e;
    e.guid = guidOf(kG1);
    setText(e.name, "n&m");
    e.permissions.postMessages = true;
    e.brandingPresent = true;
    e.brandingId = guidOf(kG2);
    std::string entry = written([&](TextWriter& w) { writeHuddletListEntry(w, e); });
    // Splices the namespace declaration in behind the element name, at offset 17. This relies on
    // the written text starting with exactly that tag.
    entry.insert(strlen("<huddletListEntry"), hu(" xmlns=\"{ns}\""));

    HuddletMessage m;
    m.clear();
    m.id = guidOf(kG3);
    m.index = 42;
    setText(m.from, "a@b");
    std::string item = written([&](TextWriter& w) {
        writeWallMessage(w, m);
        w.writeString("text &amp; more");
        writeWallMessageEnd(w);
    });
    std::string batch = written([&](TextWriter& w) {
        writeMessagesStart(w, HuddletMessageBatch{guidOf(kG1), true, false});
        writeMessage(w, m);
        writeMessageEnd(w);
        writeMessagesEnd(w);
    });
    UriQueryResult r{};
    r.count = 1;
    setText(r.entries[0].snippet, "s");
    std::string answer = written([&](TextWriter& w) { writeUriQueryResult(w, r); });

    // One generator serves the seven mutate calls of a round, so adding, removing or reordering a
    // call changes the damage in the calls after it.
    std::mt19937 random(20261214);
    HuddletListEntryReader listReader;
    CountingWall wall;
    CountingMessages messages;
    HuddletMemberListEntryReader memberReader;
    UriQueryRequestReader uriRequest;
    HuddletEditRequestReader editRequest;
    struct Requester : UriQueryResponseHandler {
        void responseComplete() override {}
    } uriAnswer;
    testing::internal::CaptureStdout();  // damaged input is reported line by line
    for (int round = 0; round < 400; ++round) {
        feed(listReader, mutate(entry, random));
        feed(listReader, entry);
        HuddletListEntry out;
        ASSERT_TRUE(listReader.getEntry(&out)) << round;
        ASSERT_TRUE(out.permissions.postMessages);
        ASSERT_EQ(kG2, guidText(out.brandingId));

        wall.itemStart(nullptr, nullptr, 0, kG1, strlen(kG1));
        feed(wall, mutate(item, random));
        ASSERT_EQ(HuddletWallReceiver::RECEIVER_STATE_IDLE, wall.state()) << round;
        // Sampled after the damaged item, which may itself have completed if its edits left it
        // readable. The intact item must add exactly one.
        int completes = wall.completes;
        wall.itemStart(nullptr, nullptr, 0, kG3, strlen(kG3));
        feed(wall, item);
        ASSERT_EQ(completes + 1, wall.completes) << round;
        ASSERT_EQ(42u, wall.last.index);
        ASSERT_EQ(kG3, guidText(wall.last.id));

        feed(messages, mutate(batch, random));
        ASSERT_EQ(0, messages.currentState()) << round;
        int ends = messages.ends;
        feed(messages, batch);
        ASSERT_EQ(ends + 1, messages.ends) << round;

        uriAnswer.resultReceived(0);
        feed(uriAnswer, mutate(answer, random));
        uriAnswer.resultReceived(0);
        feed(uriAnswer, answer);
        UriQueryResult got{};
        ASSERT_EQ(0u, uriAnswer.getResult(&got)) << round;
        ASSERT_EQ(1u, got.count);

        // Readers without a good-payload check only have to survive.
        feed(memberReader, mutate(entry, random));
        // The text was written for a different reader, so this one meets foreign elements as well
        // as damage.
        feed(uriRequest, mutate(answer, random));
        feed(editRequest, mutate(batch, random));
    }
    // Empty output would mean that no damaged input got as far as being reported.
    EXPECT_NE("", testing::internal::GetCapturedStdout());
}

}  // namespace
