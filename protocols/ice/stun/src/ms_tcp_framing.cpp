/*
 * Turns single messages into length-prefixed frames and cuts a received byte stream back into
 * messages. Received bytes go in through append, and next is then called until it stops returning
 * Frame.
 */
#include "protocols/ice/stun/ms_tcp_framing.h"

#include <cstring>

namespace Ice {

size_t msTcpFrame(bool control, const uint8_t* message, size_t length, uint8_t* out, size_t room) {
    if (length == 0 || length > 0xFFFF || room < length + MS_TCP_HEADER_SIZE) return 0;
    out[0] = control ? MS_TCP_CONTROL : MS_TCP_DATA;
    out[1] = 0;
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    std::memcpy(out + MS_TCP_HEADER_SIZE, message, length);
    return length + MS_TCP_HEADER_SIZE;
}

bool MsTcpDeframer::append(const uint8_t* data, size_t length) {
    // Consumed frames are dropped here, before the bound is checked, so only unread bytes count
    // against kMaxBuffered.
    if (m_start > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_start));
        m_start = 0;
    }
    if (m_buffer.size() + length > kMaxBuffered) return false;
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

MsTcpDeframer::Result MsTcpDeframer::next(uint8_t* type, std::vector<uint8_t>* message) {
    const size_t available = m_buffer.size() - m_start;
    if (available < MS_TCP_HEADER_SIZE) return Result::NeedMore;
    const uint8_t* header = m_buffer.data() + m_start;
    // The header is judged before the body has arrived, so a bad stream fails early. An error
    // leaves m_start in place, so calling again gives the same error.
    if ((header[0] != MS_TCP_CONTROL && header[0] != MS_TCP_DATA) || header[1] != 0)
        return Result::Error;
    const size_t length = size_t(header[2]) << 8 | header[3];
    if (length == 0) return Result::Error;
    if (available < MS_TCP_HEADER_SIZE + length) return Result::NeedMore;
    *type = header[0];
    message->assign(header + MS_TCP_HEADER_SIZE, header + MS_TCP_HEADER_SIZE + length);
    m_start += MS_TCP_HEADER_SIZE + length;
    return Result::Frame;
}

}  // namespace Ice
