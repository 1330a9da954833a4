/*
 * Opens loopback UDP ports that stand for a scenario's pre-hello hosts and answers STUN binding
 * requests on some of them. preHelloHosts calls open for each host without a fixed address and
 * lists the resulting ports; start then launches a thread in which run polls the answering
 * sockets. Ports have to be opened before start, because run copies the list of answering sockets
 * once when it begins. The destructor ends the thread through a pipe that run polls along with the
 * sockets.
 */
#include "tools/local-service/bridge_sim/probe_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocols/ice/stun/stun_message.h"

namespace BridgeSim {

ProbeResponder::~ProbeResponder() {
    if (m_thread.joinable()) {
        const char stop = 's';
        // A write cut short by a signal is repeated, since run polls without a timeout and join
        // would wait on it forever.
        while (write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        // The join comes before the closes: run must not poll descriptors that are closed, or
        // whose numbers have been reused.
        m_thread.join();
    }
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
    for (int fd : m_answering) close(fd);
    for (int fd : m_silent) close(fd);
}

// Returns the port in host byte order, or 0 with *error set. The address asks for port 0, so the
// system picks a free one and getsockname reads it back. A silent socket stays bound but is not
// read, so probes to it get no reply, not even a port unreachable error.
uint16_t ProbeResponder::open(bool answering, std::string* error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = std::string("cannot open a loopback UDP port: ") + std::strerror(errno);
        close(fd);
        return 0;
    }
    (answering ? m_answering : m_silent).push_back(fd);
    return ntohs(address.sin_port);
}

bool ProbeResponder::start() {
    if (m_thread.joinable()) return true;
    if (pipe2(m_wake, O_CLOEXEC) != 0) return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void ProbeResponder::run() {
    std::vector<pollfd> polled;
    // Slot 0 is the wake pipe, so the socket loop below starts at 1.
    polled.push_back({m_wake[0], POLLIN, 0});
    for (int fd : m_answering) polled.push_back({fd, POLLIN, 0});
    uint8_t buffer[1500];
    for (;;) {
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents) return;
        for (size_t i = 1; i < polled.size(); ++i) {
            if (!(polled[i].revents & POLLIN)) continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // A socket reported readable may still have nothing to deliver. Without MSG_DONTWAIT
            // the thread could block here and miss the stop.
            const ssize_t n = recvfrom(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            // Only binding requests are answered; anything else is dropped.
            Ice::StunMessage request;
            if (!request.parse(buffer, static_cast<size_t>(n), 0) ||
                request.messageClass() != Ice::STUN_CLASS_REQUEST ||
                request.method() != Ice::STUN_METHOD_BINDING)
                continue;
            uint8_t id[16];
            // The response repeats the request's transaction id, by which a STUN client matches
            // the two.
            request.getTransactionId(id);
            IpAddress source;
            uint16_t sourcePort = 0;
            ip_address_from_sockaddr(&source, &sourcePort, reinterpret_cast<sockaddr*>(&from));
            Ice::StunMessage response;
            if (!response.begin(Ice::STUN_CLASS_SUCCESS, Ice::STUN_METHOD_BINDING, id, 0, 0) ||
                !response.addXorAddressAttribute(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, source,
                                                 sourcePort) ||
                !response.finish())
                continue;
            if (sendto(polled[i].fd, response.frame(), response.frameLength(), 0,
                       reinterpret_cast<sockaddr*>(&from),
                       fromLength) == static_cast<ssize_t>(response.frameLength()))
                ++m_answered;
        }
    }
}

// Keeps the order of the scenario's hosts. If a port cannot be opened it returns false, with the
// hosts before it left in out.
bool preHelloHosts(const ScenarioPreHello& preHello, ProbeResponder* responder,
                   std::vector<VnManagementClientMessages::PreHelloHost>* out, std::string* error) {
    out->clear();
    IpAddress loopback;
    // 9 is the length of the address text, not a port.
    ip_address_parse(&loopback, "127.0.0.1", 9);
    for (const ScenarioHost& h : preHello.hosts) {
        VnManagementClientMessages::PreHelloHost host{};
        if (h.kind == ScenarioHost::HOST_FIXED) {
            host.address = h.address;
            host.port = h.port;
        } else {
            host.address = loopback;
            host.port = responder->open(h.kind == ScenarioHost::HOST_REACHABLE, error);
            if (host.port == 0) return false;
        }
        out->push_back(host);
    }
    return true;
}

}  // namespace BridgeSim
