// Mutated item payloads through the real XML reader into the list
// receivers (the in-tree stand-in for the fuzz target of the same name):
// whatever came before, the next well-formed item is reported whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/xml/xml_parser.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace {

using namespace TestHelpers;

// Holds nothing but a count: how an entry reads is tested elsewhere, here it matters whether it is
// reported at all. The other receivers below count in the same way.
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
struct Participants : VnManagementClientMessages::ConferenceParticipantListReceiver {
    Participants(Xmpp::CommonInterface& xmpp)
        : ConferenceParticipantListReceiver(nullGuid(), xmpp, "s", true) {}
    void entryReceived(const VnManagementClientMessages::ConferenceParticipantListEntry&) override {
        ++entries;
    }
    void entryRetracted(const vn_guid&) override {}
    void itemRequestComplete() override {}
    int entries = 0;
};
// A wall message arrives in pieces, so it counts as one entry when it completes, and then just if
// a start came first. A completion without a start adds nothing, and two starts before one
// completion add one.
struct Wall : VnManagementClientMessages::ConferenceWallReceiver {
    Wall(Xmpp::CommonInterface& xmpp) : ConferenceWallReceiver(nullGuid(), xmpp, "s", true) {}
    void messageStarted(const vn_guid&, const char*, int64_t) override { open = true; }
    void messageText(const char*, int) override {}
    void messageComplete() override {
        if (open) ++entries;
        open = false;
    }
    bool open = false;
    int entries = 0;
};

class ListReceivers : public MessageTest {};

TEST_F(ListReceivers, SurviveMutatedItems) {
    std::string device = mcWithGuids(
        "<resources xmlns='{ctl}' serverName='s'><resource type='sip' guid='{g1}'>"
        "<sip uri='x' connected='true'/></resource><resource type='conferenceParticipation' "
        "guid='{g2}'><conferenceParticipation conferenceGuid='{g3}' ringing='1'/></resource>"
        "</resources>");
    Devices devices;
    // The last argument is the number of entries in the unmutated item, here one sip and one
    // conferenceParticipation resource. Change it together with the payload.
    survivesMutations(devices, device, 2);

    Resources resources;
    // One entry, not three: active and rdp are children of the single resourceListEntry. The
    // negative lastUsed belongs to the well-formed text and must not cost the entry.
    survivesMutations(
        resources,
        mcWithGuids("<resourceList xmlns='{ns}'><resourceListEntry type='rdp' "
                    "configuredGuid='{g1}' lastUsed='-3'><active guid='{g2}'/>"
                    "<rdp hostname='h' password='p'/></resourceListEntry></resourceList>"),
        1);

    Conferences conferences;
    survivesMutations(
        conferences,
        mcWithGuids("<conferenceList xmlns='{ns}'><conferenceListEntry type='adHoc' "
                    "configuredGuid='{g1}'><huddlet guid='{g2}'/></conferenceListEntry>"
                    "<conferenceListEntry type='meetme' configuredGuid='{g2}'/>"
                    "</conferenceList>"),
        2);

    // Declared ahead of participants and wall, which take it by reference, so that it is destroyed
    // after both of them.
    XmppTesting::FakeStream stream;
    Participants participants(stream);
    // Here the root of the payload is itself the entry, with no list element around it, hence a
    // count of 1.
    survivesMutations(participants,
                      mcWithGuids("<conferenceParticipantListEntry xmlns='{ns}' activeGuid='{g1}' "
                                  "state='connected' audioBad='false'/>"),
                      1);
    Wall wall(stream);
    // The b element splits the text into "hi" and "there". Both belong to one message, so the
    // count is still 1.
    survivesMutations(wall, "<message from='" + kG1 + "' timestamp='5'>hi<b/>there</message>", 1);
}

}  // namespace
