// Sign-in and message round-trip times through the local prosody: our client
// against libstrophe doing the same in the same run. Both sign in with SASL
// PLAIN over STARTTLS (the service's SCRAM is switched off for the run, so
// that both do the same work), and both trust the same certificate store,
// loaded the same way: the test CA alone, read for every connection inside
// the timed section (libstrophe reads OpenSSL's default locations, which the
// run points at that CA, and its CA file; ours adds the CA file to its
// context). The figures are wall time: both clients work on more threads or
// processes than the benchmark's. The service runs without its per-stanza
// debug log (VN_BENCH_PROSODY_DEBUG_LOG=1 keeps it). The run stops its
// prosody and prints the two ratios. Not run by CI.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/bench_support/latency.h"
#include "tools/bench_support/ratio_reporter.h"
#include "tools/test_support/local_service.h"

#ifdef VN_HAVE_STROPHE
#include <strophe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

XmppTest::XmppService* g_service = nullptr;

// The one file both clients trust.
std::string caFile() {
    return g_service->folder() + "/prosody/certs/ca.crt";
}

// One prosody for the whole run; main stops it.
XmppTest::XmppService* service() {
    static XmppTest::XmppService* instance = [] {
        auto* s = new XmppTest::XmppService();
        g_service = s;
        if (!s->start(true)) {
            std::fprintf(stderr, "local service: %s\n", s->error().c_str());
            delete s;
            std::exit(1);
        }
        // OpenSSL's default locations, which libstrophe loads for every
        // connection, hold the test CA alone: the store ours trusts.
        std::string emptyDir = s->folder() + "/no-certs";
        TestSupport::runCommand("mkdir -p '" + emptyDir + "'");
        setenv("SSL_CERT_FILE", caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
        // Same mechanism for both clients: PLAIN.
        std::string cfg = s->folder() + "/prosody/prosody.cfg.lua";
        TestSupport::runCommand(
            "sed -i '/^VirtualHost/a\\  disable_sasl_mechanisms = { \"SCRAM-SHA-1\"; "
            "\"SCRAM-SHA-1-PLUS\" }' '" +
            cfg + "'");
        // The test service logs every stanza at debug level, two formatted
        // lines per message whichever client sends it: server work that
        // says nothing about the clients. The run keeps info and above.
        if (const char* keep = std::getenv("VN_BENCH_PROSODY_DEBUG_LOG"); !keep || !*keep)
            TestSupport::runCommand("sed -i 's/^log = { debug = /log = { info = /' '" + cfg + "'");
        if (!s->stopServer() || !s->startServer()) {
            delete s;
            std::exit(1);
        }
        return s;
    }();
    return instance;
}

void BM_Ours_ConnectToBound(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    BenchSupport::LatencySamples samples("BM_Ours_ConnectToBound");
    for (auto _ : state) {
        XmppTest::TestClient client;
        client->setNetworkLogger(nullptr);  // libstrophe logs nothing either
        client.configure(s->jid(1), s->password(1), "127.0.0.1", static_cast<uint16_t>(s->port()));
        auto start = Clock::now();
        // The store, read for this connection as libstrophe reads its own.
        if (!XmppTest::trustCertificates(caFile())) {
            state.SkipWithError("cannot read the CA file");
            return;
        }
        if (!client.signIn()) {
            state.SkipWithError("sign-in failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        samples.add(start);
        client.signOut();
    }
    samples.report(state);
}
BENCHMARK(BM_Ours_ConnectToBound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Counts on the receive thread and wakes the benchmark at the last message
// only, as libstrophe's handler counts inside its own loop.
class MessageCounter : public Xmpp::MessageEventHandler {
public:
    void messageReceived(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                         char* body, size_t, char* subject, size_t, char* thread, size_t,
                         int64_t) override {
        std::free(body);
        std::free(subject);
        std::free(thread);
        VnStdLock lock(m_mutex);
        if (++m_count == m_target) m_done.notify_all();
    }
    void chatStateReceived(const char*, size_t, uint32_t) override {}
    void expect(int target) {
        VnStdLock lock(m_mutex);
        m_count = 0;
        m_target = target;
    }
    bool wait(int timeoutMs) {
        VnStdUniqueLock lock(m_mutex);
        return m_done.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                               [&]() VN_REQUIRES(m_mutex) { return m_count >= m_target; });
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_done;
    int m_count VN_GUARDED_BY(m_mutex) = 0;
    int m_target VN_GUARDED_BY(m_mutex) = 0;
};

void BM_Ours_1000MessageRoundTrip(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    XmppTest::TestClient client;
    client.configure(s->jid(1), s->password(1), "127.0.0.1", static_cast<uint16_t>(s->port()));
    if (!client.signIn()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    // Neither traffic log nor message recorder: libstrophe keeps neither.
    MessageCounter counter;
    client->setNetworkLogger(nullptr);
    client->setMessageEventHandler(&counter);
    char full[400];
    size_t n = client->getFullJid(full, sizeof full);
    const char body[] = "benchmark message body of a typical chat length";
    for (auto _ : state) {
        counter.expect(1000);
        for (int i = 0; i < 1000; ++i)
            client->sendMessage(full, n, Xmpp::CHAT_TYPE_CHAT, body, sizeof body - 1);
        if (!counter.wait(60000)) {
            state.SkipWithError("messages lost");
            break;
        }
    }
    client->setMessageEventHandler(&client.events);
}
BENCHMARK(BM_Ours_1000MessageRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

#ifdef VN_HAVE_STROPHE

struct StropheRun {
    bool connected = false;
    bool failed = false;
    int messages = 0;
};

void stropheConnectionHandler(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t*,
                              void* user) {
    auto* run = static_cast<StropheRun*>(user);
    if (event == XMPP_CONN_CONNECT)
        run->connected = true;
    else
        run->failed = true;
}

int stropheMessageHandler(xmpp_conn_t*, xmpp_stanza_t*, void* user) {
    ++static_cast<StropheRun*>(user)->messages;
    return 1;
}

struct StropheClient {
    xmpp_ctx_t* ctx;
    xmpp_conn_t* conn;
    StropheRun run;
    StropheClient(XmppTest::XmppService* s) {
        ctx = xmpp_ctx_new(nullptr, nullptr);
        conn = xmpp_conn_new(ctx);
        xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
        xmpp_conn_set_cafile(conn, caFile().c_str());
        xmpp_conn_set_jid(conn, s->jid(1).c_str());
        xmpp_conn_set_pass(conn, s->password(1).c_str());
    }
    ~StropheClient() {
        if (run.connected && !run.failed) {
            xmpp_disconnect(conn);
            for (int i = 0; i < 200 && !run.failed; ++i) xmpp_run_once(ctx, 10);
        }
        xmpp_conn_release(conn);
        xmpp_ctx_free(ctx);
    }
    bool connect(XmppTest::XmppService* s) {
        if (xmpp_connect_client(conn, "127.0.0.1", static_cast<unsigned short>(s->port()),
                                stropheConnectionHandler, &run) != XMPP_EOK)
            return false;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!run.connected && !run.failed && Clock::now() < deadline) xmpp_run_once(ctx, 1);
        return run.connected;
    }
};

void BM_Libstrophe_ConnectToBound(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    xmpp_initialize();
    BenchSupport::LatencySamples samples("BM_Libstrophe_ConnectToBound");
    for (auto _ : state) {
        StropheClient client(s);
        auto start = Clock::now();
        if (!client.connect(s)) {
            state.SkipWithError("libstrophe sign-in failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        samples.add(start);
    }
    samples.report(state);
}
BENCHMARK(BM_Libstrophe_ConnectToBound)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_Libstrophe_1000MessageRoundTrip(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    xmpp_initialize();
    StropheClient client(s);
    if (!client.connect(s)) {
        state.SkipWithError("libstrophe sign-in failed");
        return;
    }
    xmpp_handler_add(client.conn, stropheMessageHandler, nullptr, "message", nullptr, &client.run);
    const char* self = xmpp_conn_get_bound_jid(client.conn);
    const char body[] = "benchmark message body of a typical chat length";
    for (auto _ : state) {
        client.run.messages = 0;
        for (int i = 0; i < 1000; ++i) {
            xmpp_stanza_t* message = xmpp_message_new(client.ctx, "chat", self, nullptr);
            xmpp_message_set_body(message, body);
            xmpp_send(client.conn, message);
            xmpp_stanza_release(message);
        }
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (client.run.messages < 1000 && !client.run.failed && Clock::now() < deadline)
            xmpp_run_once(client.ctx, 1);
        if (client.run.messages < 1000) {
            state.SkipWithError("libstrophe messages lost");
            return;
        }
    }
}
BENCHMARK(BM_Libstrophe_1000MessageRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("connect-to-bound", "BM_Ours_ConnectToBound",
                        "BM_Libstrophe_ConnectToBound");
    reporter.printRatio("1000-message round trip", "BM_Ours_1000MessageRoundTrip",
                        "BM_Libstrophe_1000MessageRoundTrip");
    BenchSupport::printLatencies("connect-to-bound", "BM_Ours_ConnectToBound",
                                 "BM_Libstrophe_ConnectToBound");
    benchmark::Shutdown();
    delete g_service;  // stops prosody
    return 0;
}
