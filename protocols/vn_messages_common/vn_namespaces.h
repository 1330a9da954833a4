// Namespaces of the service's own XML messages. Every namespace URI and
// every publish-subscribe node name is the one configured base URI followed
// by a fixed path.
//
// Threads: setBaseUri is called once at start-up (or by a test before it
// writes or reads a message), before any other thread uses a namespace; the
// getters are then read-only and callable from any thread.
#pragma once

#include <cstddef>

namespace VnMessages {

// A namespace URI as pointer and length (the text is also NUL-terminated).
struct NamespaceUri {
    const char* text;
    int length;
};

// Longest base URI accepted, without the NUL: the fixed 256-byte requests
// (clientHello with its largest numbers) must still fit their buffers.
constexpr size_t kMaxBaseUriLength = 160;
// Used until setBaseUri is called.
constexpr const char* kDefaultBaseUri = "urn:vn:service";

// False (and nothing changes) for a null, empty or too long URI.
bool setBaseUri(const char* uri);
const char* baseUri();

NamespaceUri managementClientNamespace();  // base + "/management_client"
NamespaceUri controlNamespace();           // base + "/control"
NamespaceUri mediaNamespace();             // base + "/media"
NamespaceUri huddletNamespace();           // base + "/huddlet"
NamespaceUri clientNamespace();            // base + "/client"

// Writes base + path (e.g. "/management/user_profile") with a NUL; returns
// the full length, which is >= size when the name was cut.
size_t nodeName(char* out, size_t size, const char* path);

// True when (ns, nsLength) is exactly the namespace.
bool namespaceIs(const char* ns, int nsLength, const NamespaceUri& uri);

}  // namespace VnMessages
