// The home screen's way back into the active call: a button at the right of
// the home screen's menu bar, shown while there is an active call, whose
// release starts that call again through the starting-call window (with the
// active endpoint and the presentation choice of the call view). It holds
// the call adapter it names (referenced) until the next call replaces it or
// the adapter is released. GUI thread only.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;
class QMouseEvent;

namespace Desko {
namespace Models {
class Call;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class ActiveCallIndicator : public QPushButton {
    Q_OBJECT

public:
    explicit ActiveCallIndicator(QWidget* parent = nullptr);
    ~ActiveCallIndicator() override;

    // The active call (null: none) replaces the held one; set locally, the
    // tool tip names it. Enabled and shown exactly while there is a call.
    void setCall(Models::Call* call, bool setLocally);
    Models::Call* call() const { return m_call; }
    // The arrow's picture (":/arrow-right.png", or the pressed form).
    QString arrowPicture() const { return m_arrowPicture; }
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    // The adapter went: nothing is held any more.
    void callReleased();

private:
    void showArrow(const QString& picture);
    void forgetCall();

    Models::Call* m_call = nullptr;  // referenced while held
    QLabel* m_text;
    QLabel* m_arrow;
    QString m_arrowPicture;
};

}  // namespace Ui
}  // namespace Desko
