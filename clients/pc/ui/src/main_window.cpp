#include "clients/pc/ui/main_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/ui_events.h"

namespace Desko {
namespace Ui {

MainWindow::MainWindow(int argc, char** argv, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QCoreApplication::organizationName());
    auto* central = new SolidBackgroundWidget(this);
    central->setObjectName(QStringLiteral("mainWindowBody"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new TitleWidget(QCoreApplication::organizationName(), false, central);
    m_title->setObjectName(QStringLiteral("mainWindowTitle"));
    layout->addWidget(m_title);
    m_status = new QLabel(central);
    m_status->setObjectName(QStringLiteral("mainWindowStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status, 1);
    setCentralWidget(central);
    resize(420, 640);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    takeArguments(arguments);
}

void MainWindow::takeArguments(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("?url="))) m_launchQuery = argument;
    }
    QString text = QCoreApplication::translate("desko", "lan_main_window_ready");
    if (!m_launchQuery.isEmpty()) text += QStringLiteral("\n") + m_launchQuery;
    m_status->setText(text);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == EventProcessRestarted::eventType()) {
        auto* restarted = static_cast<EventProcessRestarted*>(event);
        showNormal();
        raise();
        activateWindow();
        printf("Process relaunched; arguments:\n");
        for (const QString& argument : restarted->arguments()) {
            printf("%s\n", argument.toLocal8Bit().constData());
        }
        takeArguments(restarted->arguments());
        emit relaunched(restarted->arguments());
        return true;
    }
    if (event->type() == EventInterfacesChanged::eventType()) return true;
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
}

}  // namespace Ui
}  // namespace Desko
