// What the scene's source files share: its compiled shaders, linked
// programs, vertex buffers and the texture helpers. Used with the scene's
// context current.
#pragma once

#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <map>
#include <memory>

#include "platform/display/gl_scene.h"
#include "platform/display/src/gl_shaders.h"

namespace GlDisplay {

struct Scene::Gl {
    std::unique_ptr<QOpenGLShader> vertexShaders[NUM_VERTEX_SHADERS];
    std::unique_ptr<QOpenGLShader> pixelShaders[NUM_PIXEL_PROGRAMS];
    std::unique_ptr<QOpenGLShader> plainVertex;
    // Linked on first use: vertex shader number (or -1 for the plain one) x pixel shader.
    std::map<int, std::unique_ptr<QOpenGLShaderProgram>> programs;
    unsigned vertexBuffers[NUM_VERTEX_BUFFER_SLOTS] = {};
    int vertexTypes[NUM_VERTEX_BUFFER_SLOTS] = {};
    unsigned scratchBuffer = 0;    // the scene's own passes
    unsigned readFramebuffer = 0;  // source of the fallback blits
    unsigned passFramebuffer = 0;  // target of the stretchrect pass

    // An empty one-level texture (linear filtering, clamped); none on failure.
    Texture makeTexture(Scene& scene, unsigned internalFormat, int width, int height);
    void releaseTexture(Scene& scene, Texture* texture);
    // Makes (and, with renderTarget, attaches to a framebuffer) a probe texture.
    bool probeTexture(Scene& scene, unsigned internalFormat, int width, int height,
                      bool renderTarget);
    void releaseAll(Scene& scene);
    QOpenGLShaderProgram* program(int vertexShader, int pixelShader);
};

}  // namespace GlDisplay
