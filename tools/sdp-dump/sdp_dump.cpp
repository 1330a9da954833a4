// sdp-dump < file.sdp: parses SDP from standard input and prints what was
// read, then the description written again as SDP and as Jingle XML. Keys
// and ICE passwords are masked in both outputs. Exit status 1 when the SDP did not parse
// (what was read up to the error is still printed).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"

namespace {

const char kHelp[] =
    "usage: sdp-dump < file.sdp\n"
    "\n"
    "Parses SDP from standard input and prints what was read, then the\n"
    "description written again as SDP and as Jingle XML. Keys and ICE passwords\n"
    "are masked in both outputs. Exit status 1 when the SDP did not parse (what\n"
    "was read up to the error is still printed).\n";

// A peer's text as shown on a terminal: control characters would be taken
// as terminal commands, so each shows as '?'.
std::string shown(const char* text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, bytes of 0x80 and above are negative and would pass as control
        // characters. The cast keeps UTF-8 text intact, while an escape, 0x1B, becomes '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

// The address as text, or (none) when the conversion yields no characters.
std::string addressText(const IpAddress& a) {
    char text[64];
    size_t n = ip_address_to_string(text, sizeof(text), &a);
    return n ? std::string(text, n) : std::string("(none)");
}

// Collects a codec's format parameters into one line. MediaCodec::writeFmtp calls the overrides,
// and the caller reads text afterwards. The pieces come with a length and are copied as they are,
// so printSummary passes the result through shown before printing.
class ParameterPrinter : public MediaCodec::ParameterWriter {
public:
    // A value without a name, added as it stands.
    void writeValue(const char* text, size_t length) override { add(std::string(text, length)); }
    void writeNumber(const char* name, size_t nameLength, uint32_t value) override {
        add(std::string(name, nameLength) + "=" + std::to_string(value));
    }
    void writeText(const char* name, size_t nameLength, const char* text,
                   size_t textLength) override {
        add(std::string(name, nameLength) + "=" + std::string(text, textLength));
    }
    std::string text;

private:
    // The separator goes in front of every item but the first: a=1 and then b=2 give a=1;b=2.
    void add(const std::string& item) { text += (text.empty() ? "" : ";") + item; }
};

// Prints the session, then its media and their codecs in list order. It only reads the
// description, which must not be null; main checks that first.
void printSummary(const SessionDescription* d) {
    std::printf("-- Parsed session description --\n");
    // The strings made by shown and addressText are temporaries that last until the printf call is
    // complete, so their c_str pointers are valid here. An empty user name prints as a dash.
    std::printf("origin: %s %llu %llu %s\n",
                d->originUserName[0] ? shown(d->originUserName).c_str() : "-",
                static_cast<unsigned long long>(d->originSessionId),
                static_cast<unsigned long long>(d->originSessionVersion),
                addressText(d->originAddress).c_str());
    std::printf("session name: %s\nbandwidth: %u bit/s\nbundle: %u ice-lite: %u\n",
                shown(d->sessionName).c_str(), d->bandwidth, d->bundle, d->iceLite);
    unsigned index = 0;
    for (const MediaDescription* m = d->media; m; m = m->next, ++index) {
        const char* token = media_type_token(m->mediaType);
        std::printf("media %u: %s kind %u address %s port %u label '%s' mid '%s'\n", index,
                    token ? token : "(none)", m->protocolKind, addressText(m->address).c_str(),
                    unsigned(m->port), shown(m->label).c_str(), shown(m->mid).c_str());
        // The rtp part of the block is read only when the kind says that the media is RTP.
        if (m->protocolKind == MEDIA_KIND_RTP) {
            const RtpBlock& r = m->block.rtp;
            std::printf(
                "  rtcp port %u mux %u secure %u feedback %u send %u receive %u crypto %u "
                "candidates %u/%u\n",
                unsigned(r.rtcpPort), r.rtcpMux, r.secure, r.feedback, r.send, r.receive,
                unsigned(r.cryptoCount), m->rtpCandidateCount, m->rtcpCandidateCount);
        }
        for (const MediaCodec* c = m->codecs; c; c = c->next) {
            // A new printer for each codec, so its text starts empty.
            ParameterPrinter parameters;
            MediaCodec::writeFmtp(c, &parameters);
            std::printf("  codec %u %s/%u/%u feedback 0x%02x %s\n", unsigned(c->payloadType),
                        c->kind ? MediaCodec::getName(c) : "(unknown)", c->clockRate, c->channels,
                        c->feedbackFlags, shown(parameters.text.c_str()).c_str());
        }
    }
}

}  // namespace

// Returns 0 when all of the input parsed, 1 when it did not or nothing came of it, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
        std::fputs(kHelp, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // Working space handed to the parser; declared before it, so it outlives it.
    std::vector<char> scratch(8192);
    SdpParser parser(scratch.data(), scratch.size());
    char chunk[4096];
    // The first failed feed ends the reading, and finish is called only when every chunk was
    // accepted.
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof(chunk), stdin)) > 0) ok = parser.feed(chunk, n);
    if (ok) ok = parser.finish();
    // Taken after a failure too, so that the part read so far can be printed. The description now
    // belongs to main, which destroys it at the end.
    SessionDescription* d = parser.take();
    if (!d) {
        std::fprintf(stderr, "sdp-dump: no input\n");
        return 1;
    }
    printSummary(d);
    // Both outputs share this buffer, so the SDP has to be printed before the XML overwrites it.
    std::vector<char> text(65536);
    sdpWriteSessionDescription(text.data(), text.size(), d);
    std::printf("-- As SDP --\n%s", text.data());
    size_t length = Xmpp::Jingle::writeSessionDescriptionToBuffer(text.data(), text.size(), d);
    // Masks in place, so it has to come between the writing and the printing of the XML.
    Xmpp::Jingle::maskKeysForPrinting(text.data(), length);
    std::printf("-- As Jingle XML --\n%s\n", text.data());
    SessionDescription::destroy(d);
    // Reported last and on standard error, so it follows the summary without mixing into the
    // redirected output.
    if (!ok) std::fprintf(stderr, "sdp-dump: the SDP did not parse completely\n");
    return ok ? 0 : 1;
}
