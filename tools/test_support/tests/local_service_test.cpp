/*
 * Starts the local XMPP server, opens a stream to it over a plain loopback socket and reads until
 * the stream features arrive. It then stops the server and checks that the same port no longer
 * accepts connections.
 */
#include "tools/test_support/local_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Answers a connected socket that the caller must close, or -1 when the connection fails, with the
// socket already closed.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(LocalService, StartsProsodyThatSpeaksXmppAndStopsIt) {
    TestSupport::LocalService service;
    ASSERT_TRUE(service.start()) << service.error();
    int port = service.port("C2S_PORT");
    ASSERT_GT(port, 0);

    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    std::string header = "<?xml version='1.0'?><stream:stream to='" + service.value("DOMAIN") +
                         "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'"
                         " version='1.0'>";
    ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    std::string received;
    char buffer[2048];
    // TCP may deliver the answer in pieces, so reads are joined until the closing tag shows up. A
    // closed connection or an error ends the loop too, and the check below then fails with what
    // did arrive.
    while (received.find("</stream:features>") == std::string::npos) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_NE(received.find("urn:ietf:params:xml:ns:xmpp-tls"), std::string::npos) << received;

    service.stop();
    EXPECT_LT(connectLoopback(port), 0) << "prosody still listening after stop";
}

}  // namespace
