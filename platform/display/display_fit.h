// Where a picture goes in a client area: its display proportions kept, centred,
// the rest left black (pillarbox or letterbox). Pure arithmetic, any thread.
#pragma once

struct display_rect {
    int x;
    int y;
    int width;
    int height;
};

// The fitted rectangle of a width x height picture with pixel ratio
// par_num:par_den (0 in either means square pixels) in a client area of
// client_width x client_height. Empty when any size is not positive.
display_rect display_fit(int width, int height, unsigned par_num, unsigned par_den,
                         int client_width, int client_height);
