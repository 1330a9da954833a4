// The composer's 64 pane slots, keyed by input index: a pane lives in the
// first free slot of (input_index + k) & 63. A 65th pane and operations on
// missing panes are ignored with one log line; a layer other than 0 or 1 and
// transparency for a pane whose input is connected are refused with one
// trace line, the pane unchanged. Used on the composer's thread only.
#pragma once

#include <cstdint>

#define COMPOSE_MAX_PANES 64

struct compose_pane_settings {
    int input_index;
    int x_denominator;
    int y_denominator;
    int x;
    int y;
    int width;
    int height;
    int layer;       // 0 or 1
    float mismatch;  // 1 pad, 0 clip
    bool significant;
    bool content;
    bool transparent;
    bool input_connected;
    bool large;  // covers more than half the output
};

typedef struct compose_pane_table compose_pane_table;

compose_pane_table* compose_pane_table_create();
void compose_pane_table_destroy(compose_pane_table* table);  // null is fine

// The slot of the new (or existing) pane, or -1 when every slot is taken.
[[nodiscard]] int compose_pane_table_create_pane(compose_pane_table* table, int input_index);
// false when there is no such pane.
[[nodiscard]] bool compose_pane_table_destroy_pane(compose_pane_table* table, int input_index);
// The pane's settings, or null.
compose_pane_settings* compose_pane_table_find(compose_pane_table* table, int input_index);
// The pane in a slot, or null.
compose_pane_settings* compose_pane_table_slot(compose_pane_table* table, int slot);
int compose_pane_table_count(const compose_pane_table* table);

// false when refused or missing.
[[nodiscard]] bool compose_pane_table_set_geometry(compose_pane_table* table, int input_index,
                                                   int x_denominator, int y_denominator, int x,
                                                   int y, int width, int height);
[[nodiscard]] bool compose_pane_table_set_layer(compose_pane_table* table, int input_index,
                                                int layer);
[[nodiscard]] bool compose_pane_table_set_transparent(compose_pane_table* table, int input_index,
                                                      bool transparent);
[[nodiscard]] bool compose_pane_table_set_mismatch_percent(compose_pane_table* table,
                                                           int input_index, int percent);
