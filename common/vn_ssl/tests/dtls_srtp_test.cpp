/*
 * Tests the DTLS-SRTP endpoint and the datagram queue beneath it. Most tests join two endpoints
 * with a Pipe, start both and let runUntil carry datagrams until both have completed, then compare
 * keys, fingerprints and completion counts. Others hand datagrams straight to receive, to control
 * exactly what an endpoint sees, or drive a plain OpenSSL client by hand. The ChunkBio tests use
 * the queue alone. Endpoints may also act from a retransmission thread, so the queues of a Side
 * are touched under the pipe's mutex.
 */
#include "common/vn_ssl/dtls_srtp.h"

#include "common/vn_ssl/src/chunk_bio.h"
#include "common/vn_ssl/tests/dtls_pipe.h"
#include "common/vn_ssl/tests/test_certificates.h"
#include "common/vn_ssl/tests/test_environment.h"
#include "platform/annotations/annotated_mutex.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <random>

using DtlsPipe::Datagram;
using DtlsPipe::Impairment;
using DtlsPipe::Pipe;
using namespace std::chrono_literals;

namespace {

class DtlsSrtpTest : public ::testing::Test {
protected:
    // The endpoints are created but not started, so a test can still install its callbacks or call
    // them in their idle state.
    void SetUp() override {
        TestEnv::ensureInitialised();
        pipe.client.endpoint = Ssl::createDtlsSrtp(pipe.client);
        pipe.server.endpoint = Ssl::createDtlsSrtp(pipe.server);
        ASSERT_TRUE(pipe.client.endpoint);
        ASSERT_TRUE(pipe.server.endpoint);
    }

    // Starting delivers nothing: the client's first flight waits in its Side until runUntil or the
    // test itself moves it.
    void start() {
        pipe.server.endpoint->startServer();
        pipe.client.endpoint->startClient();
    }

    // What one side writes with, the other must read with. The last check makes sure the two
    // directions have different keys, which a mix-up that copied one block into both places would
    // break. A failing ASSERT leaves this helper but not the test that called it.
    void expectKeysCrossMatch() {
        Ssl::SrtpKeyMaterial clientLocal, clientRemote, serverLocal, serverRemote;
        ASSERT_EQ(pipe.client.endpoint->getSrtpKeys(&clientLocal, &clientRemote),
                  Ssl::SRTP_PROFILE_AES128_CM_SHA1_80);
        ASSERT_EQ(pipe.server.endpoint->getSrtpKeys(&serverLocal, &serverRemote),
                  Ssl::SRTP_PROFILE_AES128_CM_SHA1_80);
        EXPECT_EQ(0, std::memcmp(&clientLocal, &serverRemote, sizeof clientLocal))
            << "client write = server read";
        EXPECT_EQ(0, std::memcmp(&serverLocal, &clientRemote, sizeof serverLocal))
            << "server write = client read";
        EXPECT_NE(0, std::memcmp(&clientLocal, &clientRemote, sizeof clientLocal));
    }

    // Application data crosses both ways after the handshake.
    void expectApplicationDataFlows() {
        const uint8_t hello[] = "hello server";
        ASSERT_TRUE(pipe.client.endpoint->writeApplicationData(hello, sizeof hello));
        const uint8_t reply[] = "hello client";
        ASSERT_TRUE(pipe.server.endpoint->writeApplicationData(reply, sizeof reply));
        uint8_t buffer[64] = {};
        int got = 0;
        // The read itself is the condition: it is tried before each round of delivery, and a
        // result of 0 or less means nothing has come yet. The count includes the closing zero
        // byte, so "hello server" arrives as 13 bytes.
        ASSERT_TRUE(pipe.runUntil(
            [&] {
                return (got = pipe.server.endpoint->readApplicationData(buffer, sizeof buffer)) > 0;
            },
            5s));
        EXPECT_EQ(got, static_cast<int>(sizeof hello));
        EXPECT_EQ(0, std::memcmp(buffer, hello, sizeof hello));
        // The reply may already have been delivered during the first wait; it then lies in the
        // client's endpoint and is read at once.
        ASSERT_TRUE(pipe.runUntil(
            [&] {
                return (got = pipe.client.endpoint->readApplicationData(buffer, sizeof buffer)) > 0;
            },
            5s));
        EXPECT_EQ(0, std::memcmp(buffer, reply, sizeof reply));
    }

    Pipe pipe;
};

TEST_F(DtlsSrtpTest, HandshakeCompletesOnceAndKeysCrossMatch) {
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 10s));
    EXPECT_EQ(pipe.client.completions, 1);
    EXPECT_EQ(pipe.server.completions, 1);
    expectKeysCrossMatch();
    expectApplicationDataFlows();
}

TEST_F(DtlsSrtpTest, CompletesThroughLossAndReordering) {
    start();
    Impairment lossy;
    // At most three datagrams are lost, so the handshake can finish once the retransmission timers
    // have made up for them; the 30 s allow for those waits. Reordering needs a batch of at least
    // two datagrams.
    lossy.dropChance = 0.3;
    lossy.maxDrops = 3;
    lossy.reorderChance = 0.5;
    lossy.seed = 7;
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 30s, lossy));
    EXPECT_GT(pipe.dropped, 0);
    EXPECT_GT(pipe.reordered, 0);
    EXPECT_EQ(pipe.client.completions, 1);
    EXPECT_EQ(pipe.server.completions, 1);
    expectKeysCrossMatch();
}

// The server finishes first; when its last flight is lost the client resends
// its own, and the finished server must answer it.
TEST_F(DtlsSrtpTest, ClientCompletesWhenTheServersLastFlightIsLost) {
    int lost = 0;
    // Runs inside the server's handshakeComplete, when its last flight has been queued but not yet
    // taken by the pipe. The Side calls it without holding the mutex, so it has to lock for
    // itself.
    pipe.server.onComplete = [&] {
        VnStdLock lock(pipe.mutex);
        lost = static_cast<int>(pipe.server.outgoing.size());
        pipe.server.outgoing.clear();
    };
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 20s));
    // Without this check the test would also pass if the flight had not been queued yet and
    // nothing was lost.
    EXPECT_GT(lost, 0);
    EXPECT_EQ(pipe.client.completions, 1);
    EXPECT_EQ(pipe.server.completions, 1);
    expectKeysCrossMatch();
}

TEST_F(DtlsSrtpTest, KeysAreNotGivenBeforeCompletion) {
    Ssl::SrtpKeyMaterial local, remote;
    // The two fill patterns show that a refused call leaves both buffers untouched, byte for byte.
    std::memset(&local, 0xAB, sizeof local);
    std::memset(&remote, 0xCD, sizeof remote);
    EXPECT_EQ(pipe.client.endpoint->getSrtpKeys(&local, &remote), Ssl::SRTP_PROFILE_NONE);
    start();
    // The client has started, but no datagram has been delivered, so it is waiting in the middle
    // of its handshake.
    EXPECT_EQ(pipe.client.endpoint->getSrtpKeys(&local, &remote), Ssl::SRTP_PROFILE_NONE);
    for (size_t i = 0; i < sizeof local; ++i) {
        ASSERT_EQ(reinterpret_cast<uint8_t*>(&local)[i], 0xAB);
        ASSERT_EQ(reinterpret_cast<uint8_t*>(&remote)[i], 0xCD);
    }
    uint8_t fingerprint[32];
    EXPECT_FALSE(pipe.client.endpoint->peerFingerprintSha256(fingerprint));
}

// Each role demands the peer's certificate, so that either can check the
// fingerprint its signalling announced.
TEST_F(DtlsSrtpTest, BothRolesSeeThePeerCertificate) {
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 10s));
    uint8_t peer[32], local[32], md5[16], localMd5[16];
    ASSERT_TRUE(Ssl::getLocalCertificateFingerprintSha256(local));
    ASSERT_TRUE(Ssl::getLocalCertificateFingerprintMd5(localMd5));
    for (DtlsPipe::Side* side : {&pipe.client, &pipe.server}) {
        SCOPED_TRACE(side == &pipe.client ? "client" : "server");
        ASSERT_TRUE(side->endpoint->peerFingerprintSha256(peer));
        EXPECT_EQ(0, std::memcmp(peer, local, 32)) << "both ends share the process's certificate";
        ASSERT_TRUE(side->endpoint->peerFingerprintMd5(md5));
        EXPECT_EQ(0, std::memcmp(md5, localMd5, 16));
    }
    // Either output may be null; the profile is still returned, so a caller can ask for one
    // direction or for the profile alone.
    Ssl::SrtpKeyMaterial local1;
    EXPECT_EQ(pipe.client.endpoint->getSrtpKeys(&local1, nullptr),
              Ssl::SRTP_PROFILE_AES128_CM_SHA1_80);
    EXPECT_EQ(pipe.client.endpoint->getSrtpKeys(nullptr, nullptr),
              Ssl::SRTP_PROFILE_AES128_CM_SHA1_80);
}

TEST_F(DtlsSrtpTest, DropsADatagramWithAPartialRecord) {
    pipe.server.endpoint->startServer();
    pipe.client.endpoint->startClient();
    std::vector<Datagram> hello = pipe.takeOutgoing(pipe.client);
    ASSERT_EQ(hello.size(), 1u);
    // A good record followed by the first 20 bytes of another: a 13-byte record header and 7 bytes
    // of a body that should be longer. The good record in front must be dropped along with it.
    Datagram withPartial = hello[0];
    withPartial.insert(withPartial.end(), hello[0].begin(), hello[0].begin() + 20);
    pipe.server.endpoint->receive(withPartial.data(), withPartial.size());
    // 12 bytes, one short of a DTLS record header, so not even the length field is complete.
    Datagram shortHeader(hello[0].begin(), hello[0].begin() + 12);
    pipe.server.endpoint->receive(shortHeader.data(), shortHeader.size());
    EXPECT_TRUE(pipe.takeOutgoing(pipe.server).empty()) << "nothing reached OpenSSL";
    // The same hello on its own gets an answer, which shows that the earlier silence came from the
    // framing and that the dropped datagrams left no trace in the server.
    pipe.server.endpoint->receive(hello[0].data(), hello[0].size());
    EXPECT_FALSE(pipe.takeOutgoing(pipe.server).empty());
}

// Garbage, truncated and replayed records reach the server between the real
// ones; the handshake still completes, once.
TEST_F(DtlsSrtpTest, BadInputDuringTheHandshakeIsDropped) {
    std::mt19937 random(3);
    std::vector<Datagram> seen;
    // The extra datagrams go straight to receive, not through the pipe, so this callback does not
    // call itself. It runs just before the real datagram is delivered.
    pipe.beforeServerReceives = [&](const Datagram& real) {
        Ssl::DtlsSrtpInterface& server = *pipe.server.endpoint;
        Datagram garbage(1 + random() % 300);
        for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
        server.receive(garbage.data(), garbage.size());
        // Well framed, but not a record of this connection.
        Datagram framed(13 + 40);
        for (uint8_t& b : framed) b = static_cast<uint8_t>(random());
        // Bytes 11 and 12 of a DTLS record header hold the body length, high byte first: 0 * 256 +
        // 40 = 40, which is exactly what follows the 13 header bytes. The framing is therefore
        // right and the record gets past a check of lengths, with random content.
        framed[11] = 0;
        framed[12] = 40;
        server.receive(framed.data(), framed.size());
        Datagram truncated(real.begin(), real.begin() + static_cast<long>(real.size() / 2));
        server.receive(truncated.data(), truncated.size());
        // Replays the real datagrams of earlier calls; the current one is added afterwards, so its
        // first full copy comes from the pipe.
        for (const Datagram& old : seen) server.receive(old.data(), old.size());
        seen.push_back(real);
        server.receive(nullptr, 0);
    };
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 20s));
    EXPECT_EQ(pipe.client.completions, 1);
    EXPECT_EQ(pipe.server.completions, 1);
    expectKeysCrossMatch();
}

TEST_F(DtlsSrtpTest, RecordsAfterCompletionCauseNoSecondCompletion) {
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 10s));
    std::vector<Datagram> fromClient, fromServer;
    {
        // Copied under the lock, and copied at all, because the replays below may make the
        // endpoints send more and so extend these lists.
        VnStdLock lock(pipe.mutex);
        fromClient = pipe.client.sent;
        fromServer = pipe.server.sent;
    }
    std::mt19937 random(5);
    for (int round = 0; round < 3; ++round) {
        for (const Datagram& d : fromClient) pipe.server.endpoint->receive(d.data(), d.size());
        for (const Datagram& d : fromServer) pipe.client.endpoint->receive(d.data(), d.size());
        Datagram framed(13 + 64);
        for (uint8_t& b : framed) b = static_cast<uint8_t>(random());
        // Content type 22 marks a handshake record and 23 application data. The length bytes match
        // the 64-byte body, while version, epoch and sequence number stay random.
        framed[0] = 22;
        framed[11] = 0;
        framed[12] = 64;
        pipe.server.endpoint->receive(framed.data(), framed.size());
        pipe.client.endpoint->receive(framed.data(), framed.size());
        framed[0] = 23;
        pipe.server.endpoint->receive(framed.data(), framed.size());
        pipe.client.endpoint->receive(framed.data(), framed.size());
    }
    // Deliver whatever the replays provoked, then check nothing changed.
    pipe.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(pipe.client.completions, 1);
    EXPECT_EQ(pipe.server.completions, 1);
    expectKeysCrossMatch();
    // Empties both endpoints first, so that the check after it reads its own messages and not
    // something left behind.
    uint8_t drain[256];
    while (pipe.server.endpoint->readApplicationData(drain, sizeof drain) > 0) {
    }
    while (pipe.client.endpoint->readApplicationData(drain, sizeof drain) > 0) {
    }
    expectApplicationDataFlows();
}

TEST_F(DtlsSrtpTest, EndpointMayBeDestroyedInsideHandshakeComplete) {
    // Destroys the endpoint from within its own callback. The Side stays alive, and both it and
    // runUntil test the endpoint pointer before using it, so later deliveries to the server are
    // skipped.
    pipe.server.onComplete = [&] { pipe.server.endpoint.reset(); };
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.server.completions > 0; }, 10s));
    EXPECT_FALSE(pipe.server.endpoint);
}

TEST_F(DtlsSrtpTest, EndpointMayBeDestroyedWhileHandshaking) {
    start();
    // The retransmission thread keeps stepping the client while it waits.
    pipe.runUntil([] { return false; }, 100ms, Impairment{1.0, 1000, 0, 1});
    // The drop chance of 1.0 lost each datagram up to the limit of 1000, so both ends are still in
    // their handshake when they are destroyed, with retransmission pending.
    pipe.client.endpoint.reset();
    pipe.server.endpoint.reset();
    SUCCEED();
}

TEST_F(DtlsSrtpTest, ApplicationDataNeedsData) {
    // The endpoint has not been started here: writing without data fails, and both kinds of read
    // find nothing.
    EXPECT_FALSE(pipe.client.endpoint->writeApplicationData(nullptr, 0));
    const uint8_t one = 1;
    EXPECT_FALSE(pipe.client.endpoint->writeApplicationData(&one, 0));
    uint8_t buffer[8];
    EXPECT_LE(pipe.client.endpoint->readApplicationData(buffer, sizeof buffer), 0);
    EXPECT_EQ(pipe.client.endpoint->readOutgoing(buffer, sizeof buffer), 0);
    EXPECT_GT(pipe.client.endpoint->setCipherList(), 0);
}

// A DTLS client of OpenSSL's own, with or without a certificate, against our
// server endpoint; true when our server completed. Steps are counted, not
// timed: each round moves every waiting datagram once.
bool ourServerAcceptsClient(Pipe& pipe, bool withCertificate, bool* clientFailed) {
    SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
    TestCerts::Key key = TestCerts::makeKey();
    TestCerts::CertSpec spec;
    spec.commonName = "dtls-client";
    TestCerts::Cert certificate = TestCerts::makeCertificate(spec, key.get());
    if (withCertificate) {
        SSL_CTX_use_certificate(context, certificate.get());
        SSL_CTX_use_PrivateKey(context, key.get());
    }
    SSL_CTX_set_tlsext_use_srtp(context, "SRTP_AES128_CM_SHA1_80");
    SSL* client = SSL_new(context);
    BIO *outer = nullptr, *inner = nullptr;
    // The client talks through inner, while the test holds outer: what the client writes is read
    // from outer, and what is written to outer reaches the client.
    Ssl::createChunkBioPair(&outer, &inner);
    // One BIO serves both reading and writing, and the client now owns it. SSL_free releases
    // inner, so the test frees outer alone.
    SSL_set_bio(client, inner, inner);
    SSL_set_connect_state(client);
    pipe.server.endpoint->startServer();
    *clientFailed = false;
    for (int round = 0; round < 50 && !*clientFailed && pipe.server.completions == 0; ++round) {
        const int rc = SSL_do_handshake(client);
        // Waiting for the next datagram also gives a result other than 1, so only SSL_ERROR_SSL
        // counts as failure.
        if (rc != 1 && SSL_get_error(client, rc) == SSL_ERROR_SSL) *clientFailed = true;
        // SSL_get_error looks at the thread's error queue, and our own endpoint runs on this
        // thread too. An old entry left there could make the next round look like a failure.
        ERR_clear_error();
        uint8_t datagram[4096];
        int n;
        // Each read returns one chunk, so the server receives the datagrams as the client wrote
        // them.
        while ((n = BIO_read(outer, datagram, sizeof datagram)) > 0)
            pipe.server.endpoint->receive(datagram, size_t(n));
        for (const Datagram& d : pipe.takeOutgoing(pipe.server))
            BIO_write(outer, d.data(), int(d.size()));
    }
    SSL_free(client);
    BIO_free(outer);
    SSL_CTX_free(context);
    return pipe.server.completions > 0;
}

TEST_F(DtlsSrtpTest, OurServerRefusesAClientWithoutCertificate) {
    bool clientFailed = false;
    // The server's alert travels back through takeOutgoing into outer, and the client fails on it
    // in a later round, which ends the loop before its 50 rounds are used up.
    EXPECT_FALSE(ourServerAcceptsClient(pipe, false, &clientFailed));
    EXPECT_TRUE(clientFailed) << "the server ends the handshake with an alert";
    uint8_t fingerprint[32];
    EXPECT_FALSE(pipe.server.endpoint->peerFingerprintSha256(fingerprint));
}

TEST_F(DtlsSrtpTest, OurServerAcceptsAClientWithCertificate) {
    bool clientFailed = false;
    EXPECT_TRUE(ourServerAcceptsClient(pipe, true, &clientFailed));
    EXPECT_FALSE(clientFailed);
    uint8_t fingerprint[32];
    EXPECT_TRUE(pipe.server.endpoint->peerFingerprintSha256(fingerprint));
}

// A peer that floods application data which nobody reads: the endpoint keeps
// a bounded number of datagrams and drops the rest, and data flows again once
// the queue has been read.
TEST_F(DtlsSrtpTest, UnreadApplicationDataIsBounded) {
    start();
    ASSERT_TRUE(pipe.runUntil([&] { return pipe.bothComplete(); }, 10s));
    // Throws away what is left of the handshake, so that the flood below holds exactly one
    // datagram per write.
    pipe.takeOutgoing(pipe.client);
    // Must be larger than kChunkBioMaxChunks, or nothing would be dropped and the final count
    // would not match the limit.
    constexpr int kFlood = 3000;
    const uint8_t payload[100] = {7};
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(pipe.client.endpoint->writeApplicationData(payload, sizeof payload));
    }
    std::vector<Datagram> flood = pipe.takeOutgoing(pipe.client);
    ASSERT_EQ(flood.size(), static_cast<size_t>(kFlood));
    // Delivered without reading in between, so the queue fills up. Small payloads make the limit
    // on chunks, not the one on bytes, decide what is kept.
    for (const Datagram& d : flood) pipe.server.endpoint->receive(d.data(), d.size());
    int read = 0;
    uint8_t buffer[256];
    while (pipe.server.endpoint->readApplicationData(buffer, sizeof buffer) > 0) ++read;
    EXPECT_EQ(read, static_cast<int>(Ssl::kChunkBioMaxChunks));
    expectApplicationDataFlows();
}

// A chunk written to one end waits in the queue of the other, which is why the counts are asked of
// b after writing to a.
TEST(ChunkBio, EachDirectionHoldsABoundedQueue) {
    BIO *a = nullptr, *b = nullptr;
    ASSERT_TRUE(Ssl::createChunkBioPair(&a, &b));
    const size_t extra = 40;
    for (size_t i = 0; i < Ssl::kChunkBioMaxChunks + extra; ++i) {
        ASSERT_EQ(BIO_write(a, "x", 1), 1) << "a dropped write still reports success";
    }
    EXPECT_EQ(Ssl::chunkBioQueued(b), Ssl::kChunkBioMaxChunks);
    EXPECT_EQ(Ssl::chunkBioDropped(b), extra);
    // The two directions are counted apart: filling b's queue leaves a's empty.
    EXPECT_EQ(Ssl::chunkBioQueued(a), 0u);
    char byte;
    // Reading one chunk frees one place. The next write takes it, so the queue is full again and
    // the drop count stays at 40.
    ASSERT_EQ(BIO_read(b, &byte, 1), 1);
    EXPECT_EQ(BIO_write(a, "y", 1), 1);
    EXPECT_EQ(Ssl::chunkBioQueued(b), Ssl::kChunkBioMaxChunks);
    EXPECT_EQ(Ssl::chunkBioDropped(b), extra);
    // The byte cap: two chunks of more than half of it do not both fit.
    const std::vector<char> big(Ssl::kChunkBioMaxBytes / 2 + 1, 'z');
    // Each chunk is one byte over half the limit, or one byte over its rounded-down half: with a
    // limit of 1000, 501 + 501 = 1002. The first fits and the second is dropped, although its
    // write reports the full length.
    BIO *c = nullptr, *d = nullptr;
    ASSERT_TRUE(Ssl::createChunkBioPair(&c, &d));
    ASSERT_EQ(BIO_write(c, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    ASSERT_EQ(BIO_write(c, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_EQ(Ssl::chunkBioQueued(d), 1u);
    EXPECT_EQ(Ssl::chunkBioDropped(d), 1u);
    BIO_free(a);
    BIO_free(b);
    BIO_free(c);
    BIO_free(d);
}

TEST(ChunkBio, KeepsDatagramBoundaries) {
    BIO *a = nullptr, *b = nullptr;
    ASSERT_TRUE(Ssl::createChunkBioPair(&a, &b));
    EXPECT_EQ(BIO_write(a, "first", 5), 5);
    EXPECT_EQ(BIO_write(a, "second!", 7), 7);
    EXPECT_EQ(BIO_write(b, "back", 4), 4);
    char buffer[64];
    EXPECT_EQ(BIO_read(b, buffer, sizeof buffer), 5) << "never two chunks in one read";
    EXPECT_EQ(0, std::memcmp(buffer, "first", 5));
    // A buffer that is too small takes part of a chunk and leaves the rest for the next read: 3 of
    // the 7 bytes now, then the remaining 4. A UDP socket would discard that rest.
    EXPECT_EQ(BIO_read(b, buffer, 3), 3);
    EXPECT_EQ(0, std::memcmp(buffer, "sec", 3));
    EXPECT_EQ(BIO_read(b, buffer, sizeof buffer), 4);
    EXPECT_EQ(0, std::memcmp(buffer, "ond!", 4));
    EXPECT_LE(BIO_read(b, buffer, sizeof buffer), 0);
    // An empty queue has to ask for a retry, so that OpenSSL waits for more data and does not take
    // it for the end of the connection.
    EXPECT_TRUE(BIO_should_retry(b));
    EXPECT_EQ(BIO_puts(b, "more"), 4);
    // 548 is the smallest datagram size IPv4 hosts must accept, 576, less 20 bytes of IP header
    // and 8 of UDP header.
    EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_GET_FALLBACK_MTU, 0, nullptr), 548);
    // OpenSSL flushes after writing a flight, so a flush must not touch the input queue. At this
    // point a holds "back" and "more"; the read below takes the first and the reset removes the
    // second.
    EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(BIO_read(a, buffer, sizeof buffer), 4) << "flush keeps what was received";
    EXPECT_EQ(BIO_reset(a), 1);
    EXPECT_LE(BIO_read(a, buffer, sizeof buffer), 0) << "reset discards the queue";
    BIO_free(a);
    // Once the partner is gone there is nowhere to put the data, yet the write still reports its
    // full length, just as a lost datagram would.
    EXPECT_EQ(BIO_write(b, "partner gone", 12), 12);
    BIO_free(b);
}

}  // namespace
