#include "protocols/vn_messages_common/vn_namespaces.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace VnMessages {
namespace {

constexpr size_t kLongestPath = sizeof("/management_client") - 1;
constexpr size_t kUriSize = kMaxBaseUriLength + kLongestPath + 1;

struct NamespaceSet {
    char base[kMaxBaseUriLength + 1];
    int baseLength;
    char managementClient[kUriSize];
    char control[kUriSize];
    char media[kUriSize];
    char huddlet[kUriSize];
    char client[kUriSize];
};

int compose(char* out, const char* base, const char* path) {
    return vn_snprintf(out, kUriSize, "%s%s", base, path);
}

NamespaceSet makeSet(const char* base) {
    NamespaceSet set{};
    set.baseLength = vn_snprintf(set.base, sizeof(set.base), "%s", base);
    compose(set.managementClient, base, "/management_client");
    compose(set.control, base, "/control");
    compose(set.media, base, "/media");
    compose(set.huddlet, base, "/huddlet");
    compose(set.client, base, "/client");
    return set;
}

NamespaceSet& current() {
    static NamespaceSet set = makeSet(kDefaultBaseUri);
    return set;
}

NamespaceUri uriOf(const char* text) {
    return NamespaceUri{text, static_cast<int>(strlen(text))};
}

}  // namespace

bool setBaseUri(const char* uri) {
    if (uri == nullptr) return false;
    size_t length = strlen(uri);
    if (length == 0 || length > kMaxBaseUriLength) return false;
    current() = makeSet(uri);
    return true;
}

const char* baseUri() {
    return current().base;
}

NamespaceUri managementClientNamespace() {
    return uriOf(current().managementClient);
}
NamespaceUri controlNamespace() {
    return uriOf(current().control);
}
NamespaceUri mediaNamespace() {
    return uriOf(current().media);
}
NamespaceUri huddletNamespace() {
    return uriOf(current().huddlet);
}
NamespaceUri clientNamespace() {
    return uriOf(current().client);
}

size_t nodeName(char* out, size_t size, const char* path) {
    int length = vn_snprintf(out, size, "%s%s", current().base, path ? path : "");
    return length < 0 ? 0 : static_cast<size_t>(length);
}

bool namespaceIs(const char* ns, int nsLength, const NamespaceUri& uri) {
    return nsLength == uri.length && (nsLength == 0 || memcmp(ns, uri.text, nsLength) == 0);
}

}  // namespace VnMessages
