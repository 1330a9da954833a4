// Geometry the owner draws a pane object with: the destination quad and its
// texture coordinates, the 4 x 4 grid of a bordered pane, and the alpha of
// the content edge indicator. Plain float arithmetic into caller records,
// no allocation; called under the owner's compositor lock while drawing.
#pragma once

#include <cstdint>

struct client_side_compose;
struct client_side_compose_object;

struct client_side_compose_quad {
    float x0, x1, y0, y1;                // destination, window pixels
    float left, right, top, bottom;      // first texture size
    float left2, right2, top2, bottom2;  // second texture size
    uint8_t pixel_exact, exact_double, wider, taller;
};

struct client_side_compose_bordered_pane {
    uint8_t strip[26][2];  // (column, row) of one triangle strip around the frame
    float column_x[4], row_y[4];
    float tex_column[4], tex_row[4];    // first texture size
    float tex_column2[4], tex_row2[4];  // second texture size
    float border_column[4], border_row[4];
    uint8_t pixel_exact, exact_double, wider, taller;
};

void client_side_compose_render_pane_quad(client_side_compose* csc,
                                          const client_side_compose_object* object,
                                          client_side_compose_quad* out, int width1, int height1,
                                          int width2, int height2);
void client_side_compose_render_pane(client_side_compose* csc,
                                     const client_side_compose_object* object,
                                     client_side_compose_bordered_pane* out, int width1,
                                     int height1, int width2, int height2, int border_image_size,
                                     int inner, int outer_side, int outer_top, int outer_bottom,
                                     int corner);
// Edge indicator alpha 0..1 (0 for a pane that is not content).
float client_side_compose_pane_alpha(client_side_compose* csc,
                                     const client_side_compose_object* object);
