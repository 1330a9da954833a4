// Feeds arbitrary bytes, as XML, to every media and diagnostics reader: no
// input may crash a reader, leak a session description or break the next
// payload.
#include <cstddef>
#include <cstdint>

#include "common/session_description/jingle_description.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "tools/fuzz_support/payload.h"

using namespace VnMediaMessages;

namespace {

class Diagnostics : public VnControlMessages::DiagnosticsRequestReader {
public:
    // The reader reports through these callbacks, so empty bodies let the fuzzer exercise its
    // parsing without acting on what was read. The flag pointer is left alone, so a started
    // request stays error-free here.
    void requestStarted(bool*) override {}
    void requestText(const char*, size_t) override {}
    void requestComplete() override {}
    void requestAborted() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    // Declared before the two readers that hold a reference to it, so it is destroyed after them.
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
        FuzzSupport::feedPayload(*reader, data, size);
        // The second pass meets whatever state the first one left behind, such as an element that
        // was never closed.
        FuzzSupport::feedPayload(*reader, data, size);
    }
    SessionAnswer a{};
    // The result is ignored on purpose: getResult hands over the description even when it returns
    // false, so it has to be destroyed either way.
    answer.getResult(&a);
    SessionDescription::destroy(a.description);
    SessionOffer o{};
    offer.getResult(&o);
    SessionDescription::destroy(o.description);
    return 0;
}
