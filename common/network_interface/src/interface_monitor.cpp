// Per-address service monitor: polls the local addresses and keeps the
// configured TCP/TLS listeners and UDP sockets on every usable address.
// Lock: the monitor's "mutex" guards the lists and configurations; service
// threads never take it, so stopping a service may wait for its thread only
// after the mutex is released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/network_interface/network_interface.h"
#include "common/network_interface/src/monitor_log.h"
#include "common/network_interface/src/tls_listener.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"

using NetworkInterfaceLog::log;
using NetworkInterfaceLog::text;

namespace {

// The address arrays in the state and in poll share this size, because poll copies whole arrays
// between them.
constexpr uint32_t kMaxAddresses = 20;
constexpr uint32_t kMaxConfigs = 10;

// Decides in refreshTcp whether a running service may stay. When a compared field differs, the old
// service is stopped and a new one is made for the same address.
bool sameTcpConfig(const TcpServiceConfig& a, const TcpServiceConfig& b) {
    return a.port == b.port && a.tls == b.tls && a.factory == b.factory &&
           a.factoryUser == b.factoryUser && a.accept == b.accept && a.acceptUser == b.acceptUser &&
           a.loopbackOnly == b.loopbackOnly;
}

// The DSCP values count here because run() applies them only when it creates the socket, so a new
// value needs a new service.
bool sameUdpConfig(const UdpServiceConfig& a, const UdpServiceConfig& b) {
    return a.port == b.port && a.receive == b.receive && a.receiveUser == b.receiveUser &&
           a.dscpV4 == b.dscpV4 && a.dscpV6 == b.dscpV6;
}

// Sleeps in slices of 20 ms and looks at the flag before each one, so a pause of 2000 ms ends
// about 20 ms after a stop. Times are rounded up to whole slices: 30 ms takes two.
void sleepUnlessStopped(const std::atomic<bool>& stopped, int ms) {
    for (int waited = 0; waited < ms && !stopped; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// One configuration on one address. It either runs its own listener thread or holds an object made
// by the factory, not both. The thread's lambda owns a shared_ptr, so the service outlives its
// removal from the monitor's list for as long as run() is working.
struct ActiveTcpService {
    LoggingInterface* logger = nullptr;
    IpAddress address;
    TcpServiceConfig config;
    VnStdMutex socketMutex;  // guards listener against the stopping thread
    NetworkSocketTcp* listener VN_GUARDED_BY(socketMutex) = nullptr;
    NetworkService* object = nullptr;
    std::atomic<bool> stopped{false};
    // Mark used within one refresh, under the monitor's mutex: set on all services first, cleared
    // on those still wanted.
    bool unneeded = false;
    std::thread thread;

    // The listener is freed here and not in stop(), because the service thread may still be inside
    // accept() with the same pointer when stop() is called.
    ~ActiveTcpService() {
        if (listener) listener->release();
    }
    void run() {
        const char* kind = config.tls ? "TLS" : "TCP";
        uint16_t port = static_cast<uint16_t>(config.port);
        while (!stopped) {
            NetworkSocketTcp* socket = nullptr;
            {
                // Only the pointer is read under the lock. accept() runs without it, since stop()
                // needs this lock to shut the listener down while accept() blocks.
                VnStdLock lock(socketMutex);
                socket = listener;
            }
            if (!socket) {
                socket = config.tls ? NetworkInterfaceTls::createListener(port, address)
                                    : network_socket_create_tcp(port, address);
                if (!socket) {
                    log(logger, 1, "creation of %s server socket for %s:%u failed", kind,
                        text(address).c_str(), port);
                    // Creation is tried again until it works or the service stops. The port may
                    // still be held by a service being replaced, whose socket is freed only after
                    // its thread has ended.
                    sleepUnlessStopped(stopped, 2000);
                    continue;
                }
                // The address family picks the value, and 0 leaves the socket's marking untouched.
                int dscp = address.type == IP_ADDRESS_V6 ? config.dscpV6 : config.dscpV4;
                if (dscp) {
                    if (address.type == IP_ADDRESS_V6) {
                        socket->setDscpV6(dscp);
                    } else {
                        socket->setDscp(dscp);
                    }
                }
                if (!socket->listen(10)) {
                    log(logger, 1, "listen on %s server socket for %s:%u failed", kind,
                        text(address).c_str(), port);
                    socket->release();
                    sleepUnlessStopped(stopped, 200);
                    continue;
                }
                VnStdLock lock(socketMutex);
                // stop() may have run while the socket was being made, and would then have found
                // no listener to shut down. It sets the flag before taking this lock, so either
                // the flag is seen here or stop() sees the listener. Without the check the thread
                // could block in accept() with nobody left to wake it.
                if (stopped) {
                    socket->release();
                    break;
                }
                listener = socket;
                log(logger, 3, "%s server for %s:%u now present", kind, text(address).c_str(),
                    port);
            }
            IpAddress peer;
            uint16_t peerPort = 0;
            NetworkSocketTcp* accepted = socket->accept(&peer, &peerPort);
            if (accepted) {
                // The callback runs on this thread, so a slow one delays both the next accept and
                // the join in reap(). Without a callback, or when it answers false, the connection
                // stays ours and is released.
                if (!config.accept || !config.accept(config.acceptUser, accepted, peer, peerPort)) {
                    accepted->release();
                    sleepUnlessStopped(stopped, 100);
                }
            } else if (!stopped) {
                // A failed accept keeps the listener and tries it again. The pause keeps a lasting
                // error from turning into a busy loop.
                sleepUnlessStopped(stopped, 100);
            }
        }
    }
    // The exchange lets only the first call do the work. It runs under the monitor's mutex, so the
    // factory object's release() does too. Shutting the listener down is what gets the thread out
    // of accept(); stop() itself doesn't wait for the thread.
    void stop() {
        if (stopped.exchange(true)) return;
        if (object) {
            object->release();
            object = nullptr;
        }
        VnStdLock lock(socketMutex);
        if (listener) listener->shutdown();
    }
};

// Follows the same life cycle as the TCP service, but its socket is also used by senders on other
// threads. send() therefore holds socketMutex, while receiving happens outside it.
struct ActiveUdpService {
    LoggingInterface* logger = nullptr;
    IpAddress address;
    UdpServiceConfig config;
    VnStdMutex socketMutex;
    NetworkSocketUdp* socket VN_GUARDED_BY(socketMutex) = nullptr;
    std::atomic<bool> stopped{false};
    bool unneeded = false;
    std::thread thread;

    ~ActiveUdpService() {
        if (socket) socket->release();
    }
    void run() {
        uint16_t port = static_cast<uint16_t>(config.port);
        log(logger, 3, "thread started for UDP %s:%u", text(address).c_str(), port);
        // One buffer serves all datagrams of this service, so the data given to the receive
        // callback is valid only until the callback returns.
        std::vector<uint8_t> buffer(8192);
        while (!stopped) {
            NetworkSocketUdp* current = nullptr;
            {
                VnStdLock lock(socketMutex);
                current = socket;
            }
            if (!current) {
                current = network_socket_create_udp(port, address);
                if (!current) {
                    std::printf("UDP server socket for %s:%u failed\n", text(address).c_str(),
                                port);
                    std::fflush(stdout);
                    sleepUnlessStopped(stopped, 200);
                    continue;
                }
                VnStdLock lock(socketMutex);
                // Same hand-over as for the TCP listener: a stop during creation found no socket
                // to shut down, so the new one must be dropped here.
                if (stopped) {
                    current->release();
                    break;
                }
                socket = current;
                log(logger, 3, "UDP server for %s:%u now present", text(address).c_str(), port);
                // Still under socketMutex, so no send() can use the socket before its marking is
                // set.
                int dscp = address.type == IP_ADDRESS_V6 ? config.dscpV6 : config.dscpV4;
                if (dscp) {
                    if (address.type == IP_ADDRESS_V6) {
                        current->setDscpV6(dscp);
                    } else {
                        current->setDscp(dscp);
                    }
                }
            }
            IpAddress sender;
            uint16_t senderPort = 0;
            int n = current->receiveFrom(buffer.data(), static_cast<int>(buffer.size()), &sender,
                                         &senderPort);
            // Only a positive length reaches the callback. Zero and errors lead to a pause of 100
            // ms, so a failing socket doesn't keep the thread spinning.
            if (n > 0) {
                if (config.receive)
                    config.receive(config.receiveUser, buffer.data(), n, sender, senderPort);
            } else if (!stopped) {
                sleepUnlessStopped(stopped, 100);
            }
        }
    }
    void stop() {
        if (stopped.exchange(true)) return;
        VnStdLock lock(socketMutex);
        if (socket) socket->shutdown();
    }
    // Answers -1 while the thread has not yet created the socket or once the service is stopping.
    // The lock is held during sendTo, so stop() can't shut the socket down halfway. Callers come
    // with the monitor's mutex held; the order is that mutex first, then socketMutex.
    int send(const void* data, int length, const IpAddress& destination, uint16_t port) {
        VnStdLock lock(socketMutex);
        if (!socket || stopped) return -1;
        return socket->sendTo(data, length, destination, port, 0);
    }
};

// Everything shared by the polling thread and the callers' threads. The lists and configurations
// need the mutex; the atomics are read and written without it.
struct NetworkInterfaceMonitorState {
    VnNamedMutex mutex{"mutex"};
    LoggingInterface* logger = nullptr;
    bool useIpv6 = false;
    vn_local_address addresses[kMaxAddresses] VN_GUARDED_BY(mutex);
    uint32_t count VN_GUARDED_BY(mutex) = 0;
    TcpServiceConfig tcp[kMaxConfigs] VN_GUARDED_BY(mutex);
    uint32_t tcpCount VN_GUARDED_BY(mutex) = 0;
    std::list<std::shared_ptr<ActiveTcpService>> tcpServices VN_GUARDED_BY(mutex);
    UdpServiceConfig udp[kMaxConfigs] VN_GUARDED_BY(mutex);
    uint32_t udpCount VN_GUARDED_BY(mutex) = 0;
    std::list<std::shared_ptr<ActiveUdpService>> udpServices VN_GUARDED_BY(mutex);

    // Stopped services whose threads are joined once the mutex is released.
    std::vector<std::shared_ptr<ActiveTcpService>> stoppedTcp VN_GUARDED_BY(mutex);
    std::vector<std::shared_ptr<ActiveUdpService>> stoppedUdp VN_GUARDED_BY(mutex);

    std::thread thread;
    std::atomic<bool> stop{false};
    // Separate from the main mutex, so calls into the monitor are not held up while the polling
    // thread waits.
    VnStdMutex wakeMutex;
    std::condition_variable wake;
    std::atomic<uint32_t> pollMs{5000};
    std::atomic<uint32_t> changes{0};
    // The result of the last change, against which poll() compares. Only the polling thread
    // touches this and the next two fields, so they need no lock.
    vn_local_address previous[kMaxAddresses];
    uint32_t previousCount = 0;
    bool polledOnce = false;

    // IPv4 addresses all pass. An IPv6 address needs useIpv6 and must not be link-local; a refused
    // one still stays in the address list that callers can read.
    bool usable(const IpAddress& address, const char* what) {
        if (address.type != IP_ADDRESS_V6) return true;
        if (useIpv6 && !ip_address_is_link_local(&address)) return true;
        log(logger, 3, "ignoring IPv6 address %s for %s services", text(address).c_str(), what);
        return false;
    }

    // Brings the running services in line with addresses times configurations: mark all as
    // unneeded, clear the mark on those that match, create the missing ones, stop what is still
    // marked. Two usable addresses and three configurations give up to six services. Unchanged
    // services keep running without a break.
    void refreshTcp() VN_REQUIRES(mutex) {
        for (auto& service : tcpServices) service->unneeded = true;
        for (uint32_t a = 0; a < count; ++a) {
            const IpAddress& address = addresses[a].address;
            if (!usable(address, "TCP")) continue;
            for (uint32_t c = 0; c < tcpCount; ++c) {
                const TcpServiceConfig& config = tcp[c];
                if (config.loopbackOnly && !ip_address_is_loopback(&address)) continue;
                bool found = false;
                for (auto& service : tcpServices) {
                    if (ip_address_equal(&service->address, &address) &&
                        sameTcpConfig(service->config, config)) {
                        service->unneeded = false;
                        found = true;
                    }
                }
                // A service is in the list before the next configuration is looked at, so two
                // equal configurations share one service.
                if (found) continue;
                auto service = std::make_shared<ActiveTcpService>();
                service->logger = logger;
                service->address = address;
                service->config = config;
                tcpServices.push_back(service);
                // A factory service has no thread. The factory is called under the mutex, and even
                // if it answers null the entry stays, so it isn't asked again at each refresh.
                if (config.factory) {
                    int dscp = address.type == IP_ADDRESS_V6 ? config.dscpV6 : config.dscpV4;
                    service->object =
                        config.factory(config.factoryUser, address,
                                       static_cast<uint16_t>(config.port), config.tls != 0, dscp);
                    continue;
                }
                try {
                    service->thread = std::thread([service] { service->run(); });
                } catch (...) {
                    // Starting a thread can throw when the system has no resources left. Taking
                    // the service off the list lets a later refresh try again.
                    stopTcp(service);
                }
            }
        }
        for (auto it = tcpServices.begin(); it != tcpServices.end();) {
            // The iterator moves on before stopTcp, which erases this element from the list; the
            // other iterators of a std::list stay valid.
            auto service = *it++;
            if (service->unneeded) stopTcp(service);
        }
    }

    // Takes the service out of matching and counting at once, but leaves the join to reap().
    // Joining here would hold the mutex for as long as a callback takes, and that callback may
    // itself be waiting in a monitor call. Destroying a std::thread that was never joined would
    // end the program.
    void stopTcp(const std::shared_ptr<ActiveTcpService>& service) VN_REQUIRES(mutex) {
        service->stop();
        tcpServices.remove(service);
        stoppedTcp.push_back(service);
    }

    // The same mark and sweep as refreshTcp, without factories or the loopback restriction.
    void refreshUdp() VN_REQUIRES(mutex) {
        for (auto& service : udpServices) service->unneeded = true;
        for (uint32_t a = 0; a < count; ++a) {
            const IpAddress& address = addresses[a].address;
            if (!usable(address, "UDP")) continue;
            for (uint32_t c = 0; c < udpCount; ++c) {
                bool found = false;
                for (auto& service : udpServices) {
                    if (ip_address_equal(&service->address, &address) &&
                        sameUdpConfig(service->config, udp[c])) {
                        service->unneeded = false;
                        found = true;
                    }
                }
                if (found) continue;
                auto service = std::make_shared<ActiveUdpService>();
                service->logger = logger;
                service->address = address;
                service->config = udp[c];
                udpServices.push_back(service);
                try {
                    service->thread = std::thread([service] { service->run(); });
                } catch (...) {
                    stopUdp(service);
                }
            }
        }
        for (auto it = udpServices.begin(); it != udpServices.end();) {
            auto service = *it++;
            if (service->unneeded) stopUdp(service);
        }
    }

    void stopUdp(const std::shared_ptr<ActiveUdpService>& service) VN_REQUIRES(mutex) {
        service->stop();
        udpServices.remove(service);
        stoppedUdp.push_back(service);
    }

    // Call without the mutex: waits for the threads of stopped services.
    void reap() VN_EXCLUDES(mutex) {
        // Swapping the lists out gives each caller its own set, so two threads never join the same
        // service. A service thread must not get here for its own service, since a thread can't
        // join itself. The services are freed with their sockets when these vectors go.
        std::vector<std::shared_ptr<ActiveTcpService>> tcpDone;
        std::vector<std::shared_ptr<ActiveUdpService>> udpDone;
        {
            VnNamedMutexLock lock(mutex);
            tcpDone.swap(stoppedTcp);
            udpDone.swap(stoppedUdp);
        }
        for (auto& s : tcpDone) {
            if (s->thread.joinable()) s->thread.join();
        }
        for (auto& s : udpDone) {
            if (s->thread.joinable()) s->thread.join();
        }
    }

    void poll() {
        vn_local_address current[kMaxAddresses];
        uint32_t n =
            network_interface_get_local_addresses(current, kMaxAddresses, nullptr, 0, logger);
        // Cleared after each enumeration, so the switch affects one poll at most.
        network_interface_set_disable_next(false);
        // Without polledOnce a first poll that finds no address would equal the initial count of 0
        // and would be neither logged nor counted. Entries are compared by position, so a new
        // order also counts as a change, though matching services survive it.
        bool same = polledOnce && n == previousCount;
        for (uint32_t i = 0; same && i < n; ++i)
            same = vn_local_address_same(current[i], previous[i]);
        if (same) return;
        polledOnce = true;
        if (n == 1) {
            log(logger, 3, "local IP address available: %s", text(current[0].address).c_str());
        } else if (n > 1) {
            log(logger, 3, "%u local IP addresses available:", n);
            for (uint32_t i = 0; i < n; ++i)
                log(logger, 3, "  %s", text(current[i].address).c_str());
        } else {
            log(logger, 3, "no local IP addresses available");
        }
        // Copies the whole array; only the first n entries mean anything.
        std::memcpy(previous, current, sizeof current);
        previousCount = n;
        {
            // List and services change under one lock, so a caller never sees new addresses with
            // the old services.
            VnNamedMutexLock lock(mutex);
            std::memcpy(addresses, current, sizeof current);
            count = n;
            refreshTcp();
            refreshUdp();
        }
        reap();
        changes++;  // counted once the services of the old list are gone
    }

    void run() {
        while (!stop) {
            poll();
            VnStdUniqueLock lock(wakeMutex);
            // The predicate is tested before the wait starts, so a stop set during poll() ends the
            // loop without a full interval of waiting, and a spurious wake-up doesn't cause an
            // early poll.
            wake.wait_for(lock.native(), std::chrono::milliseconds(pollMs.load()),
                          [this] { return stop.load(); });
        }
    }
};

// The allocator is ignored; the state comes from new. An earlier state pointer is overwritten, so
// destroy the monitor before a second init. Nothing is polled until start.
void network_interface_monitor_init(NetworkInterfaceMonitor* monitor, MemoryAllocator*,
                                    LoggingInterface* logger, bool useIpv6) {
    if (!monitor) return;
    monitor->state = new NetworkInterfaceMonitorState;
    monitor->state->logger = logger;
    monitor->state->useIpv6 = useIpv6;
}

void network_interface_monitor_start(NetworkInterfaceMonitor* monitor) {
    // A second start does nothing while the thread exists. The check takes no lock, so start and
    // destroy must not run at the same time.
    if (!monitor || !monitor->state || monitor->state->thread.joinable()) return;
    NetworkInterfaceMonitorState* state = monitor->state;
    state->thread = std::thread([state] { state->run(); });
}

// Replaces the whole TCP configuration; a count of 0 stops all TCP services. Before the first poll
// the address list is empty, so the configurations are only stored and the services appear with
// that poll.
void network_interface_monitor_set_tcp_services(NetworkInterfaceMonitor* monitor,
                                                const TcpServiceConfig* configs, uint32_t count) {
    if (!monitor || !monitor->state) return;
    NetworkInterfaceMonitorState* state = monitor->state;
    {
        VnNamedMutexLock lock(state->mutex);
        // Entries beyond the limit are dropped without notice: of 12 configurations the first 10
        // are used.
        state->tcpCount = count > kMaxConfigs ? kMaxConfigs : count;
        for (uint32_t i = 0; i < state->tcpCount; ++i) state->tcp[i] = configs[i];
        state->refreshTcp();
    }
    state->reap();
}

void network_interface_monitor_set_udp_services(NetworkInterfaceMonitor* monitor,
                                                const UdpServiceConfig* configs, uint32_t count) {
    if (!monitor || !monitor->state) return;
    NetworkInterfaceMonitorState* state = monitor->state;
    {
        VnNamedMutexLock lock(state->mutex);
        state->udpCount = count > kMaxConfigs ? kMaxConfigs : count;
        for (uint32_t i = 0; i < state->udpCount; ++i) state->udp[i] = configs[i];
        state->refreshUdp();
    }
    // Outside the block, because reap() takes the mutex itself and may wait for service threads.
    state->reap();
}

uint32_t network_interface_monitor_get_addresses(NetworkInterfaceMonitor* monitor,
                                                 vn_local_address* entries, uint32_t maximum) {
    if (!monitor || !monitor->state || !entries) return 0;
    VnNamedMutexLock lock(monitor->state->mutex);
    // Gives the list of the last change, cut to the caller's room. The copy is made under the
    // lock, so it never mixes two polls.
    uint32_t n = monitor->state->count < maximum ? monitor->state->count : maximum;
    for (uint32_t i = 0; i < n; ++i) entries[i] = monitor->state->addresses[i];
    return n;
}

uint32_t network_interface_monitor_get_ip_addresses(NetworkInterfaceMonitor* monitor,
                                                    IpAddress* addresses, uint32_t maximum) {
    if (!monitor || !monitor->state || !addresses) return 0;
    VnNamedMutexLock lock(monitor->state->mutex);
    uint32_t n = monitor->state->count < maximum ? monitor->state->count : maximum;
    for (uint32_t i = 0; i < n; ++i) addresses[i] = monitor->state->addresses[i].address;
    return n;
}

bool network_interface_monitor_send_udp(NetworkInterfaceMonitor* monitor, const void* data,
                                        int length, const IpAddress& destination,
                                        uint16_t destinationPort, const IpAddress* localAddress) {
    if (!monitor || !monitor->state) return false;
    VnNamedMutexLock lock(monitor->state->mutex);
    bool sent = false;
    // Without a local address the data goes out once through each UDP service, so a receiver may
    // get several copies. The answer is true when at least one service sent the full length.
    // Holding the mutex keeps the list unchanged during the sends.
    for (auto& service : monitor->state->udpServices) {
        if (localAddress && !ip_address_equal(localAddress, &service->address)) continue;
        if (service->send(data, length, destination, destinationPort) == length) sent = true;
    }
    return sent;
}

// The polling thread isn't woken, so a new interval counts from its next wait.
void network_interface_monitor_set_poll_interval(NetworkInterfaceMonitor* monitor, uint32_t ms) {
    if (monitor && monitor->state) monitor->state->pollMs = ms;
}

uint32_t network_interface_monitor_change_count(NetworkInterfaceMonitor* monitor) {
    return monitor && monitor->state ? monitor->state->changes.load() : 0;
}

// Counts list entries, including services whose socket isn't open yet and those made by a factory.
uint32_t network_interface_monitor_service_count(NetworkInterfaceMonitor* monitor, bool tcp) {
    if (!monitor || !monitor->state) return 0;
    VnNamedMutexLock lock(monitor->state->mutex);
    return static_cast<uint32_t>(tcp ? monitor->state->tcpServices.size()
                                     : monitor->state->udpServices.size());
}

void network_interface_monitor_destroy(NetworkInterfaceMonitor* monitor) {
    if (!monitor || !monitor->state) return;
    NetworkInterfaceMonitorState* state = monitor->state;
    // Set before the lock is taken: the polling thread then either sees the flag when it tests its
    // predicate or is already waiting and gets the notification.
    state->stop = true;
    {
        VnStdLock lock(state->wakeMutex);
        state->wake.notify_all();
    }
    // The polling thread must end first, or a late poll could add services again while the lists
    // are being emptied.
    if (state->thread.joinable()) state->thread.join();
    {
        VnNamedMutexLock lock(state->mutex);
        while (!state->tcpServices.empty()) state->stopTcp(state->tcpServices.front());
        while (!state->udpServices.empty()) state->stopUdp(state->udpServices.front());
    }
    state->reap();
    delete state;
    // A null state turns later calls, including a second destroy, into no-ops.
    monitor->state = nullptr;
}
