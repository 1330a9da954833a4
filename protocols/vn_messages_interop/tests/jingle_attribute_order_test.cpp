// Found over the local service: the server re-serialises every stanza and
// puts attributes in an order of its own, which XML allows. A payload type's
// "id" resets the codec kind, so a reader applying attributes in arrival
// order dropped a dynamic payload type's codec (H264, opus) at random. Read
// here without the server, in every order.
#include <gtest/gtest.h>

#include <string>

#include "common/session_description/jingle_description.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_messages_common/testing/vn_message_testing.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"

namespace {

using namespace VnMediaMessages;

TEST(JingleAttributeOrder, EveryOrderOfPayloadTypeAttributesKeepsTheCodec) {
    ASSERT_TRUE(VnMessages::setBaseUri(InteropTest::kBaseUri));
    const char* const orders[] = {
        "id='96' name='H264' clockrate='90000'", "id='96' clockrate='90000' name='H264'",
        "name='H264' id='96' clockrate='90000'", "name='H264' clockrate='90000' id='96'",
        "clockrate='90000' id='96' name='H264'", "clockrate='90000' name='H264' id='96'",
    };
    for (const char* order : orders) {
        const std::string text =
            std::string("<sessionOffer xmlns='") + VnMessages::mediaNamespace().text +
            "' resource='d7dfd24f-72e8-43ba-be78-1af75ed108c2'><client name='' version=''/>"
            "<turn/><sessionDescription><content><description "
            "xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'><payload-type " +
            order +
            "/></description><transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>"
            "<candidate component='1' generation='0' id='dummy' ip='2001:db8::10' "
            "port='5006'/></transport></content></sessionDescription></sessionOffer>";
        VnMessages::RecordedXml events;
        ASSERT_TRUE(events.parse(text));
        Xmpp::Jingle::SessionDescriptionReader jingle;
        SessionOfferReader reader(jingle);
        events.replay(reader);
        SessionOffer back{};
        ASSERT_TRUE(reader.getResult(&back));
        ASSERT_NE(nullptr, back.description);
        const std::string again =
            InteropTest::written([&](TextWriter& w) { writeSessionOffer(w, back); });
        SessionDescription::destroy(back.description);
        EXPECT_NE(std::string::npos, again.find("name='H264' clockrate='90000'")) << order;
    }
}

}  // namespace
