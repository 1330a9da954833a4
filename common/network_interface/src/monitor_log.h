// Log lines of this module: addresses are written as text first, so the
// logger only sees "%s"-style formats.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/ip_address/ip_address.h"

class LoggingInterface;

namespace NetworkInterfaceLog {

std::string text(const IpAddress& address);
// Level 1 error, 2 warning, 3 information; nothing when logger is null.
void log(LoggingInterface* logger, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace NetworkInterfaceLog
