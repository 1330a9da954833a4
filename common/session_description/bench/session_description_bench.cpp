// SDP parsing and Jingle reading against references doing the bare minimum
// over the same text: splitting it into lines, and raw expat parsing it with
// callbacks that ignore every event. main prints the ratios (CPU time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"
#include "common/xml/xml_parser.h"
#include "tools/bench_support/expat_reference.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

// Measures SDP parsing, Jingle reading and Jingle writing over one fixed description. The SDP text
// feeds the SDP benchmarks directly, and jingleXml turns it into the XML that the Jingle readers
// and the expat references share, so both sides of a ratio handle the same bytes. The benchmarks
// register themselves by name; main runs them through a reporter and then looks up pairs of those
// names.
const char kSdp[] =
    "v=0\r\no=user1 53655765 2353687637 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 192.168.1.20\r\nt=0 "
    "0\r\n"
    "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n"
    "a=fingerprint:sha-256 "
    "D1:2C:BE:AD:C4:F6:64:5C:25:16:11:9C:AF:E7:0F:73:79:36:4E:9C:1E:15:54:39:0C:06:8B:A0:86:0B:D2:"
    "CE\r\n"
    "m=audio 6000 RTP/SAVPF 111 0 8 101\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 "
    "useinbandfec=1;stereo=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 "
    "telephone-event/8000\r\na=fmtp:101 0-15\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^20\r\n"
    "a=candidate:1 1 UDP 2130706431 192.168.1.20 6000 typ host generation 0\r\n"
    "a=candidate:2 1 UDP 1694498815 203.0.113.4 6000 typ srflx raddr 192.168.1.20 rport 6000\r\n"
    "a=rtcp-mux\r\na=sendrecv\r\n"
    "m=video 6002 RTP/AVPF 96 97\r\nb=TIAS:1500000\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\na=rtpmap:97 VP8/90000\r\n"
    "a=rtcp-fb:* nack\r\na=rtcp-fb:* nack pli\r\na=rtcp-fb:96 goog-remb\r\n"
    "a=ssrc:1234 cname:abc\r\na=ssrc:1234 msid:stream track\r\na=sendrecv\r\n";

// The parser is built anew in each iteration and the description destroyed there, so setup and
// freeing are part of the measured time. Only the scratch buffer is reused.
void BM_SdpParse(benchmark::State& state) {
    char scratch[1024];
    for (auto _ : state) {
        SdpParser parser(scratch, sizeof(scratch));
        // The length leaves out the closing NUL. The text ends with a line end, so no partial line
        // is left over when take follows.
        bool ok = parser.feed(kSdp, sizeof(kSdp) - 1);
        SessionDescription* d = parser.take();
        benchmark::DoNotOptimize(ok);
        SessionDescription::destroy(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof(kSdp) - 1));
}
BENCHMARK(BM_SdpParse);

// Reference: find every line end and copy each value into a scratch buffer.
void BM_ReferenceSdpLineSplit(benchmark::State& state) {
    char scratch[1024];
    for (auto _ : state) {
        const char* p = kSdp;
        const char* end = kSdp + sizeof(kSdp) - 1;
        size_t lines = 0;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl) break;
            // Copies up to the newline, so the carriage return goes along: "v=0\r\n" copies 4
            // bytes and moves on by 5. The length is not checked against scratch, so a line added
            // to kSdp must stay within 1024 bytes.
            std::memcpy(scratch, p, size_t(nl - p));
            benchmark::ClobberMemory();
            p = nl + 1;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof(kSdp) - 1));
}
BENCHMARK(BM_ReferenceSdpLineSplit);

// Parses kSdp and writes it out as Jingle. The writer's output gets a jingle root around it here,
// with the namespace the reader is given in the fuzz target too. Callers run this before their
// timed loop.
std::string jingleXml() {
    char scratch[1024];
    SdpParser parser(scratch, sizeof(scratch));
    (void)parser.feed(kSdp, sizeof(kSdp) - 1);
    SessionDescription* d = parser.take();
    std::vector<char> buffer(16384);
    size_t n = Xmpp::Jingle::writeSessionDescriptionToBuffer(buffer.data(), buffer.size(), d);
    SessionDescription::destroy(d);
    // Takes exactly the n bytes reported as written, so the rest of the 16384 byte buffer stays
    // out of the XML.
    return "<jingle xmlns='urn:xmpp:jingle:1'>" + std::string(buffer.data(), n) + "</jingle>";
}

void BM_JingleRead(benchmark::State& state) {
    std::string xml = jingleXml();
    for (auto _ : state) {
        // Declared before the parser, which is given a pointer to it, and so destroyed after it.
        Xmpp::Jingle::SessionDescriptionReader reader;
        Xml::XmlParser parser;
        parser.setClient(&reader);
        parser.parse(xml.data(), int(xml.size()), true);
        SessionDescription::destroy(reader.takeSessionDescription());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_JingleRead);

// Reference: raw expat over the same XML, callbacks that do nothing, one
// parser reset per parse.
void BM_ReferenceExpatOnly(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, jingleXml());
}
BENCHMARK(BM_ReferenceExpatOnly);

// Both in turn within every iteration: the "ratio" counter is the figure to
// quote on a busy host.
void BM_JingleReadPaired(benchmark::State& state) {
    std::string xml = jingleXml();
    // One expat object serves all iterations, while the reader and parser in the first callback
    // are made new each time.
    BenchSupport::ExpatReference expat;
    BenchSupport::measurePaired(
        state,
        [&xml] {
            Xmpp::Jingle::SessionDescriptionReader reader;
            Xml::XmlParser parser;
            parser.setClient(&reader);
            parser.parse(xml.data(), int(xml.size()), true);
            SessionDescription* d = reader.takeSessionDescription();
            // Noted before the description is destroyed, so that the callback can report whether
            // the read produced one.
            bool read = d != nullptr;
            SessionDescription::destroy(d);
            return read;
        },
        [&] { return expat.parse(xml); });
}
BENCHMARK(BM_JingleReadPaired);

void BM_JingleWrite(benchmark::State& state) {
    char scratch[1024];
    SdpParser parser(scratch, sizeof(scratch));
    (void)parser.feed(kSdp, sizeof(kSdp) - 1);
    // Parsed once outside the loop, so the timing covers writing alone. Each iteration overwrites
    // the buffer from its start, and the description is freed after the last one.
    SessionDescription* d = parser.take();
    std::vector<char> buffer(16384);
    for (auto _ : state) {
        size_t n = Xmpp::Jingle::writeSessionDescriptionToBuffer(buffer.data(), buffer.size(), d);
        benchmark::DoNotOptimize(n);
    }
    SessionDescription::destroy(d);
}
BENCHMARK(BM_JingleWrite);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to see the runs before a ratio can be printed, so the printRatio calls follow
    // RunSpecifiedBenchmarks. The names given there must match the registered functions: renaming
    // a benchmark means changing its string too.
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("SDP parse", "BM_SdpParse", "BM_ReferenceSdpLineSplit");
    reporter.printRatio("Jingle read", "BM_JingleRead", "BM_ReferenceExpatOnly");
    benchmark::Shutdown();
    return 0;
}
