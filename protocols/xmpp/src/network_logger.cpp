#include "protocols/xmpp/network_logger.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "common/vn_environment/vn_clock.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

namespace {

// The program's common time base, as its other logs use. (A start taken when
// this library was loaded came before the program marked its start, and
// every stamp wrapped around below zero.)
uint64_t sinceStart() {
    return vn_clock_ms_since_start();
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes of the previous piece kept to find a name that a read boundary cut.
constexpr size_t kTail = 256;

// Attributes whose values never reach the log, and what replaces them.
struct SecretAttribute {
    const char* name;
    const char* replacement;
};
const SecretAttribute kSecretAttributes[] = {
    {"key-params", "inline:***"},  // SDES keys
    {"password", "***"},           // TURN and remote-desktop credentials
    {"passcode", "***"},           // call, conference and huddlet passcodes
    {"pwd", "***"},                // ICE passwords
};
// Elements whose content never reaches the log (in either direction).
const char* const kSecretElements[] = {"password", "passcode", "pwd"};

// A name starts here when the character before it cannot continue a name;
// a namespace prefix ("x:password") counts as a start too.
bool startsName(const std::string& text, size_t at) {
    return at == 0 || !isNameChar(text[at - 1]) || text[at - 1] == ':';
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

}  // namespace

void TrafficMasker::addRange(size_t begin, size_t end, const char* replacement) {
    m_ranges.push_back(Range{begin, end, replacement});
}

void TrafficMasker::maskAttributes(const std::string& text) {
    for (const SecretAttribute& secret : kSecretAttributes) {
        size_t n = std::strlen(secret.name);
        size_t i = 0;
        while ((i = text.find(secret.name, i)) != std::string::npos) {
            size_t j = i + n;
            if (!startsName(text, i)) {
                i = j;
                continue;
            }
            while (j < text.size() && isSpace(text[j])) ++j;
            if (j >= text.size() || text[j] != '=') {
                i = i + n;
                continue;
            }
            ++j;
            while (j < text.size() && isSpace(text[j])) ++j;
            if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) {
                i = i + n;
                continue;
            }
            char quote = text[j];
            size_t end = text.find(quote, j + 1);
            if (end == std::string::npos) {
                end = text.size();  // runs into the next piece
                m_openQuote = quote;
            }
            addRange(j + 1, end, secret.replacement);
            i = end;
        }
    }
}

void TrafficMasker::maskContent(const std::string& text, size_t tagStart, size_t nameEnd) {
    size_t tagEnd = text.find('>', nameEnd);
    if (tagEnd == std::string::npos || text[tagEnd - 1] == '/') return;
    (void)tagStart;
    size_t close = text.find("</", tagEnd + 1);
    if (close == std::string::npos) {
        close = text.size();
        m_openElement = true;
    }
    addRange(tagEnd + 1, close, "***");
}

void TrafficMasker::maskElements(const std::string& text) {
    for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1)) {
        size_t nameStart = i + 1;
        size_t nameEnd = nameStart;
        while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
        if (nameEnd == nameStart || nameEnd >= text.size()) continue;
        // The local name: after the last ':' of the qualified name.
        size_t local = nameStart;
        for (size_t k = nameStart; k < nameEnd; ++k)
            if (text[k] == ':') local = k + 1;
        std::string name = text.substr(local, nameEnd - local);
        bool secret = false;
        for (const char* element : kSecretElements) secret = secret || name == element;
        if (!secret && m_outgoing && (name == "auth" || name == "response")) {
            // SASL: the namespace is in the start tag.
            size_t tagEnd = text.find('>', nameEnd);
            secret = tagEnd != std::string::npos &&
                     text.substr(i, tagEnd - i).find("urn:ietf:params:xml:ns:xmpp-sasl") !=
                         std::string::npos;
        }
        if (secret) maskContent(text, i, nameEnd);
    }
}

std::string TrafficMasker::mask(const char* data, size_t length) {
    std::string text = m_tail;
    const size_t start = text.size();  // where this piece begins in text
    text.append(data, length);
    wipe(m_tail);
    m_ranges.clear();
    // A secret that the previous piece left open goes on from the start.
    if (m_openQuote) {
        char quote = m_openQuote;
        m_openQuote = 0;
        size_t end = text.find(quote, start);
        if (end == std::string::npos) {
            end = text.size();
            m_openQuote = quote;
        }
        addRange(start, end, "");  // the previous piece wrote the "***"
    }
    if (m_openElement) {
        size_t end = text.find("</", start);
        m_openElement = end == std::string::npos;
        addRange(start, m_openElement ? text.size() : end, "");
    }
    maskAttributes(text);
    maskElements(text);

    // Write this piece with every range that reaches into it replaced.
    std::sort(m_ranges.begin(), m_ranges.end(),
              [](const Range& x, const Range& y) { return x.begin < y.begin; });
    std::string out;
    out.reserve(length);
    size_t at = start;
    for (const Range& r : m_ranges) {
        if (r.end <= at && !(r.begin == r.end && r.begin >= at)) continue;
        size_t begin = r.begin < at ? at : r.begin;
        out.append(text, at, begin - at);
        out.append(r.replacement);
        if (r.end > at) at = r.end;
        if (begin > at) at = begin;
    }
    if (at < text.size()) out.append(text, at, text.size() - at);
    if (!m_openQuote && !m_openElement) {
        size_t keep = text.size() < kTail ? text.size() : kTail;
        m_tail.assign(text, text.size() - keep, keep);
    }
    wipe(text);
    return out;
}

TrafficMasker::~TrafficMasker() {
    wipe(m_tail);
}

std::string maskTrafficForLog(const char* data, size_t length, bool outgoing) {
    TrafficMasker masker(outgoing);
    return masker.mask(data, length);
}

void FileNetworkLogger::log(const char* format, ...) {
    FILE* f = m_file ? *m_file : nullptr;
    if (!f) return;
    std::fprintf(f, "%" PRIu64 " ", sinceStart());
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fflush(f);
}

void FileNetworkLogger::received(const char* data, size_t length, size_t wireLength) {
    FILE* f = m_file ? *m_file : nullptr;
    if (!f) return;
    std::string text = m_receivedMasker.mask(data, length);
    if (length == wireLength)
        std::fprintf(f, "%" PRIu64 " XMPP socket read %d bytes:\n%.*s\n", sinceStart(),
                     static_cast<int>(length), static_cast<int>(text.size()), text.data());
    else
        std::fprintf(f, "%" PRIu64 " XMPP socket read %d bytes decompressed to %d bytes:\n%.*s\n",
                     sinceStart(), static_cast<int>(wireLength), static_cast<int>(length),
                     static_cast<int>(text.size()), text.data());
    std::fflush(f);
}

void FileNetworkLogger::sent(const char* data, size_t length, size_t wireLength) {
    FILE* f = m_file ? *m_file : nullptr;
    if (!f) return;
    std::string text = m_sentMasker.mask(data, length);
    if (length == wireLength)
        std::fprintf(f, "%" PRIu64 " XMPP socket send %d bytes:\n%.*s\n", sinceStart(),
                     static_cast<int>(length), static_cast<int>(text.size()), text.data());
    else
        std::fprintf(f, "%" PRIu64 " XMPP socket send %d bytes compressed to %d bytes:\n%.*s\n",
                     sinceStart(), static_cast<int>(length), static_cast<int>(wireLength),
                     static_cast<int>(text.size()), text.data());
    std::fflush(f);
}

}  // namespace Xmpp
