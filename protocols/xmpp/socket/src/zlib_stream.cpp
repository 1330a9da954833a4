/*
 * Runs zlib's streaming calls in loops that pass output through fixed areas to a caller's sink,
 * piece by piece, so no message needs a buffer of its full size. Both directions start and stop
 * together, while each keeps its own zlib state across calls, because later data refers back to
 * earlier data. Start has to succeed before either direction is used. The receiving side also
 * keeps running totals to bound expansion.
 */
#include "protocols/xmpp/socket/src/zlib_stream.h"

namespace Xmpp {

bool ZlibStreamPair::start() {
    stop();
    if (deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION) != Z_OK) {
        m_deflate = z_stream{};
        return false;
    }
    if (inflateInit(&m_inflate) != Z_OK) {
        // Both directions or neither: undo the deflater so that stop has nothing left to end.
        deflateEnd(&m_deflate);
        m_deflate = z_stream{};
        m_inflate = z_stream{};
        return false;
    }
    m_deflateOn = m_inflateOn = true;
    m_wireIn = m_inflated = 0;
    return true;
}

void ZlibStreamPair::stop() {
    if (m_deflateOn) deflateEnd(&m_deflate);
    if (m_inflateOn) inflateEnd(&m_inflate);
    m_deflateOn = m_inflateOn = false;
    m_deflate = z_stream{};
    m_inflate = z_stream{};
}

ZlibStreamPair::InflateResult ZlibStreamPair::inflate(
    const char* data, size_t length, const std::function<bool(const char*, size_t)>& sink,
    int* zlibError) {
    m_wireIn += length;
    m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_inflate.avail_in = static_cast<uInt>(length);
    for (;;) {
        m_inflate.next_out = m_inflateArea;
        m_inflate.avail_out = sizeof m_inflateArea;
        int r = ::inflate(&m_inflate, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only means no progress was possible, for instance when the input ended
        // exactly with a full output area; it is not fatal.
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            *zlibError = r;
            return InflateResult::Failed;
        }
        size_t produced = sizeof m_inflateArea - m_inflate.avail_out;
        if (produced) {
            m_inflated += produced;
            // Totals since start, not per chunk: after 1,000 bytes received, up to 64,000 +
            // 4,194,304 = 4,258,304 inflated bytes pass. Tested before the sink sees the piece.
            if (m_inflated > m_wireIn * kMaxInflateRatio + kInflateAllowance)
                return InflateResult::RatioExceeded;
            if (!sink(reinterpret_cast<const char*>(m_inflateArea), produced))
                return InflateResult::Refused;
        }
        if (r == Z_STREAM_END) return InflateResult::Ok;
        // Spare output room with no input left means zlib has nothing more to give; a full area
        // may hide more, so the loop goes on.
        if (m_inflate.avail_in == 0 && m_inflate.avail_out != 0) return InflateResult::Ok;
        if (r == Z_BUF_ERROR && produced == 0) return InflateResult::Ok;
    }
}

bool ZlibStreamPair::deflate(const char* text, size_t length, bool flush,
                             const std::function<bool(const unsigned char*, size_t)>& sink,
                             size_t* wire) {
    *wire = 0;
    m_deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    m_deflate.avail_in = static_cast<uInt>(length);
    // A sync flush makes everything so far readable by the peer; without it zlib may hold bytes
    // back for better compression.
    int mode = flush ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    do {
        m_deflate.next_out = m_deflateArea;
        m_deflate.avail_out = sizeof m_deflateArea;
        if (::deflate(&m_deflate, mode) == Z_STREAM_ERROR) return false;
        size_t have = sizeof m_deflateArea - m_deflate.avail_out;
        if (have) {
            if (!sink(m_deflateArea, have)) return false;
            *wire += have;
        }
    } while (m_deflate.avail_out == 0 || m_deflate.avail_in > 0);
    return true;
}

}  // namespace Xmpp
