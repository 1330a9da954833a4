// Helpers shared by the ICE tests: a clock the test moves by hand and literal
// addresses (signed requests of any size: stun_test_support.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/tests/stun_test_support.h"

namespace IceTest {

using StunTest::signedBindingRequest;

// Time stands still until the test moves `now`.
class FakeClock final : public Ice::Clock {
public:
    explicit FakeClock(uint64_t startMs) : now(startMs) {}
    uint64_t nowMs() override { return now; }
    uint64_t now;
};

// The address a literal names; the test fails when it names none.
inline IpAddress v4(const char* text) {
    IpAddress address;
    EXPECT_TRUE(ip_address_parse(&address, text, std::strlen(text)));
    return address;
}

}  // namespace IceTest
