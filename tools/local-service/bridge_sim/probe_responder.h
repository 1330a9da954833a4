// The simulated call bridge's own media addresses, as the client's probes
// see them: loopback UDP ports of the simulator that answer STUN binding
// requests (a reachable bridge) or are held open and never answer (an
// unreachable one: holding the port keeps anyone else from answering on it).
//
// Owner: the program (or a test). open() before start(), on the owner's
// thread; the answering thread runs from start() until destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "protocols/vn_management_client_messages/hello_messages.h"
#include "tools/local-service/bridge_sim/scenario.h"

namespace BridgeSim {

class ProbeResponder {
public:
    ProbeResponder() = default;
    ~ProbeResponder();  // stops the thread and closes the ports
    ProbeResponder(const ProbeResponder&) = delete;
    ProbeResponder& operator=(const ProbeResponder&) = delete;

    // Opens a UDP port on 127.0.0.1 that answers probes or stays silent;
    // returns the port, 0 with *error set on failure.
    uint16_t open(bool answering, std::string* error);
    // Starts answering on the answering ports; false when the thread's wake
    // pipe cannot be made.
    bool start();

    // Binding requests answered so far (any thread).
    uint64_t answered() const { return m_answered.load(); }

private:
    void run();

    std::vector<int> m_answering;  // sockets
    std::vector<int> m_silent;     // sockets, never read
    int m_wake[2] = {-1, -1};      // written once to stop the thread
    std::atomic<uint64_t> m_answered{0};
    std::thread m_thread;
};

// The pre-hello hosts of a scenario: fixed ones as written, the reachable
// and unreachable ones on ports the responder opens. False with *error set
// when a port cannot be opened.
bool preHelloHosts(const ScenarioPreHello& preHello, ProbeResponder* responder,
                   std::vector<VnManagementClientMessages::PreHelloHost>* out, std::string* error);

}  // namespace BridgeSim
