// The local description the Jingle fuzz targets offer in their calls: audio
// (PCMU, PCMA) and video (H264) on 10.0.0.1. The caller owns the result
// (SessionDescription::destroy); null only if the parser refuses it.
#pragma once

#include "common/session_description/sdp.h"

namespace FuzzSupport {

inline SessionDescription* localCallDescription() {
    static const char sdp[] =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "m=video 5006 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    char scratch[512];
    SdpParser parser(scratch, sizeof scratch);
    if (!parser.feed(sdp, sizeof sdp - 1) || !parser.finish()) return nullptr;
    return parser.take();
}

}  // namespace FuzzSupport
