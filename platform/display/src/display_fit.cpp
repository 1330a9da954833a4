/*
 * Centres a picture in the client area at its display aspect ratio, as large as fits; a size of
 * zero or less gives an empty rectangle.
 */
#include "platform/display/display_fit.h"

#include <cmath>

display_rect display_fit(int width, int height, unsigned par_num, unsigned par_den,
                         int client_width, int client_height) {
    if (width <= 0 || height <= 0 || client_width <= 0 || client_height <= 0) return {0, 0, 0, 0};
    // A zero in either part means square pixels.
    if (par_num == 0 || par_den == 0) par_num = par_den = 1;
    // r > 1: the picture is wider than the client area, bars above and below.
    const double r =
        (double(par_num) * width * client_height) / (double(par_den) * height * client_width);
    // 640x480 in 1280x720 gives r = 0.75, hence w = 960 at x = 160.
    const double sx = r < 1.0 ? r : 1.0;
    const double sy = r > 1.0 ? 1.0 / r : 1.0;
    const int w = int(std::lround(client_width * sx));
    const int h = int(std::lround(client_height * sy));
    return {(client_width - w) / 2, (client_height - h) / 2, w, h};
}
