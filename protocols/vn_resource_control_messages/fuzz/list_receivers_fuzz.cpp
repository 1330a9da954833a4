// Arbitrary item payloads into the list receivers of the resource and
// conference messages. The first byte picks the receiver and where the item
// is cut (as a disconnect would); afterwards a well-formed item must still be
// reported whole, which shows that no input leaves a receiver stuck.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/xml/xml_parser.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace {

struct Devices : VnControlMessages::DeviceListReceiver {
    void entryReceived(const VnControlMessages::ResourceListEntry&) override { ++entries; }
    int entries = 0;
};
struct Resources : VnManagementClientMessages::ResourceListReceiver {
    void entryReceived(const VnManagementClientMessages::ResourceListEntry&) override { ++entries; }
    int entries = 0;
};
struct Conferences : VnManagementClientMessages::ConferenceListReceiver {
    void entryReceived(const VnManagementClientMessages::ConferenceListEntry&) override {
        ++entries;
    }
    int entries = 0;
};

void feed(Xmpp::PubSubReceiverHandler& receiver, const char* data, size_t size, bool cut) {
    Xml::XmlParser parser;
    parser.setClient(&receiver);
    receiver.itemStart(nullptr, "p", 1, "id", 2);
    // A cut item or a broken one is aborted; a whole one ends in the final
    // chunk's single endDocument, as on the stream.
    bool ok = parser.parse(data, static_cast<int>(size), false);
    if (cut || !ok) {
        parser.setClient(nullptr);
        receiver.parseAborted();
        return;
    }
    parser.parse(nullptr, 0, true);
}

template <class R>
void check(R& receiver, const char* good, int expected) {
    int before = receiver.entries;
    feed(receiver, good, strlen(good), false);
    if (receiver.entries - before != expected) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    VnMessages::setBaseUri("u");
    uint8_t pick = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    bool cut = (pick & 0x10) != 0;
    switch (pick % 3) {
        case 0: {
            Devices d;
            feed(d, text, length, cut);
            check(d,
                  "<resources xmlns='u/control'><resource type='sip' "
                  "guid='0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9'><sip uri='x'/></resource>"
                  "</resources>",
                  1);
            break;
        }
        case 1: {
            Resources r;
            feed(r, text, length, cut);
            check(r,
                  "<resourceList xmlns='u/management_client'><resourceListEntry type='rdp' "
                  "configuredGuid='0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9'><rdp hostname='h'/>"
                  "</resourceListEntry></resourceList>",
                  1);
            break;
        }
        default: {
            Conferences c;
            feed(c, text, length, cut);
            check(c,
                  "<conferenceList xmlns='u/management_client'><conferenceListEntry "
                  "type='adHoc' configuredGuid='0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9'/>"
                  "</conferenceList>",
                  1);
            break;
        }
    }
    return 0;
}
