// The simulated bridge as a media endpoint: every participant's session offer
// gets an answer of the bridge's own, one client-layer RTP session per
// offered RTP section (ICE agent with full ICE, DTLS-SRTP or SDES keying,
// RTCP), with the bridge's candidates and credentials, its certificate's
// fingerprint or SDES keys as the offer asks, and the offered codecs it takes
// and sends, in the offer's order of preference.
//
// With the media engine, every participant's camera (and content, while it
// presents) is decoded, and each participant receives one picture composed
// of the others' (video_layout.h) with its layout information, coded by the
// bridge's own H.264 encoder; the encoder answers the participant's
// media-control messages (hello, refresh, usage, pane usage). A participant
// that selects the presentation apart receives it as a second stream on its
// video section, composed and coded the same way.
//
// An offer's audio sections after the first carry the sound of the
// participant's share: decoded into the others' mix, never the loudest
// speaker, nothing sent back on them; the sharer's own mix leaves every
// share's sound out (it would hear its own share again).
//
// Offers whose sections have no codec the bridge takes get that section
// rejected (port 0). A participant's new offer replaces its sessions; close()
// ends them.
//
// Owner: the program (or a test). network_socket_initialise and
// Ssl::initialise must have run. Threads:
// answer, close and status from any thread (one internal mutex); the
// sessions run on their own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_address/ip_address.h"

struct SessionDescription;

namespace BridgeSim {
namespace Media {

struct EndpointConfig {
    // The address the host candidates are on (invalid: the machine's first
    // non-loopback IPv4 address; ICE leaves loopback out).
    IpAddress hostAddress{};
    // A TURN server (port 0: none); with relayedOnly only its relayed
    // candidates are offered.
    IpAddress turnAddress{};
    uint16_t turnPort = 0;
    std::string turnUser;
    std::string turnPassword;  // never logged
    bool relayedOnly = false;
    // Media through the engine (startMediaEngine first): every participant's
    // audio decoded, each hearing the mix of all others (mix-minus) in the
    // codec its offer prefers. Without it the sessions only key.
    bool media = false;
    // With the media engine: the participants' video decoded and composed
    // (off: video sections only key, as without the engine).
    bool video = true;
    // How long an answer waits for the sessions' candidates.
    uint32_t gatheringTimeoutMs = 10000;
    // The composed video's bit rate towards each participant (the most: a
    // participant's own limit is kept under it).
    uint32_t videoBitRate = 1500000;
    // The composed picture's size (0 x 0: the composer chooses from the bit
    // rate, as a client's would). Both at least 16 and even when set.
    uint16_t composeWidth = 0;
    uint16_t composeHeight = 0;
};

// "WxH" into config's compose size (W and H even, 16 to 4096); false, and
// config unchanged, for anything else.
bool parseComposeSize(const std::string& text, EndpointConfig* config);

// One session of a participant, as status() reports it.
struct SessionStatus {
    std::string participant;
    uint32_t section = 0;  // index of the offer's section
    bool video = false;
    // An audio section after the first: the sound of the participant's
    // share. With the media engine it is decoded into the others' mix (not
    // the participant's own); the bridge sends nothing on it.
    bool contentSound = false;
    bool iceComplete = false;
    bool keyed = false;             // the keying has its keys (DTLS done or SDES)
    bool sending = false;           // the bridge's encoder sends to the participant
    uint64_t strangersDropped = 0;  // datagrams from anyone but the ICE-selected peer
    uint64_t unprotectedDropped = 0;
    // Packets from the peer its decoder dropped: SRTP that failed
    // authentication (a wrong key), as the decoder's reports count them.
    uint64_t authenticationDropped = 0;
    // Media-control messages from the participant the bridge refused (bad
    // lengths, a bad version, cut short); the good ones reach its encoder.
    uint64_t controlRefused = 0;
    // The participant's last bandwidth limit (REMB or TMMBR, bit/s; 0: none):
    // the bridge's video encoder keeps under it.
    uint32_t sendLimit = 0;
    // Packets the participant sent on this session that reached the bridge.
    uint64_t packetsReceived = 0;
    // What the session's decoder made of them, as its reports count it
    // (pictures for video, codec frames for audio).
    uint64_t framesDecoded = 0;
    // The leg's media statistics as its latest reports left them: bits per
    // second each way, loss in tenths of a percent (what the participant's
    // reports say of the bridge's stream; what the bridge saw of the
    // participant's), the round trip of the RTCP reports.
    uint32_t receiveBitrate = 0, receiveLossPerMille = 0;
    uint32_t sendBitrate = 0, sendLossPerMille = 0, roundTripMs = 0;
};

// One pane of the picture the bridge composes for a participant.
struct LayoutPane {
    uint32_t uid = 0;  // whose picture
    bool content = false;
    bool main = false;  // the one significant pane
};

// The first frame code of the bot camera on that video seat (the codes run
// through 999 past it).
inline uint32_t botCodeBase(int seat) {
    return 32768 + 1000 * static_cast<uint32_t>(seat);
}

// The first frame code of a presenting bot's content on that video seat
// (seats below kBotContentSeats only): below every camera's codes.
constexpr int kBotContentSeats = 16;
inline uint32_t botContentCodeBase(int seat) {
    return 16384 + 1000 * static_cast<uint32_t>(seat);
}

class Endpoint {
public:
    // Null when the endpoint cannot be made (no usable address, no TLS).
    static std::unique_ptr<Endpoint> create(const EndpointConfig& config);
    virtual ~Endpoint() = default;

    // The answer to a participant's offer (the caller destroys it); null when
    // the offer has no RTP section or the sessions cannot be made.
    virtual SessionDescription* answer(const std::string& participant,
                                       const SessionDescription* offer) = 0;
    // Ends the participant's sessions (nothing when it has none).
    virtual void close(const std::string& participant) = 0;
    virtual std::vector<SessionStatus> status() = 0;
    // The uid the bridge gave the participant (the panes of its layouts
    // carry it); 0 for a name it never answered.
    virtual uint32_t uid(const std::string& participant) = 0;
    // The multiplex keys the participant receives the bridge's mix (audio)
    // and its composed picture (video) under, as its stream selection named
    // them; 0 leaves that stream as it is. False for a participant without
    // sessions.
    virtual bool setSendKeys(const std::string& participant, uint32_t audioKey,
                             uint32_t videoKey) = 0;
    // What the participant's client told of its display in its stream
    // selection of the composed picture: whether it lays the picture out
    // pane by pane itself (it asked for the media information) and its
    // display's size (0 x 0: not told). Its composer then marks the layouts
    // it sends for client-side composition and places the panes for that
    // display. False for a participant without sessions.
    struct ReceiverDisplay {
        bool clientCompose = false;
        uint32_t width = 0, height = 0;
    };
    virtual bool setReceiverDisplay(const std::string& participant,
                                    const ReceiverDisplay& display) = 0;
    // The panes of the picture the bridge composes for the participant now,
    // main pane first (empty without video).
    virtual std::vector<LayoutPane> layout(const std::string& participant) = 0;
    // The participant the mixer last named the loudest speaker (empty: none).
    virtual std::string loudestSpeaker() = 0;
    // A simulated participant of the conference (with the media engine): a
    // tone of its own at hz and peak (16-bit full scale 32767) in everyone's
    // mix, and a camera of coded test pictures (176 x 144, frame codes from
    // botCodeBase of its seat) in everyone's composed picture under a uid of
    // its own: uid (the hash of the participation GUID a conference's
    // participant list names it by), or the bridge's next when 0. False
    // without the engine, when the name or the uid is taken or the mixer full.
    virtual bool addBot(const std::string& name, double hz, int peak = 8000, uint32_t uid = 0) = 0;
    // The bot's tone at a new peak from now on. False for a name no bot has.
    virtual bool setBotLevel(const std::string& name, int peak) = 0;
    // The bot presents (on: its content, coded test pictures of 176 x 144
    // with frame codes from botContentCodeBase of its seat, is the
    // conference's presentation) or stops. False for a name no bot has, or
    // a bot whose seat has no content codes.
    virtual bool setBotPresenting(const std::string& name, bool on) = 0;
    // The multiplex key under which the participant receives the
    // presentation as a stream of its own beside the composed picture, on
    // the same video section (the presenter's content alone, composed and
    // coded for it); its composed picture then leaves the content out. 0:
    // the presentation is not received apart (nothing of it is sent), the
    // content is a pane of the composed picture. False for a participant
    // without sessions.
    virtual bool setPresentationKey(const std::string& participant, uint32_t key) = 0;
};

}  // namespace Media
}  // namespace BridgeSim
