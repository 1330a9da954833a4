// vnmsg-parse's table of the resource-control messages: the device list and
// its requests (control namespace) and the configured resource list
// (management-client namespace). Entries that can carry a remote-desktop
// password are shown by the modules' dump functions, which mask it.
#include "common/text_utils/text_writer.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

namespace Ctl = VnControlMessages;
namespace Mc = VnManagementClientMessages;

namespace VnmsgParse {
namespace {

// Creates the concrete Reader but runs it as Ctl::ResourceGuidRequestReader, whose getter is used,
// so Reader must derive publicly from that class. Virtual callbacks still take the payload to the
// concrete reader, which is how one helper serves the query, cancel, ringing and ignore rows.
template <class Reader>
int runResourceGuidRequest(void (*write)(TextWriter&, const vn_guid&)) {
    Reader r;
    return run<Ctl::ResourceGuidRequestReader, vn_guid>(
        r, &Ctl::ResourceGuidRequestReader::getRequest,
        [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

// The counterpart for the management-client namespace. Here run is instantiated for Reader itself
// and no base class is named: a reader fits if it is default-constructible and has a const
// getRequest that fills a vn_guid and returns bool.
template <class Reader>
int runMcGuidRequest(void (*write)(TextWriter&, const vn_guid&)) {
    Reader r;
    return run<Reader, vn_guid>(r, &Reader::getRequest,
                                [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

}  // namespace

// Adds the rows of both namespaces under one family name. Types such as RdpConnectParametersReader
// exist in each, so every use carries Ctl or Mc, and readers, records and writers within a row
// must come from the same one.
void addResourceControlEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    const char* f = "resource_control";
    table.insert(
        table.end(),
        {
            {f, "rdp",
             [] {
                 Ctl::RdpConnectParametersReader r;
                 return run<Ctl::RdpConnectParametersReader, Ctl::RdpConnectParameters>(
                     r, &Ctl::RdpConnectParametersReader::getParameters,
                     [](W& w, const Ctl::RdpConnectParameters& p) {
                         // The parameters arrive without a list entry around them, so one is made
                         // to reach the dump function. It starts zeroed, which leaves the type and
                         // the rdp part as its only content.
                         Ctl::ResourceListEntry entry{};
                         // Set together with parameters.rdp, so the entry's type agrees with the
                         // part that is filled.
                         entry.type = Ctl::RESOURCE_TYPE_RDP;
                         entry.parameters.rdp = p;
                         Ctl::dumpResourceListEntry(w, entry);
                     });
             }},
            {f, "sip",
             [] {
                 Ctl::SipConnectionParametersReader r;
                 return run<Ctl::SipConnectionParametersReader, Ctl::SipConnectionParameters>(
                     r, &Ctl::SipConnectionParametersReader::getParameters,
                     Ctl::writeSipConnectionParameters);
             }},
            {f, "conferenceParticipation",
             [] {
                 Ctl::ConferenceParticipationParametersReader r;
                 return run<Ctl::ConferenceParticipationParametersReader,
                            Ctl::ConferenceParticipationParameters>(
                     r, &Ctl::ConferenceParticipationParametersReader::getParameters,
                     Ctl::writeConferenceParticipationParameters);
             }},
            {f, "resource",
             [] {
                 // The entry reader is constructed from one reader per kind of parameters. They
                 // are declared first so that they exist before r and are destroyed after it.
                 Ctl::SipConnectionParametersReader sip;
                 Ctl::RdpConnectParametersReader rdp;
                 Ctl::ConferenceParticipationParametersReader participation;
                 Ctl::ResourceListEntryReader r(sip, rdp, participation);
                 return run<Ctl::ResourceListEntryReader, Ctl::ResourceListEntry>(
                     r, &Ctl::ResourceListEntryReader::getEntry, Ctl::dumpResourceListEntry);
             }},
            {f, "resources",
             [] {
                 // A list has no single record to fetch at the end. ListPrinter is itself the
                 // receiver: it prints each entry as it is reported and counts it.
                 ListPrinter<Ctl::DeviceListReceiver, Ctl::ResourceListEntry> r(
                     Ctl::dumpResourceListEntry);
                 // runItem feeds the payload as a pubsub item, which gives the receiver the
                 // itemStart it gets from a real node. Three entries give three "entry" lines and
                 // then "3 entries"; an empty list gives "0 entries" and still succeeds, as the
                 // verdict is whether itemComplete was called.
                 return r.runItem();
             }},
            {f, "resourceInfo",
             [] {
                 Ctl::ResourceInfoReader r;
                 if (!feed(r)) return 2;
                 // Printed from the reader's own record, with failed() as the verdict, so neither
                 // run nor runCheckedAnswer fits.
                 return finish(!r.failed(), [&](W& w) { Ctl::writeResourceInfo(w, r.record()); });
             }},
            {f, "resourceSetFocus",
             [] {
                 Ctl::ResourceSetFocusReader r;
                 return run<Ctl::ResourceSetFocusReader, Ctl::ResourceSetFocus>(
                     r, &Ctl::ResourceSetFocusReader::getRequest, Ctl::writeResourceSetFocus);
             }},
            {f, "resourceQuery",
             [] {
                 // The template argument selects the reader and the function argument the writer.
                 // The two must belong to the same element, since both kinds of row handle a plain
                 // vn_guid and the compiler would accept a mismatch.
                 return runResourceGuidRequest<Ctl::ResourceQueryRequestReader>(
                     Ctl::writeResourceQuery);
             }},
            {f, "resourceCancel",
             [] {
                 return runResourceGuidRequest<Ctl::ResourceCancelRequestReader>(
                     Ctl::writeResourceCancel);
             }},
            {f, "resourceRinging",
             [] {
                 return runResourceGuidRequest<Ctl::ResourceRingingReader>(
                     Ctl::writeResourceRinging);
             }},
            {f, "resourceIgnore",
             [] {
                 return runResourceGuidRequest<Ctl::ResourceIgnoreReader>(Ctl::writeResourceIgnore);
             }},
            {f, "resourceListEntry",
             [] {
                 Mc::SipConnectionParametersReader sip;
                 Mc::RdpConnectParametersReader rdp;
                 // The management-client entry reader takes two parameter readers; it has no
                 // conference participation part, unlike the "resource" row.
                 Mc::ResourceListEntryReader r(sip, rdp);
                 return run<Mc::ResourceListEntryReader, Mc::ResourceListEntry>(
                     r, &Mc::ResourceListEntryReader::getEntry, Mc::dumpResourceListEntry);
             }},
            {f, "resourceList",
             [] {
                 // The same printer with the other namespace's receiver, entry and dump function;
                 // the entry type must be the one the receiver reports, or entryReceived would
                 // override nothing.
                 ListPrinter<Mc::ResourceListReceiver, Mc::ResourceListEntry> r(
                     Mc::dumpResourceListEntry);
                 return r.runItem();
             }},
            {f, "activating",
             [] {
                 Mc::ActivateResourceResponseReader r;
                 // This reader offers malformed() and record(), which is what runCheckedAnswer
                 // needs; the caller creates the reader and keeps it alive while the record is
                 // printed.
                 return runCheckedAnswer<Mc::ActivateResourceResponseReader, vn_guid>(
                     r, Mc::writeActivating);
             }},
            {f, "activate",
             [] { return runMcGuidRequest<Mc::ActivateResourceRequestReader>(Mc::writeActivate); }},
            {f, "deactivate",
             [] {
                 // The writer has exactly the signature of the helper's function pointer, so it is
                 // passed as it is, without a lambda.
                 return runMcGuidRequest<Mc::DeactivateResourceRequestReader>(Mc::writeDeactivate);
             }},
        });
}

}  // namespace VnmsgParse
