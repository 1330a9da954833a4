/*
 * Hands items to a list's receiver the way the stream would, and converts GUIDs to and from text
 * for the list tests.
 */
#include "client_core/server_lists/tests/list_test_support.h"

#include <cstdio>

#include "common/text_utils/vn_string.h"
#include "common/xml/xml_parser.h"

namespace ServerListsTest {

size_t OwnStream::getBareJid(char* buffer, size_t size) {
    return vn_string_copy(buffer, size, kOwnJid);
}

bool deliverFrom(XmppTesting::Subscription& s, const std::string& from, const std::string& payload,
                 size_t cut) {
    s.receiver->itemStart(&s, from.data(), from.size(), "item-1", 6);
    // A cut inside the payload ends the item with parseAborted() instead of the end of the
    // document, and counts as delivered.
    if (cut < payload.size()) {
        Xml::XmlParser parser;
        parser.setClient(s.receiver);
        parser.parse(payload.data(), static_cast<int>(cut), false);
        s.receiver->parseAborted();
        return true;
    }
    // An empty text is not an XML document, so the parser is bypassed and the item ended directly.
    if (payload.empty()) {
        s.receiver->endDocument();
        return true;
    }
    Xml::XmlParser parser;
    parser.setClient(s.receiver);
    return parser.parse(payload.data(), static_cast<int>(payload.size()), true);
}

std::string guidText(unsigned n) {
    char text[40];
    // guidText(0xbb) gives "000000bb-0000-4000-8000-000000000000"; its 36 characters and the
    // terminator fit the buffer.
    snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
    return text;
}

vn_guid guidOf(const std::string& text) {
    vn_guid guid{};
    vn_guid_from_string(&guid, text.c_str());
    return guid;
}

std::string textOf(const vn_guid& guid) {
    char out[36];
    vn_guid_format(out, &guid);
    return std::string(out, 36);
}

}  // namespace ServerListsTest
