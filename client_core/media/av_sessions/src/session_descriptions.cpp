// The local session description of a call and the visitors that hand its
// media descriptions (or the far end's) to the RTP sessions by media kind.
#include <cstdio>

#include "client_core/media/av_sessions/av_sessions.h"
#include "client_core/media/rtp_session/rtp_session.h"

namespace ClientCore {
namespace Media {

namespace {

// Builds a call's local session description from the receive halves of its audio and video
// sessions, and shares out a description's media among RTP sessions. A visitor first stores the
// usable RTP sessions; the walk over the media then gives each audio or video entry to the first
// session of its kind that has none yet. finish() must come after that walk, because it hands null
// to the stored sessions left over, and so drops what an earlier description told them. The local
// and remote visitors differ only in the setter that give() calls.
constexpr uint32_t kAudioKind = 0;
constexpr uint32_t kVideoKind = 1;

// Appends the receive half's description, sending and named; false when the
// half made none.
bool describe(SessionDescription* description, RxMedia* rx, const char* name, bool withSecurity,
              const uint32_t* contentFlags) {
    // A missing half and a half that returns null end the same way: nothing is added and there is
    // nothing to free.
    MediaDescription* media = rx ? rx->createLocalMediaDescription(withSecurity) : nullptr;
    if (!media) return false;
    // The rtp block is written only after the kind is checked. contentFlags is null for audio,
    // which leaves the value the half put there.
    if (media->protocolKind == MEDIA_KIND_RTP) {
        media->block.rtp.send = 1;
        if (contentFlags) media->block.rtp.contentFlags = *contentFlags;
    }
    // A name too long for the label is cut to fit, with its terminating zero. The "%s" keeps a
    // percent sign in a name from being read as a format.
    std::snprintf(media->label, sizeof media->label, "%s", name);
    // Until the add succeeds the media still belongs to this function, so a failed add has to
    // destroy it here.
    if (!SessionDescription::addMedia(description, media)) {
        MediaDescription::destroy(media);
        return false;
    }
    return true;
}

}  // namespace

SessionDescription* createSessionDescription(AudioSessionInterface* const* audio,
                                             uint32_t audioCount,
                                             VideoSessionInterface* const* video,
                                             uint32_t videoCount, bool floorControl,
                                             bool withSecurity, const IpAddress& origin) {
    (void)floorControl;  // no floor-control description exists to add
    SessionDescription* description = SessionDescription::create();
    if (!description) return nullptr;
    std::snprintf(description->originUserName, sizeof description->originUserName, "%s",
                  "ClientCore");
    description->originAddress = origin;
    description->bandwidth = 0;
    // Video goes in before audio, and that is the order of the finished description. A null array
    // counts as empty whatever its count says.
    for (uint32_t i = 0; video && i < videoCount; ++i) {
        auto* session = dynamic_cast<VideoSession*>(video[i]);
        if (!session) continue;
        const uint32_t flags = session->contentFlags();
        // The result is ignored on purpose of the loop: a session that yields no media is left out
        // and the others are still described.
        describe(description, session->receiveHalf(), session->name(), withSecurity, &flags);
    }
    for (uint32_t i = 0; audio && i < audioCount; ++i) {
        auto* session = dynamic_cast<AudioSession*>(audio[i]);
        if (!session) continue;
        describe(description, session->receiveHalf(), session->name(), withSecurity, nullptr);
    }
    return description;
}

SessionDescriptionVisitor::SessionDescriptionVisitor(RtpSessionInterface* const* sessions,
                                                     uint32_t count, uint32_t flags)
    : m_flags(flags), m_entries{} {
    // A null pointer or a session of another class fails the cast and uses up no slot, since
    // m_count moves only when an entry is stored.
    for (uint32_t i = 0; sessions && i < count && m_count < kMaxSessions; ++i) {
        auto* session = dynamic_cast<RtpSessionImplementation*>(sessions[i]);
        if (session) m_entries[m_count++] = {session, 0};
    }
}

void SessionDescriptionVisitor::visit(const MediaDescription* media) {
    if (!media) return;
    // A floor-control description would go to the video module's floor-control
    // hook when asked for (m_flags bit 0); there is no floor control, so it and
    // every other kind are passed over.
    if (media->protocolKind == MEDIA_KIND_BFCP && (m_flags & 1u)) return;
    if (media->protocolKind != MEDIA_KIND_RTP) return;
    uint32_t kind = 0;
    if (media->mediaType == MEDIA_TYPE_AUDIO) {
        kind = kAudioKind;
    } else if (media->mediaType == MEDIA_TYPE_VIDEO) {
        kind = kVideoKind;
    } else {
        return;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        Entry& entry = m_entries[i];
        // Pairing follows the order of the array. With sessions {video, audio, video} and media
        // v1, a, v2, v1 takes entry 0, a takes entry 1, and v2 skips both to take entry 2. Media
        // with no free session of its kind falls out of the loop unused.
        if (entry.taken || entry.session->mediaKind() != kind) continue;
        entry.taken = 1;
        give(*entry.session, media);
        return;
    }
}

void SessionDescriptionVisitor::finish() {
    // Audio sessions are cleared before video ones, whatever their order in the array.
    for (const uint32_t kind : {kAudioKind, kVideoKind}) {
        for (uint32_t i = 0; i < m_count; ++i) {
            Entry& entry = m_entries[i];
            if (entry.taken || entry.session->mediaKind() != kind) continue;
            give(*entry.session, nullptr);
        }
    }
}

void LocalSessionDescriptionVisitor::give(RtpSessionImplementation& session,
                                          const MediaDescription* media) {
    session.setLocalMediaDescription(media);
}

void RemoteSessionDescriptionVisitor::give(RtpSessionImplementation& session,
                                           const MediaDescription* media) {
    session.setRemoteMediaDescription(media);
}

void applyLocalSessionDescription(const SessionDescription* description,
                                  RtpSessionInterface* const* sessions, uint32_t count) {
    LocalSessionDescriptionVisitor visitor(sessions, count, 0);
    // With a null description nothing is visited, so no entry is taken and finish() clears each
    // stored session.
    if (description) SessionDescription::visitMedia(description, &visitor);
    visitor.finish();
}

void applyRemoteSessionDescription(const SessionDescription* description,
                                   RtpSessionInterface* const* sessions, uint32_t count,
                                   bool floorControl) {
    RemoteSessionDescriptionVisitor visitor(sessions, count, floorControl ? 1 : 0);
    if (description) SessionDescription::visitMedia(description, &visitor);
    visitor.finish();
}

}  // namespace Media
}  // namespace ClientCore
