// The client side of an XMPP stream for fuzz targets that play the server.
// StreamHarness opens an established stream (an Xmpp::Common for
// alice@example.com/desk on example.com) over an in-memory network that
// keeps what the client sends, and feeds it a fuzz input: stanzas in chunks
// separated by NUL bytes, in which references name what the client sent:
//   "$0"-"$9"  the ids of the last ten IQs the client sent ("$0" the last);
//   "$a"-"$j"  with kNodes: the pubsub nodes it named (node='...'), in the
//              order it first named them;
//   "$s"       with kSessionId: the last session id (sid='...') it sent;
//   "$<c>"     a text the target gave with setReference ("$G" a GUID, ...).
// A reference to something not sent yet stands for nothing; "$" before any
// other character, or at a chunk's end, stays as it is. VN_FUZZ_TRACE=1
// prints every text sent on standard error ("sent: ...").
// One harness per input, created and fed on the fuzzer's thread; the
// stream may send from other threads (a worker), which the network allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/vn_random/vn_guid.h"
#include "protocols/xmpp/src/common.h"

namespace FuzzSupport {

struct SentLog;

class StreamHarness {
public:
    // Which references beyond "$0"-"$9" the target's input format has.
    enum References : unsigned {
        kNodes = 1u << 0,
        kSessionId = 1u << 1,
    };

    // Opens the stream: connected, stream header received, established.
    explicit StreamHarness(unsigned references = 0);
    ~StreamHarness();  // ends the stream unless end() did
    StreamHarness(const StreamHarness&) = delete;
    StreamHarness& operator=(const StreamHarness&) = delete;

    Xmpp::Common* stream() const { return m_stream; }  // null after end()

    // "$<name>" stands for text from now on (name: not a digit, nor one of
    // the references chosen at creation).
    void setReference(char name, std::string text);
    void setReference(char name, const vn_guid& guid);  // its text form

    // Feeds the chunks of data to the stream, references replaced, until the
    // input ends or the stream closes; afterChunk (when given) runs after
    // each chunk. Returns whether the stream is still open.
    bool feed(const uint8_t* data, size_t size, const std::function<void()>& afterChunk = {});

    // The transport drops (what is waiting for an answer times out).
    void close();
    // Destroys the stream and its network.
    void end();

private:
    std::string substitute(const std::string& chunk) const;

    const unsigned m_references;
    std::unique_ptr<SentLog> m_sent;      // outlives the stream's network
    Xmpp::Common* m_stream = nullptr;     // ours until end()
    std::map<char, std::string> m_named;  // setReference texts
};

}  // namespace FuzzSupport
