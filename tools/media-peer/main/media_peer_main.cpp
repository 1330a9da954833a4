// media-peer: one peer of a call in a process of its own; the call and its
// options are tools/media-peer/call/media_peer_call.h.
// Exit status: 0 when the run completed (the verdict is the caller's), 1 on
// a set-up failure, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/media-peer/call/media_peer_call.h"

namespace {

const char kAbout[] =
    "One peer of a call in a process of its own, hosting the client media layer\n"
    "through the session layer's media factory: audio, camera and content RTP\n"
    "sessions (createRtpSession, TURN through the layer's own choosers) with ICE\n"
    "and DTLS-SRTP, descriptions traded with the other peer (our SDP writer and\n"
    "parser) over two named pipes. The camera is the media layer's camera source\n"
    "over the platform's fake camera, whose frames carry their number as a frame\n"
    "code (from --code-base); with --content-display peer a shares a window it\n"
    "paints through the content session's TxVideo and the screen-grab source\n"
    "(the media data folder is --out, with grab_cursor = no). It records its\n"
    "encoders' plain RTP and what it received, and prints what it measured, one\n"
    "fact a line, then \"done\".\n"
    "--panes yes checks a bridge's composed picture pane by pane (main-pane and\n"
    "layout changes with their times, each pane's median frame code;\n"
    "DIR/panes-enough once every pane has 20 pictures, DIR/main-UID when that\n"
    "pane last became the main one, the own camera's frame times in\n"
    "DIR/camera-stamps).\n"
    "--control FILE follows commands appended\n"
    "to FILE while the call runs (\"tone-level PEAK\", and \"stop\" for\n"
    "--until-stopped yes). --mf-debug sends a framework debug command once the\n"
    "framework is up (such as \"cpu fixed 20000\", which holds the free CPU the\n"
    "objects choose video sizes for; \"cpu auto\" measures it again).\n"
    "Its test (label media_call_interop) runs two peers on loopback, on host\n"
    "candidates and through coturn only, and checks the tones (Goertzel), the\n"
    "pictures by frame code and PSNR, DTMF, remote pointer control while granted\n"
    "and, with dumpcap/tshark, that only STUN, DTLS, ChannelData, SRTP and SRTCP\n"
    "are on the wire.\n"
    "Exit status: 0 when the run completed (the verdict is the caller's), 1 on a\n"
    "set-up failure, 2 on bad usage.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", MediaPeer::kCallUsage, kAbout);
        return 0;
    }
    // What it prints and the framework's reports on standard error go to
    // one file the caller reads: whole lines each, never a line cut by a
    // full buffer with a report in between.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    MediaPeer::CallOptions options;
    if (!MediaPeer::parseCallOptions(argc, argv, &options)) {
        std::fputs(MediaPeer::kCallUsage, stderr);
        return 2;
    }
    const int status = MediaPeer::runCall(options);
    std::fflush(stdout);
    // The framework and the layer live for the process: leave without
    // running static destructors under their threads.
    std::_Exit(status);
}
