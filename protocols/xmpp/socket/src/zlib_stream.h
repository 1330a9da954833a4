// Xmpp::ZlibStreamPair: the two zlib streams of a compressed XMPP
// connection, inflating what is received and deflating what is sent, with
// a bound on what the peer can make the receiver inflate.
//
// Threads: start and stop while neither direction runs (the transport
// switches compression on from its receiving thread, inside the stream's
// callback, and off once both of its threads have ended); inflate on the
// receiving thread only, deflate on the sending thread only.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Xmpp {

class ZlibStreamPair {
public:
    // Inflated bytes may exceed the compressed bytes received by this factor
    // plus a fixed allowance: ordinary traffic compresses a few times over, a
    // stream built to expand (1000 to 1 and more) ends the connection.
    static constexpr uint64_t kMaxInflateRatio = 64;
    static constexpr uint64_t kInflateAllowance = 4 * 1024 * 1024;

    enum class InflateResult { Ok, Failed, RatioExceeded, Refused };

    ZlibStreamPair() = default;
    ~ZlibStreamPair() { stop(); }
    ZlibStreamPair(const ZlibStreamPair&) = delete;
    ZlibStreamPair& operator=(const ZlibStreamPair&) = delete;

    bool start();  // both directions; false (and off) when zlib cannot start
    void stop();
    bool inflating() const { return m_inflateOn; }

    // Inflates one received chunk, handing each inflated piece to sink;
    // zlibError gets zlib's code on Failed. Refused: the sink said stop.
    InflateResult inflate(const char* data, size_t length,
                          const std::function<bool(const char*, size_t)>& sink, int* zlibError);
    // Deflates text (flushing when flush is set), handing each compressed
    // piece to sink; false on a zlib error or when the sink refused.
    // *wire gets the compressed bytes produced.
    bool deflate(const char* text, size_t length, bool flush,
                 const std::function<bool(const unsigned char*, size_t)>& sink, size_t* wire);

private:
    static constexpr size_t kArea = 16384;
    bool m_inflateOn = false;
    bool m_deflateOn = false;
    z_stream m_inflate{};
    z_stream m_deflate{};
    uint64_t m_wireIn = 0;    // compressed bytes received since start
    uint64_t m_inflated = 0;  // bytes they inflated to
    unsigned char m_inflateArea[kArea];
    unsigned char m_deflateArea[kArea];
};

}  // namespace Xmpp
