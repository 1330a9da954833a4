// The session layer's live copy of who is in one running conference: the
// entries of the conference's "participantList" node (one participant per
// item, retractions remove one, the end of the stored items sweeps those the
// server no longer lists) and, while extras are enabled, who speaks, who
// presents and who is focused ("activeSpeakers", "activePresenters",
// "focussed"; each item a complete list of its kind). Every added, changed
// and removed entry is reported to a ParticipantListEventHandler.
//
// Input is taken only from the pubsub service the list was made for; an
// entry without a participant GUID is logged and dropped. A list keeps at
// most kMaxParticipantListEntries participants (from the list and its
// extras together): a server that names more has the rest dropped, with one
// log line per list.
//
// Ownership: createParticipantList's caller; it ends the list with release().
// Threads: the handler is called on the XMPP receive thread, with the list's
// own lock held (so an entry is valid during the call only); create,
// setLowTraffic, setExtrasEnabled and release run on the models' thread
// WITHOUT the model lock (they subscribe and unsubscribe on the stream).
// Lock order: the stream's receiver lock, the list's lock, the model lock.
// The handler must not call release: the list's lock is held during the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace VnControl {

// The most participants one list keeps (the largest conference the service
// runs is far smaller).
constexpr size_t kMaxParticipantListEntries = 2000;

class ParticipantListEntryInterface {
public:
    // 0 unknown, 1 initial, 2 ringing, 3 connected, 4 on hold.
    enum STATE : int32_t {
        STATE_UNKNOWN = 0,
        STATE_INITIAL = 1,
        STATE_RINGING = 2,
        STATE_CONNECTED = 3,
        STATE_ON_HOLD = 4,
    };
    virtual ~ParticipantListEntryInterface() = default;
    // Texts are copied terminated (cut to size); answers the characters copied.
    virtual size_t getName(char* buffer, size_t size) const = 0;
    virtual void getGuid(vn_guid* out) const = 0;
    // True when not empty.
    virtual bool getUri(char* buffer, size_t size) const = 0;
    virtual bool getJid(char* buffer, size_t size) const = 0;
    virtual bool isGuest() const = 0;
    virtual bool isActiveSpeaker() const = 0;
    virtual bool isActivePresenter() const = 0;
    virtual bool isFocused() const = 0;
    virtual bool isAudioMuted() const = 0;
    virtual bool isRxAudioRemoteMuted() const = 0;
    virtual bool isRxVideoRemoteMuted() const = 0;
    virtual bool isAudioBad() const = 0;
    virtual int32_t getState() const = 0;
    // 1 unencrypted, 2 encrypted, 0 unknown.
    virtual uint32_t getEncryption() const = 0;
};

// Implemented by the participant-list model. Receive thread; the entry is
// valid during the call only (an entry given to entryRemoved is deleted
// right after).
class ParticipantListEventHandler {
public:
    virtual ~ParticipantListEventHandler() = default;
    virtual void entryAdded(const ParticipantListEntryInterface* entry) = 0;
    virtual void entryRemoved(const ParticipantListEntryInterface* entry) = 0;
    virtual void entryChanged(const ParticipantListEntryInterface* entry) = 0;
};

class ParticipantListInterface {
public:
    // Ends every subscription, then deletes the list and its entries (no
    // entryRemoved reports).
    virtual void release() = 0;
    // true: ends every subscription. false: clears every entry's "present"
    // mark and subscribes again, so that the end of the stored items sweeps
    // the participants the server no longer lists. A repeat changes nothing.
    virtual void setLowTraffic(bool lowTraffic) = 0;
    // Follows (true) or stops following (false) the three extras nodes;
    // they are subscribed only while low traffic is off.
    virtual void setExtrasEnabled(bool enabled) = 0;

protected:
    virtual ~ParticipantListInterface() = default;
};

}  // namespace VnControl
}  // namespace ClientCore
