// The test GUIDs of the management client message tests.
#pragma once

#include <string>

namespace TestHelpers {

const std::string kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::string kG2 = "11111111-2222-3333-4444-555555555555";
const std::string kG3 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

}  // namespace TestHelpers
