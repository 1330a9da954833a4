// The grabbers' motion hints on their frames: each 16 x 16 block's change
// value (0 changed, else how unchanged) in a cleared hint map of the frame's
// size, attached as the frame's `mh`. Maps attach only once the program has
// installed the surface attachment hooks (the media framework does at its
// start); before that frames go without.
#pragma once

#include <cstdint>
#include <vector>

struct mhint;
struct videosurface;

// A map a grabber keeps between frames, reused while nobody else holds it:
// a grab that rewrites its frame in place then neither allocates a map a
// frame nor rewrites the rows whose values stayed. Owner: one grab thread.
struct screen_grab_hint_keeper {
    mhint* map = nullptr;        // one reference
    std::vector<uint8_t> flags;  // what map holds, row by row
    // flags and map hold the hints of the last attach in full (else a row
    // said unchanged is written all the same).
    bool synced = false;
    ~screen_grab_hint_keeper();
};

// Attaches a map holding `hints` (blocks_x x blocks_y values, row by row) to
// `surface`, replacing the one it held. keeper may be null (a new map).
// Blocks beyond either size are left out or left 0. rows_changed (may be
// null: every row is compared) has one byte per row of hints, 0 for a row
// that holds what it held at the previous attach through this keeper: such
// a row of a kept map is not looked at.
void screen_grab_attach_hints(videosurface* surface, const uint8_t* hints, int blocks_x,
                              int blocks_y, screen_grab_hint_keeper* keeper,
                              const uint8_t* rows_changed = nullptr);
