// The right-hand pane of a home-screen tab (a detail view or an editor) as
// the tabs see it, and the empty pane. A pane class derives first from a
// widget class and then from HomeScreenInfoPane; the tab keeps a pointer to
// each and asks the interface what the pane shows. GUI thread only.
#pragma once

#include "clients/pc/ui/common_widgets.h"

namespace Desko {
namespace Models {
class ActivityListItem;
class Call;
class Contact;
class Huddlet;
}  // namespace Models
namespace Ui {

class HomeScreenInfoPane {
public:
    virtual ~HomeScreenInfoPane() = default;
    // The pane's widget deletes itself later (it may be the caller).
    virtual void destroyLater() = 0;
    virtual bool isEditor() { return false; }
    // What the pane shows (null: nothing of that kind).
    virtual Models::Huddlet* huddlet() { return nullptr; }
    virtual Models::Call* call() { return nullptr; }
    virtual Models::Contact* contact() { return nullptr; }
    virtual Models::ActivityListItem* activityListItem() { return nullptr; }
};

// The empty pane (object name "HomeScreenInfoPane").
class BlankHomeScreenPane : public SolidBackgroundWidget, public HomeScreenInfoPane {
    Q_OBJECT

public:
    explicit BlankHomeScreenPane(QWidget* parent = nullptr);
    void destroyLater() override;
};

}  // namespace Ui
}  // namespace Desko
