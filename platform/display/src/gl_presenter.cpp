/*
 * Shows a scene's finished back buffer, or a plain colour, in a Qt GL widget. present() keeps the
 * back buffer's texture name if the two contexts share objects, and otherwise reads the pixels
 * into an image. presentColour() empties both sources, so only the clear colour remains. Both then
 * call repaint(), which leads Qt to paintGL(), where the image is tried before the texture.
 */
#include "platform/display/gl_presenter.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPainter>

#include "platform/display/gl_scene.h"

namespace GlDisplay {

namespace {

const char* const kVertex = R"(#version 120
attribute vec2 position;
attribute vec2 coord;
varying vec2 t;
void main() { t = coord; gl_Position = vec4(position, 0.0, 1.0); }
)";

const char* const kPixel = R"(#version 120
uniform sampler2D picture;
varying vec2 t;
void main() { gl_FragColor = vec4(texture2D(picture, t).rgb, 1.0); }
)";

}  // namespace

Presenter::Presenter(QWidget* parent) : QOpenGLWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

Presenter::~Presenter() {
    makeCurrent();
    // The program is a GL object of this widget's context, so it is deleted while that context is
    // current.
    m_program.reset();
    doneCurrent();
}

void Presenter::present(Scene& scene, int width, int height) {
    // If the window is larger than the back buffer, only the part that exists is shown and the
    // clear colour fills the rest.
    m_width = std::min(width, scene.backBufferWidth());
    m_height = std::min(height, scene.backBufferHeight());
    m_textureWidth = scene.backBufferWidth();
    m_textureHeight = scene.backBufferHeight();
    QOpenGLContext* mine = context();
    if (mine && QOpenGLContext::areSharing(mine, scene.context())) {
        // The texture is borrowed: it stays the scene's and is gone after the scene's next
        // setBackBuffer().
        m_texture = scene.backBufferTexture();
        m_copy = QImage();
    } else {
        m_texture = 0;
        m_copy = scene.readBackBuffer(m_width, m_height);
    }
    repaint();
}

void Presenter::presentColour(uint32_t rgb) {
    m_texture = 0;
    m_copy = QImage();
    m_colour = rgb;
    repaint();
}

void Presenter::initializeGL() {
    m_program = std::make_unique<QOpenGLShaderProgram>();
    // A failed build leaves m_program null, and paintGL() then stops after the clear on the
    // texture path.
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) ||
        !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kPixel) || !m_program->link())
        m_program.reset();
}

void Presenter::paintGL() {
    ++m_presents;
    QOpenGLFunctions* f = context()->functions();
    const qreal ratio = devicePixelRatioF();
    f->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    f->glClearColor(float((m_colour >> 16) & 0xFF) / 255.0f, float((m_colour >> 8) & 0xFF) / 255.0f,
                    float(m_colour & 0xFF) / 255.0f, 1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    if (!m_copy.isNull()) {
        QPainter painter(this);
        painter.drawImage(0, 0, m_copy);
        return;
    }
    if (!m_texture || !m_program || m_width <= 0 || m_height <= 0) return;
    // The back buffer's rows run bottom-up with window row 0 at its top.
    const float w = float(m_width) / float(width()), h = float(m_height) / float(height());
    // The quad hangs from the top left corner. A 640x360 picture in a 1280x720 widget gives x1 = 0
    // and y1 = 0, the upper left quarter.
    const float x1 = -1.0f + 2.0f * w, y1 = 1.0f - 2.0f * h;
    const float u1 = float(m_width) / float(m_textureWidth);
    // Showing 540 rows of a 720 row texture samples v from 1 down to 0.25.
    const float v0 = 1.0f, v1 = 1.0f - float(m_height) / float(m_textureHeight);
    const GLfloat position[] = {-1, 1, x1, 1, -1, y1, x1, y1};
    const GLfloat coord[] = {0, v0, u1, v0, 0, v1, u1, v1};
    m_program->bind();
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    m_program->setUniformValue("picture", 0);
    const int p = m_program->attributeLocation("position");
    const int c = m_program->attributeLocation("coord");
    m_program->enableAttributeArray(p);
    m_program->enableAttributeArray(c);
    // GL reads both arrays from client memory during glDrawArrays, so they must live until then.
    m_program->setAttributeArray(p, GL_FLOAT, position, 2);
    m_program->setAttributeArray(c, GL_FLOAT, coord, 2);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(p);
    m_program->disableAttributeArray(c);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    m_program->release();
}

}  // namespace GlDisplay
