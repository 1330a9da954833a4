// Sign-in and message round-trip times through the local prosody: our client
// against libstrophe doing the same in the same run. Both sign in with SASL
// PLAIN over STARTTLS (the service's SCRAM is switched off for the run, so
// that both do the same work). Not run by CI.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/test_support/local_service.h"

#ifdef VN_HAVE_STROPHE
#include <strophe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One prosody for the whole run.
XmppTest::XmppService* service() {
    static XmppTest::XmppService* instance = [] {
        auto* s = new XmppTest::XmppService();
        if (!s->start(true)) {
            std::fprintf(stderr, "local service: %s\n", s->error().c_str());
            std::exit(1);
        }
        // Same mechanism for both clients: PLAIN.
        std::string cfg = s->folder() + "/prosody/prosody.cfg.lua";
        TestSupport::runCommand(
            "sed -i '/^VirtualHost/a\\  disable_sasl_mechanisms = { \"SCRAM-SHA-1\"; "
            "\"SCRAM-SHA-1-PLUS\" }' '" +
            cfg + "'");
        if (!s->stopServer() || !s->startServer()) std::exit(1);
        return s;
    }();
    return instance;
}

void BM_Ours_ConnectToBound(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    for (auto _ : state) {
        XmppTest::TestClient client;
        client.configure(s->jid(1), s->password(1), "127.0.0.1", static_cast<uint16_t>(s->port()));
        auto start = Clock::now();
        if (!client.signIn()) {
            state.SkipWithError("sign-in failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        client.signOut();
    }
}
BENCHMARK(BM_Ours_ConnectToBound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Ours_1000MessageRoundTrip(benchmark::State& state) {
    XmppTest::XmppService* s = service();
    XmppTest::TestClient client;
    client.configure(s->jid(1), s->password(1), "127.0.0.1", static_cast<uint16_t>(s->port()));
    if (!client.signIn()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    char full[400];
    size_t n = client->getFullJid(full, sizeof full);
    const char body[] = "benchmark message body of a typical chat length";
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(client.events.mutex);
            client.events.messages.clear();
        }
        for (int i = 0; i < 1000; ++i)
            client->sendMessage(full, n, Xmpp::CHAT_TYPE_CHAT, body, sizeof body - 1);
        if (!client.events.waitFor([&] { return client.events.messages.size() == 1000; }, 60000)) {
            state.SkipWithError("messages lost");
            return;
        }
    }
}
BENCHMARK(BM_Ours_1000MessageRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);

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
        xmpp_conn_set_cafile(conn, (s->folder() + "/prosody/certs/ca.crt").c_str());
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
    for (auto _ : state) {
        StropheClient client(s);
        auto start = Clock::now();
        if (!client.connect(s)) {
            state.SkipWithError("libstrophe sign-in failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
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
BENCHMARK(BM_Libstrophe_1000MessageRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);

#endif

}  // namespace
