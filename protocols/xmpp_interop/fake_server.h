// A scripted XMPP server for transport and sign-in tests: listens on a free
// loopback port, accepts one client and runs the test's script on its own
// thread. The script reads what the client sent (inflated once compression
// is on) and writes bytes back, possibly compressed, possibly in pieces, to
// inject what a real server would not send.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/annotations/annotated_mutex.h"

namespace XmppTest {

class FakeServer {
public:
    FakeServer();
    ~FakeServer();  // closes the sockets and joins the script
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t port() const { return m_port; }
    // Accepts one client, then runs script on the server thread.
    void run(std::function<void(FakeServer&)> script);
    // Waits for the script to end (false after the time-out).
    bool join(int timeoutMs = 20000);

    // --- for the script ---
    // Reads until text has arrived after the previous match; false when the
    // client closed first or the time ran out. The match and what precedes
    // it are consumed.
    bool readUntil(const std::string& text, int timeoutMs = 20000);
    // What was consumed by the last readUntil (up to and including the match).
    const std::string& lastRead() const { return m_lastRead; }
    // Sends text, deflated with a sync flush once compression is on.
    bool write(const std::string& text);
    // Sends bytes exactly as given.
    bool writeRaw(const std::string& bytes);
    // Deflates text and sends the result in `pieces` separate writes.
    bool writeCompressedInPieces(const std::string& text, int pieces);
    void startCompression();
    // Waits until the client closes (true) or the time runs out.
    bool waitForClose(int timeoutMs = 20000);
    void close();

    // Everything received so far: as it came on the wire, and as text.
    std::string wire();
    std::string text();

    // The opening the client expects after its stream header.
    static std::string header(const char* id = "s1");

private:
    bool fill(int timeoutMs);  // reads once; false on close or time-out
    std::string deflateText(const std::string& text);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    VnStdMutex m_mutex;
    std::condition_variable m_done;
    int m_client VN_GUARDED_BY(m_mutex) = -1;
    bool m_finished VN_GUARDED_BY(m_mutex) = false;
    std::string m_wire VN_GUARDED_BY(m_mutex);
    std::string m_text VN_GUARDED_BY(m_mutex);
    size_t m_consumed VN_GUARDED_BY(m_mutex) = 0;
    // Below: the script's thread (set up before it starts, read after the
    // join).
    std::string m_lastRead;
    bool m_compress = false;
    z_stream m_inflate{};
    z_stream m_deflate{};
};

}  // namespace XmppTest
