// Textures, the stretchrect conversion pass, blits and the draws of the scene.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "platform/display/src/gl_scene_internal.h"

#ifndef GL_CLAMP_TO_BORDER
#define GL_CLAMP_TO_BORDER 0x812D
#endif
#ifndef GL_TEXTURE_BORDER_COLOR
#define GL_TEXTURE_BORDER_COLOR 0x1004
#endif

namespace GlDisplay {

// Gives the pixel format and type that an upload into a texture of this internal format has to
// name.
void uploadFormat(unsigned internalFormat, unsigned* format, unsigned* type);

namespace {

// Indexed by a draw call's type. Types 1 and 2 share the Vertex2 layout and differ only in
// capacity.
const int kVertexSize[NUM_VERTEX_TYPES] = {sizeof(Vertex1), sizeof(Vertex2), sizeof(Vertex2),
                                           sizeof(Vertex3)};
// Texture-coordinate pairs per vertex, and so the number of attributes draw() enables from
// location 2 on.
const int kPairs[NUM_VERTEX_TYPES] = {1, 2, 2, 3};
// Buffers hold a bordered strip (26 vertices) or a quad (8).
const int kVertexCapacity[NUM_VERTEX_TYPES] = {8, 26, 8, 26};

}  // namespace

// A side of zero or less, or one above the GL limit, gives an empty Texture and makes no GL call.
// The limit comes from queryCaps().
Texture Scene::makeTexture(unsigned internalFormat, int width, int height) {
    if (width <= 0 || height <= 0 || width > m_caps.maxTextureSize ||
        height > m_caps.maxTextureSize)
        return Texture{};
    return m_gl->makeTexture(*this, internalFormat, width, height);
}

// Replaces the whole texture. The context must be current and pixels must hold full rows without
// padding.
bool Scene::fillTexture(const Texture& t, const void* pixels) {
    if (!t.id || (m_faults && m_faults->uploadFail)) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    unsigned format = 0, type = 0;
    uploadFormat(t.format, &format, &type);
    f->glBindTexture(GL_TEXTURE_2D, t.id);
    // GL's default alignment of 4 would read a 5 byte row as 8 bytes and slant planes of odd
    // width.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, format, type, pixels);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // GL keeps an error until it is asked for, so one left by an earlier call also makes this
    // false.
    return f->glGetError() == GL_NO_ERROR;
}

void Scene::releaseTexture(Texture* t) {
    m_gl->releaseTexture(*this, t);
}

// Ends with framebuffer 0 bound and the viewport at the target's size, so run it before
// beginScene() or call that again afterwards.
bool Scene::convertPacked(const Texture& packed, const Texture& target) {
    QOpenGLShaderProgram* p = m_gl->program(-1, PIXEL_SHADER_YUY2_TO_RGB);
    if (!p || !packed.id || !target.id) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    // Made on first use and kept; each pass only swaps the attached texture.
    if (!m_gl->passFramebuffer) f->glGenFramebuffers(1, &m_gl->passFramebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_gl->passFramebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id, 0);
    bool ok = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        const float w = float(target.width), h = float(target.height);
        // Window row 0 at the texture's row 0: the pass is drawn upside down
        // so that the texture reads like any uploaded one.
        const Vertex1 v[4] = {{0, h, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {w, h, 0, 1, 0xFFFFFFFFu, 1, 0},
                              {0, 0, 0, 1, 0xFFFFFFFFu, 0, 1},
                              {w, 0, 0, 1, 0xFFFFFFFFu, 1, 1}};
        // draw() scales positions by the viewport, so it must match the target for the quad to
        // cover it.
        f->glViewport(0, 0, target.width, target.height);
        f->glDisable(GL_BLEND);
        DrawCall call;
        call.slot = -1;
        call.vertices = v;
        call.count = 4;
        call.pixelShader = PIXEL_SHADER_YUY2_TO_RGB;
        call.textures[0] = packed.id;
        // A packed texel carries two pixels, and linear filtering would blend its bytes with those
        // of its neighbours.
        call.pointSample[0] = true;
        // Reaches the conversion program as its textureSize uniform.
        call.constants[0][0] = float(packed.width);
        call.constants[0][1] = float(packed.height);
        ok = draw(call) == DRAW_DONE;
    }
    // Detaches the target so that it can be sampled without still being a render target.
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

// Both rectangles are given as left, top, right and bottom edges. With 720 rows, d from 0 to 480
// becomes 720 to 240, which turns the picture over for the back buffer.
bool Scene::blit(const Texture& src, const int s[4], const int d[4]) {
    if (!src.id || !m_bbFramebuffer) return false;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    if (!m_gl->readFramebuffer) f->glGenFramebuffers(1, &m_gl->readFramebuffer);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gl->readFramebuffer);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src.id, 0);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_bbFramebuffer);
    // Uploaded textures keep row 0 first; the back buffer keeps window row 0 last.
    f->glBlitFramebuffer(s[0], s[1], s[2], s[3], d[0], m_bbHeight - d[1], d[2], m_bbHeight - d[3],
                         GL_COLOR_BUFFER_BIT, GL_LINEAR);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Binds the back buffer for reading and drawing again, so draws of the same scene can follow.
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_bbFramebuffer);
    return f->glGetError() == GL_NO_ERROR;
}

// Empties the numbered slots only; the scratch buffer stays. Each slot makes its buffer again at
// its next draw.
void Scene::releaseVertexBuffers() {
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    for (int i = 0; i < NUM_VERTEX_BUFFER_SLOTS; ++i) {
        if (m_gl->vertexBuffers[i]) f->glDeleteBuffers(1, &m_gl->vertexBuffers[i]);
        m_gl->vertexBuffers[i] = 0;
        m_gl->vertexTypes[i] = 0;
    }
}

// Draws one triangle strip into whatever framebuffer and viewport are set. The program, buffer,
// texture and blend state it sets is undone at the end, so one draw doesn't depend on the last.
DrawResult Scene::draw(const DrawCall& c) {
    QOpenGLShaderProgram* p = m_gl->program(c.vertexShader, c.pixelShader);
    if (!p) return DRAW_NO_PROGRAM;
    QOpenGLExtraFunctions* f = m_context->extraFunctions();
    DrawResult result = DRAW_DONE;
    const int stride = kVertexSize[c.type];
    if (c.slot >= 0) {
        GLuint& buffer = m_gl->vertexBuffers[c.slot];
        int& type = m_gl->vertexTypes[c.slot];
        // Another vertex type has another stride or capacity, so the old buffer can't serve. The
        // result tells the caller about the remake, though the draw itself still goes ahead.
        if (buffer && type != c.type) {
            f->glDeleteBuffers(1, &buffer);
            buffer = 0;
            result = DRAW_BUFFER_REMADE;
        }
        if (!buffer) {
            if (m_faults && m_faults->vertexBufferFail) return DRAW_NO_BUFFER;
            f->glGenBuffers(1, &buffer);
            f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
            // Reserves the type's full capacity at once; later draws only overwrite the front of
            // it.
            f->glBufferData(GL_ARRAY_BUFFER, kVertexCapacity[c.type] * stride, nullptr,
                            GL_DYNAMIC_DRAW);
            type = c.type;
        }
        f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    } else {
        // The scene's own passes: one scratch buffer outside the slots.
        static_assert(NUM_VERTEX_BUFFER_SLOTS < 96, "scratch slot");
        GLuint& buffer = m_gl->scratchBuffer;
        if (!buffer) f->glGenBuffers(1, &buffer);
        f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Sized for 26 of the three-pair vertices, the biggest case, so any type fits. Fresh
        // storage each time means GL needn't wait for an earlier pass that still reads the old.
        f->glBufferData(GL_ARRAY_BUFFER, 26 * int(sizeof(Vertex3)), nullptr, GL_DYNAMIC_DRAW);
    }
    // Keeps the upload inside the buffer: 30 vertices of type 0 are cut to 8.
    const int count = std::min(c.count, kVertexCapacity[c.type]);
    f->glBufferSubData(GL_ARRAY_BUFFER, 0, count * stride, c.vertices);
    p->bind();
    GLint viewport[4] = {};
    // Read back from GL so that the same vertex code serves the back buffer and the passes into
    // other textures.
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    p->setUniformValue("viewport", float(viewport[2]), float(viewport[3]));
    f->glEnableVertexAttribArray(0);
    // Only x and y are passed on. The next two floats are skipped, which puts the colour at byte
    // 16 and the coordinate pairs at 20, 28 and 36.
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    f->glEnableVertexAttribArray(1);
    f->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                             reinterpret_cast<const void*>(16));
    for (int i = 0; i < kPairs[c.type]; ++i) {
        f->glEnableVertexAttribArray(GLuint(2 + i));
        f->glVertexAttribPointer(GLuint(2 + i), 2, GL_FLOAT, GL_FALSE, stride,
                                 reinterpret_cast<const void*>(uintptr_t(20 + 8 * i)));
    }
    static const char* const kSamplers[4] = {"s0", "s1", "s2", "s3"};
    for (int i = 0; i < 4; ++i) {
        // An id of 0 means that the unit is unused; its state and sampler are left alone.
        if (!c.textures[i]) continue;
        f->glActiveTexture(GLenum(GL_TEXTURE0 + i));
        f->glBindTexture(GL_TEXTURE_2D, c.textures[i]);
        const GLint filter = c.pointSample[i] ? GL_NEAREST : GL_LINEAR;
        // Filter and wrap modes belong to the texture object, not to the draw, which is why the
        // loop after the draw resets them.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        const GLint wrapS = (c.borderAddress[i] & BORDER_U) ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
        const GLint wrapT = (c.borderAddress[i] & BORDER_V) ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
        if (c.borderAddress[i])
            f->glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, c.borderColour[i]);
        p->setUniformValue(kSamplers[i], i);
    }
    // Uniform names for the two constant rows, indexed by pixel program number; null means that
    // the program has no such constant. Entry 5, for example, takes textureSize and
    // textureSizeInv.
    static const char* const kConstants[NUM_PIXEL_PROGRAMS][2] = {
        {nullptr, nullptr},       {nullptr, nullptr},
        {nullptr, nullptr},       {"dim", nullptr},
        {nullptr, nullptr},       {"textureSize", "textureSizeInv"},
        {nullptr, nullptr},       {nullptr, nullptr},
        {"dim", nullptr},         {"colourTop", "colourBottom"},
        {nullptr, nullptr},       {nullptr, nullptr},
        {"textureSize", nullptr}, {nullptr, nullptr},
        {nullptr, nullptr}};
    for (int r = 0; r < 2; ++r)
        if (const char* name = kConstants[c.pixelShader][r])
            p->setUniformValue(name, c.constants[r][0], c.constants[r][1], c.constants[r][2],
                               c.constants[r][3]);
    // Set for every program, since GL ignores a uniform that the program doesn't have.
    p->setUniformValue("packedYuv", c.packedYuv ? 1.0f : 0.0f);
    if (c.blend) {
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        f->glDisable(GL_BLEND);
    }
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
    // Runs downwards so that unit 0, when used, is the active one afterwards, as code that binds
    // without choosing a unit expects.
    for (int i = 3; i >= 0; --i) {
        if (!c.textures[i]) continue;
        f->glActiveTexture(GLenum(GL_TEXTURE0 + i));
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Position and colour plus the pairs, the same attributes that were enabled above.
    for (int i = 0; i < 2 + kPairs[c.type]; ++i) f->glDisableVertexAttribArray(GLuint(i));
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    p->release();
    f->glDisable(GL_BLEND);
    return result;
}

}  // namespace GlDisplay
