// libFuzzer target: XML inside a jingle element through the Jingle
// description reader, then written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/xml/xml_parser.h"

// Puts the input inside a fixed jingle root, so that the fuzzer need not discover the element and
// namespace itself, and parses it in one call. A description is written and destroyed only if the
// reader produced one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml = "<jingle xmlns='urn:xmpp:jingle:1'>";
    // Appended by size, so NUL bytes reach the parser.
    xml.append(reinterpret_cast<const char*>(data), size);
    xml += "</jingle>";
    Xmpp::Jingle::SessionDescriptionReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    parser.parse(xml.data(), int(xml.size()), true);
    SessionDescription* d = reader.takeSessionDescription();
    if (d) {
        std::vector<char> out(16384);
        Xmpp::Jingle::writeSessionDescriptionToBuffer(out.data(), out.size(), d);
        SessionDescription::destroy(d);
    }
    return 0;
}
