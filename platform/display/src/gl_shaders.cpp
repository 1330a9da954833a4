// The sources behind gl_shaders.h. Every shader is GLSL 1.20 so that any
// GL 2.1 driver compiles it.
#include "platform/display/src/gl_shaders.h"

namespace GlDisplay {

namespace {

#define VN_GLSL_VERSION "#version 120\n"

// Window pixels to clip space, y downwards; opacity from the colour's x.
#define VN_VERTEX_HEAD                                                         \
    VN_GLSL_VERSION                                                            \
    "uniform vec2 viewport;\n"                                                 \
    "attribute vec2 position;\n"                                               \
    "attribute vec4 colour;\n"                                                 \
    "varying float opacity;\n"                                                 \
    "varying vec4 vertexColour;\n"                                             \
    "void place() {\n"                                                         \
    "    gl_Position = vec4(position.x * 2.0 / viewport.x - 1.0,\n"            \
    "                       1.0 - position.y * 2.0 / viewport.y, 0.0, 1.0);\n" \
    "    opacity = colour.x;\n"                                                \
    "    vertexColour = colour;\n"                                             \
    "}\n"

const char* const kVertex1 = VN_VERTEX_HEAD
    "attribute vec2 tex0;\n"
    "varying vec2 t0;\n"
    "void main() { place(); t0 = tex0; }\n";

const char* const kVertex2 = VN_VERTEX_HEAD
    "attribute vec2 tex0;\n"
    "attribute vec2 tex1;\n"
    "varying vec2 t0;\n"
    "varying vec2 t1;\n"
    "void main() { place(); t0 = tex0; t1 = tex1; }\n";

const char* const kVertex3 = VN_VERTEX_HEAD
    "attribute vec2 tex0;\n"
    "attribute vec2 tex1;\n"
    "attribute vec2 tex2;\n"
    "varying vec2 t0;\n"
    "varying vec2 t1;\n"
    "varying vec2 t2;\n"
    "void main() { place(); t0 = tex0; t1 = tex1; t2 = tex2; }\n";

#define VN_PIXEL_HEAD              \
    VN_GLSL_VERSION                \
    "varying float opacity;\n"     \
    "varying vec4 vertexColour;\n" \
    "varying vec2 t0;\n"           \
    "varying vec2 t1;\n"           \
    "varying vec2 t2;\n"           \
    "uniform sampler2D s0;\n"      \
    "uniform sampler2D s1;\n"      \
    "uniform sampler2D s2;\n"      \
    "uniform sampler2D s3;\n"

// BT.709, video range.
#define VN_YUV_TO_RGB                                                                   \
    "vec3 toRgb(float Y, float U, float V) {\n"                                         \
    "    float y = Y - 0.0625; float u = U - 0.5; float v = V - 0.5;\n"                 \
    "    return clamp(vec3(1.164 * y + 1.793 * v, 1.164 * y - 0.213 * u - 0.533 * v,\n" \
    "                      1.164 * y + 2.112 * u), 0.0, 1.0);\n"                        \
    "}\n"                                                                               \
    "vec3 planar(vec2 luma, vec2 chroma) {\n"                                           \
    "    return toRgb(texture2D(s0, luma).r, texture2D(s1, chroma).r,\n"                \
    "                 texture2D(s2, chroma).r);\n"                                      \
    "}\n"

// Stage 0's picture. The driver's packed 4:2:2 texture hands out RGB by
// BT.601 (video range): with packedYuv set it is taken back to YCbCr and
// converted by BT.709, as the yuv technique's opaque pane is.
#define VN_PICTURE                                                   \
    VN_YUV_TO_RGB                                                    \
    "uniform float packedYuv;\n"                                     \
    "vec3 picture0(vec2 t) {\n"                                      \
    "    vec3 c = texture2D(s0, t).rgb;\n"                           \
    "    if (packedYuv < 0.5) return c;\n"                           \
    "    return toRgb(0.0625 + dot(c, vec3(0.257, 0.504, 0.098)),\n" \
    "                 0.5 + dot(c, vec3(-0.148, -0.291, 0.439)),\n"  \
    "                 0.5 + dot(c, vec3(0.439, -0.368, -0.071)));\n" \
    "}\n"

#define VN_BORDER                                                                         \
    "vec4 border(vec3 picture, vec4 mask) {\n"                                            \
    "    return vec4((picture + (1.0 - picture) * mask.a) * mask.b, mask.g * opacity);\n" \
    "}\n"

#define VN_SELF                                                        \
    "uniform vec4 dim;\n"                                              \
    "vec4 selfVideo(vec3 picture, vec4 mask) {\n"                      \
    "    vec3 p = picture * dim.x;\n"                                  \
    "    return vec4(mask.b * p + (1.0 - mask.b) * vec3(mask.r),\n"    \
    "                (mask.b + (1.0 - mask.b) * mask.g) * opacity);\n" \
    "}\n"

const char* const kPixel[NUM_PIXEL_PROGRAMS] = {
    // 0 simple blend
    VN_PIXEL_HEAD VN_PICTURE "void main() { gl_FragColor = vec4(picture0(t0), opacity); }\n",
    // 1 fade
    VN_PIXEL_HEAD VN_PICTURE "void main() { gl_FragColor = vec4(picture0(t0) * opacity, 1.0); }\n",
    // 2 pane with border
    VN_PIXEL_HEAD VN_PICTURE VN_BORDER
    "void main() { gl_FragColor = border(picture0(t0), texture2D(s1, t1)); }\n",
    // 3 self video
    VN_PIXEL_HEAD VN_PICTURE VN_SELF
    "void main() { gl_FragColor = selfVideo(picture0(t0), texture2D(s1, t1)); }\n",
    // 4 planar pane
    VN_PIXEL_HEAD VN_YUV_TO_RGB "void main() { gl_FragColor = vec4(planar(t0, t1), opacity); }\n",
    // 5 planar pane, cubic luma: Keys' kernel with a = -5/6 over the 4 x 4
    // nearest texels (exact at texel centres; 29/48 and -5/48 half-way).
    VN_PIXEL_HEAD VN_YUV_TO_RGB
    "uniform vec4 textureSize;\n"
    "uniform vec4 textureSizeInv;\n"
    "vec4 weights(float t) {\n"
    "    const float a = -5.0 / 6.0;\n"
    "    float t2 = t * t; float t3 = t2 * t;\n"
    "    float s = 1.0 - t; float s2 = s * s; float s3 = s2 * s;\n"
    "    float near0 = (a + 2.0) * t3 - (a + 3.0) * t2 + 1.0;\n"
    "    float near1 = (a + 2.0) * s3 - (a + 3.0) * s2 + 1.0;\n"
    "    float u = 1.0 + t; float w = 2.0 - t;\n"
    "    float far0 = a * u * u * u - 5.0 * a * u * u + 8.0 * a * u - 4.0 * a;\n"
    "    float far1 = a * w * w * w - 5.0 * a * w * w + 8.0 * a * w - 4.0 * a;\n"
    "    return vec4(far0, near0, near1, far1);\n"
    "}\n"
    "float cubicLuma(vec2 coord) {\n"
    "    vec2 texel = coord * textureSize.xy - 0.5;\n"
    "    vec2 base = floor(texel);\n"
    "    vec2 f = texel - base;\n"
    "    vec4 wx = weights(f.x); vec4 wy = weights(f.y);\n"
    "    float sum = 0.0;\n"
    "    for (int j = 0; j < 4; ++j) {\n"
    "        float row = 0.0;\n"
    "        for (int i = 0; i < 4; ++i) {\n"
    "            vec2 at = (base + vec2(float(i) - 0.5, float(j) - 0.5)) * textureSizeInv.xy;\n"
    "            row += wx[i] * texture2D(s0, at).r;\n"
    "        }\n"
    "        sum += wy[j] * row;\n"
    "    }\n"
    "    return sum;\n"
    "}\n"
    "void main() {\n"
    "    gl_FragColor = vec4(toRgb(cubicLuma(t0), texture2D(s1, t1).r, texture2D(s2, t1).r),\n"
    "                        opacity);\n"
    "}\n",
    // 6 planar pane with border
    VN_PIXEL_HEAD VN_YUV_TO_RGB VN_BORDER
    "void main() { gl_FragColor = border(planar(t0, t1), texture2D(s3, t2)); }\n",
    // 7 planar fade
    VN_PIXEL_HEAD VN_YUV_TO_RGB
    "void main() { gl_FragColor = vec4(planar(t0, t1) * opacity, 1.0); }\n",
    // 8 planar self video
    VN_PIXEL_HEAD VN_YUV_TO_RGB VN_SELF
    "void main() { gl_FragColor = selfVideo(planar(t0, t1), texture2D(s3, t2)); }\n",
    // 9 button
    VN_PIXEL_HEAD
    "uniform vec4 colourTop;\n"
    "uniform vec4 colourBottom;\n"
    "void main() {\n"
    "    vec4 mask = texture2D(s0, t1);\n"
    "    vec4 g = mix(colourTop, colourBottom, clamp(t0.y, 0.0, 1.0));\n"
    "    gl_FragColor = vec4(mask.b * g.rgb + (1.0 - mask.b) * vec3(mask.r),\n"
    "                        (mask.b * g.a + (1.0 - mask.b) * mask.g) * opacity);\n"
    "}\n",
    // 10 texture x colour (the fixed-function modulate)
    VN_PIXEL_HEAD "void main() { gl_FragColor = texture2D(s0, t0) * vertexColour; }\n",
    // 11 colour
    VN_PIXEL_HEAD "void main() { gl_FragColor = vertexColour; }\n",
    // 12 YUY2 (Y0 U Y1 V in one RGBA texel of half the width) to RGB: t0 in
    // picture pixels' texture coordinates; the texel's half picks Y0 or Y1
    // and chroma is interpolated between neighbouring pairs.
    VN_PIXEL_HEAD VN_YUV_TO_RGB
    "uniform vec4 textureSize;\n"  // packed width, height
    "void main() {\n"
    "    float x = t0.x * textureSize.x * 2.0;\n"
    "    float pair = floor(x * 0.5);\n"
    "    vec4 here = texture2D(s0, vec2((pair + 0.5) / textureSize.x, t0.y));\n"
    "    float luma = mod(floor(x), 2.0) < 0.5 ? here.r : here.b;\n"
    "    float cx = x * 0.5 - 0.5;\n"
    "    vec4 c = texture2D(s0, vec2((cx + 0.5) / textureSize.x, t0.y));\n"
    "    gl_FragColor = vec4(toRgb(luma, c.g, c.a), 1.0);\n"
    "}\n",
    // 13 packed 4:2:2 texture of the driver, which hands out RGB by BT.601
    // (video range): taken back to YCbCr, then converted by BT.709.
    VN_PIXEL_HEAD VN_YUV_TO_RGB
    "void main() {\n"
    "    vec3 c = texture2D(s0, t0).rgb;\n"
    "    float Y = 0.0625 + dot(c, vec3(0.257, 0.504, 0.098));\n"
    "    float U = 0.5 + dot(c, vec3(-0.148, -0.291, 0.439));\n"
    "    float V = 0.5 + dot(c, vec3(0.439, -0.368, -0.071));\n"
    "    gl_FragColor = vec4(toRgb(Y, U, V), opacity);\n"
    "}\n",
    // 14 Y, U and V planes of one picture (the same coordinates in all three)
    // by BT.601, video range: the plain YUV420 display.
    VN_PIXEL_HEAD
    "void main() {\n"
    "    float y = 1.1643835 * (texture2D(s0, t0).r - 0.0627451);\n"
    "    float u = texture2D(s1, t0).r - 0.5019608;\n"
    "    float v = texture2D(s2, t0).r - 0.5019608;\n"
    "    gl_FragColor = vec4(clamp(vec3(y + 1.5960268 * v, y - 0.3917623 * u - 0.8129676 * v,\n"
    "                                   y + 2.0172321 * u), 0.0, 1.0), 1.0);\n"
    "}\n",
};

}  // namespace

bool vertexShaderInSet(int number, bool planar) {
    return planar ? number >= 1 && number <= 3 : number == 0 || number == 1;
}

bool pixelShaderInSet(int number, bool planar) {
    return planar ? number >= 4 && number <= 9 : number <= 3 || number == 9;
}

bool pixelShaderOptional(int number) {
    return number == PIXEL_SHADER_PLANAR_YUV_PANE_HQ;
}

const char* vertexShaderSource(int number) {
    switch (number) {
        case VERTEX_SHADER_SIMPLE_BLEND:
            return kVertex1;
        case VERTEX_SHADER_PANE_WITH_BORDER:
        case VERTEX_SHADER_PLANAR_YUV_PANE:
            return kVertex2;
        case VERTEX_SHADER_PLANAR_YUV_PANE_WITH_BORDER:
            return kVertex3;
        default:
            return nullptr;
    }
}

const char* pixelShaderSource(int number) {
    return number >= 0 && number < NUM_PIXEL_PROGRAMS ? kPixel[number] : nullptr;
}

const char* plainVertexShaderSource() {
    return kVertex1;
}

}  // namespace GlDisplay
