// XMPP traffic log. The stream, its IQ pool and its transport record every
// byte read and sent and a few diagnostic lines through a NetworkLogger.
// received() runs on the transport's receive thread, sent() on its send
// thread, log() on any thread; implementations have no lock of their own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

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

// Masks one direction of traffic for the log: SASL auth/response content
// (outgoing only) becomes "***"; key-params values "inline:***"; password,
// passcode and pwd values, and the content of password, passcode and pwd
// elements, "***" (a namespace prefix on the name changes nothing). A
// secret cut by a read boundary stays masked in the next piece. Its copies
// of the traffic are wiped before they are freed. One thread at a time.
class TrafficMasker {
public:
    explicit TrafficMasker(bool outgoing) : m_outgoing(outgoing) {}
    ~TrafficMasker();
    TrafficMasker(const TrafficMasker&) = delete;
    TrafficMasker& operator=(const TrafficMasker&) = delete;
    std::string mask(const char* data, size_t length);

private:
    struct Range {
        size_t begin, end;
        const char* replacement;
    };
    void addRange(size_t begin, size_t end, const char* replacement);
    void maskAttributes(const std::string& text);
    void maskElements(const std::string& text);
    void maskContent(const std::string& text, size_t tagStart, size_t nameEnd);

    bool m_outgoing;
    char m_openQuote = 0;        // a masked value runs on into the next piece
    bool m_openElement = false;  // a masked element's content does
    std::string m_tail;          // the end of the previous piece
    std::vector<Range> m_ranges;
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
    FILE** m_file;                          // owned by the caller
    TrafficMasker m_receivedMasker{false};  // receive thread
    TrafficMasker m_sentMasker{true};       // send thread
};

// The text of one piece as it may be logged (see TrafficMasker).
std::string maskTrafficForLog(const char* data, size_t length, bool outgoing);

}  // namespace Xmpp
