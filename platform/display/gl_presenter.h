// Shows a scene's back buffer in a widget: the present step of the video
// windows. It draws the back buffer's texture when its context shares
// textures with the scene's (Qt::AA_ShareOpenGLContexts), else a copy read
// back from it. GUI thread only; the owner keeps the scene from being drawn
// into while present() runs (it holds its own lock around the call).
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <memory>

class QOpenGLShaderProgram;

namespace GlDisplay {

class Scene;

class Presenter : public QOpenGLWidget {
public:
    explicit Presenter(QWidget* parent);
    ~Presenter() override;

    // Paints width x height of the scene's back buffer now (top-left part).
    void present(Scene& scene, int width, int height);
    // Paints one colour now (no scene, or an unusable one).
    void presentColour(uint32_t rgb);
    int presents() const { return m_presents; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    unsigned m_texture = 0;  // the scene's back buffer, or 0
    int m_width = 0, m_height = 0, m_textureWidth = 0, m_textureHeight = 0;
    QImage m_copy;  // read back when the contexts do not share
    uint32_t m_colour = 0;
    int m_presents = 0;
};

}  // namespace GlDisplay
