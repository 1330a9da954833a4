// The Qt halves of the huddlet list, the activity list and its rows (items,
// recent calls, scheduled calls): each pops one event of its core model per
// notification on the GUI thread and emits the matching signal (huddlet
// list: 0 added, 1 removed; activity list: 0 added, 1 removed, 2 moved,
// 3 promote; item: 0 information, then the recent call it gained, if any,
// 1 timestamp). Made by the factories registerFactories installs.
#pragma once

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/scheduled_call.h"
#include "clients/pc/models/model_base.h"
#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Models {

class HuddletList : public ModelAdapter<ClientCore::Models::HuddletList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::HuddletList>::ModelAdapter;

signals:
    void signalHuddletAdded(Desko::Models::Huddlet* huddlet);
    void signalHuddletRemoved(Desko::Models::Huddlet* huddlet);

protected:
    void processModelEvent() override;
};

class RecentCall : public ModelAdapter<ClientCore::Models::RecentCall> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::RecentCall>::ModelAdapter;

signals:
    void signalInfoChanged();

protected:
    void processModelEvent() override;
};

class ScheduledCall : public ModelAdapter<ClientCore::Models::ScheduledCall> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ScheduledCall>::ModelAdapter;

signals:
    void signalInfoChanged();

protected:
    void processModelEvent() override;
};

class ActivityListItem : public ModelAdapter<ClientCore::Models::ActivityListItem> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ActivityListItem>::ModelAdapter;

signals:
    void signalInfoChanged();
    void signalRecentAdded(Desko::Models::RecentCall* recent);
    void signalTimestampChanged(int64_t timestamp);

protected:
    void processModelEvent() override;
};

class ActivityList : public ModelAdapter<ClientCore::Models::ActivityList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ActivityList>::ModelAdapter;

signals:
    void signalItemAdded(Desko::Models::ActivityListItem* item,
                         ClientCore::Models::ACTIVITY_LIST_POSITION position);
    void signalItemRemoved(Desko::Models::ActivityListItem* item,
                           ClientCore::Models::ACTIVITY_LIST_POSITION position);
    void signalItemMoved(Desko::Models::ActivityListItem* item,
                         ClientCore::Models::ACTIVITY_LIST_POSITION oldPosition,
                         ClientCore::Models::ACTIVITY_LIST_POSITION newPosition);
    void signalPromoteItem(Desko::Models::ActivityListItem* item);

protected:
    void processModelEvent() override;
};

// The activity models' factories (tree lock held); null when a model cannot
// be made.
ClientCore::Models::ActivityModelFactories activityFactories();

}  // namespace Models
}  // namespace Desko
