/*
 * Keeps the settings of up to COMPOSE_MAX_PANES panes, found by input index through a hash with
 * linear probing. A new pane takes the first free slot from its home position and keeps that slot
 * number until it is destroyed, so a caller can hold parallel arrays by slot. The setters look the
 * pane up, trace a missing one and return false, while compose_pane_table_find stays silent.
 * Pointers handed out belong to the table and die with the pane.
 */
#include "media/video/video_compose/compose_pane_table.h"

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"

#include <algorithm>
#include <memory>

struct compose_pane_table {
    std::unique_ptr<compose_pane_settings> slots[COMPOSE_MAX_PANES];
    int count = 0;
    bool full_logged = false;
};

namespace {

// The mask stands in for a modulo, which needs COMPOSE_MAX_PANES to be a power of two; with 8
// slots, input 9 would start at slot 1. An empty slot does not end the search, since a destroyed
// pane can leave a gap in front of one that was pushed further along.
int find_slot(const compose_pane_table* t, int input_index) {
    for (int k = 0; k < COMPOSE_MAX_PANES; ++k) {
        const int slot = (input_index + k) & (COMPOSE_MAX_PANES - 1);
        const compose_pane_settings* p = t->slots[slot].get();
        if (p && p->input_index == input_index) return slot;
    }
    return -1;
}

compose_pane_settings* existing(compose_pane_table* t, int input_index) {
    if (!t) return nullptr;
    const int slot = find_slot(t, input_index);
    if (slot < 0) {
        media_trace_printf("compose: no pane for input %d\n", input_index);
        return nullptr;
    }
    return t->slots[slot].get();
}

}  // namespace

compose_pane_table* compose_pane_table_create() {
    return new compose_pane_table();
}

void compose_pane_table_destroy(compose_pane_table* t) {
    delete t;
}

int compose_pane_table_create_pane(compose_pane_table* t, int input_index) {
    if (!t) return -1;
    const int found = find_slot(t, input_index);
    // An input that already has a pane gets its slot back, with the settings untouched.
    if (found >= 0) return found;
    for (int k = 0; k < COMPOSE_MAX_PANES; ++k) {
        const int slot = (input_index + k) & (COMPOSE_MAX_PANES - 1);
        if (t->slots[slot]) continue;
        auto p = std::make_unique<compose_pane_settings>();
        p->input_index = input_index;
        p->mismatch = 0.5f;
        p->significant = true;
        t->slots[slot] = std::move(p);
        ++t->count;
        return slot;
    }
    // One line per full spell: destroying a pane clears the flag, so repeated attempts do not
    // flood the trace.
    if (!t->full_logged)
        media_trace_printf("compose: pane for input %d ignored, all %d slots taken\n", input_index,
                           COMPOSE_MAX_PANES);
    t->full_logged = true;
    return -1;
}

bool compose_pane_table_destroy_pane(compose_pane_table* t, int input_index) {
    if (!existing(t, input_index)) return false;
    t->slots[find_slot(t, input_index)].reset();
    --t->count;
    t->full_logged = false;
    return true;
}

compose_pane_settings* compose_pane_table_find(compose_pane_table* t, int input_index) {
    if (!t) return nullptr;
    const int slot = find_slot(t, input_index);
    return slot < 0 ? nullptr : t->slots[slot].get();
}

compose_pane_settings* compose_pane_table_slot(compose_pane_table* t, int slot) {
    if (!t || slot < 0 || slot >= COMPOSE_MAX_PANES) return nullptr;
    return t->slots[slot].get();
}

int compose_pane_table_count(const compose_pane_table* t) {
    return t ? t->count : 0;
}

bool compose_pane_table_set_geometry(compose_pane_table* t, int input_index, int xd, int yd, int x,
                                     int y, int w, int h) {
    compose_pane_settings* p = existing(t, input_index);
    if (!p) return false;
    p->x_denominator = xd;
    p->y_denominator = yd;
    p->x = x;
    p->y = y;
    p->width = w;
    p->height = h;
    // Large means more than half the frame. On a 4 by 4 grid, 3 by 3 gives 16 < 18 and is large,
    // while 2 by 4 gives 16 < 16 and is not. The products are 64 bits wide so that big values do
    // not overflow.
    p->large = static_cast<int64_t>(xd) * yd < 2 * static_cast<int64_t>(w) * h;
    return true;
}

bool compose_pane_table_set_layer(compose_pane_table* t, int input_index, int layer) {
    compose_pane_settings* p = existing(t, input_index);
    if (!p) return false;
    if (layer != 0 && layer != 1) {
        vn_debugout_write("compose layer refused", static_cast<uint32_t>(input_index),
                          static_cast<uint32_t>(layer), 0, 0);
        return false;
    }
    p->layer = layer;
    return true;
}

bool compose_pane_table_set_transparent(compose_pane_table* t, int input_index, bool transparent) {
    compose_pane_settings* p = existing(t, input_index);
    if (!p) return false;
    // input_connected is a copy that the caller must refresh first; turning transparency off is
    // accepted either way.
    if (transparent && p->input_connected) {
        vn_debugout_write("compose transparency refused", static_cast<uint32_t>(input_index), 0, 0,
                          0);
        return false;
    }
    p->transparent = transparent;
    return true;
}

bool compose_pane_table_set_mismatch_percent(compose_pane_table* t, int input_index, int percent) {
    compose_pane_settings* p = existing(t, input_index);
    if (!p) return false;
    p->mismatch = static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f;
    return true;
}
