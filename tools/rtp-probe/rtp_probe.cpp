// rtp-probe: checks our RTP path by hand against other RTP programs.
//   rtp-probe send ADDR:PORT [options]  sends a numbered test stream through
//       the packet builder, rtp_tx (SRTP, FEC), the pacing wheel and a UDP socket;
//   rtp-probe recv PORT [options]       receives through rtp_rx and SRTP and
//       prints per SSRC the packets received, lost, reordered, recovered by
//       FEC and failing authentication. It ends after --idle ms without a
//       datagram, or, on SIGUSR1, once the datagrams already queued are read
//       (so that a test ends it when the sender is done, not on a silence).
// Both exit non-zero with the reason on any error. Keys are never printed.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/media_common/rtp/transport/rtp_tx.h"

namespace {

// The most SSRCs a receiving probe keeps a receiver for.
constexpr size_t kMaxStreams = 64;

// One set of options serves both modes. Each mode reads the fields it needs, so an option of the
// other mode is accepted and has no effect.
struct Options {
    int payload_type = 96;
    uint32_t ssrc = 0;
    // Tells an explicit --ssrc 0 from no option at all; without the option the sender keeps the
    // SSRC that rtp_tx has.
    bool ssrc_set = false;
    int count = 500;
    int rate = 100;  // packets per second
    int fec = 0;
    // Payload bytes per packet, headers not included.
    int size = 400;
    // Zero turns the deliberate loss off.
    int drop_every = 0;
    // Packets that share one RTP timestamp.
    int frame = 8;
    std::string profile;
    std::string key_text;
    uint32_t clock_rate = 90000;
    int idle_ms = 2000;
    // Counts from the start of receiving, so it also ends a probe that never gets a datagram.
    int max_seconds = 60;
};

// The format takes at most one %s, which the detail fills; with no detail it prints as nothing.
// Status 2 sets these errors apart from the 1 that a finished run may return.
[[noreturn]] void fail(const char* format, const char* detail = "") {
    fprintf(stderr, "rtp-probe: ");
    fprintf(stderr, format, detail);
    fprintf(stderr, "\n");
    exit(2);
}

const char kUsage[] =
    "usage: rtp-probe send ADDR:PORT [--pt N] [--ssrc HEX] [--count N] [--rate PPS]\n"
    "                 [--fec N] [--size BYTES] [--frame PACKETS] [--drop-every N]\n"
    "                 [--profile SDES-SUITE --key inline:BASE64]\n"
    "       rtp-probe recv PORT [--pt N] [--clock HZ] [--idle MS] [--max-seconds S] (SIGUSR1 "
    "ends)\n"
    "                 [--profile SDES-SUITE --key inline:BASE64]\n";
// The 64 in this text repeats kMaxStreams and has to change with it.
const char kAbout[] =
    "send: a numbered test stream through the real RTP path (the packet builder,\n"
    "rtp_tx with SRTP and FEC, the pacing wheel, a UDP socket).\n"
    "recv: its receiver (rtp_rx, SRTP), which prints per SSRC the packets\n"
    "received, lost, reordered, recovered by FEC and failing authentication. It\n"
    "keeps at most 64 SSRCs; packets of further ones are counted as\n"
    "other_ssrc_packets. It ends after --idle ms without a datagram or, on\n"
    "SIGUSR1, once the datagrams already queued are read.\n"
    "Both exit non-zero with the reason on any error; keys are never printed.\n";

void usage() {
    fputs(kUsage, stderr);
    exit(2);
}

// Accepts the text only if all of it is a number within min and max; out is left alone otherwise.
bool parse_int(const char* text, long min, long max, long* out, int base = 10) {
    char* end = nullptr;
    long v = strtol(text, &end, base);
    // An empty text needs its own test, as strtol reads it as 0 with nothing left over. The test
    // of *end refuses texts such as 12x. A number too large for long comes back clamped, and the
    // range check refuses it when the limits are narrower than long.
    if (!text[0] || *end || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Reads name and value pairs from argv[first] on. When an option is repeated, the last value
// stays.
void parse_options(int argc, char** argv, int first, Options* o) {
    for (int i = first; i < argc; ++i) {
        std::string name = argv[i];
        // There are no options without a value, so a lone name at the end is an error whatever it
        // is.
        if (i + 1 >= argc) {
            fail("option %s needs a value", name.c_str());
        }
        const char* value = argv[++i];
        long v = 0;
        // Reads the current value within the given limits, or ends the program naming the option,
        // so the assignments below need no check.
        auto number = [&](long min, long max, int base = 10) {
            if (!parse_int(value, min, max, &v, base)) {
                fail("bad value for %s", name.c_str());
            }
            return v;
        };
        if (name == "--pt") {
            o->payload_type = static_cast<int>(number(0, 127));
        } else if (name == "--ssrc") {
            // Hexadecimal, with or without a leading 0x.
            o->ssrc = static_cast<uint32_t>(strtoul(value, nullptr, 16));
            o->ssrc_set = true;
        } else if (name == "--count") {
            o->count = static_cast<int>(number(1, 10000000));
        } else if (name == "--rate") {
            o->rate = static_cast<int>(number(1, 100000));
        } else if (name == "--fec") {
            o->fec = static_cast<int>(number(0, 16));
        } else if (name == "--size") {
            // The lower limit leaves room for the four-byte packet number at the start of the
            // payload. The upper one stays 100 bytes below the packet size of 1500 that run_send
            // gives the builder, which leaves room for what is added around the payload.
            o->size = static_cast<int>(number(8, 1400));
        } else if (name == "--frame") {
            o->frame = static_cast<int>(number(1, 1000));
        } else if (name == "--drop-every") {
            o->drop_every = static_cast<int>(number(0, 1000000));
        } else if (name == "--profile") {
            o->profile = value;
        } else if (name == "--key") {
            o->key_text = value;
        } else if (name == "--clock") {
            o->clock_rate = static_cast<uint32_t>(number(1000, 1000000));
        } else if (name == "--idle") {
            o->idle_ms = static_cast<int>(number(10, 600000));
        } else if (name == "--max-seconds") {
            o->max_seconds = static_cast<int>(number(1, 86400));
        } else {
            fail("unknown option %s", name.c_str());
        }
    }
}

// Profile and key material from the SDES texts; false when there is no key.
bool crypto(const Options& o, int* profile, std::vector<uint8_t>* key) {
    // Neither option means a plain RTP run, which is no error; just one of them is.
    if (o.profile.empty() && o.key_text.empty()) {
        return false;
    }
    if (o.profile.empty() || o.key_text.empty()) {
        fail("--profile and --key go together%s");
    }
    *profile = vn_srtp_profile_from_name(o.profile.c_str());
    if (*profile <= 0) {
        fail("unknown SRTP profile %s", o.profile.c_str());
    }
    std::string text = o.key_text;
    // The prefix is optional, so a bare base64 text works too. With the bar cut off below,
    // inline:ABCD|2^20|1:4 becomes ABCD.
    if (text.rfind("inline:", 0) == 0) {
        text = text.substr(7);
    }
    size_t bar = text.find('|');  // lifetime and MKI parameters are not used
    if (bar != std::string::npos) {
        text = text.substr(0, bar);
    }
    // Room to decode into; the key is cut to the decoded length n afterwards, and that length must
    // be exactly what the profile asks for.
    key->assign(64, 0);
    size_t n = 0;
    if (!vn_base64_decode(key->data(), key->size(), &n, text.data(), text.size())) {
        fail("the key is not valid base64%s");
    }
    key->resize(n);
    if (static_cast<int>(n) != vn_srtp_key_material_length(*profile)) {
        fail("the key has the wrong length for %s", o.profile.c_str());
    }
    return true;
}

// Turns ADDR:PORT into an IPv4 socket address, where ADDR may be a host name, or ends the program
// with the reason.
sockaddr_in resolve(const std::string& target) {
    // The last colon is the separator: localhost:5004 gives the host localhost and the port 5004.
    size_t colon = target.rfind(':');
    if (colon == std::string::npos) {
        fail("expected ADDR:PORT, got %s", target.c_str());
    }
    std::string host = target.substr(0, colon);
    long port = 0;
    if (!parse_int(target.c_str() + colon + 1, 1, 65535, &port)) {
        fail("bad port in %s", target.c_str());
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        fail("cannot resolve %s", host.c_str());
    }
    // The first result is taken. It is copied before freeaddrinfo releases the list, and the port
    // is set by hand because the lookup was given no service.
    sockaddr_in a = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// What paced_out needs and counts. run_send keeps it on its stack and hands its address to the
// pacing wheel, so it has to stay alive while that output is set.
struct Sender {
    int fd = -1;
    sockaddr_in to{};
    int drop_every = 0;
    // Counts FEC and deliberately dropped packets too, so the number put on the wire is datagrams
    // minus dropped.
    uint32_t datagrams = 0;
    uint32_t dropped = 0;
    uint32_t fec = 0;
    uint32_t errors = 0;
};

// The end of the sending path: the wheel hands over a packet that is due, and it goes to the
// socket unless it is picked as a deliberate loss.
void paced_out(void* user, rtp_packet* p) {
    Sender* s = static_cast<Sender*>(user);
    s->datagrams++;
    bool is_fec = (p->flags & RTP_PACKET_NOT_RTP) != 0;
    s->fec += is_fec;
    // The packet has already passed rtp_tx, so the receiver sees a gap like a loss on the network.
    // The count includes FEC, but FEC itself is not dropped: with --drop-every 10 the 10th and
    // 20th datagrams go missing, yet if the 20th is FEC it is sent and that turn passes without a
    // loss.
    if (s->drop_every && !is_fec && s->datagrams % static_cast<uint32_t>(s->drop_every) == 0) {
        s->dropped++;
        return;
    }
    // The prefix bytes lie directly before data and are not part of length, so the start moves
    // back and the size grows by the same amount. On FEC packets run_recv looks for this prefix.
    const uint8_t* d = p->data - p->used_prefix_bytes;
    size_t n = static_cast<size_t>(p->length + p->used_prefix_bytes);
    if (sendto(s->fd, d, n, 0, reinterpret_cast<const sockaddr*>(&s->to), sizeof(s->to)) !=
        static_cast<ssize_t>(n)) {
        // A failed send does not stop the stream; it makes run_send return 1 at the end.
        s->errors++;
    }
}

// Joins rtp_tx to the wheel; user is the context given to rtp_tx_set_output. The wheel gets a
// reference of its own, because the packet is sent later than this call.
void to_pacer(void* user, rtp_packet* p) {
    rtp_scheduled_send(static_cast<rtp_context*>(user), rtp_packet_reference(p));
}

// Sends the whole stream from one thread. A packet goes from the builder through rtp_tx and
// to_pacer into the wheel, and paced_out sends it when rtp_pacing_run turns the wheel, so that
// call has to be repeated both between packets and after the last one.
int run_send(const std::string& target, const Options& o) {
    Sender s;
    s.to = resolve(target);
    s.drop_every = o.drop_every;
    s.fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (s.fd < 0) {
        fail("cannot open a UDP socket%s");
    }
    rtp_context* context = rtp_create_context(nullptr, "rtp-probe");
    rtp_pacing_set_output(context, paced_out, &s);
    struct rtp_tx* tx = rtp_tx_create(context);
    if (!tx) {
        fail("cannot create the sender%s");
    }
    rtp_tx_set_output(tx, context, to_pacer);
    int profile = 0;
    std::vector<uint8_t> key;
    if (crypto(o, &profile, &key)) {
        int r = rtp_tx_enable_srtp(tx, 0, true, profile, key.data(), static_cast<int>(key.size()));
        if (r != 0) {
            fail("%s", vn_srtp_error_text(r));
        }
    }
    rtp_tx_set_fec_interval(tx, o.fec);
    if (o.ssrc_set) {
        rtp_tx_set_ssrc(tx, o.ssrc);
    }
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_payload_type(pb, static_cast<uint8_t>(o.payload_type));
    rtp_packet_builder_set_video(pb, true);
    rtp_packet_builder_set_max_packet_size(pb, 1500);
    // Twice the payload rate, so that headers and FEC fit in: the defaults give 100 * 400 * 8 * 2
    // = 640000 bit/s. The largest options give 2240000000, which still fits in 32 bits.
    rtp_packet_builder_set_bitrate(pb, static_cast<uint32_t>(o.rate) * o.size * 8 * 2);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < o.count; ++i) {
        // Each time is worked out from the start, not from the packet before, so late wake-ups do
        // not add up. At 100 packets per second, packet 50 is due after 500000 microseconds. The
        // product needs 64 bits for large counts.
        auto due = start + std::chrono::microseconds(int64_t{1000000} * i / o.rate);
        while (std::chrono::steady_clock::now() < due) {
            // Waiting in short steps keeps the wheel turning, so earlier packets leave on time.
            rtp_pacing_run(context);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Frames of --frame packets on a 90 kHz clock that matches the rate;
        // the payload starts with the packet number.
        uint32_t frame = static_cast<uint32_t>(i / o.frame);
        // Multiplying before dividing keeps rounding errors from adding up: with 8 packets a frame
        // at 100 per second, frame 3 gets 3 * 90000 * 8 / 100 = 21600. The 64-bit product is cut
        // to 32 bits at the end, so the timestamp wraps as RTP timestamps do.
        rtp_packet_builder_set_timestamp(
            pb, static_cast<uint32_t>(uint64_t{frame} * 90000u * o.frame / o.rate), 0);
        uint8_t* d = rtp_packet_data(pb, o.size);
        for (int k = 0; k < o.size; ++k) {
            // The number is written with its high byte first: packet 258 starts with 0, 0, 1, 2.
            // Later bytes hold the low eight bits of i + k, so byte 4 of that packet is 262 - 256
            // = 6.
            d[k] =
                static_cast<uint8_t>(k < 4 ? (static_cast<uint32_t>(i) >> (24 - 8 * k)) : (i + k));
        }
        rtp_packet_bytes_written(pb, o.size);
        // The flag is true on the last packet of a frame and on the last packet of all, which may
        // close a short frame: 500 packets in frames of 8 end with a frame of 4.
        rtp_packet_end(pb, i % o.frame == o.frame - 1 || i == o.count - 1, true, nullptr, 0);
    }
    // Let the wheel empty (it spans 1.5 s).
    for (int i = 0; i < 400; ++i) {
        // The 400 turns of at least 5 ms make 2 seconds or more, longer than the wheel spans, so
        // the counts below include the last packets.
        rtp_pacing_run(context);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rtp_tx_counters c;
    rtp_tx_get_counters(tx, &c);
    printf(
        "sent %d packets to %s, %u datagrams (%u FEC), %u dropped on purpose, %u SRTP failures\n",
        o.count, target.c_str(), s.datagrams - s.dropped, s.fec, s.dropped, c.encryption_failed);
    rtp_tx_report_statistics report{};
    if (rtp_tx_get_report_statistics(tx, &report)) {
        printf("sender report: ssrc 0x%08x packets %u octets %u rtp_timestamp %u\n", report.ssrc,
               report.packets, report.octets, report.rtp_timestamp);
    }
    rtp_tx_destroy(tx);
    // The output points at the local s, so it is taken off before the context is destroyed.
    rtp_pacing_set_output(context, nullptr, nullptr);
    rtp_destroy_context(context);
    close(s.fd);
    // Packets dropped on purpose are no failure; a failed send or a failed encryption is.
    if (s.errors || c.encryption_failed) {
        fprintf(stderr, "rtp-probe: %u send errors, %u SRTP failures\n", s.errors,
                c.encryption_failed);
        return 1;
    }
    return 0;
}

// The receiving state of one SSRC. make_stream creates rx, and run_recv destroys it after printing
// the totals.
struct Stream {
    rtp_rx* rx = nullptr;
    // Counted by the probe from the sequence numbers as they arrive, before rtp_rx sees the
    // packet.
    uint32_t reordered = 0;
    // False until the first packet, whose sequence number is taken whatever it is.
    bool have_highest = false;
    uint16_t highest = 0;
    uint32_t handed_out = 0;
};

// A signal handler may write an object of this type while the main loop reads it.
volatile sig_atomic_t g_recv_stop = 0;

void stop_receiving(int) {
    g_recv_stop = 1;
}

// Receives on one thread until a limit, a silence or the signal ends the loop, then prints the
// totals per SSRC. Returns 1 when no datagram came and 0 otherwise; lost or unauthenticated
// packets show in the figures but do not change the status.
int run_recv(const char* port_text, const Options& o) {
    // Before the socket exists: whoever sees the port bound may signal.
    struct sigaction stop{};
    stop.sa_handler = stop_receiving;
    sigaction(SIGUSR1, &stop, nullptr);
    long port = 0;
    if (!parse_int(port_text, 1, 65535, &port)) {
        fail("bad port %s", port_text);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int size = 8 << 20;
    // A large buffer lets a burst wait in the kernel while the loop is busy. The kernel may grant
    // less, and the result is not checked because receiving works with a smaller one too.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        fail("cannot bind UDP port %s", port_text);
    }
    int profile = 0;
    std::vector<uint8_t> key;
    bool keyed = crypto(o, &profile, &key);
    rtp_context* context = rtp_create_context(nullptr, "rtp-probe rx");
    std::map<uint32_t, Stream> streams;
    // The stream that got the latest RTP packet; FEC packets are given to it, as they are not
    // matched by an SSRC of their own.
    uint32_t last_ssrc = 0;
    uint32_t not_rtp = 0;
    // Anyone can send to the port: each SSRC costs a receiver, so only the
    // first kMaxStreams get one; packets of further SSRCs are counted only.
    uint32_t other_ssrc_packets = 0;
    // The stream of ssrc, made on its first packet; null beyond the cap.
    auto make_stream = [&](uint32_t ssrc) -> Stream* {
        auto found = streams.find(ssrc);
        // Known SSRCs pass even at the cap. The 64th new one still gets a stream, the 65th does
        // not, and the notice is printed just for the first packet refused.
        if (found == streams.end() && streams.size() >= kMaxStreams) {
            if (other_ssrc_packets++ == 0) {
                fprintf(stderr,
                        "rtp-probe: more than %zu SSRCs; packets of further SSRCs are counted "
                        "and dropped\n",
                        kMaxStreams);
            }
            return nullptr;
        }
        // Elements of a std::map stay where they are when others are added, so the pointer
        // returned remains valid.
        Stream& s = found != streams.end() ? found->second : streams[ssrc];
        if (!s.rx) {
            s.rx = rtp_rx_create(context);
            rtp_rx_add_payload_type(s.rx, static_cast<uint8_t>(o.payload_type), 0xFF, o.clock_rate,
                                    true, 0);
            rtp_rx_enable_fec(s.rx, true, false);
            if (keyed && rtp_rx_enable_srtp(s.rx, 0, true, profile, key.data(),
                                            static_cast<int>(key.size())) != 0) {
                fail("cannot install the SRTP key");
            }
        }
        return &s;
    };
    // Takes out everything the receiver has ready, up to 64 packets a call. The probe only counts
    // the packets, so each is released at once.
    auto drain = [&](Stream& s) {
        rtp_packet* out[64];
        int n;
        while ((n = rtp_rx_get_packets(s.rx, out, 64)) > 0) {
            for (int i = 0; i < n; ++i) {
                rtp_packet_release(out[i]);
            }
            s.handed_out += static_cast<uint32_t>(n);
        }
    };
    auto start = std::chrono::steady_clock::now();
    auto last_packet = start;
    bool any = false;
    std::vector<uint8_t> buf(65536);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // Silence counts only after a first datagram, so the receiver may be started well before
        // the sender; until then the time limit or the signal ends the loop.
        if (now - start > std::chrono::seconds(o.max_seconds) ||
            (any && now - last_packet > std::chrono::milliseconds(o.idle_ms))) {
            break;
        }
        // Read once, before the poll. If the flag were read again after an empty poll, a signal
        // arriving in between could end the loop with datagrams still queued.
        const bool stopping = g_recv_stop != 0;
        pollfd p{fd, POLLIN, 0};
        // When stopping, the poll does not wait: it takes what is queued and ends at the first
        // empty answer. A signal during the wait makes poll return -1, and the next round sees the
        // flag.
        if (poll(&p, 1, stopping ? 0 : 50) <= 0) {
            if (stopping) break;  // everything queued has been read
            continue;
        }
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            continue;
        }
        // Set before the datagram is examined, so one that is not RTP also restarts the silence
        // timer and makes the exit status 0.
        any = true;
        last_packet = std::chrono::steady_clock::now();
        rtp_packet* pkt = rtp_packet_create_from_data(context, buf.data(), static_cast<size_t>(n),
                                                      "probe", false);
        // FEC shows as a valid packet marked as not RTP with a prefix of exactly the FEC length.
        bool fec = (pkt->flags & RTP_PACKET_NOT_RTP) && (pkt->flags & RTP_PACKET_VALID) &&
                   pkt->used_prefix_bytes == RTP_FEC_PREFIX_BYTES;
        // Of the three lowest flag bits, exactly these two must be set; anything else is counted
        // and reaches no receiver.
        if ((pkt->flags & 0x7) != (RTP_PACKET_PARSED | RTP_PACKET_VALID)) {
            not_rtp++;
        } else if (fec) {
            // FEC belongs to the stream of the packet before it.
            auto found = streams.find(last_ssrc);
            // FEC that comes before a stream exists has nothing to repair and is left out.
            if (found != streams.end()) {
                rtp_rx_put_packet(found->second.rx, pkt);
                drain(found->second);
            }
        } else if (Stream* s = make_stream(pkt->ssrc)) {
            last_ssrc = pkt->ssrc;
            // The difference is taken in 16 bits, so a wrap counts as progress: after 65535,
            // number 2 gives 3. After 10, number 8 gives -2 and is reordered. A duplicate of the
            // highest gives 0 and is not counted as reordered.
            if (s->have_highest && static_cast<int16_t>(pkt->sequence_number - s->highest) < 0) {
                s->reordered++;
            } else {
                s->highest = pkt->sequence_number;
                s->have_highest = true;
            }
            rtp_rx_put_packet(s->rx, pkt);
            drain(*s);
        }
        rtp_packet_release(pkt);
    }
    int status = any ? 0 : 1;
    for (auto& [ssrc, s] : streams) {
        // Takes out what became ready after the last datagram, so the delivered count is complete
        // before it is printed.
        drain(s);
        rtp_rx_counters c;
        rtp_rx_get_counters(s.rx, &c);
        printf(
            "ssrc 0x%08x received %u delivered %u lost %d reordered %u fec_recovered %u "
            "auth_failed %u\n",
            ssrc, c.received, s.handed_out, c.dropped, s.reordered, c.fec_recovered,
            c.decryption_failed);
        rtp_rx_report_statistics report{};
        if (rtp_rx_get_report_statistics(s.rx, &report)) {
            printf("receiver report: ssrc 0x%08x received %u lost %u highest %u jitter %u\n",
                   report.ssrc, report.received, report.lost, report.extended_highest_sequence,
                   report.jitter);
        }
        // The receivers were created from the context, so they go before it.
        rtp_rx_destroy(s.rx);
    }
    if (not_rtp) {
        printf("not_rtp %u\n", not_rtp);
    }
    if (other_ssrc_packets) {
        printf("other_ssrc_packets %u\n", other_ssrc_packets);
    }
    rtp_destroy_context(context);
    close(fd);
    if (!any) {
        fprintf(stderr, "rtp-probe: nothing received on port %s\n", port_text);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    if (argc < 3) {
        usage();
    }
    Options o;
    // Options start after the mode and its target. They are read before the mode is checked, so a
    // bad option is reported ahead of an unknown mode.
    parse_options(argc, argv, 3, &o);
    std::string mode = argv[1];
    if (mode == "send") {
        return run_send(argv[2], o);
    }
    if (mode == "recv") {
        return run_recv(argv[2], o);
    }
    usage();
}
