// GLSL sources of the scene's shaders, by number: four vertex shaders (one,
// two or three texture-coordinate pairs) and ten pixel shaders, plus the
// internal programs for plain textured quads, the packed 4:2:2 conversion
// pass and the presenter. Vertices carry window pixels; the vertex shaders
// map them onto the viewport with y downwards.
#pragma once

#include "platform/display/gl_shader_numbers.h"

namespace GlDisplay {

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
