// The program's huddlets, huddlet members and message boards: the core
// models joined to their Qt halves, made by the factories that
// registerFactories installs (registerHuddletModelFactories).
//
// HuddletCore and MessageBoardCore give the adapters what they ask of a core
// model: nextEventRecord pops one event (the core takes the tree lock
// itself) and turns it into the adapter's record. HuddletMember pops its
// member's information updates and announces them.
//
// Threads: made under the tree lock on any writer thread; the pops and the
// signals on the GUI thread only.
#pragma once

#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/huddlet_participant.h"
#include "client_core/models/message_board.h"
#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Models {

class HuddletCore : public ClientCore::Models::Huddlet {
public:
    using ClientCore::Models::Huddlet::Huddlet;

    // GUI thread: false when nothing was left to deliver.
    bool nextEventRecord(HuddletEventRecord* out);
    // The picture colour (ARGB).
    uint32_t getColour() const { return getAvatarColour(); }
    // GUI thread: the active participants of the huddlet's call (its
    // participant list's), 0 without a call or a list.
    uint32_t activeParticipantCount() const;
};

class MessageBoardCore : public ClientCore::Models::MessageBoard {
public:
    using ClientCore::Models::MessageBoard::MessageBoard;

    // GUI thread: false when nothing was left to deliver.
    bool nextEventRecord(MessageBoardEventRecord* out);
};

class HuddletMember : public ModelAdapter<ClientCore::Models::HuddletParticipant> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::HuddletParticipant>::ModelAdapter;

signals:
    // The member's name, membership or role changed.
    void signalInfoChanged();

protected:
    void processModelEvent() override;
};

using HuddletModel = HuddletAdapter<HuddletCore>;
using MessageBoardModel = MessageBoardAdapter<MessageBoardCore>;

// The huddlet models' factories (tree lock held); null when a model cannot
// be made.
ClientCore::Models::HuddletModelFactories huddletFactories();

}  // namespace Models
}  // namespace Desko
