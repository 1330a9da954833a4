// GLSL sources of the scene's shaders, by number: four vertex shaders (one,
// two or three texture-coordinate pairs) and ten pixel shaders, plus the
// internal programs for plain textured quads, the packed 4:2:2 conversion
// pass and the presenter. Vertices carry window pixels; the vertex shaders
// map them onto the viewport with y downwards.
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

// The set each technique makes: vertex shaders 1, 2, 3 and pixel shaders 4
// to 9 for planar; vertex shaders 0, 1 and pixel shaders 0 to 3 and 9 for
// the others. Pixel shader 5 is optional.
bool vertexShaderInSet(int number, bool planar);
bool pixelShaderInSet(int number, bool planar);
bool pixelShaderOptional(int number);

const char* vertexShaderSource(int number);
// Pixel shaders 0..14.
const char* pixelShaderSource(int number);
// The vertex shader the internal programs use (one pair).
const char* plainVertexShaderSource();

}  // namespace GlDisplay
