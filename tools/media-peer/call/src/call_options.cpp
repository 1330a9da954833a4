/*
 * Turns the command line into the CallOptions that the whole call reads, and holds the usage text.
 * Arguments are taken as name and value pairs, each stored straight into the caller's struct, and
 * most ranges are checked together after the last pair. A false return can therefore leave the
 * struct partly filled, and an option not given keeps what the struct already held.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/media-peer/call/media_peer_call.h"

namespace MediaPeer {

const char kCallUsage[] =
    "usage: media-peer --role a|b --sdp-out FIFO --sdp-in FIFO --out DIR "
    "[--seconds S] [--video WxH] [--tone HZ] [--dtmf DIGITS] [--turn PORT "
    "--turn-user U --turn-password-file F] [--audio-halves yes|no] "
    "[--content-display :N] [--until-enough yes] [--remote-control yes] "
    "[--camera-only yes --stamps FILE] [--code-base N] [--panes yes "
    "[--live-stamps FILE]] [--tone-level PEAK] [--control FILE "
    "[--until-stopped yes]] [--present yes|no] [--mf-debug COMMAND]... "
    "[--receive-early yes] [--stranger-tone HZ] [--share-sound yes [--content-tone HZ]]\n";

bool parseCallOptions(int argc, char** argv, CallOptions* o) {
    // Starts past the program name. The bound keeps argv[i + 1] inside the arguments: with argc 5
    // the pairs begin at 1 and 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--role") {
            o->isA = value == "a";
        } else if (name == "--sdp-out") {
            o->sdpOut = value;
        } else if (name == "--sdp-in") {
            o->sdpIn = value;
        } else if (name == "--out") {
            o->out = value;
        } else if (name == "--seconds") {
            o->seconds = std::atof(value.c_str());
        } else if (name == "--video") {
            // Both numbers must convert: "640x480" gives 640 and 480, while "640" alone converts
            // one and is refused.
            if (std::sscanf(value.c_str(), "%dx%d", &o->width, &o->height) != 2) return false;
        } else if (name == "--tone") {
            o->tone = std::atof(value.c_str());
        } else if (name == "--dtmf") {
            o->dtmf = value;
        } else if (name == "--turn") {
            // Zero, which atoi also gives for text that is no number, means no TURN server, and
            // start-up then skips the wait for one.
            o->turnPort = std::atoi(value.c_str());
        } else if (name == "--turn-user") {
            o->turnUser = value;
        } else if (name == "--turn-password-file") {
            o->turnPasswordFile = value;
        } else if (name == "--stamps") {
            o->stamps = value;
        } else if (name == "--live-stamps") {
            o->liveStamps = value;
        } else if (name == "--until-enough") {
            // As with the other yes/no options, only the exact text "yes" turns it on.
            o->untilEnough = value == "yes";
        } else if (name == "--remote-control") {
            o->remoteControl = value == "yes";
        } else if (name == "--video-halves") {
            o->videoHalves = value == "yes";
        } else if (name == "--audio-halves") {
            o->audioHalves = value == "yes";
        } else if (name == "--content-display") {
            o->contentDisplay = value;
        } else if (name == "--camera-only") {
            o->cameraOnly = value == "yes";
        } else if (name == "--code-base") {
            // The cast comes before the remainder, so a negative number wraps and still lands in 0
            // to 59999: -1 becomes 4294967295, then 47295.
            o->codeBase = static_cast<uint32_t>(std::atoi(value.c_str())) % 60000;
        } else if (name == "--panes") {
            o->panes = value == "yes";
        } else if (name == "--mf-debug") {
            // Repeats add up and run in the order given; for the other options the last value
            // wins.
            o->mfDebug.push_back(value);
        } else if (name == "--tone-level") {
            o->toneLevel = std::atoi(value.c_str());
        } else if (name == "--control") {
            o->control = value;
        } else if (name == "--present") {
            o->present = value == "yes";
        } else if (name == "--until-stopped") {
            o->untilStopped = value == "yes";
        } else if (name == "--receive-early") {
            o->receiveEarly = value == "yes";
        } else if (name == "--stranger-tone") {
            o->strangerTone = std::atof(value.c_str());
        } else if (name == "--share-sound") {
            o->shareSound = value == "yes";
        } else if (name == "--content-tone") {
            o->contentTone = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    // The tone level must fit the int16_t it is later cast to. Zero is allowed for the stranger
    // and content tones because it leaves them unmeasured.
    return !o->sdpOut.empty() && !o->sdpIn.empty() && !o->out.empty() && o->width >= 128 &&
           o->height >= 64 && o->seconds > 0 && o->toneLevel >= 0 && o->toneLevel <= 32767 &&
           o->strangerTone >= 0 && o->strangerTone < 4000 && o->contentTone >= 0 &&
           o->contentTone < 8000;
}

}  // namespace MediaPeer
