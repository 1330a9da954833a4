// The bridge's video layouts: which pictures one receiver's composed picture
// shows and where. Every other participant's camera gets a pane, and a
// presenter's content one more; the main pane (the one significant pane,
// first) is the presenter's content, else the loudest speaker's camera,
// else the first camera. One pane fills the picture; two sit side by side;
// with more, the main pane takes the left half and the rest share the right
// half in rows. For a receiver that lays the panes out itself, content as
// the main pane takes the top three quarters over a strip of the others'
// pictures side by side, the presentation with video its composer expects
// (it moves such a strip up under the main picture); there the content's
// pane has a uid of its own (it keys the panes by uid), elsewhere its
// presenter's. Plain functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BridgeSim {
namespace Media {

// One picture the conference has: a participant's camera or content.
struct VideoSource {
    uint32_t uid = 0;  // the participant's
    int seat = 0;      // the participant's seat (0..31): pane indices follow it
    bool content = false;
    bool loudest = false;  // a camera of the loudest speaker
};

// One pane of a receiver's composed picture.
struct PanePlan {
    int index = 0;  // the composer's input index: 2 x seat (+ 1 for content)
    uint32_t uid = 0;
    bool content = false;
    bool main = false;
    bool loudest = false;
    int xDenominator = 1, yDenominator = 1, x = 0, y = 0, width = 1, height = 1;
};

constexpr int kVideoSeats = 32;

// What one picture of a receiver shows: every other picture (combined:
// the content, when someone presents, as the main pane), the cameras alone
// (the receiver takes the presentation apart), or the presentation alone
// (the first presenter's content by seat, filling the picture).
enum class PictureKind { Combined, CamerasOnly, PresentationOnly };

// The panes of the receiver (its uid) out of the conference's sources, main
// pane first; its own pictures are left out. Sources with a seat outside
// 0..31 are left out too.
std::vector<PanePlan> planPanes(uint32_t receiver, const std::vector<VideoSource>& sources,
                                PictureKind kind = PictureKind::Combined,
                                bool receiverComposes = false);

// The composer's configuration lines of a pane (geometry, type, uid, flags).
std::string paneConfiguration(const PanePlan& pane);

// How long a pane's retiming FIFO may hold a participant's picture (ms): the
// bridge shows the newest picture at its next output time and buffers no
// jitter (the receivers buffer their own). A ceiling of 0 would leave the
// FIFO at the delay its first timing reset chose (two picture periods plus
// however late the start-up pictures were) for the whole call: its
// controller's resets target the ceiling, and a reset to 0 is no reset. At
// 1 ms every reset puts the next picture due at the next output time.
constexpr int kPaneMinDelayMs = 0;
constexpr int kPaneMaxDelayMs = 1;

// The composer's "input_buffering_control" message of the pane with that
// input index.
std::string paneBufferingControl(int index);

}  // namespace Media
}  // namespace BridgeSim
