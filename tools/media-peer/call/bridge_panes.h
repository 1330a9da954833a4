// media-peer against a conference bridge: the composed picture the camera
// leg receives is cut into the panes its layout information lists, and
// each pane is matched by frame code and PSNR at its source's size, per the
// uid the layout gives it. Used with --panes yes.
//
// Threads: watch and stop on the main thread; the pictures arrive on the
// framework's threads; print after stop.
#pragma once

#include <cstdint>
#include <string>

namespace MediaPeer {

// Connects one more whole-picture output of the camera leg's decoder to the
// pane counter. Codes below contentCodes are the fake camera's pictures,
// the others painted ones (peer_analysis.h). A fake camera's pane whose
// source size the layout leaves out is compared at cameraWidth x
// cameraHeight (every participant's camera size; 0: as it comes).
void watchBridgePanes(uint64_t decoder, uint32_t contentCodes, int cameraWidth, int cameraHeight);
// Set before watching: each camera pane's frame code (a participant's or a
// bot's) is handed over with the time its picture reached the counter
// (steady clock, ns), and panes are read for their codes only (no PSNR;
// latency runs).
using PaneCodeStamp = void (*)(int code, int64_t steadyNs);
void stampBridgePanes(PaneCodeStamp onCode);
// Set before watching: the first few panes matched below 30 dB are kept
// as raw luma files (PREFIX-pane-UID-cut|whole-CODE-WxH-PdB.y: the pane as
// compared and the composed picture it came from), so that a failed check
// can be looked at.
void keepLowBridgePanes(const std::string& prefix);
// Set before watching: each pane the pictures make the main one is marked
// by the file PREFIXUID, which holds the time (steady ns) its picture came
// the last time it became the main pane, so that a caller can wait for it
// while the call runs.
void markBridgeMainPanes(const std::string& prefix);
void stopBridgePanes();
// Whether every pane of the last layout (camera and content of each uid it
// lists) had at least this many coded pictures; false before any layout.
bool bridgePanesHaveEnough(uint32_t pictures);
// "layout UID ..." (the last layout's pane uids, "main UID" for its one
// significant pane), a "main UID at NS after CODE,... CODE,..." line per
// change of the main pane (when its first picture arrived, steady clock;
// the camera frame codes of the picture before it and of the one before
// that, "-" for none), a "layout-since NS UID ... [main UID]" line per
// change of the layout's uids or main pane (uids sorted), "panes until NS"
// (the last picture's time), and one "pane UID
// camera|content received N coded M codes FIRST-LAST min-psnr P
// median-psnr Q median-code C in-span K" line per pane seen (K: the codes
// within the median code's span of 5000, one sender's); nothing without
// watching.
void printBridgePanes();

}  // namespace MediaPeer
