/*
 * Turns addresses into strings, sized by the length ip_address_to_string reports, and passes
 * printf-style lines to the logger's vlog with 0 as its second argument.
 */
#include "common/network_interface/src/monitor_log.h"

#include "common/logging/logging_interface.h"

namespace NetworkInterfaceLog {

std::string text(const IpAddress& address) {
    char buffer[IP_ADDRESS_STRING_SIZE];
    size_t n = ip_address_to_string(buffer, sizeof buffer, &address);
    return std::string(buffer, n);
}

void log(LoggingInterface* logger, int level, const char* format, ...) {
    if (!logger) return;
    va_list args;
    va_start(args, format);
    logger->vlog(level, 0, format, args);
    va_end(args);
}

}  // namespace NetworkInterfaceLog
