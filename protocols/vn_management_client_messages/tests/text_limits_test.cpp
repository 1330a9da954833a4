// Every text field keeps at most its size less one characters: a value of
// exactly that length arrives whole, a longer one arrives cut, never past the
// field, and reading it allocates nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

// SetUp, inherited, sets the base URI to kBase; mc() writes kMc, the same base plus
// "/management_client", into the documents.
class TextLimits : public MessageTest {};

// One row of the table: a document with a hole for the value, and a function that sends it through
// one reader. The lambdas build their reader afresh on each call, so a long value cannot linger
// into the next document.
struct Field {
    const char* name;
    // Counts the closing NUL: 201 means at most 200 characters come back.
    size_t size;
    std::string xmlTemplate;  // "{v}" stands for the value
    // Reads the text and returns the field's content.
    std::function<std::string(const std::string& xml)> read;
};

// Puts the value in the first "{v}", then lets mc() fill in each "{ns}". The template must hold a
// "{v}", or replace() throws for a position past the end. The value goes in unescaped, so it must
// be free of XML's special characters.
std::string fill(std::string xml, const std::string& value) {
    size_t at = xml.find("{v}");
    xml.replace(at, 3, value);
    return mc(xml);
}

TEST_F(TextLimits, FieldsHoldSizeLessOne) {
    // Serves wherever a message carries an id; no row looks at it again, since only the text field
    // is compared.
    const std::string g = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    const Field fields[] = {
        {"pre-hello TURN address", 201,
         "<clientPreHelloResponse xmlns=\"{ns}\"><turnServer address=\"{v}\"/>"
         "</clientPreHelloResponse>",
         [](const std::string& xml) {
             PreHelloResponseReader r;
             readInto(r, xml);
             return std::string(r.record().turnServers[0].address);
         }},
        {"hello pubsub node", 256,
         "<clientHelloResponse xmlns=\"{ns}\"><pubsub node=\"{v}\"/></clientHelloResponse>",
         [](const std::string& xml) {
             HelloResponseReader r;
             readInto(r, xml);
             return std::string(r.record().pubsubNode);
         }},
        {"hello lastHello jid", 322,
         "<clientHelloResponse xmlns=\"{ns}\"><lastHello jid=\"{v}\"/></clientHelloResponse>",
         [](const std::string& xml) {
             HelloResponseReader r;
             readInto(r, xml);
             return std::string(r.record().lastHelloJid);
         }},
        {"TURN password", 256,
         "<turnServerResponse xmlns=\"{ns}\" ip=\"i\" port=\"1\" username=\"u\" password=\"{v}\"/>",
         [](const std::string& xml) {
             TurnServerResponseReader r;
             readInto(r, xml);
             return std::string(r.record().servers[0].password);
         }},
        {"directory dirName", 101,
         "<directoryResults xmlns=\"{ns}\"><record><dirName>{v}</dirName></record>"
         "</directoryResults>",
         [](const std::string& xml) {
             // Directory records come out through a callback instead of an accessor, so a local
             // subclass catches the document's one record and keeps its dirName.
             struct R : DirectoryServiceSetResultsRequestReader {
                 void resultsHeader(const DirectoryResultsHeader&) override {}
                 void recordReceived(const DirectoryServiceRecord& r) override {
                     // Copies the whole 101-byte field with its NUL during the callback, so the
                     // check does not rely on the record lasting beyond it.
                     memcpy(dirName, r.dirName, sizeof dirName);
                 }
                 // readInto ends the replay with endDocument, so this runs after recordReceived;
                 // the reset leaves the copy in R alone.
                 void endDocument() override { resetState(); }
                 void parseAborted() override { resetState(); }
                 char dirName[101] = {};
             } r;
             readInto(r, xml);
             return std::string(r.dirName);
         }},
        {"uri lookup result name", 100,
         "<uriLookupResult xmlns=\"{ns}\" sessionId=\"" + g + "\" name=\"{v}\"/>",
         [](const std::string& xml) {
             ConferenceUriLookupResultRequestReader r;
             readInto(r, xml);
             // Zeroed first, so a getResult that left name untouched would give an empty string
             // and fail the comparison.
             ConferenceUriLookupResultRequest out{};
             r.getResult(&out);
             return std::string(out.name);
         }},
        {"branding location", 201,
         "<brandingResourceLookupResult xmlns=\"{ns}\" session=\"" + g + "\"><resource id=\"" + g +
             "\">{v}</resource></brandingResourceLookupResult>",
         [](const std::string& xml) {
             BrandingResourceLocationLookupResultRequestReader r;
             readInto(r, xml);
             BrandingResourceLocationLookupResult out{};
             r.getResult(&out);
             return std::string(out.location);
         }},
        {"call numericId", 200,
         "<callConference xmlns=\"{ns}\" configuredGuid=\"" + g + "\" numericId=\"{v}\"/>",
         [](const std::string& xml) {
             CallConferenceRequestReader r;
             readInto(r, xml);
             CallConferenceRequest out{};
             r.getRequest(&out);
             return std::string(out.numericId);
         }},
        {"resource name", 256,
         "<resourceCreate xmlns=\"{ns}\" type=\"rdp\" name=\"{v}\"><rdp hostname=\"h\"/>"
         "</resourceCreate>",
         [](const std::string& xml) {
             // Declared before r because r is built on them: locals are destroyed in reverse
             // order, so both outlive it.
             SipConnectionParametersReader sip;
             RdpConnectParametersReader rdp;
             ResourceCreateRequestReader r(sip, rdp);
             readInto(r, xml);
             ResourceCreateRequest out{};
             r.getRequest(&out);
             return std::string(out.name);
         }},
        {"rdp password", 64,
         "<resourceCreate xmlns=\"{ns}\" type=\"rdp\"><rdp hostname=\"h\" password=\"{v}\"/>"
         "</resourceCreate>",
         [](const std::string& xml) {
             SipConnectionParametersReader sip;
             RdpConnectParametersReader rdp;
             ResourceCreateRequestReader r(sip, rdp);
             readInto(r, xml);
             ResourceCreateRequest out{};
             r.getRequest(&out);
             return std::string(out.parameters.rdp.password);
         }},
        {"conference webbridgeUrl", 200, "<conferenceInfo webbridgeUrl=\"{v}\"/>",
         [](const std::string& xml) {
             ConferenceInfoParser r;
             // The conferenceInfo templates have no "{ns}", so mc() leaves them as they are and
             // the element arrives without a namespace.
             readInto(r, xml);
             ConferenceInfo out;
             r.getInfo(&out);
             return std::string(out.webbridgeUrl);
         }},
        {"conference passcode", 201, "<conferenceInfo passcode=\"{v}\"/>",
         [](const std::string& xml) {
             ConferenceInfoParser r;
             readInto(r, xml);
             ConferenceInfo out;
             r.getInfo(&out);
             return std::string(out.passcode);
         }},
    };
    for (const Field& field : fields) {
        // Longest value that must survive whole: size 64 gives 63 letters, and the two longer
        // inputs are then 65 and 1063.
        std::string fits(field.size - 1, 'a');
        EXPECT_EQ(fits, field.read(fill(field.xmlTemplate, fits))) << field.name;
        // Two characters over. They differ from the fill, so keeping the end of the text instead
        // of its start fails even at the right length.
        EXPECT_EQ(fits, field.read(fill(field.xmlTemplate, fits + "bc"))) << field.name;
        // Far past the field, where a copy bounded only by the input's length would run into
        // neighbouring memory.
        EXPECT_EQ(fits, field.read(fill(field.xmlTemplate, fits + std::string(1000, 'z'))))
            << field.name;
    }
}

}  // namespace
