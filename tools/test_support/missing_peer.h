// What a test does when a peer it needs is missing: a program (Xvfb,
// ffmpeg, dumpcap, tshark), a library the build looked for (libopenh264), or
// what the peer needs from the machine (capturing on lo). It fails, so that
// CI never passes a test that did not run. A developer's machine without
// every peer sets VN_ALLOW_MISSING_PEERS=1 to skip such tests instead; CI
// never sets it. Used on the test's thread.
#pragma once

namespace TestSupport {

// True when VN_ALLOW_MISSING_PEERS is "1" (read at each call).
bool missingPeersAllowed();

}  // namespace TestSupport

// In a test body or a fixture's SetUp (it returns from there; the test file
// includes gtest): nothing when available holds; else the test is skipped
// when missing peers are allowed and fails otherwise, saying what is missing.
#define VN_REQUIRE_PEER(available, what)                                          \
    do {                                                                          \
        if (!(available)) {                                                       \
            if (::TestSupport::missingPeersAllowed()) {                           \
                GTEST_SKIP() << (what) << " (skipped: VN_ALLOW_MISSING_PEERS=1)"; \
            } else {                                                              \
                FAIL() << (what)                                                  \
                       << " (VN_ALLOW_MISSING_PEERS=1 skips this on a machine "   \
                          "without it)";                                          \
            }                                                                     \
        }                                                                         \
    } while (false)
