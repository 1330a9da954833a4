// In-test TURN servers: a standard one (long-term credentials, scripted
// refresh answers) and an MS-TURN one. Each answers the requests it is handed
// through a ComponentOwner's sendPacket, from the address they went to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "protocols/ice/ice_agent.h"
#include "protocols/ice/stun/stun_message.h"
#include "protocols/ice/tests/ice_test_support.h"

namespace IceTest {

// Plays the server end of a TURN exchange for the ICE tests. A test passes a captured Datagram to
// handle, which parses it, checks any signature against a key derived once in the constructor, and
// sends the reply through the ComponentOwner with the two endpoints swapped. An unsigned request
// is normally challenged with a realm and a nonce, and a signed one is granted. FakeTurn can be
// scripted through its public flags to refuse, forge or stay silent, while FakeMsTurn speaks the
// MS-TURN form and records the traffic sent through it.
struct Datagram {
    std::vector<uint8_t> bytes;
    IpAddress from;
    uint16_t fromPort;
    IpAddress to;
    uint16_t toPort;
    uint64_t at;
};

// Keeps no allocation between calls: each request is judged by its own signature and the flags set
// at that moment, so a Refresh succeeds without an earlier Allocate. The nonce of a request is not
// compared.
class FakeTurn {
public:
    FakeTurn(Ice::ComponentOwner* network, FakeClock* clock, std::string realm)
        : m_network(network), m_clock(clock), m_realm(std::move(realm)) {
        // Reads m_realm, not realm, because the parameter has already been moved from.
        Ice::stunLongTermKey(m_key, reinterpret_cast<const uint8_t*>("alice"), 5,
                             reinterpret_cast<const uint8_t*>(m_realm.data()), m_realm.size(),
                             reinterpret_cast<const uint8_t*>("secret-turn-pw"), 14);
    }
    void handle(const Datagram& d) {
        Ice::StunMessage request;
        if (!request.parse(d.bytes.data(), d.bytes.size(), 0) ||
            request.messageClass() != Ice::STUN_CLASS_REQUEST)
            return;
        // Logged before the signature check and the silent flag, so requests that get no answer
        // are counted too, with the time they were captured.
        requests.push_back({request.method(), d.at});
        uint8_t id[16];
        request.getTransactionId(id);
        Ice::StunMessage response;
        bool authenticated = request.hasAttribute(Ice::STUN_ATTR_MESSAGE_INTEGRITY);
        // A bad signature is only counted; the client gets no reply and has to time out. The false
        // selects the standard form of the integrity check, where FakeMsTurn passes true.
        if (authenticated && !request.verifyMessageIntegrity(m_key, 16, false)) {
            ++badIntegrity;
            return;
        }
        if (silent) return;
        // Tested before refreshError, so it wins when both are set. It stays in force until the
        // test clears it, even for a request that carries the new nonce.
        if (authenticated && staleNonce && request.method() == Ice::STUN_METHOD_REFRESH) {
            // As anyone who saw the transaction id can answer: no integrity.
            response.begin(Ice::STUN_CLASS_ERROR, request.method(), id, 0, 0);
            response.addErrorCode(438, "Stale Nonce");
            response.addAttribute(Ice::STUN_ATTR_REALM, m_realm.data(), m_realm.size());
            response.addStringAttribute(Ice::STUN_ATTR_NONCE, "fedcba9876543210");
            response.finish();
        } else if (authenticated && refreshError && request.method() == Ice::STUN_METHOD_REFRESH) {
            // Signed with the right key, unlike the 438 above, so the client can verify this
            // refusal. The reason text stays the same whatever code is set.
            response.begin(Ice::STUN_CLASS_ERROR, request.method(), id, 0, 0);
            response.addErrorCode(refreshError, "Allocation Mismatch");
            response.addMessageIntegrity(m_key, 16);
            response.finish();
        } else if (!authenticated) {
            // Unsigned, since the client cannot derive the key before it learns the realm from
            // this reply.
            response.begin(Ice::STUN_CLASS_ERROR, request.method(), id, 0, 0);
            response.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED, "Unauthorized");
            response.addAttribute(Ice::STUN_ATTR_REALM, m_realm.data(), m_realm.size());
            response.addStringAttribute(Ice::STUN_ATTR_NONCE, "abcdef0123456789");
            response.finish();
        } else {
            response.begin(Ice::STUN_CLASS_SUCCESS, request.method(), id, 0, 0);
            if (request.method() == Ice::STUN_METHOD_ALLOCATE) {
                response.addXorAddressAttribute(Ice::STUN_ATTR_XOR_RELAYED_ADDRESS, v4("10.9.9.9"),
                                                49152);
                response.addXorAddressAttribute(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, v4("192.0.2.7"),
                                                40000);
                response.addU32Attribute(Ice::STUN_ATTR_LIFETIME, 600);
            } else if (request.method() == Ice::STUN_METHOD_REFRESH) {
                // A Refresh asking for 0 ends the allocation and is answered with 0. Any other
                // request gets refreshLifetime, not the time asked for: with refreshLifetime at
                // 120, a request for 600 is granted 120.
                uint32_t lifetime = 0;
                request.getU32Attribute(Ice::STUN_ATTR_LIFETIME, &lifetime);
                response.addU32Attribute(Ice::STUN_ATTR_LIFETIME, lifetime ? refreshLifetime : 0);
            }
            // With forgeKey the reply is well formed but fails the client's integrity check. This
            // touches success replies only; a signed error keeps the right key. The fingerprint
            // must come last because it covers everything before it, the integrity attribute
            // included.
            response.addMessageIntegrity(forgeKey ? m_wrongKey : m_key, 16);
            response.addFingerprint();
        }
        m_network->sendPacket(response.frame(), response.frameLength(), d.to, d.toPort, d.from,
                              d.fromPort);
        (void)m_clock;
    }
    std::vector<std::pair<uint32_t, uint64_t>> requests;
    int badIntegrity = 0;
    bool silent = false;
    bool forgeKey = false;
    uint32_t refreshError = 0;  // answer Refresh requests with this error
    bool staleNonce = false;    // answer Refresh requests with 438 and a new nonce
    // In seconds, for Refresh replies only; an Allocate is granted 600 regardless.
    uint32_t refreshLifetime = 600;

private:
    Ice::ComponentOwner* m_network;  // outlives the server
    FakeClock* m_clock;
    std::string m_realm;
    uint8_t m_key[16];
    uint8_t m_wrongKey[16] = {1, 2, 3};
};

// Checks the client as well as answering it: a request in the wrong form or with a bad signature
// fails the test, but handle carries on and processes it.
class FakeMsTurn {
public:
    explicit FakeMsTurn(Ice::ComponentOwner* network) : m_network(network) {
        // The nonce without its quotes takes the realm's place in the key, not the "ms.example"
        // sent in the challenge. The 18 characters of kNonce become 16 here.
        const uint8_t* stripped = nullptr;
        size_t length = Ice::stunStripQuotes(reinterpret_cast<const uint8_t*>(kNonce),
                                             std::strlen(kNonce), &stripped);
        Ice::stunLongTermKey(m_key, reinterpret_cast<const uint8_t*>("alice"), 5, stripped, length,
                             reinterpret_cast<const uint8_t*>("secret-turn-pw"), 14);
    }
    void handle(const Datagram& d) {
        Ice::StunMessage request;
        if (!request.parse(d.bytes.data(), d.bytes.size(), 0) ||
            request.messageClass() != Ice::STUN_CLASS_REQUEST)
            return;
        EXPECT_TRUE(request.isMsTurnMessage()) << request.method();
        bool authenticated = request.hasAttribute(Ice::STUN_ATTR_MESSAGE_INTEGRITY);
        if (authenticated) {
            EXPECT_TRUE(request.verifyMessageIntegrity(m_key, 16, true)) << request.method();
        }
        uint8_t id[16];
        request.getTransactionId(id);
        Ice::StunMessage response;
        if (request.method() == Ice::STUN_METHOD_REFRESH) {  // a Send request
            // Kept whole and left unanswered, so a test can parse what the client relayed.
            sends.push_back(d);
            return;
        }
        // Recorded before the challenge below, so an unsigned request and its signed retry both
        // appear in the list.
        if (request.method() == Ice::STUN_METHOD_SEND) activeDestinations.push_back(d);
        if (!authenticated) {
            response.begin(Ice::STUN_CLASS_ERROR, request.method(), id, 0, 0);
            response.useMsTurnForm();
            response.addU32Attribute(Ice::STUN_ATTR_MAGIC_COOKIE, Ice::STUN_MS_MAGIC_COOKIE);
            response.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED, "Unauthorized");
            response.addAttribute(Ice::STUN_ATTR_REALM, "ms.example", 10);
            // Sent with its quotes; the client must strip them itself to arrive at the same key.
            response.addAttribute(Ice::STUN_ATTR_NONCE, kNonce, std::strlen(kNonce));
            response.finish();
        } else {
            response.begin(Ice::STUN_CLASS_SUCCESS, request.method(), id, 0, 0);
            response.useMsTurnForm();
            response.addU32Attribute(Ice::STUN_ATTR_MAGIC_COOKIE, Ice::STUN_MS_MAGIC_COOKIE);
            if (request.method() == Ice::STUN_METHOD_ALLOCATE) {
                uint8_t connection[20];
                // A fixed pattern serves as the connection id, which goes out with sequence number
                // 1.
                std::memset(connection, 0x33, sizeof connection);
                // The relayed address travels in the plain mapped-address attribute here, while
                // the client's own public address goes in the XOR one below.
                response.addAddressAttribute(Ice::STUN_ATTR_MAPPED_ADDRESS, v4("10.9.9.9"), 50000);
                response.addXorAddressAttribute(Ice::STUN_ATTR_MS_XOR_MAPPED_ADDRESS,
                                                v4("192.0.2.7"), 40000);
                response.addMsSequenceNumber(connection, 1);
                response.addU32Attribute(Ice::STUN_ATTR_BANDWIDTH, 5000);
                response.addU32Attribute(Ice::STUN_ATTR_LIFETIME, 600);
            }
            response.addMsMessageIntegrity(m_key, 16);
            response.finish();
        }
        m_network->sendPacket(response.frame(), response.frameLength(), d.to, d.toPort, d.from,
                              d.fromPort);
    }
    // Delivers bytes from a peer as an MS-TURN data indication.
    std::vector<uint8_t> dataIndication(const IpAddress& peer, uint16_t port,
                                        const std::vector<uint8_t>& inner) {
        // Only builds the message, with inner wrapped as its data and no signature; the caller has
        // to deliver the returned bytes.
        uint8_t id[16];
        Ice::stunNewTransactionId(id);
        Ice::StunMessage m;
        // The error class supplies the bits 0x0110, which together with method 5 give the type
        // 0x0115.
        m.begin(Ice::STUN_CLASS_ERROR, Ice::STUN_METHOD_MS_DATA_INDICATION, id, 0,
                0);  // type 0x0115
        m.useMsTurnForm();
        m.addU32Attribute(Ice::STUN_ATTR_MAGIC_COOKIE, Ice::STUN_MS_MAGIC_COOKIE);
        m.addAddressAttribute(Ice::STUN_ATTR_XOR_PEER_ADDRESS, peer, port);  // plain in this form
        m.addAttribute(Ice::STUN_ATTR_DATA, inner.data(), inner.size());
        m.finish();
        // Copied out because the frame belongs to m, which ends with this call.
        return std::vector<uint8_t>(m.frame(), m.frame() + m.frameLength());
    }
    static constexpr const char* kNonce = "\"0123456789abcdef\"";
    std::vector<Datagram> sends, activeDestinations;

private:
    Ice::ComponentOwner* m_network;  // outlives the server
    uint8_t m_key[16];
};

}  // namespace IceTest
