/*
 * Measures round-trip times to candidate call bridges and their TURN servers, then picks one
 * bridge from them. Adding or resetting probes changes one table under g_tableMutex and hands the
 * whole table to a TURN chooser. The provider's thread feeds that chooser with timers and received
 * datagrams, and the chooser keeps the resulting states. chooseCallBridge reads those states back,
 * so probes have to be added, and given time to be answered, before it runs. With no usable time
 * it turns to the fallback bridge or a random draw.
 */
#include "client_core/vn_control/call_bridge_choice.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/src/control_internal.h"
#include "common/network_socket/network_socket.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"

namespace ClientCore {
namespace Media {

namespace {

// The probe table. Lock order: g_tableMutex, then the chooser's own locks.
VnStdMutex g_tableMutex;
TurnChooser* g_chooser VN_GUARDED_BY(g_tableMutex) = nullptr;      // made on first use
bool g_chooserMade VN_GUARDED_BY(g_tableMutex) = false;            // tried to make the real one
TurnChooser* g_testChooser VN_GUARDED_BY(g_tableMutex) = nullptr;  // setCallBridgeChooser's
TurnServerDescriptor g_servers[kMaxCallBridgeProbes] VN_GUARDED_BY(g_tableMutex);
int32_t g_count VN_GUARDED_BY(g_tableMutex) = 0;
// bridge name -> ids of its own addresses
std::multimap<std::string, vn_guid> g_bridgeProbes VN_GUARDED_BY(g_tableMutex);

// The common time base for the probe chooser's timers, which the provider's
// receive thread runs: the prober needs no other thread of the process.
class CommonClock : public Ice::Clock {
public:
    // Has to be the same clock receiveThread reads, because that thread subtracts its own time
    // from the chooser's nextTimer.
    uint64_t nowMs() override { return vn_clock_ms_since_start(); }
};

// Null when no chooser could be made (nothing is measured).
TurnChooser* chooser() VN_REQUIRES(g_tableMutex) {
    if (g_testChooser) return g_testChooser;
    if (!g_chooserMade) {
        // Set before the attempt, so a failure is final: later calls return null without opening
        // sockets or printing the message again.
        g_chooserMade = true;
        ServerChooserProvider* provider = ServerChooserProvider::create();
        // Never destroyed: the chooser and its provider's thread live until
        // the process ends, past the destruction of function statics.
        static CommonClock* const clock = new CommonClock;
        TurnChooser* made = provider ? TurnChooser::create(clock) : nullptr;
        if (made) {
            // The provider is set before its thread starts, since the thread calls into the
            // chooser from its first pass.
            made->setProvider(provider);
            if (provider->start(made)) {
                g_chooser = made;
            } else {
                made->destroy();
            }
        }
        if (!g_chooser) vn_stdout_printf("Call bridge probes unavailable: no TURN chooser\n");
    }
    return g_chooser;
}

// Sends the whole table each time, not the change, so a reset hands over an empty one. The first
// call also makes the real chooser, unless a test one is set.
void publishTable() VN_REQUIRES(g_tableMutex) {
    if (TurnChooser* c = chooser()) c->setTurnServers(g_servers, static_cast<uint32_t>(g_count));
}

// Smallest known round trip for one probe id in milliseconds, or -1 when nothing was measured.
// Unlike chooser() it makes no chooser, so a mere query starts no thread. Reachable states with 30
// and 12 give 12.
int32_t roundTripTimeLocked(const vn_guid& id) VN_REQUIRES(g_tableMutex) {
    TurnChooser* c = g_testChooser ? g_testChooser : g_chooser;
    if (!c) return -1;
    uint32_t count = 0;
    TurnServerState states[8];
    if (c->getServerState(id, &count, states, 8) != TURN_STATE_KNOWN) return -1;
    int32_t best = -1;
    for (uint32_t i = 0; i < count && i < 8; ++i) {
        if (!states[i].reachable || !states[i].rttKnown) continue;
        // Clamped to the largest int32_t, because a larger value would turn negative and read as
        // not measured.
        const int32_t rtt =
            static_cast<int32_t>(states[i].rtt > 0x7fffffffu ? 0x7fffffffu : states[i].rtt);
        if (best < 0 || rtt < best) best = rtt;
    }
    return best;
}

}  // namespace

// Gives one address of a bridge its own probe under a new id and files that id under the bridge's
// name. A bridge with two addresses takes two slots, and getCallBridgeRoundTripTime later reports
// the faster. A full table drops the probe silently, which leaves that address unmeasured.
void addCallBridgeProbe(const VnControl::CallBridgeCandidate& candidate, const IpAddress& address,
                        uint16_t port) {
    // An address or port the answer did not give cannot be measured.
    if (!ip_address_is_valid(&address) || port == 0) return;
    VnStdLock hold(g_tableMutex);
    if (g_count >= kMaxCallBridgeProbes) return;
    TurnServerDescriptor& record = g_servers[g_count];
    record = TurnServerDescriptor{};
    // Returning here leaves g_count unchanged, so the half-filled slot is not published and the
    // next probe overwrites it.
    if (vn_guid_create(&record.id) != 0) return;
    record.turn = 0;
    record.msEdge = 0;
    record.own = 1;
    vn_snprintf(record.hostName, sizeof record.hostName, "%I", &address);
    record.port = port;
    ++g_count;
    g_bridgeProbes.emplace(candidate.name, record.id);
    publishTable();
}

// Probes a TURN server under the caller's id, which getProbeRoundTripTime later takes to look it
// up. One id takes one slot however many bridges name it, and the address given first is kept.
void addCallBridgeTurnProbe(const vn_guid& id, const char* address, uint16_t port) {
    if (!address || !*address || port == 0) return;
    VnStdLock hold(g_tableMutex);
    if (g_count >= kMaxCallBridgeProbes) return;
    for (int32_t i = 0; i < g_count; ++i) {
        if (vn_guid_equal(&g_servers[i].id, &id)) return;  // shared by several bridges
    }
    TurnServerDescriptor& record = g_servers[g_count];
    record = TurnServerDescriptor{};
    record.id = id;
    record.turn = 1;
    record.msEdge = 0;
    record.own = 1;
    vn_snprintf(record.hostName, 128, "%s", address);  // cut to 127 characters
    record.port = port;
    ++g_count;
    publishTable();
}

void resetCallBridgeProbes() {
    VnStdLock hold(g_tableMutex);
    g_count = 0;
    g_bridgeProbes.clear();
    publishTable();
}

int32_t getProbeRoundTripTime(const vn_guid& id) {
    VnStdLock hold(g_tableMutex);
    return roundTripTimeLocked(id);
}

// Best time over the addresses filed under the candidate's name, or -1 when none has a known time.
int32_t getCallBridgeRoundTripTime(const VnControl::CallBridgeCandidate& candidate) {
    VnStdLock hold(g_tableMutex);
    int32_t best = -1;
    auto range = g_bridgeProbes.equal_range(candidate.name);
    for (auto it = range.first; it != range.second; ++it) {
        const int32_t rtt = roundTripTimeLocked(it->second);
        if (rtt >= 0 && (best < 0 || rtt < best)) best = rtt;
    }
    return best;
}

int32_t callBridgeProbeCount() {
    VnStdLock hold(g_tableMutex);
    return g_count;
}

// Puts a test chooser in front of the real one; null brings the real one back. The table is not
// handed over here but with the next add or reset.
void setCallBridgeChooser(TurnChooser* chooser) {
    VnStdLock hold(g_tableMutex);
    g_testChooser = chooser;
}

// ---- ServerChooserProvider ----

ServerChooserProvider* ServerChooserProvider::create() {
    auto* provider = new ServerChooserProvider();
    IpAddress loopback;
    const uint8_t local[4] = {127, 0, 0, 1};
    ip_address_set_v4(&loopback, local);
    // Both loopback sockets are required, since wake() sends from one to the other to interrupt
    // the thread's wait; without the pair no provider is made.
    provider->m_wakeReceive = network_socket_create_udp(0, loopback);
    provider->m_wakeSend = network_socket_create_udp(0, loopback);
    if (!provider->m_wakeReceive || !provider->m_wakeSend) {
        if (provider->m_wakeReceive) provider->m_wakeReceive->release();
        if (provider->m_wakeSend) provider->m_wakeSend->release();
        delete provider;
        return nullptr;
    }
    // Starts at 1 for the wake socket and reaches 3 when both probe sockets open. If one address
    // family is missing, its socket stays null and sendProbe returns false for its addresses.
    provider->m_receiveSocketCount = 1;
    IpAddress any;
    ip_address_init(&any, IP_ADDRESS_V4);
    provider->m_probeV4 = network_socket_create_udp(0, any);
    if (provider->m_probeV4) ++provider->m_receiveSocketCount;
    ip_address_init(&any, IP_ADDRESS_V6);
    provider->m_probeV6 = network_socket_create_udp(0, any);
    if (provider->m_probeV6) ++provider->m_receiveSocketCount;
    return provider;
}

bool ServerChooserProvider::start(TurnChooser* chooser) {
    m_chooser = chooser;
    return vn_thread_start(&ServerChooserProvider::receiveThread, this);
}

// Does not return: each pass waits, runs due timers, then hands on what arrived. A datagram on the
// wake socket makes the chooser process its pending work on this thread.
void ServerChooserProvider::receiveThread(void* argument) {
    auto* self = static_cast<ServerChooserProvider*>(argument);
    NetworkSocketUdp* sockets[3];
    int count = 0;
    sockets[count++] = self->m_wakeReceive;
    if (self->m_probeV4) sockets[count++] = self->m_probeV4;
    if (self->m_probeV6) sockets[count++] = self->m_probeV6;
    for (;;) {
        // Wait for a datagram or the chooser's next timer, whichever is first
        // (at most a second, so a timer set meanwhile is not missed long).
        const uint64_t next = self->m_chooser->nextTimer();
        const uint64_t now = vn_clock_ms_since_start();
        // The first case also keeps the unsigned subtraction from wrapping when the timer is
        // overdue. With now at 4200, a timer at 5000 waits 800 ms, one at 9000 waits 1000 ms and
        // one at 4000 does not wait.
        const int timeout = next <= now         ? 0
                            : next - now > 1000 ? 1000
                                                : static_cast<int>(next - now);
        NetworkSocketUdp* ready[3];
        const int n = network_socket_udp_select_timeout(sockets, count, ready, 3, timeout);
        self->m_chooser->runTimers();
        for (int i = 0; i < n; ++i) {
            const int length = ready[i]->receive(self->m_buffer, sizeof self->m_buffer);
            if (length <= 0) continue;
            if (ready[i] == self->m_wakeReceive) {
                self->m_chooser->processPending();
            } else {
                self->m_chooser->receivedPacket(self->m_buffer, static_cast<size_t>(length));
            }
        }
    }
}

// Sends from the socket of the address's family, so that the reply arrives on a socket
// receiveThread watches. A partial send counts as a failure.
bool ServerChooserProvider::sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                                      size_t length) {
    NetworkSocketUdp* socket = address.type == IP_ADDRESS_V4   ? m_probeV4
                               : address.type == IP_ADDRESS_V6 ? m_probeV6
                                                               : nullptr;
    if (!socket) return false;
    return socket->sendTo(data, static_cast<int>(length), address, port, 0) ==
           static_cast<int>(length);
}

// The four bytes carry no meaning: receiveThread looks at which socket became ready, not at the
// content.
void ServerChooserProvider::wake() {
    static const uint8_t kWake[4] = {0x01, 0x02, 0x03, 0x04};
    IpAddress loopback;
    const uint8_t local[4] = {127, 0, 0, 1};
    ip_address_set_v4(&loopback, local);
    m_wakeSend->sendTo(kWake, sizeof kWake, loopback, m_wakeReceive->localPort(), 0);
}

}  // namespace Media

namespace VnControl {

// Decides in a fixed order: a bridge that asks to be chosen, the forced bridge, the lowest
// measured time, the fallback bridge, then a random draw. The handler is called exactly once,
// after the log has been stored. startTime has to come from the same clock as now().
void chooseCallBridge(const std::vector<CallBridgeCandidate>& candidates, uint64_t startTime,
                      const ChoiceMarks& marks, PreHelloResponseEventHandler* handler) {
    const std::string forced = forcedCallBridge();
    const std::string fallback = fallbackCallBridge();
    std::string text;
    char line[512];
    auto append = [&](const char* format, auto... values) {
        vn_snprintf(line, sizeof line, format, values...);
        text += line;
    };
    const uint64_t waited = now() - startTime;
    append("Choosing from %u servers after %L64ums\n", static_cast<unsigned>(candidates.size()),
           waited);
    append("Fallback server %s\n", fallback.c_str());

    // 65535 stands for no choice yet. As the comparisons are strict, a path of 65535 ms or more
    // counts as no path.
    uint32_t best = 65535;
    std::string chosen;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CallBridgeCandidate& c = candidates[i];
        append(" Server %s", c.name.c_str());
        if (c.response.always) {
            text += " chosen by request of server\n";
            for (size_t j = i + 1; j < candidates.size(); ++j) {
                if (candidates[j].response.always) {
                    append("  ERROR: %s also requests to be chosen\n", candidates[j].name.c_str());
                }
            }
            storeCallBridgeChoiceLog(text);
            handler->preHelloComplete(c.name.c_str());
            return;
        }
        if (!forced.empty() && forced == c.name) {
            chosen = c.name;
            // Nothing can be below 0, so no measured time displaces the forced bridge. The loop
            // still goes on, because a later bridge with always set takes precedence.
            best = 0;
            continue;
        }
        append(" (score (ignored) %u):\n", c.response.score);
        text += "  RTT direct: ";
        const int32_t direct = Media::getCallBridgeRoundTripTime(c);
        if (direct < 0) {
            text += "Unreachable\n";
        } else {
            const uint32_t r = static_cast<uint32_t>(vn_random_value()) & 3;
            append("%ums + %ums random\n", static_cast<unsigned>(direct), r);
            if (static_cast<uint32_t>(direct) + r < best) {
                best = static_cast<uint32_t>(direct) + r;
                chosen = c.name;
            }
        }
        const uint32_t turnCount =
            c.response.turnServerCount <
                    VnManagementClientMessages::PreHelloResponse::kMaxTurnServers
                ? c.response.turnServerCount
                : VnManagementClientMessages::PreHelloResponse::kMaxTurnServers;
        for (uint32_t t = 0; t < turnCount; ++t) {
            const auto& server = c.response.turnServers[t];
            append("  RTT via %s: ", server.address);
            const int32_t local = Media::getProbeRoundTripTime(server.id);
            if (local < 0) {
                text += "Unreachable\n";
                continue;
            }
            // Gives 4 to 7, so at equal times the direct path wins: 20 ms direct scores 20 to 23,
            // while 10 ms local plus 10 ms remote scores 24 to 27.
            const uint32_t r = (static_cast<uint32_t>(vn_random_value()) & 3) | 4;
            append("%ums local + %ums remote + %ums random\n", static_cast<unsigned>(local),
                   server.roundTripTimeMs, r);
            // 64-bit sum: a bridge's remote time is its own word, not bounded.
            const uint64_t total = static_cast<uint64_t>(local) + server.roundTripTimeMs + r;
            if (total < best) {
                best = static_cast<uint32_t>(total);
                chosen = c.name;
            }
        }
    }
    if (best < 65535) {
        append(" Chosen best server %s with RTT %u\n", chosen.c_str(), best);
        storeCallBridgeChoiceLog(text);
        handler->preHelloComplete(chosen.c_str());
        return;
    }
    if (!fallback.empty()) {
        for (const CallBridgeCandidate& c : candidates) {
            if (c.name != fallback) continue;
            append(" Chosen fallback server %s\n", c.name.c_str());
            storeCallBridgeChoiceLog(text);
            handler->preHelloComplete(c.name.c_str());
            return;
        }
    }
    uint32_t highest = 0;
    uint32_t chosenDraw = 0;
    for (const CallBridgeCandidate& c : candidates) {
        const uint32_t v = static_cast<uint32_t>(vn_random_value()) & 15;
        // The >= lets the first candidate in even with a draw of 0 and gives ties to the later
        // one: draws of 4, 9 and 9 choose the third. The score logged below is this draw, not the
        // bridge's own score.
        if (v >= highest) {
            highest = v;
            chosenDraw = v;
            chosen = c.name;
        }
    }
    if (!candidates.empty()) {
        append(" Chosen best server %s with score %u\n", chosen.c_str(), chosenDraw);
        storeCallBridgeChoiceLog(text);
        handler->preHelloComplete(chosen.c_str());
        return;
    }
    text += " Couldn't find a call bridge\n";
    storeCallBridgeChoiceLog(text);
    // noAnswer is tested first, so with both marks set the failure is reported as no response.
    handler->preHelloFailed(marks.noAnswer  ? HELLO_FAILURE_NO_RESPONSE
                            : marks.refused ? HELLO_FAILURE_CALL_BRIDGE_REFUSED
                                            : HELLO_FAILURE_NO_CALL_BRIDGE);
}

}  // namespace VnControl
}  // namespace ClientCore
