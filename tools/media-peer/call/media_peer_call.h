// One peer of a call in a process of its own, hosting the client media
// layer (its start-up, the framework's object types, data routing) and RTP
// sessions with ICE and DTLS-SRTP, trading session descriptions (our SDP
// writer and parser) with the other peer over two named pipes. media-peer
// (tools/media-peer/main/) is its command line:
//
//   media-peer --role a|b --sdp-out FIFO --sdp-in FIFO --out DIR
//              [--seconds S] [--video WxH] [--tone HZ] [--dtmf DIGITS]
//              [--turn PORT --turn-user U --turn-password-file F]
//              [--audio-halves yes|no] [--video-halves yes|no] [--content-display :N]
//              [--until-enough yes] [--remote-control yes]
//              [--camera-only yes --stamps FILE] [--code-base N] [--panes yes [--live-stamps FILE]]
//              [--tone-level PEAK] [--control FILE [--until-stopped yes]] [--present yes|no]
//              [--receive-early yes] [--stranger-tone HZ]
//              [--share-sound yes [--content-tone HZ]]
//
// Three RTP sessions in this order: audio, camera, content (and the
// content's sound with --share-sound), each made by the media factory
// (createRtpSession) on the media layer's interface, the camera's probing
// the path's bandwidth. Each peer sends
// a tone (Opus, telephone events on 101) and its camera's coded pictures
// (H.264): the media layer's camera source over the platform's fake camera,
// whose frames carry their number as a frame code. Peer a also sends the
// digits and content: with --content-display, what the screen-grab source
// grabs of a window this tool paints with coded pictures on that display
// (the content session's transmit half, as a shared window; b's remote
// input is injected there); without, coded pictures on the media bases. The
// media layer's data folder is DIR (its configuration leaves the pointer out
// of the grab). Encoders record
// their plain RTP to DIR/<role>-<kind>.rtp; the received audio goes to
// DIR/<role>-audio.wav. With --turn the server (on 127.0.0.1) is given to the
// media layer as the service's TURN list would be: the interface's chooser
// probes it and the sessions relay through the server it names; only
// relayed candidates are offered.
// Against another media-peer: --until-enough yes lasts the call until both
// have 20 coded pictures of each stream (at most a minute), --remote-control
// yes lets b steer a's pointer (with --content-display on a); both sync
// through files in the shared --out folder.
// --tone-level sets the tone's peak (16-bit full scale 32767; 8000 unless
// set); --control names a file of commands the caller appends while the call
// runs, one a line: "tone-level PEAK" turns the microphone's tone to that
// peak (the audio halves), and the time it did is printed at the end
// ("tone-level PEAK at NS", the steady clock); "stop" ends a call of
// --until-stopped yes, which lasts its seconds and then until that command
// (two minutes at most). With --panes, the file DIR/panes-enough is
// made once every pane of the bridge's last layout had 20 coded pictures:
// a conference's caller stops every participant once all have theirs, so a
// slow machine lengthens the call instead of failing it; DIR/main-UID
// holds when the pictures last made that uid's pane the main one, and
// DIR/camera-stamps lists the own camera's frames as they were handed
// ("CODE NS" a line, the steady clock). --present no:
// peer a sends no content (a conference's other participants).
// --receive-early yes: the audio leg (on the halves) applies its own
// description and receives before the descriptions are traded, as a call's
// session layer opens its receive entries when the stream selection comes,
// before ICE and keys. --stranger-tone HZ: peer b, once it has a's
// description and before answering it, sends 3 s of a tone at HZ in clear
// RTP (the Opus a offers) to a's audio port from a socket of its own (a
// stranger's datagrams before ICE) and prints "stranger sent N"; peer a
// prints how long that tone stood clear in what it played ("stranger tone
// HZ clean S").
// --share-sound yes (both peers): a fourth session, the content's sound.
// Peer a shares its content window with the machine's sound (the media
// layer's share option): its audio I/O object grabs what the other
// programs play on the default sink of the PulseAudio server PULSE_SERVER
// names (its microphone stays on the in-memory platform; its speaker plays
// there and on that sink too, as a desktop's would) and the content's sound
// half sends it. Peer b receives it on the media bases into
// DIR/b-content-sound.wav and prints, for --content-tone HZ (the tone the
// caller plays on a's sink), for a's microphone tone (1000 Hz) and for its
// own tone (which a plays on its sink), "content sound HZ dominance D
// sounding S clean C".
// At the end it prints what it measured, one fact a line, then "done".
//
// Threads: runCall on the process's main thread, once; it starts and joins
// its own threads. The media layer and the framework live for the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MediaPeer {

struct CallOptions {
    bool isA = true;
    std::string sdpOut, sdpIn, out;
    double seconds = 6;
    int width = 320, height = 240;
    double tone = 1000;
    int toneLevel = 8000;
    std::string control;        // the commands file
    bool untilStopped = false;  // the call lasts until a "stop" command
    bool present = true;        // peer a sends content
    std::string dtmf;
    int turnPort = 0;
    std::string turnUser, turnPasswordFile;
    std::string stamps;  // the camera pictures' send or receive times
    // With --panes: each received camera pane's "CODE NS" appended as it
    // comes (a demo reads it while the call runs).
    std::string liveStamps;
    bool cameraOnly = false;  // peer a's camera alone sends (benchmarks)
    // Against a conference bridge: the camera's first frame code, and the
    // received composed picture counted pane by pane (bridge_panes.h).
    uint32_t codeBase = 0;
    bool panes = false;
    // Framework debug commands run once the framework is up (a benchmark's
    // "cpu fixed N"), in order.
    std::vector<std::string> mfDebug;
    std::string contentDisplay;  // the X display the content is painted on and grabbed from
    bool audioHalves = true;     // the audio leg on the media layer's halves
    // The camera leg on the media layer's video halves (TxVideo's compose
    // and encoder, RxVideo's decoder and bitmapifier); "no": the framework's
    // encoder and decoder on the media bases.
    bool videoHalves = true;
    // With another media-peer as the far end (files in the shared folder):
    bool untilEnough = false;    // the call lasts until both have their pictures
    bool remoteControl = false;  // b controls a's content
    bool receiveEarly = false;   // the audio leg receives before the trade
    double strangerTone = 0;     // b sends it, a looks for it (0: neither)
    bool shareSound = false;     // the content's sound: a sends it, b receives it
    double contentTone = 0;      // b looks for it in the content's sound (0: none)
};

// The options of the command line (argv[1] on, "--name value" pairs);
// false on bad usage: an unknown name, no pipes or folder, a picture below
// 128 x 64, no seconds, a tone level outside 0...32767 or a stranger's
// tone outside 0...4000 Hz.
bool parseCallOptions(int argc, char** argv, CallOptions* options);
// The command line's usage line, newline-ended.
extern const char kCallUsage[];

// Runs the call. 0 when it completed (the verdict is the caller's), 1 on a
// set-up failure ("failed: WHY" printed).
int runCall(const CallOptions& options);

}  // namespace MediaPeer
