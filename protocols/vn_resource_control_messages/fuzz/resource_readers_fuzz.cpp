// Arbitrary bytes, as XML, into the resource-control and resource-list
// readers and response handlers that the list-receiver target leaves out.
// Payloads are handed over as the stream does (response handlers after
// resultReceived; one endDocument for a payload that parses, parseAborted
// for one that breaks off), twice per reader.
#include <cstddef>
#include <cstdint>

#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "tools/fuzz_support/payload.h"

namespace {

template <class Handler>
struct Answer : Handler {
    void responseComplete() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    namespace C = VnControlMessages;
    namespace M = VnManagementClientMessages;
    C::RdpConnectParametersReader rdp;
    C::SipConnectionParametersReader sip;
    C::ConferenceParticipationParametersReader participation;
    C::ResourceListEntryReader device(sip, rdp, participation);
    C::ResourceInfoReader info;
    C::ResourceSetFocusReader focus;
    C::ResourceQueryRequestReader query;
    C::ResourceCancelRequestReader cancel;
    C::ResourceRingingReader ringing;
    C::ResourceIgnoreReader ignore;
    M::SipConnectionParametersReader managedSip;
    M::RdpConnectParametersReader managedRdp;
    M::ResourceListEntryReader resource(managedSip, managedRdp);
    M::ActivateResourceRequestReader activate;
    M::DeactivateResourceRequestReader deactivate;
    Xml::XmlParserClient* readers[] = {
        &rdp,    &sip,     &participation, &device,   &info,     &focus,      &query,
        &cancel, &ringing, &ignore,        &resource, &activate, &deactivate,
    };
    for (Xml::XmlParserClient* reader : readers) {
        FuzzSupport::feedPayload(*reader, data, size);
        FuzzSupport::feedPayload(*reader, data, size);
    }
    M::ResourceListEntry entry;
    (void)resource.getEntry(&entry);

    Answer<C::ResourceQueryResponseHandler> queryAnswer;
    Answer<C::ResourceSetFocusResponseHandler> focusAnswer;
    Answer<M::ActivateResourceResponseHandler> activateAnswer;
    Answer<M::DeactivateResourceResponseHandler> deactivateAnswer;
    Xmpp::IqResponseHandler* handlers[] = {&queryAnswer, &focusAnswer, &activateAnswer,
                                           &deactivateAnswer};
    for (Xmpp::IqResponseHandler* handler : handlers) {
        handler->resultReceived(0);
        FuzzSupport::feedPayload(*handler, data, size);
    }
    vn_guid guid;
    (void)activateAnswer.getResult(&guid);
    return 0;
}
