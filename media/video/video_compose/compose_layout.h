// Fills the layout_info that travels with a composed picture: where each
// pane ended up in the (auto-cropped) output, with its source, scaling and
// logical information. Pure function on the composer's thread.
#pragma once

#include <cstdint>

#include "media/video/video_compose/compose_geometry.h"

struct layout_info;

struct compose_layout_pane {
    compose_rect window;  // output coordinates before the extent is rebased
    compose_rect picture;
    compose_rect logical;
    bool has_surface;
    bool significant;
    bool content;
    bool border;
    bool loudest_speaker;
    bool focus;
    bool highlight;
    bool has_uid;
    uint32_t uid;
    int source_width;
    int source_height;
    bool zoomed;  // the content pane shown through the far end's content zoom
};

// The content zoom of a run: the source scaled to w x h, placed at (x, y)
// (negative when panned) inside a clip_w x clip_h area of a frame of
// extent_w x extent_h.
struct compose_layout_zoom {
    bool active;
    int x, y, w, h;
    int clip_w, clip_h;
    int extent_w, extent_h;
};

struct compose_layout_params {
    int hint_w;
    int hint_h;
    uint8_t peer_version;
    bool peer_received;
    bool client_side_compose;
    bool server_encoder;
    bool client_encoder;
    bool logical_mode;
    bool source_info_all;  // every pane carries source information
    compose_rect extent;
    int strip_dx;  // offset of the non-significant panes (thumbnail strip)
    int strip_dy;
    bool dock_on;
    int dock_numerator;
    int dock_denominator;
    compose_layout_zoom zoom;
};

// A new layout_info (one reference for the caller) for the panes that have
// a surface; null when none can be made.
layout_info* compose_make_layout_info(const compose_layout_params& params,
                                      const compose_layout_pane* panes, int count);
