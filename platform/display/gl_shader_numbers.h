// The numbers of the GL scene's shaders, as DrawCall names them: four
// vertex shaders (one, two or three texture-coordinate pairs), the ten pixel
// shaders of the video window's techniques and the scene's internal programs.
#pragma once

namespace GlDisplay {

constexpr int NUM_VERTEX_SHADERS = 4;
constexpr int NUM_PIXEL_SHADERS = 10;

enum : int {
    VERTEX_SHADER_SIMPLE_BLEND = 0,
    VERTEX_SHADER_PANE_WITH_BORDER = 1,
    VERTEX_SHADER_PLANAR_YUV_PANE = 2,
    VERTEX_SHADER_PLANAR_YUV_PANE_WITH_BORDER = 3,
};

enum : int {
    PIXEL_SHADER_SIMPLE_BLEND = 0,
    PIXEL_SHADER_FADE = 1,
    PIXEL_SHADER_PANE_WITH_BORDER = 2,
    PIXEL_SHADER_SELF_VIDEO = 3,
    PIXEL_SHADER_PLANAR_YUV_PANE = 4,
    PIXEL_SHADER_PLANAR_YUV_PANE_HQ = 5,
    PIXEL_SHADER_PLANAR_YUV_PANE_WITH_BORDER = 6,
    PIXEL_SHADER_PLANAR_YUV_FADE = 7,
    PIXEL_SHADER_PLANAR_SELF_VIDEO = 8,
    PIXEL_SHADER_BUTTON = 9,
    // Internal programs (no slot of their own).
    PIXEL_SHADER_TEXTURE_TIMES_COLOUR = 10,  // the fixed-function modulate
    PIXEL_SHADER_COLOUR = 11,                // an untextured quad
    PIXEL_SHADER_YUY2_TO_RGB = 12,           // the stretchrect conversion pass
    PIXEL_SHADER_PACKED_YUV = 13,            // the yuv technique's pane
    PIXEL_SHADER_PLANAR_BT601 = 14,          // the plain YUV420 display's picture
    NUM_PIXEL_PROGRAMS = 15,
};

}  // namespace GlDisplay
