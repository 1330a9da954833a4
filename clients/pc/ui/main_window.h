// The program's main window as far as the shell needs it: it shows the
// brand, raises itself when a later start hands arguments over and keeps the
// last launch query. GUI thread.
#pragma once

#include <QMainWindow>
#include <QString>

class QLabel;

namespace Desko {
namespace Ui {

class TitleWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(int argc, char** argv, QWidget* parent = nullptr);

    // The launch query ("?url=...") among the arguments, or empty.
    QString launchQuery() const { return m_launchQuery; }
    // The next close event closes the window instead of hiding it.
    void allowClose() { m_allowClose = true; }

signals:
    void relaunched(const QStringList& arguments);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void takeArguments(const QStringList& arguments);

    TitleWidget* m_title;
    QLabel* m_status;
    QString m_launchQuery;
    bool m_allowClose = false;
};

}  // namespace Ui
}  // namespace Desko
