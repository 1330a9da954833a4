// Feeds arbitrary bytes, as XML, to the contacts receiver and the contact
// request readers, twice each: no input may crash a reader or leave it in a
// state that breaks the next payload.
#include <cstddef>
#include <cstdint>

#include "protocols/vn_contact_messages/contact_messages.h"
#include "tools/fuzz_support/payload.h"

using namespace VnManagementClientMessages;

namespace {

class Contacts : public ContactListReceiver {
public:
    void contactReceived(const ContactEntry&) override {}
    void contactRetracted(const vn_guid&) override {}
    void contactsCleared() override {}
};

class Requester : public AddContactResponseHandler {
public:
    void responseComplete() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    Contacts contacts;
    Requester adding;
    AddContactRequestReader add;
    AddContactRequestReader inner;
    ModifyContactRequestReader modify(inner);
    RemoveContactRequestReader remove;
    Xml::XmlParserClient* readers[] = {&contacts, &adding, &add, &modify, &remove};
    for (Xml::XmlParserClient* reader : readers) {
        const char id[] = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
        contacts.itemStart(nullptr, nullptr, 0, id, sizeof id - 1);
        FuzzSupport::feedPayload(*reader, data, size);
        FuzzSupport::feedPayload(*reader, data, size);
    }
    ContactDetails details;
    add.getRequest(&details);
    vn_guid guid;
    modify.getRequest(&guid, &details);
    return 0;
}
