/*
 * Shows the user's own camera picture and a small settings dialog around it. SelfView runs the
 * backend's self view only while it is visible: showing starts it and a timer, each tick fetches a
 * picture fitted to the widget, and hiding or destruction stops both. The flag m_running keeps
 * starts and stops in pairs.
 */
#include "clients/pc/ui/camera_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "clients/pc/ui/media_settings.h"

namespace Desko {
namespace Ui {

namespace {

// About 30 pictures a second (1000 / 33).
constexpr int kRefreshMs = 33;
const QColor kGround(0x26, 0x2d, 0x33);
const QColor kText(0xc8, 0xd0, 0xd6);

}  // namespace

SelfView::SelfView(MediaBackend* backend, QWidget* parent)
    : QWidget(parent), m_backend(backend ? backend : mediaBackend()) {
    setObjectName(QStringLiteral("selfView"));
    // Qt does not clear the widget before painting, so paintEvent has to cover the whole area
    // itself; its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &SelfView::refresh);
}

SelfView::~SelfView() {
    // Covers a view destroyed while still running; after a hide event this does nothing.
    stop();
}

QString SelfView::noPictureText() const {
    return tr("lan_self_view_no_picture");
}

void SelfView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A further show event while running must not start the backend twice, as stop ends it only
    // once.
    if (m_running) return;
    m_running = true;
    m_backend->startSelfView();
    m_timer.start();
}

void SelfView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}

void SelfView::stop() {
    if (!m_running) return;
    m_timer.stop();
    m_running = false;
    m_backend->stopSelfView();
    // Dropping the last picture makes the next showing begin with the text instead of an old
    // image.
    m_picture = QImage();
}

void SelfView::refresh() {
    if (!m_running) return;
    QImage next = m_backend->selfViewPicture(size());
    // A gap between pictures keeps the last one on screen.
    if (next.isNull()) return;
    m_picture = std::move(next);
    update();
}

void SelfView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kGround);
    if (m_picture.isNull()) {
        painter.setPen(kText);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         noPictureText());
        return;
    }
    // The picture keeps its shape and is centred. One of 640x480 in a 384x216 view is drawn at
    // 288x216 with its left edge at (384 - 288) / 2 = 48, and the ground colour fills both sides.
    QSize shown = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2,
                       shown.width(), shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

CameraSettingsDialog::CameraSettingsDialog(const QString& cameraName, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("lan_call_settings_camera_settings"));
    setObjectName(QStringLiteral("cameraSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("lan_call_settings_camera"), this));
    m_camera = new QLabel(cameraName, this);
    m_camera->setObjectName(QStringLiteral("cameraName"));
    layout->addWidget(m_camera);
    // The null backend makes the view take the one from mediaBackend(). The camera starts when the
    // dialog is shown, not here.
    m_view = new SelfView(nullptr, this);
    m_view->setFixedSize(384, 216);
    layout->addWidget(m_view, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(tr("lan_call_settings_video_quality"), this));
    m_quality = new QualitySettings(this);
    layout->addWidget(m_quality);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(tr("lan_button_close"), this);
    // Enter closes the dialog too, and closing by this button counts as accepting.
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
}

}  // namespace Ui
}  // namespace Desko
