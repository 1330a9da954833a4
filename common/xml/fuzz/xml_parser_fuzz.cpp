// Feeds arbitrary bytes to the reader in chunks chosen by the input's first
// byte, with a client that touches every byte it is given so that ASan sees
// any read past what the reader hands out. Every name must be split right:
// the local name ends at its NUL and holds no colon or space, a namespace is
// not empty, holds no space and ends with a NUL, and (while the client sees
// every event) each end names the element its start opened. When the first byte's top bit is
// set, every third chunk is read with no client.
#include "common/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

class TouchingClient : public Xml::XmlParserClient {
public:
    Xml::XmlParser* parser = nullptr;
    unsigned sum = 0;
    int events = 0;
    bool resetRequested = false;
    bool checkNesting = true;
    std::vector<std::string> open;

    void touch(const char* p, int n) {
        for (int i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
    }
    static std::string checkedName(const char* ns, int nsLength, const char* name, int nameLength) {
        if (nameLength < 0 || name[nameLength] != '\0') __builtin_trap();
        if (std::memchr(name, ' ', static_cast<size_t>(nameLength))) __builtin_trap();
        if (std::memchr(name, ':', static_cast<size_t>(nameLength))) __builtin_trap();
        if (ns && (nsLength <= 0 || ns[nsLength] != '\0' ||
                   std::memchr(ns, ' ', static_cast<size_t>(nsLength))))
            __builtin_trap();
        if (!ns && nsLength != 0) __builtin_trap();
        std::string q = ns ? std::string(ns, static_cast<size_t>(nsLength)) + " " : "-";
        return q + std::string(name, static_cast<size_t>(nameLength));
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        if (ns) touch(ns, nsLength);
        touch(name, nameLength + 1);
        std::string q = checkedName(ns, nsLength, name, nameLength);
        if (checkNesting) open.push_back(q);
        for (int i = 0; i < count; ++i) {
            if (attributes[i].ns) touch(attributes[i].ns, attributes[i].nsLength);
            touch(attributes[i].name, attributes[i].nameLength + 1);
            touch(attributes[i].value, attributes[i].valueLength + 1);
            checkedName(attributes[i].ns, attributes[i].nsLength, attributes[i].name,
                        attributes[i].nameLength);
            if (attributes[i].value[attributes[i].valueLength] != '\0') __builtin_trap();
        }
        // Now and then start over from inside a callback, as the stream does.
        if (++events % 97 == 0) {
            parser->reset();
            resetRequested = true;
        }
    }
    void characters(const char* text, int length) override { touch(text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (ns) touch(ns, nsLength);
        touch(name, nameLength + 1);
        std::string q = checkedName(ns, nsLength, name, nameLength);
        if (checkNesting) {
            if (open.empty() || open.back() != q) __builtin_trap();
            open.pop_back();
        }
    }
    void endDocument() override {}
    void parseAborted() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = (data[0] % 16) + 1;
    const bool dropSome = (data[0] & 0x80) != 0;
    ++data;
    --size;
    Xml::XmlParser parser;
    TouchingClient client;
    client.parser = &parser;
    client.checkNesting = !dropSome;
    parser.setClient(&client);
    int code = 0, offset = 0;
    size_t index = 0;
    for (size_t at = 0; at < size; at += chunk, ++index) {
        const size_t n = size - at < chunk ? size - at : chunk;
        if (dropSome) parser.setClient(index % 3 == 2 ? nullptr : &client);
        bool ok = parser.parse(reinterpret_cast<const char*>(data + at), static_cast<int>(n), false,
                               &code, &offset);
        if (client.resetRequested) {
            client.resetRequested = false;
            client.open.clear();
        }
        if (!ok) {
            // Negative when the bad token began in an earlier chunk; never past
            // this one.
            if (offset > static_cast<int>(n)) __builtin_trap();
            parser.reset();
            client.open.clear();
        }
    }
    parser.setClient(&client);
    parser.parse(nullptr, 0, true, &code, &offset);
    return 0;
}
