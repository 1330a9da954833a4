// The scene's context, capabilities, shaders, probes and back buffer.
#include "platform/display/gl_scene.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "platform/display/src/gl_scene_internal.h"
#include "platform/display/src/gl_shaders.h"

#ifndef GL_YCBCR_MESA
#define GL_YCBCR_MESA 0x8757
#define GL_UNSIGNED_SHORT_8_8_MESA 0x85BA
#endif

namespace GlDisplay {

namespace {

// Side of the textures that probe() tries. A smaller GL limit rules out every technique.
constexpr int kProbeSize = 2048;

// A null f means that no faults are injected; which selects the flag to look at.
bool injected(const Faults* f, bool Faults::*which) {
    return f && f->*which;
}

}  // namespace

// Holds the scene's context for one scope on the calling thread. Between scopes the context
// belongs to no thread, because Qt lets a thread pull an object over only in that state. Callers
// must test ok() before using GL.
Current::Current(Scene& scene) : m_scene(scene), m_ok(false) {
    QOpenGLContext* c = scene.m_context.get();
    if (!c) return;
    // Methods that open their own scope can therefore call each other; only the outermost scope
    // lets the context go.
    if (QOpenGLContext::currentContext() == c) {
        // An outer scope of this thread holds it already.
        m_nested = true;
        m_ok = true;
        return;
    }
    // The context has no thread while it rests; the user pulls it over.
    if (c->thread() != QThread::currentThread()) c->moveToThread(QThread::currentThread());
    m_ok = c->makeCurrent(scene.m_surface.get());
}

Current::~Current() {
    QOpenGLContext* c = m_scene.m_context.get();
    if (!c || m_nested) return;
    // The context has to stop being current before it can leave its thread. It is set free even if
    // makeCurrent failed, so that a later scope may try again.
    if (m_ok) c->doneCurrent();
    c->moveToThread(nullptr);
}

// Each failed step returns null. The scene keeps the faults pointer itself, so what it points to
// must outlive the scene.
std::unique_ptr<Scene> Scene::create(const Faults* faults) {
    if (injected(faults, &Faults::noContext)) return nullptr;
    std::unique_ptr<Scene> s(new Scene);
    s->m_faults = faults;
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // With reset notification Qt's isValid() turns false after a GL reset, which is what lost()
    // asks for.
    format.setOption(QSurfaceFormat::ResetNotification);
    s->m_surface = std::make_unique<QOffscreenSurface>();
    s->m_surface->setFormat(format);
    // Qt wants an offscreen surface created on the GUI thread, since some platforms back it with a
    // window.
    s->m_surface->create();
    if (!s->m_surface->isValid()) return nullptr;
    s->m_context = std::make_unique<QOpenGLContext>();
    s->m_context->setFormat(format);
    // Must be set before create(). Sharing through the global context is what can let a presenter
    // use the back buffer's texture directly; without a global context this sets null and nothing
    // is shared.
    s->m_context->setShareContext(QOpenGLContext::globalShareContext());
    if (!s->m_context->create()) return nullptr;
    s->m_gl = std::make_unique<Gl>();
    // The context starts at rest, ready for the first Current on whichever thread comes.
    s->m_context->moveToThread(nullptr);
    return s;
}

// Order matters: the GL objects go while the context is current, then m_gl, then the context and
// last the surface it was current on.
Scene::~Scene() {
    if (!m_context) return;
    {
        Current current(*this);
        if (current.ok()) {
            releaseShaders();
            m_gl->releaseAll(*this);
            setBackBuffer(0, 0);
        }
        m_gl.reset();
    }
    m_context.reset();
    m_surface.reset();
}

// Must succeed before shaders, probes, textures or a back buffer are asked for, since those test
// m_caps, which is filled here.
bool Scene::queryCaps(Caps* out) {
    if (injected(m_faults, &Faults::capsFail)) return false;
    Current current(*this);
    if (!current.ok()) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    Caps c;
    const QSurfaceFormat format = m_context->format();
    c.glMajor = format.majorVersion();
    c.glMinor = format.minorVersion();
    auto text = [f](GLenum name) {
        const GLubyte* s = f->glGetString(name);
        return std::string(s ? reinterpret_cast<const char*>(s) : "");
    };
    c.vendor = text(GL_VENDOR);
    c.renderer = text(GL_RENDERER);
    c.version = text(GL_VERSION);
    const std::string glsl = text(GL_SHADING_LANGUAGE_VERSION);
    // A version text of "1.20" gives 1 and 20. Text that doesn't parse gives 0 and 0, which
    // glslUsable refuses.
    if (c.glMajor >= 2 && !glsl.empty() &&
        std::sscanf(glsl.c_str(), "%d.%d", &c.glslMajor, &c.glslMinor) != 2)
        c.glslMajor = c.glslMinor = 0;
    GLint size = 0;
    f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    c.maxTextureSize = size;
    // Single-channel textures are core since GL 3.0 and an extension before it.
    c.r8 = c.glMajor >= 3 || m_context->hasExtension("GL_ARB_texture_rg");
    c.packed422 = m_context->hasExtension("GL_MESA_ycbcr_texture");
    c.framebufferObjects = c.glMajor >= 3 || m_context->hasExtension("GL_ARB_framebuffer_object");
    // The claim of support is tested on a real 64x64 framebuffer. The texture comes from m_gl
    // directly because the scene's own makeTexture checks against m_caps, which isn't stored yet.
    if (c.framebufferObjects) {
        // Completeness of the back buffer's own format.
        Texture t = m_gl->makeTexture(*this, GL_RGBA8, 64, 64);
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
        c.framebufferObjects =
            f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f->glDeleteFramebuffers(1, &fbo);
        m_gl->releaseTexture(*this, &t);
    }
    // The edit happens before the caps are stored, so it governs the scene's later decisions as
    // well as the caller's copy.
    if (m_faults && m_faults->editCaps) m_faults->editCaps(&c, m_faults->editCapsContext);
    m_caps = c;
    if (out) *out = c;
    return true;
}

// Needs no current context, so it can be asked from outside a scope.
bool Scene::lost() {
    if (injected(m_faults, &Faults::lostContext)) return true;
    return !m_context || !m_context->isValid();
}

// Drops the linked programs and the technique shaders. plainVertex and the pixel shaders from
// number 10 up stay compiled, so internal programs can be linked again. The context must be
// current.
void Scene::releaseShaders() {
    m_gl->programs.clear();  // the internal ones link again on first use
    for (auto& s : m_gl->vertexShaders) s.reset();
    for (int i = 0; i < NUM_PIXEL_SHADERS; ++i) m_gl->pixelShaders[i].reset();
    m_vertexMask = m_pixelMask = 0;
}

namespace {

// Returns null after logging the compiler's message. The context must be current.
std::unique_ptr<QOpenGLShader> compile(QOpenGLShader::ShaderType type, const char* source) {
    auto s = std::make_unique<QOpenGLShader>(type);
    if (!s->compileSourceCode(source)) {
        qWarning("gl scene: shader failed: %s", qPrintable(s->log()));
        s.reset();
    }
    return s;
}

// GLSL 1.20 is the least accepted: 1.10 fails, 1.20 and 4.0 pass.
bool glslUsable(const Caps& c) {
    return c.glslMajor > 1 || (c.glslMajor == 1 && c.glslMinor >= 20);
}

}  // namespace

// Builds the technique shaders of the planar or the other set, after dropping the old ones. On
// failure the shaders compiled so far stay, and the masks tell which they are.
bool Scene::createShaders(bool planar) {
    Current current(*this);
    if (!current.ok()) return false;
    releaseShaders();
    if (injected(m_faults, &Faults::shadersFail) || !glslUsable(m_caps)) return false;
    for (int i = 0; i < NUM_VERTEX_SHADERS; ++i) {
        if (!vertexShaderInSet(i, planar)) continue;
        m_gl->vertexShaders[i] = compile(QOpenGLShader::Vertex, vertexShaderSource(i));
        if (!m_gl->vertexShaders[i]) return false;
        m_vertexMask |= 1u << i;
    }
    for (int i = 0; i < NUM_PIXEL_SHADERS; ++i) {
        if (!pixelShaderInSet(i, planar)) continue;
        m_gl->pixelShaders[i] = compile(QOpenGLShader::Fragment, pixelShaderSource(i));
        if (!m_gl->pixelShaders[i]) {
            // An optional shader that fails just leaves its mask bit clear; a required one ends
            // the build.
            if (pixelShaderOptional(i)) continue;
            return false;
        }
        m_pixelMask |= 1u << i;
    }
    return true;
}

// Compiles pixel shaders 10 to 14 and the plain vertex shader they are used with. Linking waits
// until a draw asks for the program.
bool Scene::createInternalShaders() {
    Current current(*this);
    if (!current.ok() || !glslUsable(m_caps)) return false;
    m_gl->plainVertex = compile(QOpenGLShader::Vertex, plainVertexShaderSource());
    for (int i = NUM_PIXEL_SHADERS; i < NUM_PIXEL_PROGRAMS; ++i) {
        m_gl->pixelShaders[i] = compile(QOpenGLShader::Fragment, pixelShaderSource(i));
        if (!m_gl->pixelShaders[i]) return false;
    }
    return m_gl->plainVertex != nullptr;
}

// Tries a technique's textures at full probe size instead of trusting the reported capabilities
// alone.
bool Scene::probe(Technique technique) {
    // The range test must come first, because technique is also the index into probeFail.
    if (technique < 0 || technique >= NUM_TECHNIQUES ||
        (m_faults && m_faults->probeFail[technique]))
        return false;
    Current current(*this);
    if (!current.ok() || m_caps.maxTextureSize < kProbeSize) return false;
    bool ok = false;
    switch (technique) {
        case TECHNIQUE_PLANAR:
            if (!m_caps.r8) return false;
            ok = m_gl->probeTexture(*this, GL_R8, kProbeSize, kProbeSize, false);
            break;
        // One RGBA texel of the staging texture stands for two pixels, hence half the width: 1024
        // texels for 2048 pixels.
        case TECHNIQUE_STRETCHRECT:
            // The packed staging texture and the framebuffer texture it is converted into.
            ok = m_caps.framebufferObjects && !injected(m_faults, &Faults::stagingFail) &&
                 m_gl->probeTexture(*this, GL_RGBA8, kProbeSize / 2, kProbeSize, false) &&
                 m_gl->probeTexture(*this, GL_RGBA8, kProbeSize, kProbeSize, true);
            break;
        case TECHNIQUE_YUV:
            // The drawing test comes last, so it runs only when the extension and the texture size
            // are there. It needs createInternalShaders() to have run.
            ok = m_caps.packed422 &&
                 m_gl->probeTexture(*this, GL_YCBCR_MESA, kProbeSize, kProbeSize, false) &&
                 packedSamplingVerified();
            break;
        case TECHNIQUE_RGB:
            ok = m_gl->probeTexture(*this, GL_RGBA8, kProbeSize, kProbeSize, false);
            break;
        case TECHNIQUE_FALLBACK:
            ok = m_caps.framebufferObjects &&
                 m_gl->probeTexture(*this, GL_RGBA8, kProbeSize, kProbeSize, true);
            break;
        default:
            break;
    }
    return ok;
}

// Drivers differ in what a packed 4:2:2 texture hands the shader (Mesa's
// converts by BT.601, which the program undoes): a coloured patch is drawn
// through the packed pane program and must come out as BT.709 says, else
// the technique is not offered.
bool Scene::packedSamplingVerified() {
    if (!m_gl->pixelShaders[PIXEL_SHADER_PACKED_YUV] || !m_caps.framebufferObjects) return false;
    const uint8_t uyvy[4] = {110, 120, 150, 120};  // U Y V Y, inside the RGB cube
    std::vector<uint8_t> pixels(16 * 2 * 2);
    // The four bytes cover two pixels, so the 64 bytes fill the 16x2 texture with one colour.
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], uyvy, 4);
    Texture packed = m_gl->makeTexture(*this, GL_YCBCR_MESA, 16, 2);
    Texture target = m_gl->makeTexture(*this, GL_RGBA8, 16, 2);
    bool ok = packed.id && target.id && fillTexture(packed, pixels.data());
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    GLuint fbo = 0;
    uint8_t out[4] = {};
    if (ok) {
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id,
                                  0);
        f->glViewport(0, 0, 16, 2);
        const Vertex1 v[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {16, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                              {0, 2, 0, 1, 0xFFFFFFFFu, 0, 1},
                              {16, 2, 0, 1, 0xFFFFFFFFu, 1, 1}};
        DrawCall call;
        // A negative slot draws from the scratch buffer and leaves the numbered vertex buffers
        // alone.
        call.slot = -1;
        call.vertices = v;
        call.count = 4;
        call.pixelShader = PIXEL_SHADER_PACKED_YUV;
        call.textures[0] = packed.id;
        ok = draw(call) == DRAW_DONE;
        f->glReadPixels(8, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f->glDeleteFramebuffers(1, &fbo);
    }
    m_gl->releaseTexture(*this, &packed);
    m_gl->releaseTexture(*this, &target);
    // Here y = 104, u = -18 and v = 22, which gives about 160.5, 113.2 and 83.0 for red, green and
    // blue.
    const float y = 120 - 16.0f, u = 110 - 128.0f, v = 150 - 128.0f;
    const float expected[3] = {1.164f * y + 1.793f * v, 1.164f * y - 0.213f * u - 0.533f * v,
                               1.164f * y + 2.112f * u};
    for (int i = 0; i < 3 && ok; ++i) {
        const float e = std::min(255.0f, std::max(0.0f, expected[i]));
        // Four steps of 255 allow for rounding in the conversions: red may come out from 157 to
        // 164.
        ok = std::fabs(float(out[i]) - e) <= 4.0f;
    }
    if (!ok)
        qWarning("gl scene: the packed 4:2:2 format samples as %d %d %d, not %d %d %d", out[0],
                 out[1], out[2], int(expected[0]), int(expected[1]), int(expected[2]));
    return ok;
}

// Deletes the old back buffer before anything else, so a failure leaves none at all. A size of
// zero or less only deletes and counts as success.
bool Scene::setBackBuffer(int width, int height) {
    Current current(*this);
    if (!current.ok()) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    if (m_bbFramebuffer) f->glDeleteFramebuffers(1, &m_bbFramebuffer);
    if (m_bbTexture) f->glDeleteTextures(1, &m_bbTexture);
    if (m_bbDepth) f->glDeleteRenderbuffers(1, &m_bbDepth);
    m_bbFramebuffer = m_bbTexture = m_bbDepth = 0;
    m_bbWidth = m_bbHeight = 0;
    if (width <= 0 || height <= 0) return true;
    if (!m_caps.framebufferObjects || injected(m_faults, &Faults::framebufferFail)) return false;
    Texture t = m_gl->makeTexture(*this, GL_RGBA8, width, height);
    if (!t.id) return false;
    // From here the texture is the scene's, and the next call of this method deletes it.
    m_bbTexture = t.id;
    f->glGenRenderbuffers(1, &m_bbDepth);
    f->glBindRenderbuffer(GL_RENDERBUFFER, m_bbDepth);
    f->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    f->glGenFramebuffers(1, &m_bbFramebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bbFramebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_bbTexture, 0);
    f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_bbDepth);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        // Calling itself with size zero deletes the three objects just made; the nested Current
        // leaves the context held.
        setBackBuffer(0, 0);
        return false;
    }
    // The size is set only once the framebuffer is complete.
    m_bbWidth = width;
    m_bbHeight = height;
    return true;
}

// The caller must hold a Current from here to endScene(). The viewport set here is also what
// draw() reads to map window pixels.
bool Scene::beginScene() {
    if (!m_bbFramebuffer || !QOpenGLContext::currentContext()) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bbFramebuffer);
    f->glViewport(0, 0, m_bbWidth, m_bbHeight);
    return true;
}

// Takes red from the highest of the three bytes: 0xFF8000 clears to 1.0, 0.5 and 0. It acts on
// whichever framebuffer is bound.
void Scene::clear(uint32_t rgb) {
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    f->glClearColor(float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                    float(rgb & 0xFF) / 255.0f, 1.0f);
    f->glClearDepthf(1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Scene::endScene() {
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Waits until the drawing is done, so that a context sharing the texture finds the whole
    // picture.
    f->glFinish();
}

// Returns the top left part of the back buffer with its top row first, cut to the back buffer's
// size, or a null image if there is none.
QImage Scene::readBackBuffer(int width, int height) {
    Current current(*this);
    if (!current.ok() || !m_bbFramebuffer) return QImage();
    width = std::min(width, m_bbWidth);
    height = std::min(height, m_bbHeight);
    QImage image(width, height, QImage::Format_RGBA8888);
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bbFramebuffer);
    // RGBA rows are a multiple of 4 bytes, so this matches the image's own rows. For 480 of 720
    // rows the read starts at GL row 240 and takes the upper 480.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL rows run bottom-up; the drawing put window row 0 at the top row.
    f->glReadPixels(0, m_bbHeight - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The rows arrive bottom first, so they are flipped vertically.
    image = image.mirrored(false, true);
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace GlDisplay
