// Boundary between one XMPP stream (Xmpp::Common) and the transport that
// carries its bytes. The stream owns its transport until it calls release();
// the transport calls the stream back (input, notifyConnect, transportClosed,
// ...) on its own receive and send threads. Queue operations may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct IpAddress;
class MemoryAllocator;

namespace Xmpp {

class Common;

// Why a connection ended. The transport reports 1-4 and 10; the stream
// records 0, 5, 6, 8 and 9 itself.
enum DISCONNECT_REASON : uint32_t {
    DISCONNECT_ORDERLY = 0,
    DISCONNECT_LOOKUP_FAILED = 1,
    DISCONNECT_NO_DNS_RECORDS = 2,
    DISCONNECT_CONNECTION_REFUSED = 3,
    DISCONNECT_TLS_FAILED = 4,
    DISCONNECT_INFLATE_FAILED = 5,
    DISCONNECT_NOT_WELL_FORMED = 6,
    DISCONNECT_SYSTEM_SHUTDOWN = 8,
    DISCONNECT_STREAM_ERROR = 9,
    DISCONNECT_LOCAL = 10,
};

// Kinds of queued text.
enum : uint32_t {
    QUEUE_KIND_STANZA = 0,
    QUEUE_KIND_STREAM_START = 1,
    QUEUE_KIND_STREAM_RESTART = 2,
    QUEUE_KIND_STREAM_END = 3,
};

// Nine counters of the send queue, in this order.
struct NetworkStatistics {
    uint32_t groupsStarted;
    uint32_t groupsEnded;
    uint32_t recordsQueued;
    uint32_t recordsSent;
    uint32_t maximumQueueDepth;
    uint32_t lastCompletedGroup;
    uint32_t groupInProgress;
    uint32_t headGroup;
    uint32_t createdMarker;
};

class Network {
public:
    virtual void release() = 0;                                               // 0
    virtual void connect(bool tlsFirst) = 0;                                  // 1
    virtual void startTls() = 0;                                              // 2
    virtual void certificateDecision(bool accept) = 0;                        // 3
    virtual void disconnect() = 0;                                            // 4
    virtual void dropConnection() = 0;                                        // 5
    virtual void setServer(const char* host, uint16_t port) = 0;              // 6
    virtual void setServerSrv(const char* domain, uint32_t serviceKind) = 0;  // 7
    virtual void setDscp(uint32_t ipv4, uint32_t ipv6) = 0;                   // 8
    virtual void serverAddress(IpAddress* out) = 0;                           // 9
    virtual ~Network() = default;                                             // 10
    virtual void wakeSender() = 0;                                            // 11

    // One whole message (flushed).
    virtual bool queueMessage(const char* text, size_t length, uint32_t kind) = 0;
    // Piecewise message: returns a nonzero group, 0 when out of memory.
    virtual uint32_t startMessage(const char* text, size_t length) = 0;
    virtual bool appendMessage(uint32_t group, const char* text, size_t length) = 0;
    virtual bool endMessage(uint32_t group, const char* text, size_t length) = 0;
    virtual void clearQueue() = 0;
    virtual bool enableCompression() = 0;
    virtual void setValidateOutgoing(bool on) = 0;
    virtual void getStatistics(NetworkStatistics* out) = 0;
    virtual void setDnsTrace(bool on) = 0;
    // Returns once the threads of an ended connection have ended too, so
    // that what they did last comes before what the caller does next. A
    // transport without threads of its own has nothing to wait for.
    virtual void waitUntilIdle() {}
};

// Makes a transport for a stream; null on failure.
typedef Network* (*NetworkFactory)(Common* stream, MemoryAllocator* allocator);

}  // namespace Xmpp
