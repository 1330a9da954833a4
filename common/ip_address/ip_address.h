// The IP address type lives in platform/ip_address (below every other
// module); this name stays until the last includes have moved.
#pragma once

#include "platform/ip_address/ip_address.h"
