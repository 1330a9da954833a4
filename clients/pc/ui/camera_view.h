// The camera's picture in the settings. SelfView shows the camera's self
// view while the widget is shown: the media layer runs the camera for it
// (start and stop pair through MediaBackend) and the widget takes the
// latest picture 30 times a second, letterboxed on a dark ground, with a
// line of text while no picture has come. CameraSettingsDialog is what the
// camera-settings button opens where the camera has no property pages of
// its own: the chosen camera's name, a large self view, the video quality
// and a close button. GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace Desko {
namespace Ui {

class MediaBackend;
class QualitySettings;

class SelfView : public QWidget {
    Q_OBJECT

public:
    // backend null: mediaBackend().
    explicit SelfView(MediaBackend* backend = nullptr, QWidget* parent = nullptr);
    ~SelfView() override;
    bool isRunning() const { return m_running; }
    const QImage& picture() const { return m_picture; }
    QString noPictureText() const;

public slots:
    // Takes the latest picture (the timer's work).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void stop();

    MediaBackend* m_backend;  // lives for the program
    QTimer m_timer;
    QImage m_picture;
    bool m_running = false;
};

class CameraSettingsDialog : public QDialog {
    Q_OBJECT

public:
    CameraSettingsDialog(const QString& cameraName, QWidget* parent = nullptr);
    QLabel* cameraLabel() const { return m_camera; }
    SelfView* selfView() const { return m_view; }
    QualitySettings* quality() const { return m_quality; }
    QPushButton* closeButton() const { return m_close; }

private:
    QLabel* m_camera;
    SelfView* m_view;
    QualitySettings* m_quality;
    QPushButton* m_close;
};

}  // namespace Ui
}  // namespace Desko
