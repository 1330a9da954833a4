// XMPP traffic log. The stream, its IQ pool and its transport record every
// byte read and sent and a few diagnostic lines through a NetworkLogger.
// received() runs on the transport's receive thread, sent() on its send
// thread, log() on any thread; implementations have no lock of their own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace Xmpp {

class NetworkLogger {
public:
    virtual ~NetworkLogger() = default;
    // C printf conversions.
    virtual void log(const char* format, ...) = 0;
    // wireLength: bytes on the socket (before inflating).
    virtual void received(const char* data, size_t length, size_t wireLength) = 0;
    // wireLength: bytes on the socket (after deflating).
    virtual void sent(const char* data, size_t length, size_t wireLength) = 0;
};

// Writes to the caller's C file; the logger neither owns nor closes it.
// Credentials and keys are masked before they are written.
class FileNetworkLogger : public NetworkLogger {
public:
    explicit FileNetworkLogger(FILE** file) : m_file(file) {}
    void log(const char* format, ...) override;
    void received(const char* data, size_t length, size_t wireLength) override;
    void sent(const char* data, size_t length, size_t wireLength) override;

private:
    FILE** m_file;  // owned by the caller
};

// The text as it may be logged: SASL auth/response content (outgoing only)
// becomes "***", key-params values "inline:***", password values "***".
std::string maskTrafficForLog(const char* data, size_t length, bool outgoing);

}  // namespace Xmpp
