// The GL renderer of the video windows: an OpenGL context of its own on an
// offscreen surface that draws into a back buffer (a framebuffer object),
// the textures pictures are uploaded into and the shader programs that turn
// them into RGB, one path per technique:
//   planar       Y, U and V in three single-channel (R8) textures;
//   stretchrect  packed YUY2 in an RGBA8 texture, turned into an RGB texture
//                by a shader pass into a framebuffer texture;
//   yuv          a packed 4:2:2 texture format of the driver, sampled directly;
//   rgb          RGBA8 textures of RGB pictures;
//   fallback     no shaders: YUY2 converted to RGBA on the CPU and blitted.
// Colour conversion is BT.709, video range.
//
// Threads: made and remade on the GUI thread (it owns an offscreen surface);
// used by one thread at a time, each use inside a GlScene::Current scope,
// which makes the context current on the calling thread and lets it go at
// the end, so the GUI thread and a render thread can take turns under their
// owner's lock. The back buffer's texture is shared with the QOpenGLWidget
// contexts of the application when Qt::AA_ShareOpenGLContexts is set.
// Owner: the caller of create().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "platform/display/gl_shader_numbers.h"

class QOpenGLContext;
class QOffscreenSurface;

namespace GlDisplay {

enum Technique : int {
    TECHNIQUE_PLANAR = 0,
    TECHNIQUE_STRETCHRECT = 1,
    TECHNIQUE_YUV = 2,
    TECHNIQUE_RGB = 3,
    TECHNIQUE_FALLBACK = 4,
    NUM_TECHNIQUES = 5,
};

// What the driver offers, read once per context.
struct Caps {
    int glMajor = 0, glMinor = 0;
    int glslMajor = 0, glslMinor = 0;  // 0.0: no shaders
    int maxTextureSize = 0;
    bool framebufferObjects = false;  // complete RGBA8 framebuffer objects
    bool r8 = false;                  // single-channel textures
    bool packed422 = false;           // a packed 4:2:2 texture format
    std::string vendor, renderer, version;
};

// Faults a test injects; each makes the matching step fail the way a
// driver would. Owned by the test, read under the owner's lock.
struct Faults {
    bool noContext = false;
    bool capsFail = false;
    bool shadersFail = false;
    bool framebufferFail = false;  // back buffer and probe framebuffers incomplete
    bool uploadFail = false;
    bool stagingFail = false;  // the packed 4:2:2 staging texture of the stretchrect paths
    bool vertexBufferFail = false;
    bool probeFail[NUM_TECHNIQUES] = {};
    bool lostContext = false;  // the context reports itself lost
    // Called with the real capabilities; may take some away.
    void (*editCaps)(Caps* caps, void* context) = nullptr;
    void* editCapsContext = nullptr;
};

// Vertices: window pixels (x, y), z and rhw (unused), an ARGB colour whose
// bytes all carry the opacity, and one to three texture-coordinate pairs.
enum VertexType : int {
    VERTEX_TYPE_QUAD = 0,             // one pair
    VERTEX_TYPE_BORDERED = 1,         // two pairs
    VERTEX_TYPE_PLANAR_QUAD = 2,      // two pairs
    VERTEX_TYPE_PLANAR_BORDERED = 3,  // three pairs
    NUM_VERTEX_TYPES = 4,
};
constexpr int NUM_VERTEX_BUFFER_SLOTS = 95;

struct Vertex1 {
    float x, y, z, rhw;
    uint32_t colour;
    float u0, v0;
};
struct Vertex2 {
    float x, y, z, rhw;
    uint32_t colour;
    float u0, v0, u1, v1;
};
struct Vertex3 {
    float x, y, z, rhw;
    uint32_t colour;
    float u0, v0, u1, v1, u2, v2;
};
static_assert(sizeof(Vertex1) == 28, "quad vertex");
static_assert(sizeof(Vertex2) == 36, "bordered and planar quad vertex");
static_assert(sizeof(Vertex3) == 44, "planar bordered vertex");

// A texture of the scene; 0 ids are none. Textures of one scene die with it.
struct Texture {
    unsigned id = 0;
    int width = 0, height = 0;
    unsigned format = 0;  // the GL internal format
};

// One draw of a vertex buffer slot: the vertices are written into the
// slot's buffer (remade when its vertex type changes) and drawn as a strip.
struct DrawCall {
    int slot = 0;
    VertexType type = VERTEX_TYPE_QUAD;
    const void* vertices = nullptr;
    int count = 0;
    // Shader numbers (gl_shader_numbers.h); vertexShader -1 with pixel shader
    // PIXEL_SHADER_TEXTURE_TIMES_COLOUR or PIXEL_SHADER_COLOUR is the
    // fixed-function stand-in.
    int vertexShader = -1;
    int pixelShader = PIXEL_SHADER_TEXTURE_TIMES_COLOUR;
    unsigned textures[4] = {};
    bool pointSample[4] = {};
    // Per stage, the directions that clamp to the border colour instead of
    // the edge: BORDER_U (across), BORDER_V (down) or both.
    uint8_t borderAddress[4] = {};
    float borderColour[4][4] = {};
    bool blend = false;
    float constants[2][4] = {};  // registers 0 and 1 of the pixel shader
    // Stage 0 is a packed 4:2:2 texture: pixel shaders 0 to 3 convert its
    // picture by BT.709 like PIXEL_SHADER_PACKED_YUV.
    bool packedYuv = false;
};

enum : uint8_t { BORDER_U = 1, BORDER_V = 2 };

enum DrawResult : int {
    DRAW_DONE = 0,
    DRAW_BUFFER_REMADE = 1,  // the slot's buffer changed vertex type (and was drawn)
    DRAW_NO_BUFFER = 2,      // the slot's buffer could not be made: nothing drawn
    DRAW_NO_PROGRAM = 3,     // the shader pair does not exist: nothing drawn
};

class Scene;

// Makes the scene's context current on this thread for the scope.
class Current {
public:
    explicit Current(Scene& scene);
    ~Current();
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    bool ok() const { return m_ok; }

private:
    Scene& m_scene;
    bool m_ok;
    bool m_nested = false;
};

class Scene {
public:
    // GUI thread. Null when no context can be made (no GL, or the fault).
    static std::unique_ptr<Scene> create(const Faults* faults);
    ~Scene();  // GUI thread; releases every texture and program
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The capabilities (after the test's edits); false with the fault.
    bool queryCaps(Caps* out);
    const Caps& caps() const { return m_caps; }
    // True once the context reports a reset (or the injected loss).
    bool lost();

    // Shaders: the set for the planar technique or for the others; false
    // when a required shader failed. Masks: bit i when shader i exists.
    bool createShaders(bool planar);
    void releaseShaders();
    uint32_t vertexShaderMask() const { return m_vertexMask; }
    uint32_t pixelShaderMask() const { return m_pixelMask; }
    // A 2048 x 2048 probe of the technique's resources.
    bool probe(Technique technique);

    // The back buffer: an RGBA8 framebuffer of width x height; false (and
    // none) when it cannot be made. Reading it gives top-down rows.
    bool setBackBuffer(int width, int height);
    int backBufferWidth() const { return m_bbWidth; }
    int backBufferHeight() const { return m_bbHeight; }
    unsigned backBufferTexture() const { return m_bbTexture; }
    // Binds the back buffer as the drawing target with a pixel viewport.
    bool beginScene();
    void clear(uint32_t rgb);
    // Waits until the drawing is done (another context may then read it).
    void endScene();
    QImage readBackBuffer(int width, int height);

    // Textures (scene current). makeTexture: an empty one (none on failure).
    Texture makeTexture(unsigned internalFormat, int width, int height);
    // Fills the whole texture from rows of its own format; false on failure.
    bool fillTexture(const Texture& texture, const void* pixels);
    void releaseTexture(Texture* texture);
    // The stretchrect pass: the packed YUY2 texture (width / 2 texels a row)
    // drawn through the conversion shader into target (RGBA8, width x height).
    bool convertPacked(const Texture& packed, const Texture& target);
    // Copies src's rectangle onto the back buffer's with linear filtering
    // (rectangles as left, top, right, bottom; y downwards in both).
    bool blit(const Texture& src, const int srcRect[4], const int dstRect[4]);
    // One draw into the back buffer (between beginScene and endScene).
    DrawResult draw(const DrawCall& call);
    // The vertex buffers of every slot.
    void releaseVertexBuffers();
    // Internal programs of every technique (the fixed-function stand-ins,
    // the conversion pass): false without GLSL.
    bool createInternalShaders();

    QOpenGLContext* context() const { return m_context.get(); }
    const Faults* faults() const { return m_faults; }

private:
    friend class Current;
    Scene() = default;
    bool packedSamplingVerified();
    struct Gl;

    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<Gl> m_gl;
    const Faults* m_faults = nullptr;
    Caps m_caps;
    uint32_t m_vertexMask = 0, m_pixelMask = 0;
    unsigned m_bbFramebuffer = 0, m_bbTexture = 0, m_bbDepth = 0;
    int m_bbWidth = 0, m_bbHeight = 0;
};

}  // namespace GlDisplay
