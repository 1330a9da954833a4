// Feeds arbitrary bytes to the reader in chunks chosen by the input's first
// byte, with a client that touches every byte it is given so that ASan sees
// any read past what the reader hands out.
#include "common/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>

namespace {

class TouchingClient : public Xml::XmlParserClient {
public:
    Xml::XmlParser* parser = nullptr;
    unsigned sum = 0;
    int events = 0;

    void touch(const char* p, int n) {
        for (int i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        if (ns) touch(ns, nsLength);
        touch(name, nameLength + 1);
        for (int i = 0; i < count; ++i) {
            if (attributes[i].ns) touch(attributes[i].ns, attributes[i].nsLength);
            touch(attributes[i].name, attributes[i].nameLength + 1);
            touch(attributes[i].value, attributes[i].valueLength + 1);
        }
        // Now and then start over from inside a callback, as the stream does.
        if (++events % 97 == 0) parser->reset();
    }
    void characters(const char* text, int length) override { touch(text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (ns) touch(ns, nsLength);
        touch(name, nameLength + 1);
    }
    void endDocument() override {}
    void parseAborted() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = (data[0] % 16) + 1;
    ++data;
    --size;
    Xml::XmlParser parser;
    TouchingClient client;
    client.parser = &parser;
    parser.setClient(&client);
    int code = 0, offset = 0;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        if (!parser.parse(reinterpret_cast<const char*>(data + at), static_cast<int>(n), false,
                          &code, &offset)) {
            // Negative when the bad token began in an earlier chunk; never past
            // this one.
            if (offset > static_cast<int>(n)) __builtin_trap();
            parser.reset();
        }
    }
    parser.parse(nullptr, 0, true, &code, &offset);
    return 0;
}
