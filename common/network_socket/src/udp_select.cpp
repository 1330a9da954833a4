// Wait over several UDP sockets on poll(): every distinct descriptor is
// waited on, however many there are.
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "common/network_socket/network_socket.h"

// Returns -1 when no socket has a descriptor or the wait fails, 0 on timeout, otherwise the number
// of entries written.
int network_socket_udp_select_timeout(NetworkSocketUdp* const* sockets, int count,
                                      NetworkSocketUdp** ready, int maximumReady, int timeoutMs) {
    if (count <= 0 || !sockets) return -1;
    std::vector<pollfd> fds;
    fds.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int fd = sockets[i] ? sockets[i]->descriptor() : -1;
        if (fd < 0) continue;
        // A wrapper and its inner socket share a descriptor. It is polled once, yet both are
        // reported if both were passed in.
        bool seen =
            std::any_of(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
        if (!seen) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    if (fds.empty()) return -1;
    int rc;
    // After a signal only an endless wait is repeated; repeating a limited one would start its
    // full time again.
    do {
        rc = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR && timeoutMs < 0);
    if (rc <= 0) return rc;
    int written = 0;
    for (int i = 0; i < count && written < maximumReady; ++i) {
        int fd = sockets[i] ? sockets[i]->descriptor() : -1;
        if (fd < 0) continue;
        for (const pollfd& p : fds) {
            // Error states count as ready, so that the caller's next receive returns and shows the
            // error.
            if (p.fd == fd && (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
                if (ready) ready[written] = sockets[i];
                ++written;
                break;
            }
        }
    }
    return written;
}

int network_socket_udp_select(NetworkSocketUdp* const* sockets, int count, NetworkSocketUdp** ready,
                              int maximumReady) {
    return network_socket_udp_select_timeout(sockets, count, ready, maximumReady, -1);
}
