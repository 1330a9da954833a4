/*
 * Keeps one process-wide set of XML namespace URIs, each made of the base URI and a fixed path,
 * and hands them out as pointer and length. setBaseUri rebuilds the whole set, and the accessors
 * and nodeName read whatever set is current, so set the base before reading or writing messages.
 */
#include "protocols/vn_messages_common/vn_namespaces.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace VnMessages {
namespace {

// 18 characters, the longest path given to compose; a longer path must be put here too, or its URI
// might not fit kUriSize.
constexpr size_t kLongestPath = sizeof("/management_client") - 1;
constexpr size_t kUriSize = kMaxBaseUriLength + kLongestPath + 1;

// One namespace with its length, which every element test compares first.
struct Uri {
    char text[kUriSize];
    int length;
};

struct NamespaceSet {
    char base[kMaxBaseUriLength + 1];
    int baseLength;
    Uri managementClient;
    Uri control;
    Uri media;
    Uri huddlet;
    Uri client;
};

Uri compose(const char* base, const char* path) {
    Uri uri{};
    vn_snprintf(uri.text, kUriSize, "%s%s", base, path);
    uri.length = static_cast<int>(strlen(uri.text));
    return uri;
}

NamespaceSet makeSet(const char* base) {
    NamespaceSet set{};
    set.baseLength = vn_snprintf(set.base, sizeof(set.base), "%s", base);
    set.managementClient = compose(base, "/management_client");
    set.control = compose(base, "/control");
    set.media = compose(base, "/media");
    set.huddlet = compose(base, "/huddlet");
    set.client = compose(base, "/client");
    return set;
}

NamespaceSet& current() {
    static NamespaceSet set = makeSet(kDefaultBaseUri);
    return set;
}

// Points into the current set without copying, so fetch it again after setBaseUri.
NamespaceUri uriOf(const Uri& uri) {
    return NamespaceUri{uri.text, uri.length};
}

}  // namespace

bool setBaseUri(const char* uri) {
    if (uri == nullptr) return false;
    size_t length = strlen(uri);
    // Checked before anything changes, so a refused URI leaves the old set in force.
    if (length == 0 || length > kMaxBaseUriLength) return false;
    // The new set is complete before it is assigned, so uri may even point at baseUri()'s own
    // text.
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
    // The test for length 0 keeps memcmp away from a namespace that may be null.
    return nsLength == uri.length && (nsLength == 0 || memcmp(ns, uri.text, nsLength) == 0);
}

}  // namespace VnMessages
