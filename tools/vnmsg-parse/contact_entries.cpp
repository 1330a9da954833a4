// vnmsg-parse's table of the contact messages.
#include "common/text_utils/text_writer.h"
#include "protocols/vn_contact_messages/contact_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnManagementClientMessages;

namespace VnmsgParse {

void addContactEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    const char* f = "contact";
    table.insert(table.end(),
                 {
                     {f, "addContact",
                      [] {
                          // This entry and "contact" below share reader and record; the flag given
                          // to writeAddContact is the one difference, so a payload that one
                          // accepts the other accepts too.
                          AddContactRequestReader r;
                          return run<AddContactRequestReader, ContactDetails>(
                              r, &AddContactRequestReader::getRequest,
                              [](W& w, const ContactDetails& d) { writeAddContact(w, d, false); });
                      }},
                     // The plain contact body modifyContact embeds.
                     {f, "contact",
                      [] {
                          AddContactRequestReader r;
                          return run<AddContactRequestReader, ContactDetails>(
                              r, &AddContactRequestReader::getRequest,
                              [](W& w, const ContactDetails& d) { writeAddContact(w, d, true); });
                      }},
                     {f, "addingContact",
                      [] {
                          // The guid stays in the reader, so failed() and guid() are asked after
                          // feed() has parsed the whole payload.
                          AddingContactReader r;
                          if (!feed(r)) return 2;
                          return finish(!r.failed(),
                                        [&](W& w) { writeAddingContact(w, r.guid()); });
                      }},
                     {f, "modifyContact",
                      [] {
                          // Declared before r, which is built on it, so that it is destroyed after
                          // r.
                          AddContactRequestReader contact;
                          ModifyContactRequestReader r(contact);
                          if (!feed(r)) return 2;
                          // Both are value-initialised because finish() writes the record even
                          // when getRequest() returns false, and the writer must not meet
                          // indeterminate values.
                          vn_guid guid{};
                          ContactDetails details{};
                          // One call fills two outputs, the guid and the details, so the
                          // one-record form of run() does not fit.
                          bool ok = r.getRequest(&guid, &details);
                          return finish(ok, [&](W& w) { writeModifyContact(w, guid, details); });
                      }},
                     {f, "removeContact",
                      [] {
                          // The guid is the whole record here, and the writer's signature fits
                          // run() without a lambda.
                          RemoveContactRequestReader r;
                          return run<RemoveContactRequestReader, vn_guid>(
                              r, &RemoveContactRequestReader::getRequest, writeRemoveContact);
                      }},
                 });
}

}  // namespace VnmsgParse
