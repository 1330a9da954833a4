/*
 * Converts ICE candidates to and from the one-line text form of an SDP candidate attribute.
 * Writing streams the fields in a fixed order; reading splits the line at white space and checks
 * the words by position in that same order, so the two directions have to change together. The
 * functions share no state and take no lock.
 */
#include "protocols/ice/ice_sdp.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace Ice {

namespace {

// Types without a case of their own are written as relay.
const char* typeName(uint32_t type) {
    switch (type) {
        case CANDIDATE_HOST:
            return "host";
        case CANDIDATE_SERVER_REFLEXIVE:
            return "srflx";
        case CANDIDATE_PEER_REFLEXIVE:
            return "prflx";
        default:
            return "relay";
    }
}

std::string addressText(const IpAddress& address) {
    char text[IP_ADDRESS_STRING_SIZE] = {};
    // The size passed is one short, so the last byte of the zeroed buffer is kept out of the call.
    size_t n = ip_address_to_string(text, sizeof text - 1, &address);
    return std::string(text, n);
}

bool number(const std::string& text, uint64_t maximum, uint64_t* out) {
    // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit sum.
    // Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > maximum) return false;
    *out = value;
    return true;
}

}  // namespace

std::string candidateToSdp(const Candidate& c, uint32_t componentId) {
    std::ostringstream out;
    out << "a=candidate:" << c.foundation << ' ' << componentId << " UDP " << c.priority << ' '
        << addressText(c.address) << ' ' << c.port << " typ " << typeName(c.type);
    if (c.type != CANDIDATE_HOST && ip_address_is_valid(&c.relatedAddress))
        out << " raddr " << addressText(c.relatedAddress) << " rport " << c.relatedPort;
    return out.str();
}

// Both outputs are written only after the whole line has parsed, so on false the caller's values
// are unchanged.
bool candidateFromSdp(const std::string& line, Candidate* out, uint32_t* componentId) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.rfind("a=", 0) == 0) text = text.substr(2);
    if (text.rfind("candidate:", 0) != 0) return false;
    std::istringstream in(text.substr(10));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 8 || words[6] != "typ") return false;
    Candidate c{};
    // A foundation as long as the array is refused too, since strcpy also writes a terminating
    // zero.
    if (words[0].empty() || words[0].size() >= sizeof c.foundation) return false;
    std::strcpy(c.foundation, words[0].c_str());
    uint64_t component = 0, priority = 0, port = 0;
    if (!number(words[1], 256, &component) || component == 0) return false;
    if (words[2] != "UDP" && words[2] != "udp") return false;
    if (!number(words[3], 0xFFFFFFFFu, &priority)) return false;
    if (!ip_address_parse(&c.address, words[4].data(), words[4].size())) return false;
    // number() accepts 0, so a zero port needs its own test; rport below may be 0.
    if (!number(words[5], 65535, &port) || port == 0) return false;
    const std::string& type = words[7];
    if (type == "host")
        c.type = CANDIDATE_HOST;
    else if (type == "srflx")
        c.type = CANDIDATE_SERVER_REFLEXIVE;
    else if (type == "prflx")
        c.type = CANDIDATE_PEER_REFLEXIVE;
    else if (type == "relay")
        c.type = CANDIDATE_RELAYED;
    else
        return false;
    c.priority = static_cast<uint32_t>(priority);
    c.port = static_cast<uint16_t>(port);
    ip_address_init(&c.relatedAddress, IP_ADDRESS_V4);
    // The rest is read as name and value pairs. Unknown names are skipped with their value, and a
    // last name without a value is ignored: with 11 words, word 10 is never read.
    for (size_t i = 8; i + 1 < words.size(); i += 2) {
        uint64_t relatedPort = 0;
        if (words[i] == "raddr") {
            if (!ip_address_parse(&c.relatedAddress, words[i + 1].data(), words[i + 1].size()))
                return false;
        } else if (words[i] == "rport") {
            if (!number(words[i + 1], 65535, &relatedPort)) return false;
            c.relatedPort = static_cast<uint16_t>(relatedPort);
        }
    }
    *out = c;
    *componentId = static_cast<uint32_t>(component);
    return true;
}

}  // namespace Ice
