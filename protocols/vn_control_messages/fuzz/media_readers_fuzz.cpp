// Feeds arbitrary bytes, as XML, to every media and diagnostics reader: no
// input may crash a reader, leak a session description or break the next
// payload.
#include <cstddef>
#include <cstdint>

#include "common/session_description/jingle_description.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_control_messages/media_messages.h"

using namespace VnMediaMessages;

namespace {

class Diagnostics : public VnControlMessages::DiagnosticsRequestReader {
public:
    void requestStarted(bool*) override {}
    void requestText(const char*, size_t) override {}
    void requestComplete() override {}
    void requestAborted() override {}
};

void feed(Xml::XmlParserClient& reader, const uint8_t* data, size_t size) {
    Xml::XmlParser parser;
    parser.setClient(&reader);
    // As the stream does: a payload that breaks off is aborted, one that
    // parses is ended by the final chunk's single endDocument.
    if (!parser.parse(reinterpret_cast<const char*>(data), static_cast<int>(size), false)) {
        parser.setClient(nullptr);
        reader.parseAborted();
        return;
    }
    parser.parse(nullptr, 0, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    Xmpp::Jingle::SessionDescriptionReader jingle;
    SessionAnswerReader answer(jingle);
    SessionOfferReader offer(jingle);
    SessionMediaFailureReader failure;
    SelectedStreamConfigurationReader configuration;
    StreamSelectionReader selection(configuration);
    StreamConfigurationReader streamConfiguration(configuration);
    ClientStreamAdvertisementReader advertisement;
    MediaSessionStatusReader status;
    DtmfDataReader dtmf;
    Diagnostics diagnostics;
    Xml::XmlParserClient* readers[] = {
        &answer,        &offer,  &failure, &selection,  &streamConfiguration,
        &advertisement, &status, &dtmf,    &diagnostics};
    for (Xml::XmlParserClient* reader : readers) {
        feed(*reader, data, size);
        feed(*reader, data, size);
    }
    SessionAnswer a{};
    answer.getResult(&a);
    SessionDescription::destroy(a.description);
    SessionOffer o{};
    offer.getResult(&o);
    SessionDescription::destroy(o.description);
    return 0;
}
