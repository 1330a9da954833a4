// media-peer: one peer of a call in a process of its own; the call and its
// options are tools/media-peer/call/media_peer_call.h.
// Exit status: 0 when the run completed (the verdict is the caller's), 1 on
// a set-up failure, 2 on bad usage.
#include <cstdio>
#include <cstdlib>

#include "tools/media-peer/call/media_peer_call.h"

int main(int argc, char** argv) {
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
