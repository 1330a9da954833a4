// vnmsg-parse's table of the recent-call, disconnect and schedule messages.
#include "common/text_utils/text_writer.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnManagementClientMessages;

namespace VnmsgParse {

// Appends this family's rows after those already in the table. Every lambda creates its own reader
// when run, so nothing is parsed here.
void addRecentCallEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    // Each row stores this pointer, not a copy of the text. That holds after the function returns
    // because a string literal lives as long as the program.
    const char* f = "recent_call";
    table.insert(
        table.end(),
        {
            {f, "recent",
             [] {
                 RecentInvitationListEntryReader r;
                 return run<RecentInvitationListEntryReader, RecentInvitation>(
                     r, &RecentInvitationListEntryReader::getEntry, writeRecent);
             }},
            {f, "disconnectedCallInfo",
             [] {
                 DisconnectedCallInfoRequestReader r;
                 return run<DisconnectedCallInfoRequestReader, vn_guid>(
                     r, &DisconnectedCallInfoRequestReader::getRequest, writeDisconnectedCallInfo);
             }},
            {f, "disconnectedCallInfo.answer",
             [] {
                 DisconnectCallInfoReader r;
                 if (!feed(r)) return 2;
                 // This reader reports its verdict through failed(), while runCheckedAnswer asks
                 // for malformed(), so the steps are written out here.
                 return finish(!r.failed(),
                               [&](W& w) { writeDisconnectedCallInfoAnswer(w, r.record()); });
             }},
            // The answers below have no writer of their own: the GUID read is shown.
            {f, "scheduling",
             [] {
                 CreateScheduleResponseReader r;
                 // The lambda supplies the element name that writeGuidRecord needs besides the
                 // GUID.
                 return runCheckedAnswer<CreateScheduleResponseReader, vn_guid>(
                     r, [](W& w, const vn_guid& g) { writeGuidRecord(w, "scheduling", g); });
             }},
            {f, "inviting",
             [] {
                 AddScheduledParticipantResponseReader r;
                 // Also a reader with failed(), so feed and finish are called directly; a payload
                 // that cannot be parsed returns 2 before failed() is read.
                 if (!feed(r)) return 2;
                 return finish(!r.failed(),
                               [&](W& w) { writeGuidRecord(w, "inviting", r.record()); });
             }},
        });
}

}  // namespace VnmsgParse
