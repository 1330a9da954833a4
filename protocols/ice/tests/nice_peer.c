/* Test peer over libnice: one stream with one component on 127.0.0.1.
 * Prints its a=ice-ufrag / a=ice-pwd / UDP a=candidate lines and an empty
 * line, reads the peer's lines up to an empty line, runs ICE in the given
 * role and, once READY, sends 0xFF "D:" TEXT until the peer answers 0xFF "A:"
 * TEXT, answering the peer's data the same way. Prints "received: TEXT".
 * Exit 0 when data passed both ways, 1 on time-out or failure, 2 on usage.
 *   nice_peer (--controlling|--controlled) [--send TEXT] [--timeout SECONDS] */
#include <agent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Shared by all callbacks without locks: the agent and the timers run on the default main context,
   so everything happens on the one thread that runs loop. */
static GMainLoop* loop;
static NiceAgent* agent;
static guint stream;
static const char* text = "hello";
/* ready and acknowledged are set once and never cleared. The first byte of received doubles as the
   flag that the peer's text has arrived. */
static gboolean ready, acknowledged, lingering;
static char received[256];
/* Only tick sets this to 0, so every other way out of the loop reports failure. */
static int status = 1;

static void send_text(const char* kind, const char* body) {
    char buffer[300];
    /* The % also ends the \xff escape; a D or A written straight after it would be read as further
       hex digits. With "hello" n is 8, and the terminating zero is not sent. A body that does not
       fit is dropped, not cut short. */
    int n = snprintf(buffer, sizeof buffer, "\xff%s:%s", kind, body);
    if (n > 0 && n < (int)sizeof buffer) nice_agent_send(agent, stream, 1, (guint)n, buffer);
}

/* Runs every 100 ms and repeats both messages, because a datagram may be lost. The answer is
   repeated even after this side is done, since the peer may still be waiting for it. */
static gboolean tick(gpointer unused) {
    (void)unused;
    if (!ready) return G_SOURCE_CONTINUE;
    if (!acknowledged) send_text("D", text);
    if (received[0]) send_text("A", received);
    /* lingering makes this block run once. The loop then lives 500 ms longer, about five more
       ticks, so that the last answers can reach the peer. */
    if (acknowledged && received[0] && !lingering) {
        lingering = TRUE;
        status = 0;
        printf("received: %s\n", received);
        fflush(stdout);
        g_timeout_add(500, (GSourceFunc)g_main_loop_quit, loop);
    }
    return G_SOURCE_CONTINUE;
}

static void on_receive(NiceAgent* a, guint s, guint c, guint length, gchar* data, gpointer unused) {
    (void)a, (void)s, (void)c, (void)unused;
    /* The length test must come first: it guards the three header bytes and keeps length - 3 from
       wrapping. The cast matters where char is signed, as 0xff would then read as -1. */
    if (length < 3 || (unsigned char)data[0] != 0xff) return;
    /* Only the first text is kept, so repeats change nothing. At most 255 bytes are taken, which
       leaves room for the terminator that the datagram lacks. */
    if (data[1] == 'D' && data[2] == ':' && !received[0] && length - 3 < sizeof received) {
        memcpy(received, data + 3, length - 3);
        received[length - 3] = 0;
    } else if (data[1] == 'A' && data[2] == ':' && length - 3 == strlen(text) && !memcmp(data + 3, text, length - 3)) {
        /* An answer counts only when it echoes this side's own text byte for byte. */
        acknowledged = TRUE;
    }
}

static void on_state(NiceAgent* a, guint s, guint c, guint state, gpointer unused) {
    (void)a, (void)s, (void)c, (void)unused;
    if (state == NICE_COMPONENT_STATE_READY) ready = TRUE;
    if (state == NICE_COMPONENT_STATE_FAILED) {
        fprintf(stderr, "nice_peer: ICE failed\n");
        g_main_loop_quit(loop);
    }
}

/* Exchanges descriptions over stdout and stdin. Reading blocks the loop's thread, so no timer,
   on_timeout included, fires until the empty line or the end of input. */
static void on_gathered(NiceAgent* a, guint s, gpointer unused) {
    (void)unused;
    gchar *ufrag = NULL, *pwd = NULL;
    nice_agent_get_local_credentials(a, s, &ufrag, &pwd);
    printf("a=ice-ufrag:%s\na=ice-pwd:%s\n", ufrag, pwd);
    g_free(ufrag);
    g_free(pwd);
    GSList* candidates = nice_agent_get_local_candidates(a, s, 1);
    for (GSList* i = candidates; i; i = i->next) {
        NiceCandidate* candidate = i->data;
        if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
        gchar* line = nice_agent_generate_local_candidate_sdp(a, candidate);
        printf("%s\n", line);
        g_free(line);
    }
    g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    printf("\n");
    /* A piped stdout is buffered in full, and the peer would wait for these lines while this side
       waits for the peer's. */
    fflush(stdout);

    char line[1024];
    char ufragRemote[257] = "", pwdRemote[257] = "";
    GSList* remote = NULL;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0]) break;
        /* The size test makes the strcpy fit. A value that is too long is ignored, and the check
           after the loop then reports the lines as incomplete. */
        if (!strncmp(line, "a=ice-ufrag:", 12) && strlen(line + 12) < sizeof ufragRemote) {
            strcpy(ufragRemote, line + 12);
        } else if (!strncmp(line, "a=ice-pwd:", 10) && strlen(line + 10) < sizeof pwdRemote) {
            strcpy(pwdRemote, line + 10);
        } else if (!strncmp(line, "a=candidate:", 12)) {
            NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(a, s, line);
            if (candidate) remote = g_slist_append(remote, candidate);
        }
    }
    if (!ufragRemote[0] || !pwdRemote[0] || !remote) {
        fprintf(stderr, "nice_peer: the peer's lines are incomplete\n");
        g_main_loop_quit(loop);
        return;
    }
    /* The credentials go in before the candidates, so that they are in place for the checks the
       candidates start. */
    nice_agent_set_remote_credentials(a, s, ufragRemote, pwdRemote);
    if (nice_agent_set_remote_candidates(a, s, 1, remote) < 1) {
        fprintf(stderr, "nice_peer: no remote candidate accepted\n");
        g_main_loop_quit(loop);
    }
    g_slist_free_full(remote, (GDestroyNotify)nice_candidate_free);
}

static gboolean on_timeout(gpointer unused) {
    (void)unused;
    fprintf(stderr, "nice_peer: timed out (ready %d, received %d, acknowledged %d)\n", ready, received[0] != 0,
            acknowledged);
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    /* -1 means no role was given, so a run without one ends in the usage message. */
    int controlling = -1, timeout = 20;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--controlling")) controlling = 1;
        else if (!strcmp(argv[i], "--controlled")) controlling = 0;
        else if (!strcmp(argv[i], "--send") && i + 1 < argc) text = argv[++i];
        else if (!strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = atoi(argv[++i]);
        else controlling = -2;
    }
    /* 200 bytes of text plus the three header bytes fit both the send buffer and the peer's
       received. A timeout that atoi cannot read becomes 0 and is refused. */
    if (controlling < 0 || timeout <= 0 || strlen(text) > 200) {
        fprintf(stderr, "usage: nice_peer (--controlling|--controlled) [--send TEXT] [--timeout SECONDS]\n");
        return 2;
    }
    loop = g_main_loop_new(NULL, FALSE);
    agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
    g_object_set(agent, "controlling-mode", (gboolean)controlling, "ice-tcp", FALSE, "upnp", FALSE, NULL);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    /* Naming an address keeps libnice from gathering on the other interfaces. */
    nice_agent_add_local_address(agent, &address);
    stream = nice_agent_add_stream(agent, 1);
    /* The handlers and the receive callback are attached before gathering begins, so that no
       signal or packet is missed. */
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathered), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
    nice_agent_attach_recv(agent, stream, 1, g_main_loop_get_context(loop), on_receive, NULL);
    if (!nice_agent_gather_candidates(agent, stream)) {
        fprintf(stderr, "nice_peer: gathering failed\n");
        return 1;
    }
    g_timeout_add(100, tick, NULL);
    g_timeout_add_seconds((guint)timeout, on_timeout, NULL);
    g_main_loop_run(loop);
    g_object_unref(agent);
    g_main_loop_unref(loop);
    return status;
}
