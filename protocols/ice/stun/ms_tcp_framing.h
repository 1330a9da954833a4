// The framing of MS-TURN messages on a TCP connection: every message is
// preceded by a 4-byte header, an 8-bit type (2 TURN control message, 3
// end-to-end data), an 8-bit zero and the 16-bit big-endian length of the
// message. The owner of an ICE component writes what sendTcpPacket gives it
// with msTcpFrame and cuts what it reads with MsTcpDeframer. No lock: one
// object per connection and direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ice {

constexpr uint8_t MS_TCP_CONTROL = 2;
constexpr uint8_t MS_TCP_DATA = 3;
constexpr size_t MS_TCP_HEADER_SIZE = 4;

// Writes the header and the message into out; the bytes written, or 0 (and
// nothing written) when the message is empty, longer than 65535 bytes or does
// not fit in room.
size_t msTcpFrame(bool control, const uint8_t* message, size_t length, uint8_t* out, size_t room);

class MsTcpDeframer {
public:
    enum class Result { Frame, NeedMore, Error };

    // At most kMaxBuffered bytes wait for their frame; more is an error.
    static constexpr size_t kMaxBuffered = 4 * (65535 + MS_TCP_HEADER_SIZE);

    // False (and nothing kept) when the buffer would exceed kMaxBuffered.
    bool append(const uint8_t* data, size_t length);
    // Frame: the next whole message and its type. Error: an unknown type, a
    // non-zero reserved byte or an empty message; the stream cannot be
    // resynchronised and must be closed.
    Result next(uint8_t* type, std::vector<uint8_t>* message);

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
};

}  // namespace Ice
