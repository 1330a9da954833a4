// vnmsg-parse [--base URI] ELEMENT < payload.xml
//
// Feeds the payload to the reader of ELEMENT (the service's messages,
// client and service sides alike) and prints what the reader reported, the
// record it read (written back with the element's own writer, so every field
// the element carries is shown; a record that carries a password is shown
// by its dump function, which masks it) and the result. ELEMENT may be
// qualified by its family ("conference:creating"); unqualified, the first
// family that reads it is used. Exit status: 0 when the reader accepted the
// payload, 1 when it failed, 2 on a usage or XML error.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

namespace VnmsgParse {
namespace {
std::string g_payload;
}  // namespace

void printLine(const char* label, const std::function<void(TextWriter&)>& write) {
    StringWriter w;
    write(w);
    std::fflush(stdout);
    std::cout << label << ": " << w.text << "\n";
}

bool feed(Xml::XmlParserClient& reader) {
    Xml::XmlParser parser;
    parser.setClient(&reader);
    int code = 0;
    int offset = 0;
    if (!parser.parse(g_payload.data(), static_cast<int>(g_payload.size()), true, &code, &offset)) {
        std::fflush(stdout);
        std::fprintf(stderr, "vnmsg-parse: payload is not well-formed XML (error %d at byte %d)\n",
                     code, offset);
        return false;
    }
    reader.endDocument();
    return true;
}

bool feedItem(Xmpp::PubSubReceiverHandler& receiver) {
    receiver.itemStart(nullptr, "pubsub", 6, "item", 4);
    if (feed(receiver)) return true;
    receiver.parseAborted();
    return false;
}

int finish(bool ok, const std::function<void(TextWriter&)>& write) {
    printLine("record", write);
    std::cout << "result: " << (ok ? "ok" : "failed") << "\n";
    return ok ? 0 : 1;
}

void writeGuidRecord(TextWriter& w, const char* element, const vn_guid& guid) {
    w.printf("%s guid %G", element, &guid);
}

}  // namespace VnmsgParse

using VnmsgParse::Entry;

namespace {

std::vector<Entry> entries() {
    std::vector<Entry> table;
    VnmsgParse::addManagementClientEntries(table);
    VnmsgParse::addControlEntries(table);
    VnmsgParse::addHuddletEntries(table);
    VnmsgParse::addContactEntries(table);
    VnmsgParse::addResourceControlEntries(table);
    VnmsgParse::addConferenceEntries(table);
    VnmsgParse::addRecentCallEntries(table);
    return table;
}

// ELEMENT, or FAMILY:ELEMENT.
bool matches(const Entry& e, const char* wanted) {
    if (std::strcmp(e.element, wanted) == 0) return true;
    size_t familyLength = std::strlen(e.family);
    return std::strncmp(e.family, wanted, familyLength) == 0 && wanted[familyLength] == ':' &&
           std::strcmp(e.element, wanted + familyLength + 1) == 0;
}

const char kAbout[] =
    "Reads one control-protocol element from standard input with its reader\n"
    "(client and service sides alike) and prints what the reader reported, the\n"
    "record (written back with the element's own writer; a record with a\n"
    "password by its dump, which masks it) and the result. Exit status: 0 the\n"
    "reader accepted the payload, 1 it failed, 2 a usage or XML error.\n";

// The usage and the elements known to out (the program's --help adds kAbout).
void printUsage(const std::vector<Entry>& table, FILE* out) {
    std::fprintf(out, "usage: vnmsg-parse [--base URI] [FAMILY:]ELEMENT < payload.xml\nelements:");
    for (const Entry& e : table) std::fprintf(out, " %s:%s", e.family, e.element);
    std::fprintf(out, "\n");
}

int usage(const std::vector<Entry>& table) {
    printUsage(table, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Entry> table = entries();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(table, stdout);
        std::printf("\n%s", kAbout);
        return 0;
    }
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--base") == 0) {
        if (!VnMessages::setBaseUri(argv[arg + 1])) {
            std::fprintf(stderr, "vnmsg-parse: unusable base URI\n");
            return 2;
        }
        arg += 2;
    }
    if (arg + 1 != argc) return usage(table);
    for (const Entry& e : table) {
        if (!matches(e, argv[arg])) continue;
        VnmsgParse::g_payload.assign(std::istreambuf_iterator<char>(std::cin),
                                     std::istreambuf_iterator<char>());
        std::cout << "base: " << VnMessages::baseUri() << "\n";
        std::cout.flush();
        return e.run();
    }
    return usage(table);
}
