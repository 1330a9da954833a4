// The pieces each family table of vnmsg-parse is built from: feed the
// payload read from standard input to a reader, print the record written
// back with the element's own writer (or a dump function where the record
// carries a secret) and the result. One thread; the tool runs one entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"
#include "protocols/xmpp/pubsub.h"

namespace VnmsgParse {

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Prints "<label>: <what write wrote>" on its own line.
void printLine(const char* label, const std::function<void(TextWriter&)>& write);

// Parses the payload into the reader, then endDocument; false (with one
// line on stderr) when the payload is not well-formed XML.
bool feed(Xml::XmlParserClient& reader);
// The payload as one pubsub item (itemStart with id "item", then as feed).
bool feedItem(Xmpp::PubSubReceiverHandler& receiver);

// Prints the record and the result; the exit status for them.
int finish(bool ok, const std::function<void(TextWriter&)>& write);

// A reader whose get(&record) says whether the payload was good.
template <class Reader, class Record>
int run(Reader& reader, bool (Reader::*get)(Record*) const,
        const std::function<void(TextWriter&, const Record&)>& write) {
    if (!feed(reader)) return 2;
    Record record{};
    bool ok = (reader.*get)(&record);
    return finish(ok, [&](TextWriter& w) { write(w, record); });
}

// Answers read by response handlers: the reader is the handler's XML side.
template <class Reader, class Record>
int runAnswer(const std::function<void(TextWriter&, const Record&)>& write) {
    Reader reader;
    if (!feed(reader)) return 2;
    return finish(true, [&](TextWriter& w) { write(w, reader.record()); });
}

// Answers whose reader says malformed() and keeps the record in record().
template <class Reader, class Record>
int runCheckedAnswer(Reader& reader, const std::function<void(TextWriter&, const Record&)>& write) {
    if (!feed(reader)) return 2;
    return finish(!reader.malformed(), [&](TextWriter& w) { write(w, reader.record()); });
}

// A list node's item read by its receiver (an EntryListReceiver): one
// "entry:" line per entry reported; ok when the item completed.
template <class Receiver, class Entry>
class ListPrinter : public Receiver {
public:
    explicit ListPrinter(std::function<void(TextWriter&, const Entry&)> write)
        : m_write(std::move(write)) {}
    void entryReceived(const Entry& entry) override {
        ++m_count;
        printLine("entry", [&](TextWriter& w) { m_write(w, entry); });
    }
    void itemComplete() override { m_complete = true; }
    int runItem() {
        if (!feedItem(*this)) return 2;
        return finish(m_complete, [&](TextWriter& w) { w.printf("%u entries", m_count); });
    }

private:
    std::function<void(TextWriter&, const Entry&)> m_write;
    bool m_complete = false;
    unsigned m_count = 0;
};

struct Entry {
    const char* family;  // the module's short name; "family:element" picks this one
    // The element read; ".answer": the answer of that name (its request has
    // the plain name); ".item": the element as a list receiver reads its item.
    const char* element;
    std::function<int()> run;
};

// Each family's table (one .cpp per module).
void addManagementClientEntries(std::vector<Entry>& table);
void addControlEntries(std::vector<Entry>& table);
void addHuddletEntries(std::vector<Entry>& table);
void addContactEntries(std::vector<Entry>& table);
void addResourceControlEntries(std::vector<Entry>& table);
void addConferenceEntries(std::vector<Entry>& table);
void addRecentCallEntries(std::vector<Entry>& table);

// "<element guid=GUID/>"-like line for answers that have no writer.
void writeGuidRecord(TextWriter& w, const char* element, const vn_guid& guid);

}  // namespace VnmsgParse
