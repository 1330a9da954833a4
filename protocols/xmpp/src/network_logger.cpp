#include "protocols/xmpp/network_logger.h"

#include <cinttypes>
#include <cstring>

#include "common/vn_environment/vn_clock.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

namespace {

uint64_t g_start = vn_clock_ms_since_start();

uint64_t sinceStart() {
    return vn_clock_ms_since_start() - g_start;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// Masks the value of every attribute named `attribute` (either quote).
void maskAttribute(std::string& text, const char* attribute, const char* replacement) {
    size_t n = std::strlen(attribute);
    size_t i = 0;
    while ((i = text.find(attribute, i)) != std::string::npos) {
        bool startOk = i == 0 || !isNameChar(text[i - 1]);
        size_t j = i + n;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (!startOk || j >= text.size() || text[j] != '=') {
            i += n;
            continue;
        }
        ++j;
        while (j < text.size() &&
               (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) {
            i += n;
            continue;
        }
        char quote = text[j];
        size_t end = text.find(quote, j + 1);
        if (end == std::string::npos)
            end = text.size();  // value runs past this chunk: mask to its end
        text.replace(j + 1, end - j - 1, replacement);
        i = j + 1 + std::strlen(replacement);
    }
}

// Masks the content of SASL <auth> and <response> elements.
void maskSasl(std::string& text) {
    static const char* const names[] = {"auth", "response"};
    for (const char* name : names) {
        std::string open = std::string("<") + name;
        size_t i = 0;
        while ((i = text.find(open, i)) != std::string::npos) {
            size_t after = i + open.size();
            if (after >= text.size() || isNameChar(text[after])) {
                i = after;
                continue;
            }
            size_t tagEnd = text.find('>', after);
            if (tagEnd == std::string::npos) break;
            std::string head = text.substr(i, tagEnd - i);
            if (head.find("urn:ietf:params:xml:ns:xmpp-sasl") == std::string::npos ||
                text[tagEnd - 1] == '/') {
                i = tagEnd;
                continue;
            }
            size_t close = text.find("</", tagEnd + 1);
            if (close == std::string::npos) close = text.size();
            text.replace(tagEnd + 1, close - tagEnd - 1, "***");
            i = tagEnd + 4;
        }
    }
}

}  // namespace

std::string maskTrafficForLog(const char* data, size_t length, bool outgoing) {
    std::string text(data, length);
    if (outgoing) maskSasl(text);
    maskAttribute(text, "key-params", "inline:***");
    maskAttribute(text, "password", "***");
    return text;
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
    std::string text = maskTrafficForLog(data, length, false);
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
    std::string text = maskTrafficForLog(data, length, true);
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
