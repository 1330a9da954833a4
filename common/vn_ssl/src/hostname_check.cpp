// Host-name matching of a server certificate: xmppAddr (when asked for, exact
// names only), then iPAddress or dNSName entries of subjectAltName, and the
// first common name only when the certificate has no subjectAltName at all.
#include "common/vn_ssl/src/certificate_checks.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string>

namespace Ssl {

namespace {

// Lets GeneralNamesPtr release the whole list, entries included, on each return path of
// verifySubjectAltName. Pointers taken from the entries are borrowed and end with it.
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// ASN.1 strings carry their own length and may contain a zero byte, where C string functions would
// stop. "a.example\0.b.example" would be compared as just "a.example" once passed on through
// c_str(), so callers test for this before matching.
bool holdsNul(const ASN1_STRING* text) {
    const int length = ASN1_STRING_length(text);
    const unsigned char* data = ASN1_STRING_get0_data(text);
    return data && length > 0 && std::memchr(data, 0, static_cast<size_t>(length)) != nullptr;
}

std::string asText(const ASN1_STRING* text) {
    const unsigned char* data = ASN1_STRING_get0_data(text);
    const int length = ASN1_STRING_length(text);
    if (!data || length <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Lengths are compared first, so neither buffer is read past its end and neither needs a
// terminator. Only ASCII letters are folded, whatever the locale; other bytes must be identical.
bool equalsIgnoringCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The 1 makes OBJ_txt2obj accept the dotted number only, not a registered name. Should it fail,
// the null is kept as well, which is why xmppAddrValue tests the result before comparing.
const ASN1_OBJECT* xmppAddrObject() {
    // Made once and kept: the object is shared by every check.
    static ASN1_OBJECT* object = OBJ_txt2obj("1.3.6.1.5.5.7.8.5", 1);
    return object;
}

// The UTF8String value of an xmppAddr otherName, or null for other names.
const ASN1_STRING* xmppAddrValue(const GENERAL_NAME* name) {
    // The type has to be tested before d.otherName is read, because d is a union. The same holds
    // below for other->value and its utf8string member.
    if (name->type != GEN_OTHERNAME || !xmppAddrObject()) return nullptr;
    const OTHERNAME* other = name->d.otherName;
    if (!other || !other->type_id || !other->value) return nullptr;
    if (OBJ_cmp(other->type_id, xmppAddrObject()) != 0) return nullptr;
    if (other->value->type != V_ASN1_UTF8STRING) return nullptr;
    return other->value->value.utf8string;
}

}  // namespace

// Sixteen bytes hold either family: IPv4 fills 4 of them, IPv6 all 16. The parsed bytes are
// dropped here; verifySubjectAltName parses again to keep them.
bool isIpAddress(const char* text) {
    if (!text) return false;
    unsigned char bytes[16];
    return inet_pton(AF_INET, text, bytes) == 1 || inet_pton(AF_INET6, text, bytes) == 1;
}

// "*.example.net" against "im.example.net" leaves the suffix ".example.net" of 12 characters and a
// label of 14 - 12 = 2, "im", which has no dot, so it matches. "a.b.example.net" leaves "a.b",
// whose dot makes it a mismatch.
bool matchHostnamePattern(const char* hostName, const char* pattern) {
    if (!hostName || !pattern) return false;
    const size_t hostLength = std::strlen(hostName);
    const size_t patternLength = std::strlen(pattern);
    // Only the first star is looked at. A second one, as in "*.*.example.net", stays in the suffix
    // and is compared as an ordinary character.
    const char* star = std::strchr(pattern, '*');
    // No line per comparison: a certificate with many names would flood the
    // log on every connection.
    if (!star) return equalsIgnoringCase(hostName, hostLength, pattern, patternLength);
    size_t dots = 0;
    for (const char* p = pattern; *p; ++p) dots += *p == '.';
    // A star that is not the whole first label ("a*.example.net" and
    // "*a.example.net" alike), an address, or a single-label suffix ("*.net")
    // is taken literally: a wildcard never covers part of a label.
    if (star != pattern || pattern[1] != '.' || isIpAddress(hostName) || dots < 2) {
        return equalsIgnoringCase(hostName, hostLength, pattern, patternLength);
    }
    const char* suffix = pattern + 1;
    size_t suffixLength = patternLength - 1;
    size_t nameLength = hostLength;
    // A final dot marks a fully qualified name and is left out by shortening the length, not the
    // string: "im.example.net." counts 14 characters instead of 15.
    if (nameLength > 0 && hostName[nameLength - 1] == '.') --nameLength;
    if (suffixLength > 0 && suffix[suffixLength - 1] == '.') --suffixLength;
    // Both lengths are unsigned. Without this test a host shorter than the suffix would make the
    // subtraction wrap and the comparison read far outside hostName.
    if (nameLength < suffixLength) return false;
    const size_t labelLength = nameLength - suffixLength;
    if (!equalsIgnoringCase(hostName + labelLength, suffixLength, suffix, suffixLength))
        return false;
    // The star stands for exactly one (possibly empty) leftmost label.
    return std::memchr(hostName, '.', labelLength) == nullptr;
}

// HOSTNAME_NO_SAN is the one result that sends verifyCertificateHostname on to the common name. A
// list without a fitting entry gives HOSTNAME_MISMATCH, which is final.
hostnameValidationResult verifySubjectAltName(const char* hostName, X509* certificate,
                                              bool checkXmppAddress) {
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return HOSTNAME_NO_SAN;
    const int count = sk_GENERAL_NAME_num(names.get());

    // This pass goes through the whole list before any address or DNS entry is considered. If no
    // xmppAddr matches, the check carries on below with the other kinds.
    if (checkXmppAddress) {
        for (int i = 0; i < count; ++i) {
            const ASN1_STRING* value = xmppAddrValue(sk_GENERAL_NAME_value(names.get(), i));
            if (!value) continue;
            // An empty value or one with a zero byte ends the whole check, even if a later entry
            // would have matched.
            if (ASN1_STRING_length(value) <= 0 || holdsNul(value)) return HOSTNAME_MALFORMED_NAME;
            // An xmppAddr names one XMPP service; it has no wildcard form.
            const std::string text = asText(value);
            if (equalsIgnoringCase(hostName, std::strlen(hostName), text.data(), text.size()))
                return HOSTNAME_MATCH;
        }
    }

    unsigned char address[16];
    // Doubles as the mode of the loop below: 0 means hostName is a DNS name, 4 or 16 that it is an
    // address of that many bytes.
    size_t addressLength = 0;
    if (isIpAddress(hostName)) {
        addressLength = inet_pton(AF_INET, hostName, address) == 1 ? 4 : 16;
        if (addressLength == 16 && inet_pton(AF_INET6, hostName, address) != 1)
            return HOSTNAME_ERROR;
    }

    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (addressLength) {
            // For an address only iPAddress entries count; a dNSName spelling out the same digits
            // is passed over.
            if (name->type != GEN_IPADD) continue;
            const ASN1_OCTET_STRING* octets = name->d.iPAddress;
            if (static_cast<size_t>(ASN1_STRING_length(octets)) == addressLength &&
                std::memcmp(ASN1_STRING_get0_data(octets), address, addressLength) == 0)
                return HOSTNAME_MATCH;
        } else {
            if (name->type != GEN_DNS) continue;
            const ASN1_IA5STRING* dns = name->d.dNSName;
            // Must come before c_str(), since matchHostnamePattern measures the pattern with
            // strlen.
            if (holdsNul(dns)) return HOSTNAME_MALFORMED_NAME;
            if (matchHostnamePattern(hostName, asText(dns).c_str())) return HOSTNAME_MATCH;
        }
    }
    return HOSTNAME_MISMATCH;
}

hostnameValidationResult verifyCommonName(const char* hostName, X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    // Searching from -1 finds the first common name; further ones are not tried. A subject without
    // any gives HOSTNAME_ERROR, not a mismatch.
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return HOSTNAME_ERROR;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    if (!data || ASN1_STRING_length(data) <= 0 || holdsNul(data)) return HOSTNAME_ERROR;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length <= 0) return HOSTNAME_ERROR;
    // Copied with its explicit length so that a zero byte survives for the test below, and so that
    // OpenSSL's buffer can be released before matching.
    std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    if (name.find('\0') != std::string::npos) return HOSTNAME_ERROR;  // wide encodings
    return matchHostnamePattern(hostName, name.c_str()) ? HOSTNAME_MATCH : HOSTNAME_MISMATCH;
}

hostnameValidationResult verifyCertificateHostname(const char* hostName, X509* certificate,
                                                   bool checkXmppAddress) {
    if (!hostName || !*hostName || !certificate) return HOSTNAME_ERROR;
    const hostnameValidationResult result =
        verifySubjectAltName(hostName, certificate, checkXmppAddress);
    return result == HOSTNAME_NO_SAN ? verifyCommonName(hostName, certificate) : result;
}

hostnameValidationResult verifyPeerHostname(const char* hostName, SSL* connection,
                                            bool checkXmppAddress) {
    if (!hostName || !connection) return HOSTNAME_ERROR;
    // The get1 call hands over a reference of our own, released below once the result is known. It
    // is null when the peer presented no certificate.
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (!certificate) return HOSTNAME_ERROR;
    const hostnameValidationResult result =
        verifyCertificateHostname(hostName, certificate, checkXmppAddress);
    X509_free(certificate);
    return result;
}

}  // namespace Ssl
