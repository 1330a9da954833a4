// Host-name checks of a certificate: the pattern match, subjectAltName
// (dNSName, iPAddress, xmppAddr) and the common name. The first byte picks the
// mode: even bytes build a certificate from the input's lines, odd bytes read
// the rest as a DER certificate.
//   Lines: host name, common name, then one per subjectAltName entry whose
//   first character gives the kind: D dNSName, X xmppAddr (UTF8String),
//   x xmppAddr of another string type, I iPAddress (raw bytes), U URI.
// Whatever matches without a wildcard or an xmppAddr must be one of the names.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/vn_ssl/src/certificate_checks.h"
#include "common/vn_ssl/vn_ssl.h"

namespace {

std::vector<std::string> lines(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            out.emplace_back();
        } else {
            out.back() += static_cast<char>(data[i]);
        }
    }
    return out;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

ASN1_IA5STRING* ia5(const std::string& text) {
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, text.data(), int(text.size()));
    return s;
}

GENERAL_NAME* xmppAddr(const std::string& text, int type) {
    ASN1_STRING* value = ASN1_STRING_type_new(type);
    ASN1_STRING_set(value, text.data(), int(text.size()));
    ASN1_TYPE* any = ASN1_TYPE_new();
    ASN1_TYPE_set(any, type, value);
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_othername(name, OBJ_txt2obj("1.3.6.1.5.5.7.8.5", 1), any);
    return name;
}

void checkBuilt(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = lines(data, size);
    if (parts.size() < 2) return;
    const std::string host = parts[0];
    X509* certificate = X509_new();
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (!parts[1].empty())
        X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(parts[1].data()),
                                   int(parts[1].size()), -1, 0);
    // Names with which a match is explained without wildcards.
    std::vector<std::string> plain;
    bool wild = false, xmpp = false;
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const std::string value = parts[i].substr(1);
        GENERAL_NAME* name = nullptr;
        switch (parts[i][0]) {
            case 'D':
                name = GENERAL_NAME_new();
                GENERAL_NAME_set0_value(name, GEN_DNS, ia5(value));
                plain.push_back(value);
                wild = wild || value.find('*') != std::string::npos;
                break;
            case 'X':
                name = xmppAddr(value, V_ASN1_UTF8STRING);
                xmpp = true;
                break;
            case 'x':
                name = xmppAddr(value, V_ASN1_IA5STRING);
                break;
            case 'I': {
                name = GENERAL_NAME_new();
                ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
                ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()),
                                      int(value.size()));
                GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
                wild = true;  // compared as bytes, not as text
                break;
            }
            case 'U':
                name = GENERAL_NAME_new();
                GENERAL_NAME_set0_value(name, GEN_URI, ia5(value));
                break;
            default:
                break;
        }
        if (name) sk_GENERAL_NAME_push(names, name);
    }
    const bool hasSan = sk_GENERAL_NAME_num(names) > 0;
    if (hasSan) X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, 0);
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    if (!hasSan) {
        plain.push_back(parts[1]);
        wild = wild || parts[1].find('*') != std::string::npos;
    }

    const char* hostName = host.c_str();  // the product passes a C string
    for (bool withXmpp : {false, true}) {
        const Ssl::hostnameValidationResult result =
            Ssl::verifyCertificateHostname(hostName, certificate, withXmpp);
        if (result == Ssl::HOSTNAME_NO_SAN) std::abort();  // internal only
        if (result == Ssl::HOSTNAME_MATCH && !wild && !(withXmpp && xmpp)) {
            bool explained = false;
            for (const std::string& n : plain) {
                explained = explained || sameIgnoringCase(n, hostName);
            }
            if (!explained) std::abort();
        }
    }
    (void)Ssl::verifyCommonName(hostName, certificate);
    X509_free(certificate);

    // The pattern check alone, with the common name's line as the pattern.
    const bool matched = Ssl::matchHostnamePattern(hostName, parts[1].c_str());
    if (matched && std::strchr(parts[1].c_str(), '*') == nullptr &&
        !sameIgnoringCase(parts[1].c_str(), hostName))
        std::abort();
}

void checkDer(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = lines(data, size < 64 ? size : 64);
    const std::string host = parts[0];
    const size_t skip = host.size() + 1 < size ? host.size() + 1 : size;
    const unsigned char* p = data + skip;
    X509* certificate = d2i_X509(nullptr, &p, long(size - skip));
    if (!certificate) return;
    (void)Ssl::verifyCertificateHostname(host.c_str(), certificate, true);
    (void)Ssl::verifyCertificateHostname(host.c_str(), certificate, false);
    X509_free(certificate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        checkDer(data + 1, size - 1);
    } else {
        checkBuilt(data + 1, size - 1);
    }
    return 0;
}
