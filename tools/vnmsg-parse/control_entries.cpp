// vnmsg-parse's table of the control and media messages.
#include <string>

#include "common/session_description/jingle_description.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnMediaMessages;

namespace VnmsgParse {
namespace {

// Collects a diagnostics request in memory so that it can be written back as one record. The base
// class parses and calls these hooks; the report is complete once feed() has returned true.
class PrintingDiagnostics : public VnControlMessages::DiagnosticsRequestReader {
public:
    // The bool pointer is not touched, so the value its caller put there stands. started records
    // that a request was seen at all.
    void requestStarted(bool*) override { started = true; }
    // Appends, because the text may come in several calls: "ab" and then "cd" leaves "abcd".
    void requestText(const char* text, size_t length) override { report.append(text, length); }
    void requestComplete() override {}
    void requestAborted() override {}
    bool started = false;
    std::string report;
};

}  // namespace

// Adds the control family to the table. The lambdas capture nothing and build their readers when
// run, so a reader's state never carries over from one entry to another.
void addControlEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    table.insert(
        table.end(),
        {
            {"control", "diagnostics",
             [] {
                 PrintingDiagnostics r;
                 if (!feed(r)) return 2;
                 // Both conditions count: a request that started but then failed gives status 1,
                 // and so does a payload in which the reader reported no request. The text
                 // gathered so far is printed in either case.
                 return finish(r.started && !r.failed(), [&](W& w) {
                     VnControlMessages::writeDiagnosticsRequest(w, r.report.data(),
                                                                r.report.size());
                 });
             }},
            {"control", "sessionOffer",
             [] {
                 // The session description has a reader of its own, which the offer reader is
                 // built on. It comes first so that it outlives r.
                 Xmpp::Jingle::SessionDescriptionReader jingle;
                 SessionOfferReader r(jingle);
                 // Returning here needs no clean-up, because the offer does not exist yet.
                 if (!feed(r)) return 2;
                 // Value-initialised, since the writer and destroy() below both use the offer even
                 // when getResult() returns false.
                 SessionOffer offer{};
                 bool ok = r.getResult(&offer);
                 int status = finish(ok, [&](W& w) { writeSessionOffer(w, offer); });
                 // The description is released by hand, which is why this entry does not go
                 // through run(). It must come after finish(), whose writer still reads the offer,
                 // and it happens on failure too; status keeps the result across the call.
                 SessionDescription::destroy(offer.description);
                 return status;
             }},
            {"control", "sessionAnswer",
             [] {
                 Xmpp::Jingle::SessionDescriptionReader jingle;
                 SessionAnswerReader r(jingle);
                 if (!feed(r)) return 2;
                 // Follows the same order as the offer: value-initialise, read, print, then
                 // destroy the description.
                 SessionAnswer answer{};
                 bool ok = r.getResult(&answer);
                 int status = finish(ok, [&](W& w) { writeSessionAnswer(w, answer); });
                 SessionDescription::destroy(answer.description);
                 return status;
             }},
            {"control", "sessionMediaFailure",
             [] {
                 SessionMediaFailureReader r;
                 return run<SessionMediaFailureReader, vn_guid>(
                     r, &SessionMediaFailureReader::getResult, writeSessionMediaFailure);
             }},
            {"control", "streamAdvertisement",
             [] {
                 ClientStreamAdvertisementReader r;
                 return run<ClientStreamAdvertisementReader, ClientStreamAdvertisement>(
                     r, &ClientStreamAdvertisementReader::getResult, writeStreamAdvertisement);
             }},
            {"control", "streamSelection",
             [] {
                 // The nested configuration reader is declared first so that it outlives the
                 // reader built on it. The record is a list type, which run() handles like a
                 // single record.
                 SelectedStreamConfigurationReader configuration;
                 StreamSelectionReader r(configuration);
                 return run<StreamSelectionReader, StreamSelectionList>(
                     r, &StreamSelectionReader::getResult, writeStreamSelection);
             }},
            {"control", "streamConfiguration",
             [] {
                 // A fresh configuration reader again, as in streamSelection; the two entries
                 // share the class but no instance.
                 SelectedStreamConfigurationReader configuration;
                 StreamConfigurationReader r(configuration);
                 return run<StreamConfigurationReader, StreamConfigurationList>(
                     r, &StreamConfigurationReader::getResult, writeStreamConfiguration);
             }},
            {"control", "configuration",
             [] {
                 // The reader that the two entries above nest is the top-level one here, so a
                 // configuration can be checked without its enclosing message.
                 SelectedStreamConfigurationReader r;
                 return run<SelectedStreamConfigurationReader, SelectedStreamConfiguration>(
                     r, &SelectedStreamConfigurationReader::getResult, writeConfiguration);
             }},
            {"control", "sessionStatus",
             [] {
                 MediaSessionStatusReader r;
                 return run<MediaSessionStatusReader, MediaSessionStatus>(
                     r, &MediaSessionStatusReader::getResult, writeSessionStatus);
             }},
            {"control", "dtmfData",
             [] {
                 DtmfDataReader r;
                 return run<DtmfDataReader, DtmfData>(r, &DtmfDataReader::getResult, writeDtmfData);
             }},
        });
}

}  // namespace VnmsgParse
