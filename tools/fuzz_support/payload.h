// Hands a fuzz input to a message reader as the XMPP stream hands over one
// payload: a payload that breaks off is aborted (the parser lets the reader
// go, then parseAborted), one that parses is ended by the final chunk's
// single endDocument. Returns whether it parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/xml/xml_parser.h"

namespace FuzzSupport {

inline bool feedPayload(Xml::XmlParserClient& reader, const uint8_t* data, size_t size) {
    Xml::XmlParser parser;
    parser.setClient(&reader);
    if (!parser.parse(reinterpret_cast<const char*>(data), static_cast<int>(size), false)) {
        parser.setClient(nullptr);
        reader.parseAborted();
        return false;
    }
    parser.parse(nullptr, 0, true);
    return true;
}

}  // namespace FuzzSupport
