// The external component's handshake text: the server compares it with its
// own digest of the stream id and the shared secret.
#include <gtest/gtest.h>

#include <string>

#include "protocols/xmpp/component.h"

namespace {

TEST(ComponentHandshake, DigestIsSha1OfStreamIdAndSecretInLowerHex) {
    EXPECT_EQ("d62c102bb7ce4e5e094c3849193cfb234b8046c8",
              Xmpp::componentHandshakeDigest("3BF96D75", "PrivateKey"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Xmpp::componentHandshakeDigest("", ""));
}

}  // namespace
