/*
 * Turns the event records of calls, resources, huddlets and message boards into Qt signals, with
 * core pointers cast to Desko adapters and UTF-8 text converted to QString on the way. Each
 * processModelEvent pops at most one record and hands it to the class's emitEvent, which switches
 * on the kind; kinds without a case are consumed without a signal. Connection events take another
 * path: the ModelEventHandler calls emitConnectionEvent, which signals on the adapters at the ends
 * of the connection. Message boards also repeat new messages on the shared handler, for listeners
 * that do not follow a single board.
 */
#include "clients/pc/models/server_object_adapters.h"

#include <cstdio>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "common/text_utils/vn_printf.h"

namespace Desko {
namespace Models {
namespace {

// The length is passed along, so text containing a zero byte is not cut short there. The cast
// limits the length to what an int can hold.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void printLine(const char* line) {
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands. The flush makes the line appear at once even when stdout is buffered.
    vn_stdout_printf("%s\n", line);
    fflush(stdout);
}

}  // namespace

// Gives null both for a null model and for one of another class. Callers use that as a type test,
// as emitConnectionEvent does; the three casts below work alike.
Call* callAdapter(ClientCore::Models::Model* model) {
    return dynamic_cast<Call*>(model);
}
Resource* resourceAdapter(ClientCore::Models::Model* model) {
    return dynamic_cast<Resource*>(model);
}
Huddlet* huddletAdapter(ClientCore::Models::Model* model) {
    return dynamic_cast<Huddlet*>(model);
}
MessageBoard* messageBoardAdapter(ClientCore::Models::Model* model) {
    return dynamic_cast<MessageBoard*>(model);
}

// The source's class picks the branch, and a source that is neither a resource nor a call gives no
// signal. The parameters are used only when a call is the source and the connection is being
// created, so null will do in the other cases.
void emitConnectionEvent(
    bool created, ClientCore::Models::ServerObject* source, ClientCore::Models::ServerObject* peer,
    const VnManagementClientMessages::ResourceConnectionParameters* parameters) {
    if (Resource* from = resourceAdapter(source)) {
        // Between a resource and a call both ends are told, the resource first with the call as
        // its peer, then the call through its incoming signal.
        if (Call* call = callAdapter(peer)) {
            if (created) {
                emit from->signalConnectionCreated(call);
                emit call->signalIncomingConnectionCreated();
            } else {
                emit from->signalConnectionDestroyed(call);
                emit call->signalIncomingConnectionDestroyed();
            }
        } else if (created) {
            // The peer is not a call here. If it is not a resource either, the cast gives null and
            // the signal still goes out, so slots must expect a null peer.
            emit from->signalConnectionCreated(resourceAdapter(peer));
        } else {
            emit from->signalConnectionDestroyed(resourceAdapter(peer));
        }
    } else if (Call* from = callAdapter(source)) {
        if (created) {
            // Only the calling side is signalled in this branch; the resource at the other end
            // hears nothing from here.
            emit from->signalConnectionCreated(resourceAdapter(peer), parameters);
        } else {
            emit from->signalConnectionDestroyed(resourceAdapter(peer));
        }
    }
}

// --- calls --------------------------------------------------------------------

void Call::processModelEvent() {
    // The record lives on this stack frame, so pointers into it are good only until emitEvent
    // returns.
    ServerObjectEventRecord record;
    if (popEvent(&record)) emitEvent(record);
}

void Call::emitEvent(const ServerObjectEventRecord& record) {
    using Kind = ServerObjectEventRecord;
    switch (record.kind) {
        case Kind::KIND_VIDEO_STREAM_CREATED:
            // A stream that was not made by the Desko factory casts to null, and the signal is
            // emitted with that null.
            emit signalVideoStreamCreated(dynamic_cast<VideoStream*>(record.stream));
            break;
        case Kind::KIND_VIDEO_STREAM_DESTROYED:
            emit signalVideoStreamDestroyed(dynamic_cast<VideoStream*>(record.stream));
            break;
        case Kind::KIND_AUDIO_STREAM_CREATED:
            emit signalAudioStreamCreated();
            break;
        case Kind::KIND_AUDIO_STREAM_DESTROYED:
            emit signalAudioStreamDestroyed();
            break;
        // Both information kinds lead to the same signal, so slots cannot tell them apart.
        case Kind::KIND_INFORMATION:
        case Kind::KIND_INFORMATION_OTHER:
            emit signalInfoChanged();
            break;
        case Kind::KIND_PERMISSIONS:
            // The board's controls follow the call's permissions; they are
            // redrawn before the call's own information.
            if (MessageBoard* board = messageBoard()) emit board->signalPermissionsChanged();
            emit signalInfoChanged();
            break;
        case Kind::KIND_STATE:
            // The new state comes first and the old one second, the same order as in the outgoing
            // state signal below.
            emit signalStateChanged(record.state, record.oldState);
            break;
        case Kind::KIND_PARTICIPATION_ADDED:
            emit signalCallParticipationAdded(fromUtf8(record.jid), record.phone, record.audio,
                                              record.video, record.presentation);
            break;
        case Kind::KIND_PARTICIPATION_REMOVED:
            emit signalCallParticipationRemoved(fromUtf8(record.jid), record.phone, record.audio,
                                                record.video, record.presentation);
            break;
        case Kind::KIND_PARTICIPATION_CHANGED:
            emit signalCallParticipationModified(fromUtf8(record.jid), record.phone, record.audio,
                                                 record.video, record.presentation);
            break;
        case Kind::KIND_SESSION_CONNECTED:
            emit signalSessionConnected();
            break;
        case Kind::KIND_SESSION_FAILED:
        case Kind::KIND_SESSION_FAILED_OTHER:
            emit signalSessionFailed();
            break;
        case Kind::KIND_ACTIVATE_FAILED:
            printLine("Desko call model activate failed");
            emit signalActivateFailed();
            break;
        case Kind::KIND_OUTGOING_STATE:
            // Uses the same two record fields as KIND_STATE; only the kind tells which state they
            // describe.
            emit signalOutgoingStateChanged(record.state, record.oldState);
            break;
        case Kind::KIND_CONFERENCE_ALREADY_KNOWN:
            // The call already known travels in the record as a core object, so it is cast first
            // and may arrive as null.
            emit signalConferenceLookupAlreadyKnown(callAdapter(record.existingCall));
            break;
        case Kind::KIND_AUTHENTICATION_FAILURE:
            emit signalAuthenticationFailure();
            break;
        default:  // 14 and unknown kinds: consumed without a signal
            break;
    }
}

// --- resources -------------------------------------------------------------------

void Resource::processModelEvent() {
    ServerObjectEventRecord record;
    if (popEvent(&record)) emitEvent(record);
}

// Narrower than the call's version: permission, participation and outgoing state kinds fall
// through to the default here, while the connection status is handled only here.
void Resource::emitEvent(const ServerObjectEventRecord& record) {
    using Kind = ServerObjectEventRecord;
    switch (record.kind) {
        case Kind::KIND_VIDEO_STREAM_CREATED:
            emit signalVideoStreamCreated(dynamic_cast<VideoStream*>(record.stream));
            break;
        case Kind::KIND_VIDEO_STREAM_DESTROYED:
            emit signalVideoStreamDestroyed(dynamic_cast<VideoStream*>(record.stream));
            break;
        case Kind::KIND_AUDIO_STREAM_CREATED:
            emit signalAudioStreamCreated();
            break;
        case Kind::KIND_AUDIO_STREAM_DESTROYED:
            emit signalAudioStreamDestroyed();
            break;
        case Kind::KIND_INFORMATION:
            emit signalInfoChanged();
            break;
        case Kind::KIND_STATE:
            emit signalStateChanged(record.state, record.oldState);
            break;
        case Kind::KIND_SESSION_FAILED:
        case Kind::KIND_SESSION_FAILED_OTHER:
            printLine("Todo: Resource session failed event");
            break;
        case Kind::KIND_CONNECTION_STATUS:
            emit signalConnectionStatusChanged(record.connected);
            break;
        case Kind::KIND_ACTIVATE_FAILED:
            printLine("Todo: Resource activate failed event");
            break;
        default:
            break;
    }
}

// --- huddlets --------------------------------------------------------------------

void Huddlet::processModelEvent() {
    HuddletEventRecord record;
    if (popEvent(&record)) emitEvent(record);
}

// Members and calls arrive as core objects and are turned into adapters before they are signalled.
void Huddlet::emitEvent(const HuddletEventRecord& record) {
    switch (record.kind) {
        case HuddletEventRecord::KIND_MEMBER_ADDED:
            emit signalMemberAdded(adapterOf(record.member));
            break;
        case HuddletEventRecord::KIND_MEMBER_REMOVED:
            emit signalMemberRemoved(adapterOf(record.member));
            break;
        case HuddletEventRecord::KIND_INFORMATION:
            emit signalInfoChanged();
            // The board is told after the huddlet's own information signal, the reverse of the
            // order a call uses for its permissions. A huddlet without a board just skips this
            // step.
            if (MessageBoard* board = messageBoard()) emit board->signalPermissionsChanged();
            break;
        case HuddletEventRecord::KIND_STATE:
            emit signalStateChanged(record.state, record.oldState);
            break;
        case HuddletEventRecord::KIND_CALL_ADDED:
            emit signalCallAdded(callAdapter(record.call));
            break;
        case HuddletEventRecord::KIND_CALL_REMOVED:
            emit signalCallRemoved(callAdapter(record.call));
            break;
        default:
            break;
    }
}

QPixmap Huddlet::avatarPixmap(const QSize& size) {
    // The ratio is read once and given to both steps, so the picture is generated and fitted for
    // the same pixel density.
    const qreal ratio = devicePixelRatio();
    return fitPicture(generatedHuddletPixmap(colour(), ratio), size, ratio);
}

QPixmap Huddlet::headerPixmap(const QColor& background) {
    // The participant count is read at the time of the call, so a pixmap the caller keeps does not
    // follow later changes.
    return huddletHeaderPixmap(*this, activeParticipantCount(), background, devicePixelRatio());
}

// --- message boards -----------------------------------------------------------------

void MessageBoard::processModelEvent() {
    MessageBoardEventRecord record;
    if (popEvent(&record)) emitEvent(record);
}

// A new message is emitted twice, first on the board itself and then on the shared handler with
// the board as an extra first argument. The other kinds are signalled on the board alone.
void MessageBoard::emitEvent(const MessageBoardEventRecord& record) {
    ModelEventHandler* handler = getModelEventHandler();
    // Null when no contact adapter is found for the sender. The message cases then choose the
    // signal overload that takes the sender's name as text.
    Contact* sender = contactAdapter(record.sender);
    switch (record.kind) {
        case MessageBoardEventRecord::KIND_CALL_MESSAGE: {
            // Outer white space is removed, so "  hi \n" becomes "hi". A message of nothing but
            // spaces becomes empty and is still emitted.
            const QString text = fromUtf8(record.text).trimmed();
            if (sender) {
                emit signalMessage(record.timestamp, record.seen, sender, text);
                emit handler->signalCallMessage(this, record.timestamp, record.seen, sender, text);
            } else {
                const QString name = fromUtf8(record.senderName);
                emit signalMessage(record.timestamp, record.seen, name, text);
                emit handler->signalCallMessage(this, record.timestamp, record.seen, name, text);
            }
            break;
        }
        case MessageBoardEventRecord::KIND_HUDDLET_MESSAGE: {
            const QString text = fromUtf8(record.text).trimmed();
            if (sender) {
                // The board's signal for a huddlet also carries the message's guid and index,
                // which the handler's signal leaves out. The guid is passed as a pointer into the
                // record, so a slot that wants to keep it must copy the value before it returns.
                emit signalMessage(&record.guid, record.index, record.timestamp, record.seen,
                                   sender, text);
                emit handler->signalHuddletMessage(this, record.timestamp, record.seen, sender,
                                                   text);
            } else {
                const QString name = fromUtf8(record.senderName);
                emit signalMessage(&record.guid, record.index, record.timestamp, record.seen, name,
                                   text);
                emit handler->signalHuddletMessage(this, record.timestamp, record.seen, name, text);
            }
            break;
        }
        case MessageBoardEventRecord::KIND_DELETED:
            // This pointer too is good only while the signal is being delivered.
            emit signalMessageDeleted(&record.guid);
            break;
        case MessageBoardEventRecord::KIND_RANGE_DELETED:
            // The range is given by its two indexes as they stand in the record, and the sender
            // may be null because no name is passed in its place.
            emit signalMessageRangeDeleted(record.startIndex, record.endIndex, record.timestamp,
                                           sender);
            break;
        case MessageBoardEventRecord::KIND_LAST_READ:
            emit signalLastReadChanged(record.timestamp);
            break;
        case MessageBoardEventRecord::KIND_OLDER_DELIVERED:
            emit signalOldMessageRequestComplete();
            break;
        default:
            break;
    }
}

}  // namespace Models
}  // namespace Desko
