/*
 * Plays the server's part from a test's script: run starts a thread that accepts one client and
 * hands this object to the script. Reading goes through fill, which keeps the raw bytes and the
 * readable text apart, while readUntil moves a mark through that text. Once startCompression has
 * been called, both directions pass through zlib streams that last for the whole connection. The
 * mutex covers the client descriptor, the received data and the finished flag, but is not held
 * while waiting on the socket, so the destructor can wake a blocked script.
 */
#include "protocols/xmpp_interop/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace XmppTest {

// Port 0 lets the system choose a free port, which getsockname then reads back. m_port stays 0 if
// any of the steps fails.
FakeServer::FakeServer() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(m_listen, 4) == 0 && getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        m_port = ntohs(a.sin_port);
}

FakeServer::~FakeServer() {
    // The script's thread may still be waiting on the client or on the
    // listening socket: shut down wakes it, and the descriptors are closed
    // only once it has ended (a number closed under a reader may be given
    // to another open meanwhile, and the reader would read that).
    {
        VnStdLock lock(m_mutex);
        if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
    }
    if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    // Takes m_mutex itself, so it is called outside the locked block above.
    close();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    // The zlib streams exist only after startCompression, and the script's thread, which uses
    // them, has ended by now.
    if (m_compress) {
        inflateEnd(&m_inflate);
        deflateEnd(&m_deflate);
    }
}

void FakeServer::run(std::function<void(FakeServer&)> script) {
    m_thread = std::thread([this, script] {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20000) > 0) {
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                int one = 1;
                // Sends small writes at once instead of letting TCP merge them, which
                // writeCompressedInPieces relies on.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                {
                    // The lock ends before the script starts, because the methods the script calls
                    // take it themselves.
                    VnStdLock lock(m_mutex);
                    m_client = fd;
                }
                script(*this);
            }
        }
        // Reached also when no client came within 20 seconds, so a finished server does not prove
        // that the script ran.
        VnStdLock lock(m_mutex);
        m_finished = true;
        m_done.notify_all();
    });
}

// Waits for the finished flag; the thread itself is joined in the destructor. An end that came
// before this call is seen too, as the flag is tested first.
bool FakeServer::join(int timeoutMs) {
    VnStdUniqueLock lock(m_mutex);
    // The wait holds m_mutex whenever it asks.
    return m_done.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                           [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_finished; });
}

bool FakeServer::fill(int timeoutMs) {
    int fd;
    {
        VnStdLock lock(m_mutex);
        fd = m_client;
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    VnStdLock lock(m_mutex);
    m_wire.append(buffer, static_cast<size_t>(n));
    if (!m_compress) {
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }
    m_inflate.next_in = reinterpret_cast<Bytef*>(buffer);
    m_inflate.avail_in = static_cast<uInt>(n);
    // Goes on while input is left or the output buffer came back full, since more may be pending
    // inside zlib. Input that inflates to 20000 bytes takes passes of 8192, 8192 and 3616.
    do {
        unsigned char out[8192];
        m_inflate.next_out = out;
        m_inflate.avail_out = sizeof out;
        int r = inflate(&m_inflate, Z_SYNC_FLUSH);
        // Z_BUF_ERROR means that no progress was possible, as when the previous pass filled the
        // buffer exactly; it is not damaged data.
        if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) return false;
        m_text.append(reinterpret_cast<char*>(out), sizeof out - m_inflate.avail_out);
        if (r == Z_BUF_ERROR) break;
    } while (m_inflate.avail_in > 0 || m_inflate.avail_out == 0);
    return true;
}

bool FakeServer::readUntil(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            VnStdLock lock(m_mutex);
            // Searches all unconsumed text each time, so a match split over two reads is found.
            // With "<a/><b/>" received, reading until "<a/>" moves m_consumed from 0 to 4, and
            // "<b/>" is then found at 4.
            size_t at = m_text.find(text, m_consumed);
            if (at != std::string::npos) {
                m_lastRead = m_text.substr(m_consumed, at + text.size() - m_consumed);
                m_consumed = at + text.size();
                return true;
            }
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || !fill(left)) return false;
    }
}

// Needs startCompression first. The stream carries its history from call to call, so results must
// be sent in the order they were made.
std::string FakeServer::deflateText(const std::string& text) {
    std::string out;
    m_deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    m_deflate.avail_in = static_cast<uInt>(text.size());
    do {
        unsigned char buffer[8192];
        m_deflate.next_out = buffer;
        m_deflate.avail_out = sizeof buffer;
        // The sync flush pushes out all input up to a byte boundary, so the client can inflate the
        // text without waiting for more.
        deflate(&m_deflate, Z_SYNC_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - m_deflate.avail_out);
    } while (m_deflate.avail_out == 0);
    return out;
}

bool FakeServer::writeRaw(const std::string& bytes) {
    int fd;
    {
        VnStdLock lock(m_mutex);
        fd = m_client;
    }
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that would end the test process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fd >= 0;
}

bool FakeServer::write(const std::string& text) {
    return writeRaw(m_compress ? deflateText(text) : text);
}

bool FakeServer::writeCompressedInPieces(const std::string& text, int pieces) {
    std::string bytes = deflateText(text);
    // Rounding up keeps the count at or below pieces, which must be positive: 100 bytes in 3
    // pieces gives a step of 34 and writes of 34, 34 and 32.
    size_t step = bytes.size() / static_cast<size_t>(pieces) + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
        if (!writeRaw(bytes.substr(at, step))) return false;
        // Let each piece arrive on its own, so the client reads it separately.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Switches both directions at once, so the script sends its last plain text before this call. Text
// already received stays as it is.
void FakeServer::startCompression() {
    VnStdLock lock(m_mutex);
    deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION);
    inflateInit(&m_inflate);
    m_compress = true;
}

bool FakeServer::waitForClose(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        int fd;
        {
            VnStdLock lock(m_mutex);
            fd = m_client;
        }
        if (fd < 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        VnStdLock lock(m_mutex);
        // Bytes that arrive while waiting are kept for wire() but are not inflated or added to
        // text().
        m_wire.append(buffer, static_cast<size_t>(n));
    }
}

void FakeServer::close() {
    VnStdLock lock(m_mutex);
    if (m_client >= 0) {
        ::shutdown(m_client, SHUT_RDWR);
        ::close(m_client);
        // Makes a second close do nothing, and lets later reads and writes fail instead of using a
        // stale descriptor.
        m_client = -1;
    }
}

std::string FakeServer::wire() {
    VnStdLock lock(m_mutex);
    return m_wire;
}

std::string FakeServer::text() {
    VnStdLock lock(m_mutex);
    return m_text;
}

std::string FakeServer::header(const char* id) {
    return std::string(
               "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
               "xmlns:stream='http://etherx.jabber.org/streams' from='example.test' id='") +
           id + "' version='1.0'>";
}

}  // namespace XmppTest
