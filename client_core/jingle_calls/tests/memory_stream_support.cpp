// The in-memory stream pair of the Jingle stack's own tests, built into this
// module's tests too: two stacks joined without a server.
#include "protocols/jingle/tests/jingle_test_support.cpp"  // NOLINT(bugprone-suspicious-include)
