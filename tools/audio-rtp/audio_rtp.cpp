// audio-rtp: our audio encoder on the wire, for trying codecs and networks
// by hand and in tests.
//
//   audio-rtp send --to 127.0.0.1:PORT --wav FILE [--codec opus] [--rate 48000]
//                  [--bitrate 64000] [--pt 111] [--seconds 5] [--loss PCT]
//                  [--jitter MS] [--dtmf DIGITS] [--event-pt 101] [--level-id ID]
//                  [--sdp FILE]
//       plays the WAV file (looped) through the encoder and rtp_tx to the
//       address in real time, through the network emulator when loss or
//       jitter is asked for; --sdp writes an SDP a receiver (ffmpeg) can
//       read; prints the encoder's and the sender's reports at the end.
//   audio-rtp recv --port PORT [--seconds 5] [--rate 48000] [--event-pt 101]
//       receives RTP on 127.0.0.1:PORT until --seconds pass or, after
//       SIGUSR1 (the sender is done), the socket is quiet; prints per SSRC
//       the packets, the sequence gaps (lost packets) and the interarrival
//       jitter of the audio (RFC 3550, on the given clock), the packets per
//       payload type, and every telephone event's first and end packets.
//       With --codec NAME [--pt 111] [--wav OUT] it also decodes the audio
//       through our decoder (its RTP receiver and the codec modules), records
//       OUT and prints the decoder's report after "DecoderReport".
// Exit status: 0 done, 1 bad arguments or files (a codec, rate or bit rate
// no encoder takes among them), 2 socket failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/audio_encoder/audio_encoder.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/records/audio_util/audio_sample.h"
#include "media/records/audio_util/audio_util.h"

namespace {

// Sends a looped WAV file as encoded RTP over UDP, or receives RTP and measures it. On the sending
// side 20 ms frames go from play into the encoder, through the packet builder to rtp_tx, and from
// there to Wire, which passes packets to the socket directly or by way of the emulator. On the
// receiving side one loop hands each datagram to an optional decoder and then parses the RTP
// header itself, so the printed counts don't depend on the decoder. Both sides read their settings
// from the same option map and build the codec description with the same function, which gives
// them equal defaults.
const char kHelp[] =
    "usage: audio-rtp send --to HOST:PORT --wav FILE [--codec opus|speex_wb] [--rate R]\n"
    "                      [--bitrate B] [--pt N] [--seconds S] [--loss PCT] [--jitter MS]\n"
    "                      [--dtmf DIGITS] [--event-pt 101] [--level-id ID] [--sdp FILE]\n"
    "       audio-rtp recv --port PORT [--seconds S] [--rate R] [--event-pt 101]\n"
    "                      [--codec NAME [--pt N] [--wav OUT]]\n"
    "\n"
    "send plays a WAV file (looped) through our encoder and rtp_tx in real time\n"
    "(optional emulated loss and jitter, digits as events or tones, an SDP file\n"
    "for ffmpeg) and prints the encoder's and the sender's reports. recv counts\n"
    "packets, losses and jitter per SSRC and packets per payload type, prints\n"
    "telephone events and, with --codec, decodes through our decoder and prints\n"
    "its report. Exit status: 0 done, 1 bad arguments or files, 2 socket failure.\n";

// Option texts keyed by name without the leading dashes. A name given twice keeps its last value.
struct Options {
    std::map<std::string, std::string> values;
    std::string get(const char* name, const char* fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // The fallback serves only a missing option. Text that is no number goes through atoi and
    // gives 0.
    int number(const char* name, int fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : atoi(it->second.c_str());
    }
};

// Reads name and value pairs from index 2, as argv[1] is the command. A name without a value
// fails, but an unknown name is stored and simply never looked up, so a misspelt option causes no
// error.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 2; i < argc; i += 2) {
        if (strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
            fprintf(stderr, "audio-rtp: bad argument %s\n", argv[i]);
            return false;
        }
        options->values[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

// --- send --------------------------------------------------------------------------

struct Wire {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    network_emulator* emulator = nullptr;  // owned; null: straight to the socket
    uint32_t sent = 0;
    ~Wire() {
        // The emulator goes first because its callback, deliver, sends on the descriptor closed
        // next.
        network_emulator_destroy(emulator);
        close(fd);
    }
    // Has the emulator's callback signature, and output calls it directly when there is no
    // emulator, so both routes end in the same sendto.
    static void deliver(void* owner, const void* packet, uint32_t length, const void*, uint32_t) {
        Wire* w = static_cast<Wire*>(owner);
        sendto(w->fd, packet, length, 0, reinterpret_cast<sockaddr*>(&w->to), sizeof w->to);
    }
    static void output(void* user, rtp_packet* p) {
        Wire* w = static_cast<Wire*>(user);
        // The packet on the wire begins used_prefix_bytes before p->data. With 12 prefix bytes and
        // a length of 160, 172 bytes are sent, starting at data - 12.
        const uint8_t* data = p->data - p->used_prefix_bytes;
        uint32_t length = static_cast<uint32_t>(p->length + p->used_prefix_bytes);
        // Counted before the emulator has its say, so PacketsSent includes packets that emulated
        // loss then drops.
        ++w->sent;
        if (w->emulator) {
            network_emulator_send(w->emulator, data, length, nullptr, 0,
                                  NETWORK_EMULATOR_CLASS_MEDIA | NETWORK_EMULATOR_CLASS_AUDIO);
        } else {
            deliver(w, data, length, nullptr, 0);
        }
    }
};

// Accepts a dotted IPv4 address and a port; inet_pton resolves no host names. Empty text has no
// colon and fails, which is how a missing --to is noticed. A port that is no number becomes 0 and
// is refused too.
bool setAddress(const std::string& text, sockaddr_in* address) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(atoi(text.c_str() + colon + 1)));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &address->sin_addr) == 1 &&
           address->sin_port != 0;
}

// The WAV file's samples as 16-bit mono, with its rate.
bool loadWav(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    wav_info info;
    int code = wav_file_parse(image.data(), image.size(), &info);
    if (code != WAV_PARSE_OK) {
        fprintf(stderr, "audio-rtp: %s: %s (%d)\n", path.c_str(), wav_parse_code_text(code), code);
        return false;
    }
    // Samples per channel at two bytes each: 19200 data bytes are 9600 samples in mono and 4800 in
    // stereo.
    int count = static_cast<int>(info.data_length / (2u * info.channels));
    samples->resize(static_cast<size_t>(count));
    std::vector<uint8_t> data(info.data, info.data + info.data_length);
    audio_convert_samples(data.data(), info.channels == 1 ? AS_S16 : AS_S16_STEREO, samples->data(),
                          AS_S16, count);
    *rate = info.sample_rate;
    // An empty file has to fail here, because play takes the position modulo the number of
    // samples.
    return count > 0;
}

// Each line's CRLF is written at the start of the next one, which leaves the m= line open for the
// event payload type: with 111 and 101 it ends in "RTP/AVP 111 101". An event_pt of 255 means no
// events and leaves out both the number and its rtpmap line.
void writeSdp(const std::string& path, const sockaddr_in& to, const audio_codec_type& codec, int pt,
              int event_pt) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
    std::ofstream sdp(path);
    sdp << "v=0\r\no=- 0 0 IN IP4 " << address << "\r\ns=audio-rtp\r\nc=IN IP4 " << address
        << "\r\nt=0 0\r\nm=audio " << ntohs(to.sin_port) << " RTP/AVP " << pt;
    if (event_pt != 255) sdp << " " << event_pt;
    std::string name = codec.name;
    if (name == "opus") {
        // Opus is always announced as 48000 Hz with two channels, whatever it carries, as its RTP
        // payload format demands.
        sdp << "\r\na=rtpmap:" << pt << " opus/48000/2";
    } else {
        sdp << "\r\na=rtpmap:" << pt << " speex/" << codec.rtp_clock_rate;
    }
    if (event_pt != 255)
        sdp << "\r\na=rtpmap:" << event_pt << " telephone-event/" << codec.rtp_clock_rate;
    sdp << "\r\n";
}

// Without loss or jitter the emulator stays null and packets go straight to the socket. Once
// created it belongs to the Wire, whose destructor also frees it when a setting is refused and
// false is returned.
bool configureEmulator(Wire* wire, const Options& options) {
    int loss = options.number("loss", 0);
    int jitter = options.number("jitter", 0);
    if (loss <= 0 && jitter <= 0) return true;
    wire->emulator = network_emulator_create(wire, Wire::deliver);
    // A loss of 2 percent becomes 20.
    std::string loss_text = std::to_string(loss * 10);  // the emulator counts per mille
    std::string jitter_text = std::to_string(jitter);
    const char* loss_words[] = {"packetloss", loss_text.c_str()};
    const char* jitter_words[] = {"jitter", jitter_text.c_str()};
    bool ok = network_emulator_configure(wire->emulator, 2, loss_words) &&
              network_emulator_configure(wire->emulator, 2, jitter_words);
    network_emulator_set_enabled(wire->emulator, true);
    return ok;
}

// Plays seconds of the samples (looped) through the encoder in real time.
void play(audio_encoder* encoder, const std::vector<int16_t>& samples, uint32_t rate, int seconds) {
    audio_output_connection producer;
    audio_output_connection_init(&producer);
    audio_connect(&producer, audio_encoder_get_input(encoder));
    // One block is 20 ms at the file's own rate: 960 samples at 48000, 882 at 44100. The 50
    // periods per second below rest on this.
    const size_t block = rate / 50;
    size_t position = 0;
    auto next = std::chrono::steady_clock::now();
    std::vector<int16_t> frame_samples(block);
    for (int period = 0; period < seconds * 50; ++period) {
        for (size_t i = 0; i < block; ++i) {
            frame_samples[i] = samples[position];
            position = (position + 1) % samples.size();
        }
        audioframe* f =
            audioframe_new_from_s16(nullptr, frame_samples.data(), static_cast<int>(block), 1);
        if (f) {
            // The frame carries the WAV file's rate, which may differ from the codec's; nothing is
            // resampled here.
            f->metadata.sample_rate = rate;
            audio_output_put_frame(&producer, f);
            audioframe_release(f);
        }
        // Runs in every period, even when no frame could be made, so the encoder keeps its 20 ms
        // rhythm.
        audio_encoder_process(encoder);
        // The deadline moves on by a fixed step instead of being taken from the current time, so
        // time spent encoding doesn't add up to drift. After a late period the next ones sleep
        // less until the schedule is met again.
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    audio_disconnect(&producer);
    audio_output_connection_destroy(&producer);
}

// The codec description for both commands. Its name field points into the caller's string, so that
// string must outlive the description and stay unchanged.
audio_codec_type codecOf(const Options& options, std::string* name) {
    *name = options.get("codec", "opus");
    audio_codec_type codec = {};
    codec.name = name->c_str();
    codec.sample_rate =
        static_cast<uint32_t>(options.number("rate", *name == "opus" ? 48000 : 16000));
    codec.rtp_clock_rate = codec.sample_rate;
    codec.bit_rate = static_cast<uint32_t>(options.number("bitrate", 64000));
    codec.frame_size_ms = 20;
    codec.frames_per_rtp_packet = 1;
    return codec;
}

int send(const Options& options) {
    std::vector<int16_t> samples;
    uint32_t wav_rate = 0;
    Wire wire;
    if (!setAddress(options.get("to", ""), &wire.to)) {
        fprintf(stderr, "audio-rtp send: --to HOST:PORT is required\n");
        return 1;
    }
    // The file is loaded first, so no emulator is created for a bad one. Both failures count as
    // bad arguments and are reported ahead of a socket failure.
    if (!loadWav(options.get("wav", ""), &samples, &wav_rate) || !configureEmulator(&wire, options))
        return 1;
    if (wire.fd < 0) return 2;
    // The codec modules have to be installed before the encoder is configured, since configuring
    // looks for one that takes the codec.
    vn_opus_install_modules();
    vn_speex_install_modules();
    std::string name;
    audio_codec_type codec = codecOf(options, &name);
    int pt = options.number("pt", 111);
    // 255 stands for no telephone events throughout this function. Without --event-pt the digits
    // are therefore sent as tones and the SDP mentions no events.
    int event_pt = options.number("event-pt", 255);
    struct rtp_tx* tx = rtp_tx_create(nullptr);
    rtp_tx_set_output(tx, &wire, Wire::output);
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_payload_type(pb, static_cast<uint8_t>(pt));
    rtp_packet_builder_set_audio(pb, true);
    audio_encoder* encoder = audio_encoder_create(nullptr, pb, nullptr, "audio-rtp");
    audio_encoder_configure(encoder, &codec);
    // A codec type no module takes leaves the encoder without a codec: it
    // would send nothing, so it is a bad argument rather than a quiet run.
    if (!audio_encoder_has_codec(encoder)) {
        fprintf(
            stderr, "audio-rtp send: no encoder takes codec %s at --rate %u and --bitrate %u%s\n",
            name.c_str(), codec.sample_rate, codec.bit_rate,
            name == "opus" && codec.sample_rate != 48000 ? " (opus encodes at 48000 only)" : "");
        audio_encoder_destroy(encoder);
        rtp_tx_destroy(tx);
        return 1;
    }
    // Written before the first audio is played, so a receiver can read it while the stream runs.
    if (options.values.count("sdp")) writeSdp(options.get("sdp", ""), wire.to, codec, pt, event_pt);
    audio_encoder_set_rfc2833(encoder, static_cast<uint8_t>(event_pt), codec.rtp_clock_rate);
    audio_encoder_set_rfc6464_id(encoder, options.number("level-id", 0));
    std::string digits = options.get("dtmf", "");
    if (!digits.empty()) {
        // The two flags are opposites: tones when event_pt is 255, events otherwise. The digits
        // are handed over before play, whose calls to audio_encoder_process keep the encoder
        // going.
        audio_encoder_send_dtmf_string(encoder, digits.c_str(), static_cast<int>(digits.size()),
                                       150, 50, event_pt == 255, event_pt != 255, 4, 1000);
    }
    play(encoder, samples, wav_rate, options.number("seconds", 5));
    char report[1024];
    audio_encoder_report(encoder, report, sizeof report, false);
    printf("EncoderReport\n%sPacketsSent %u\n", report, wire.sent);
    // Reuses the buffer, which is why the encoder's report is printed first.
    rtp_tx_write_stats(tx, report, sizeof report, false);
    printf("%s\n", report);
    // The encoder holds the packet builder that belongs to tx, so it is destroyed before tx.
    audio_encoder_destroy(encoder);
    rtp_tx_destroy(tx);
    return 0;
}

// --- recv --------------------------------------------------------------------------

volatile sig_atomic_t g_sender_done = 0;  // SIGUSR1: the sender has finished
// Only sets the flag, as little else is allowed in a signal handler; the receive loop acts on it
// after its next quiet or interrupted poll.
void onSenderDone(int) {
    g_sender_done = 1;
}

// One sender's stream (one SSRC, one sequence space shared by its audio
// and its events); jitter from the audio packets only, as an event's
// timestamp is that of its start.
struct StreamStats {
    uint32_t packets = 0;
    uint32_t lost = 0;
    // -1 until the first packet, which has no predecessor to measure a gap from.
    int last_sequence = -1;
    double jitter = 0;  // timestamp units
    bool have_transit = false;
    double last_transit = 0;
};

void countSequence(StreamStats& s, uint16_t sequence) {
    ++s.packets;
    if (s.last_sequence >= 0) {
        // The 16-bit subtraction survives the wrap: from 65535 to 1 the gap is 2, so one packet is
        // lost.
        uint16_t gap = static_cast<uint16_t>(sequence - static_cast<uint16_t>(s.last_sequence));
        // A gap of 0 is a duplicate. A late packet gives a huge gap, 65535 for one step back, and
        // the upper limit keeps it and large jumps out of the loss count.
        if (gap > 1 && gap < 3000) s.lost += gap - 1u;
    }
    s.last_sequence = sequence;
}

// The smoothed jitter of RFC 3550. The first packet only sets the baseline; if the transit then
// changes by 160 units, the jitter goes from 0 to 10. The unknown offset between the two clocks
// cancels out, as only differences of transit are used.
void countTransit(StreamStats& s, uint32_t timestamp, double arrival_units) {
    double transit = arrival_units - timestamp;
    if (s.have_transit) s.jitter += (std::fabs(transit - s.last_transit) - s.jitter) / 16;
    s.last_transit = transit;
    s.have_transit = true;
}

// A telephone event's first and end packets.
void printEvent(uint8_t pt, uint32_t timestamp, const uint8_t* payload, size_t length,
                std::map<uint32_t, bool>* seen) {
    // The fields read below take four bytes: event, flags with volume, and a two-byte duration.
    if (length < 4) {
        printf("Event pt %u short payload %zu\n", pt, length);
        return;
    }
    bool end = (payload[1] & 0x80) != 0;
    // Packets of one event share its timestamp, which serves as the key; the stored value tells
    // whether its end was printed. A start, two updates and three end packets thus print two
    // lines. An event first seen through its end packet prints one.
    bool first = !seen->count(timestamp);
    if (!first && !end) return;
    if (end && (*seen)[timestamp]) return;  // repeated end packets
    (*seen)[timestamp] = end;
    printf("Event pt %u ts %u id %u end %d volume %u duration %u\n", pt, timestamp, payload[0],
           end ? 1 : 0, payload[1] & 0x3f, (payload[2] << 8) | payload[3]);
}

// Our decoder for --codec (null without): the audio payload type and the
// events' one, recording to --wav.
audio_decoder* makeDecoder(const Options& options, std::string* name) {
    // The result belongs to the caller, which passes the name string in because the codec
    // description points into it. A refused payload type or a failed recording is only reported,
    // and the decoder is still returned.
    if (!options.values.count("codec")) return nullptr;
    vn_opus_install_modules();
    vn_speex_install_modules();
    rfc2833_install_module();
    audio_decoder* d = audio_decoder_create(nullptr, nullptr, nullptr, "audio-rtp");
    audio_codec_type codec = codecOf(options, name);
    if (audio_decoder_configure(d, options.number("pt", 111), &codec) != 0)
        fprintf(stderr, "audio-rtp: the decoder refused payload type %d\n",
                options.number("pt", 111));
    audio_codec_type events = {};
    events.name = "rfc2833";
    // Event timestamps run on the audio's RTP clock, so the event type takes its rates from the
    // codec.
    events.rtp_clock_rate = codec.rtp_clock_rate;
    events.sample_rate = codec.rtp_clock_rate;
    events.stream_type_index = AUDIO_STREAM_RFC2833;
    if (audio_decoder_configure(d, options.number("event-pt", 101), &events) != 0)
        fprintf(stderr, "audio-rtp: the decoder refused event payload type %d\n",
                options.number("event-pt", 101));
    if (options.values.count("wav") && !audio_decoder_record_wav(d, options.get("wav", "").c_str()))
        fprintf(stderr, "audio-rtp: no WAV recording\n");
    return d;
}

int recv(const Options& options) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(options.number("port", 0)));
    // Port 0 is refused because the kernel would then pick a port the sender doesn't know.
    if (fd < 0 || at.sin_port == 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        fprintf(stderr, "audio-rtp recv: cannot bind 127.0.0.1:%d\n", options.number("port", 0));
        if (fd >= 0) close(fd);
        return 2;
    }
    // Installed before "Listening" is printed: SIGUSR1 ends a process that has no handler, so
    // whoever waits for that line can signal from then on.
    signal(SIGUSR1, onSenderDone);
    printf("Listening %d\n", options.number("port", 0));
    // Stdout is fully buffered on a pipe, so without the flush a waiting script would not see the
    // line.
    fflush(stdout);
    const double rate = options.number("rate", 48000);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(options.number("seconds", 5));
    std::map<uint32_t, StreamStats> streams;
    std::map<uint8_t, uint32_t> payload_types;
    std::map<uint32_t, bool> events;
    const int event_pt = options.number("event-pt", 101);
    std::string codec_name;
    audio_decoder* decoder = makeDecoder(options, &codec_name);
    uint8_t buffer[2048];
    bool draining = false;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            // Leaving takes two steps. A quiet or interrupted poll after the signal sets draining,
            // and a later one ends the loop, so packets still queued when the signal came are read
            // first.
            if (draining) break;  // told done, and nothing more came
            draining = g_sender_done != 0;
            continue;
        }
        // The global qualifier picks the socket call, as this function has the same name.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The decoder gets each non-empty datagram, telephone events included, before the header
        // checks below, and runs once per packet.
        if (decoder && n > 0) {
            rtp_packet* packet =
                rtp_packet_create_from_data(nullptr, buffer, static_cast<size_t>(n), "recv", false);
            audio_decoder_put_packet(decoder, packet);
            rtp_packet_release(packet);
            audio_decoder_run(decoder, 0);
        }
        // 12 bytes is the fixed RTP header, and the top two bits hold version 2. Anything else is
        // left out of the statistics.
        if (n < 12 || (buffer[0] >> 6) != 2) continue;
        // Each contributing source adds four bytes, and an extension adds four plus its length in
        // 32-bit words. With no sources and an extension of one word the payload starts at 12 + 4
        // + 4 = 20.
        size_t header = 12 + 4u * (buffer[0] & 0x0f);
        if ((buffer[0] & 0x10) && header + 4 <= static_cast<size_t>(n))
            header += 4 + 4u * ((buffer[header + 2] << 8) | buffer[header + 3]);
        // Keeps the payload length, n - header, from wrapping around below.
        if (header > static_cast<size_t>(n)) continue;
        uint8_t pt = buffer[1] & 0x7f;
        uint16_t sequence = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
        uint32_t timestamp =
            (uint32_t{buffer[4]} << 24) | (buffer[5] << 16) | (buffer[6] << 8) | buffer[7];
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uint32_t ssrc =
            (uint32_t{buffer[8]} << 24) | (buffer[9] << 16) | (buffer[10] << 8) | buffer[11];
        StreamStats& stream = streams[ssrc];
        countSequence(stream, sequence);
        ++payload_types[pt];
        if (pt == event_pt) {
            printEvent(pt, timestamp, buffer + header, static_cast<size_t>(n) - header, &events);
        } else {
            // Arrival time is turned into timestamp units, so --rate has to match the stream's RTP
            // clock for the jitter to be right.
            countTransit(stream, timestamp, seconds * rate);
        }
    }
    close(fd);
    for (const auto& s : streams) {
        // Back from timestamp units to milliseconds: 480 units at 48000 are 10 ms.
        printf("Stream ssrc %08x packets %u lost %u jitter_ms %.1f\n", s.first, s.second.packets,
               s.second.lost, s.second.jitter * 1000.0 / rate);
    }
    for (const auto& p : payload_types) printf("Payload pt %u packets %u\n", p.first, p.second);
    if (decoder) {
        char report[4096];
        audio_decoder_report(decoder, report, sizeof report, false);
        printf("DecoderReport\n%s", report);
        audio_decoder_destroy(decoder);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kHelp, stdout);
        return 0;
    }
    Options options;
    // The argument count is tested first, so argv[1] exists below. Options are parsed before the
    // command is looked at, so a bad option is reported even with an unknown command.
    if (argc < 2 || !parseOptions(argc, argv, &options)) {
        fputs(kHelp, stderr);
        return 1;
    }
    if (strcmp(argv[1], "send") == 0) return send(options);
    if (strcmp(argv[1], "recv") == 0) return recv(options);
    fprintf(stderr, "audio-rtp: unknown command %s\n", argv[1]);
    return 1;
}
