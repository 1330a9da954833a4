// vnmsg-parse's table of the huddlet messages (huddlets, members, boards).
#include <string>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnHuddletMessages;

namespace VnmsgParse {
namespace {

// A messages request: one "message:" line per message, text included.
class PrintingMessages : public HuddletMessageGetResponseReader {
public:
    // The batch header is printed as soon as it is read, ahead of the messages, so output appears
    // while parsing is still going on. Lines already printed stay even if the XML turns out to be
    // broken further on.
    void messagesStart(const HuddletMessageBatch& batch) override {
        printLine("messages", [&](TextWriter& w) { writeMessagesStart(w, batch); });
        started = true;
    }
    // m_line is reused for each message, so it is cleared here; otherwise the second message would
    // repeat the first.
    void messageStart(const HuddletMessage& message) override {
        m_line.text.clear();
        writeMessage(m_line, message);
    }
    // Adds one escaped piece to the open line. length must not be negative, because the cast to
    // size_t would make it huge.
    void messageText(const char* text, int length) override {
        VnMessages::writeEscapedN(m_line, text, static_cast<size_t>(length));
    }
    // The line goes out only now, when its end has been written, so a message cut off by an XML
    // error is not printed.
    void messageEnd() override {
        writeMessageEnd(m_line);
        printLine("message", [&](TextWriter& w) { w.writeString(m_line.text.c_str()); });
    }
    // feed() calls this after a successful parse. started belongs to this class and is still
    // needed by finish() afterwards.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    bool started = false;

private:
    StringWriter m_line;
};

// Gathers one post into a single record: postStart writes the head, postText appends escaped
// pieces and postEnd closes it. The record is not cleared at the start, so an instance is meant
// for one post.
class PrintingPost : public HuddletMessagePostRequestReader {
public:
    void postStart(const HuddletMessagePost& post) override {
        writePostRequest(record, post);
        started = true;
    }
    void postText(const char* text, int length) override {
        VnMessages::writeEscapedN(record, text, static_cast<size_t>(length));
    }
    // The end is written whether or not the post is complete. isComplete is kept apart so that an
    // incomplete post still shows its record but is reported as failed.
    void postEnd(bool isComplete) override {
        writePostRequestEnd(record);
        completed = isComplete;
    }
    StringWriter record;
    bool started = false;
    bool completed = false;
};

// A live board item: the message as the wall writes it.
class PrintingHuddletWall : public HuddletWallReceiver {
public:
    PrintingHuddletWall() : HuddletWallReceiver(vn_guid{}, nullptr, nullptr, false) {}
    // Clears the record first, so that a further message in the same item would replace the
    // earlier one.
    void messageStart(const HuddletMessage& message) override {
        record.text.clear();
        writeWallMessage(record, message);
    }
    void messageText(const char* text, int length) override {
        VnMessages::writeEscapedN(record, text, static_cast<size_t>(length));
    }
    // complete is set here alone; an item whose end is not reported gives status 1 with whatever
    // text was gathered.
    void itemComplete() override {
        writeWallMessageEnd(record);
        complete = true;
    }
    StringWriter record;
    bool complete = false;
};

}  // namespace

// Appends the huddlet family. main adds it before the conference family and takes the first match,
// so the names both have, "creating" and "message", lead to the conference entries only when
// written as "conference:message". With "huddlet:message", matches() compares 7 characters, finds
// the colon at index 7 and then compares "message".
void addHuddletEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    const char* f = "huddlet";
    table.insert(
        table.end(),
        {
            {f, "uriQuery",
             [] {
                 UriQueryRequestReader r;
                 return run<UriQueryRequestReader, UriQuery>(r, &UriQueryRequestReader::getResult,
                                                             writeUriQuery);
             }},
            {f, "uriQuery.answer",
             [] {
                 // The answer to uriQuery has its own key, ".answer" included, since matches()
                 // compares whole names. It goes through runCheckedAnswer(), which is given no
                 // getter.
                 UriQueryResponseReader r;
                 return runCheckedAnswer<UriQueryResponseReader, UriQueryResult>(
                     r, writeUriQueryResult);
             }},
            {f, "huddletListEntry",
             [] {
                 HuddletListEntryReader r;
                 return run<HuddletListEntryReader, HuddletListEntry>(
                     r, &HuddletListEntryReader::getEntry, writeHuddletListEntry);
             }},
            {f, "memberListEntry",
             [] {
                 HuddletMemberListEntryReader r;
                 return run<HuddletMemberListEntryReader, HuddletMemberListEntry>(
                     r, &HuddletMemberListEntryReader::getEntry, writeMemberListEntry);
             }},
            {f, "huddletCreate",
             [] {
                 HuddletCreateRequestReader r;
                 return run<HuddletCreateRequestReader, HuddletCreate>(
                     r, &HuddletCreateRequestReader::getResult, writeHuddletCreate);
             }},
            {f, "creating",
             [] {
                 // This reader signals a bad payload through malformed(), where others in this
                 // table use failed(). The guid is read from the reader afterwards.
                 CreatingReader r;
                 if (!feed(r)) return 2;
                 return finish(!r.malformed(),
                               [&](W& w) { VnHuddletMessages::writeCreating(w, r.guid()); });
             }},
            {f, "huddletEdit",
             [] {
                 HuddletEditRequestReader r;
                 return run<HuddletEditRequestReader, HuddletEdit>(
                     r, &HuddletEditRequestReader::getResult, writeHuddletEdit);
             }},
            {f, "huddletDestroy",
             [] {
                 HuddletDestroyRequestReader r;
                 return run<HuddletDestroyRequestReader, vn_guid>(
                     r, &HuddletDestroyRequestReader::getResult, writeHuddletDestroy);
             }},
            {f, "addMember",
             [] {
                 // addMember and removeMember share the record type HuddletMemberChange, so the
                 // compiler would not object to a swapped writer; keep reader and writer matched.
                 AddHuddletMemberRequestReader r;
                 return run<AddHuddletMemberRequestReader, HuddletMemberChange>(
                     r, &AddHuddletMemberRequestReader::getResult, writeAddMember);
             }},
            {f, "removeMember",
             [] {
                 RemoveHuddletMemberRequestReader r;
                 return run<RemoveHuddletMemberRequestReader, HuddletMemberChange>(
                     r, &RemoveHuddletMemberRequestReader::getResult, writeRemoveMember);
             }},
            {f, "fetching",
             [] {
                 // The session id is held by the reader, so no separate record is filled and run()
                 // is not used.
                 FetchingReader r;
                 if (!feed(r)) return 2;
                 return finish(!r.failed(), [&](W& w) { writeFetching(w, r.sessionId()); });
             }},
            {f, "messages",
             [] {
                 // The header and the messages have been printed during feed(), so the record line
                 // holds just the end part. A payload without a batch start still prints that
                 // line, but with "failed" and status 1.
                 PrintingMessages r;
                 if (!feed(r)) return 2;
                 return finish(r.started, [](W& w) { writeMessagesEnd(w); });
             }},
            {f, "message",
             [] {
                 // A live item needs feedItem(), which calls itemStart() on the receiver before
                 // parsing; the "messages" reader above takes plain feed().
                 PrintingHuddletWall r;
                 if (!feedItem(r)) return 2;
                 return finish(r.complete, [&](W& w) { w.writeString(r.record.text.c_str()); });
             }},
            {f, "postRequest",
             [] {
                 PrintingPost r;
                 if (!feed(r)) return 2;
                 // started guards against a payload with no post, completed against one that ended
                 // incomplete; either being false gives status 1.
                 return finish(r.started && r.completed,
                               [&](W& w) { w.writeString(r.record.text.c_str()); });
             }},
            {f, "postRequestResponse",
             [] {
                 // The message id is taken from the reader, which has to stay alive until finish()
                 // has called the writer.
                 PostRequestResponseReader r;
                 if (!feed(r)) return 2;
                 return finish(!r.failed(),
                               [&](W& w) { writePostRequestResponse(w, r.messageId()); });
             }},
            {f, "deleteMessageRequest",
             [] {
                 HuddletMessageDeleteRequestReader r;
                 if (!feed(r)) return 2;
                 // getResult() fills two fields through separate pointers, so run() does not fit.
                 // The {} gives the struct defined values for the writer, which finish() calls
                 // even when ok is false.
                 HuddletMessageDelete request{};
                 bool ok = r.getResult(&request.huddlet, &request.deleteAll);
                 return finish(ok, [&](W& w) { writeDeleteMessageRequest(w, request); });
             }},
            {f, "getMessages",
             [] {
                 HuddletMessageGetRequestReader r;
                 return run<HuddletMessageGetRequestReader, HuddletMessageGet>(
                     r, &HuddletMessageGetRequestReader::getResult, writeGetMessages);
             }},
        });
}

}  // namespace VnmsgParse
