// Texture, probe and program helpers of the scene.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "platform/display/src/gl_scene_internal.h"

#ifndef GL_YCBCR_MESA
#define GL_YCBCR_MESA 0x8757
#define GL_UNSIGNED_SHORT_8_8_MESA 0x85BA
#endif

namespace GlDisplay {

// Creates, tests and deletes the scene's textures and links its shader programs on demand.
// makeTexture gets from uploadFormat a pixel layout that suits the internal format, and reports
// failure as a Texture with id 0. probeTexture builds on it to learn whether a format and size
// work, then gives everything back. program keeps what it links in a map, so a later request for
// the same pair is a lookup.
void uploadFormat(unsigned internalFormat, unsigned* format, unsigned* type) {
    switch (internalFormat) {
        case GL_R8:
            *format = GL_RED;
            *type = GL_UNSIGNED_BYTE;
            break;
        case GL_YCBCR_MESA:
            *format = GL_YCBCR_MESA;
            *type = GL_UNSIGNED_SHORT_8_8_MESA;
            break;
        default:
            *format = GL_RGBA;
            *type = GL_UNSIGNED_BYTE;
            break;
    }
}

Texture Scene::Gl::makeTexture(Scene& scene, unsigned internalFormat, int width, int height) {
    QOpenGLExtraFunctions* f = scene.context()->extraFunctions();
    // GL errors stay queued until read; without draining them, the check below would blame this
    // texture for an earlier call's failure.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    Texture t;
    GLuint id = 0;
    f->glGenTextures(1, &id);
    f->glBindTexture(GL_TEXTURE_2D, id);
    // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
    // incomplete.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    unsigned format = 0, type = 0;
    uploadFormat(internalFormat, &format, &type);
    // The null pointer reserves storage without filling it, so the texels are undefined until
    // written.
    f->glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, type,
                    nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (f->glGetError() != GL_NO_ERROR) {
        f->glDeleteTextures(1, &id);
        return t;
    }
    t.id = id;
    t.width = width;
    t.height = height;
    t.format = internalFormat;
    return t;
}

// Null or id 0 is a no-op, and the reset at the end makes a second call harmless.
void Scene::Gl::releaseTexture(Scene& scene, Texture* t) {
    if (!t || !t->id) return;
    GLuint id = t->id;
    scene.context()->extraFunctions()->glDeleteTextures(1, &id);
    *t = Texture{};
}

bool Scene::Gl::probeTexture(Scene& scene, unsigned internalFormat, int width, int height,
                             bool renderTarget) {
    Texture t = makeTexture(scene, internalFormat, width, height);
    if (!t.id) return false;
    bool ok = true;
    if (renderTarget) {
        QOpenGLExtraFunctions* f = scene.context()->extraFunctions();
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
        // The scene's fault settings can force a failure here even when the driver accepts the
        // attachment.
        ok = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
             !(scene.faults() && scene.faults()->framebufferFail);
        // Framebuffer 0 stays bound afterwards, whatever was bound before the probe.
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f->glDeleteFramebuffers(1, &fbo);
    }
    releaseTexture(scene, &t);
    return ok;
}

// Each name is zeroed once deleted, so a repeated call deletes nothing twice. Shaders and programs
// stay with their unique_ptr members.
void Scene::Gl::releaseAll(Scene& scene) {
    QOpenGLExtraFunctions* f = scene.context()->extraFunctions();
    for (int i = 0; i < NUM_VERTEX_BUFFER_SLOTS; ++i) {
        if (vertexBuffers[i]) f->glDeleteBuffers(1, &vertexBuffers[i]);
        vertexBuffers[i] = 0;
        vertexTypes[i] = 0;
    }
    if (scratchBuffer) f->glDeleteBuffers(1, &scratchBuffer);
    scratchBuffer = 0;
    if (readFramebuffer) f->glDeleteFramebuffers(1, &readFramebuffer);
    if (passFramebuffer) f->glDeleteFramebuffers(1, &passFramebuffer);
    readFramebuffer = passFramebuffer = 0;
}

QOpenGLShaderProgram* Scene::Gl::program(int vertexShader, int pixelShader) {
    // Pixel numbers below 256 keep keys distinct: the plain shader (-1) with pixel 10 gives 10,
    // vertex 2 with pixel 6 gives 774.
    const int key = (vertexShader + 1) * 256 + pixelShader;
    auto it = programs.find(key);
    if (it != programs.end()) return it->second.get();
    QOpenGLShader* vs = vertexShader < 0                    ? plainVertex.get()
                        : vertexShader < NUM_VERTEX_SHADERS ? vertexShaders[vertexShader].get()
                                                            : nullptr;
    QOpenGLShader* ps = pixelShader >= 0 && pixelShader < NUM_PIXEL_PROGRAMS
                            ? pixelShaders[pixelShader].get()
                            : nullptr;
    // Failures are not stored, here or after linking, so the next request tries again.
    if (!vs || !ps) return nullptr;
    auto p = std::make_unique<QOpenGLShaderProgram>();
    p->addShader(vs);
    p->addShader(ps);
    // Locations take effect only at link time. Fixing them lets one vertex layout serve every
    // program; names a shader lacks, such as tex2 in a one-pair shader, are ignored.
    p->bindAttributeLocation("position", 0);
    p->bindAttributeLocation("colour", 1);
    p->bindAttributeLocation("tex0", 2);
    p->bindAttributeLocation("tex1", 3);
    p->bindAttributeLocation("tex2", 4);
    if (!p->link()) {
        qWarning("gl scene: program %d/%d failed: %s", vertexShader, pixelShader,
                 qPrintable(p->log()));
        return nullptr;
    }
    // Taken before the move empties p; the map owns the program, so callers must not delete it.
    QOpenGLShaderProgram* raw = p.get();
    programs[key] = std::move(p);
    return raw;
}

}  // namespace GlDisplay
