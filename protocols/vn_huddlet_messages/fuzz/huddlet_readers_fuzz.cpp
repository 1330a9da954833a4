// Feeds arbitrary bytes, as XML, to every reader and receiver of this module
// in turn, twice each: no input may crash a reader or leave it in a state
// that breaks the next payload.
#include <cstddef>
#include <cstdint>

#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "tools/fuzz_support/payload.h"

using namespace VnHuddletMessages;

namespace {

// The base reader leaves endDocument and parseAborted to its subclass, so both must be supplied
// here along with the four message callbacks.
class Messages : public HuddletMessageGetResponseReader {
public:
    void messagesStart(const HuddletMessageBatch&) override {}
    void messageStart(const HuddletMessage&) override {}
    void messageText(const char*, int) override {}
    void messageEnd() override {}
    // Puts the state back to idle and the depth to 0; otherwise a payload cut off inside a message
    // would leave the next one starting there.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
};

class Wall : public HuddletWallReceiver {
public:
    // Null GUID, interface and server: the receiver is never subscribed here, and items reach it
    // only through direct calls.
    Wall() : HuddletWallReceiver(vn_guid{}, nullptr, nullptr, false) {}
    void messageStart(const HuddletMessage&) override {}
    void messageText(const char*, int) override {}
    void itemComplete() override {}
};

class Post : public HuddletMessagePostRequestReader {
public:
    void postStart(const HuddletMessagePost&) override {}
    void postText(const char*, int) override {}
    void postEnd(bool) override {}
};

// Gives a response handler an empty completion callback, so it can be fed a payload directly, with
// no request sent.
template <class Handler>
class Requester : public Handler {
public:
    void responseComplete() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set before any parsing, because the element matchers compare against the huddlet namespace.
    VnMessages::setBaseUri("urn:f");
    Messages messages;
    Wall wall;
    Post post;
    HuddletMessageDeleteRequestReader deleteRequest;
    HuddletMessageGetRequestReader getRequest;
    Requester<HuddletMessageGetRequestResponseHandler> fetching;
    Requester<PostRequestResponseHandler> posted;
    Requester<UriQueryResponseHandler> uriAnswer;
    HuddletListEntryReader listEntry;
    HuddletMemberListEntryReader memberEntry;
    Requester<HuddletCreateResponseHandler> creating;
    UriQueryRequestReader uriQuery;
    HuddletCreateRequestReader create;
    HuddletEditRequestReader edit;
    HuddletDestroyRequestReader destroy;
    AddHuddletMemberRequestReader add;
    RemoveHuddletMemberRequestReader remove;
    // A reader is fed only if it is listed here; declaring it above is not enough.
    Xml::XmlParserClient* readers[] = {
        &messages, &wall,      &post,      &deleteRequest, &getRequest, &fetching,
        &posted,   &uriAnswer, &listEntry, &memberEntry,   &creating,   &uriQuery,
        &create,   &edit,      &destroy,   &add,           &remove,
    };
    for (Xml::XmlParserClient* reader : readers) {
        // Runs on each pass, but only the wall's own pass then feeds it; its second payload
        // follows without a new itemStart.
        wall.itemStart(nullptr, nullptr, 0, nullptr, 0);
        FuzzSupport::feedPayload(*reader, data, size);
        // Same object, not rebuilt, so this parse meets whatever fields the first one left.
        FuzzSupport::feedPayload(*reader, data, size);
    }
    // Copies out records that may be partly filled; the return values do not matter here.
    HuddletListEntry entry;
    listEntry.getEntry(&entry);
    UriQueryResult result;
    uriAnswer.getResult(&result);
    UriQuery query;
    uriQuery.getResult(&query);
    return 0;
}
