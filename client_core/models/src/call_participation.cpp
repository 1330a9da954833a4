// The active call's media participation: which streams the user's displays
// show, what the call sends, and the media session that carries it.
#include <cstring>

#include "client_core/models/call.h"
#include "client_core/models/user_models.h"
#include "client_core/models/video_stream.h"
#include "protocols/vn_messages_common/vn_layout.h"

namespace ClientCore {
namespace Models {

namespace {

// Passed to VN_MODEL_CHECK with each condition below, as the source the check belongs to.
constexpr const char* kCallSourcePath = "client_core/models/client_core_models_call";
constexpr uint32_t kPresentationLayouts = 0x60;  // layouts 5 and 6

}  // namespace

// Puts the video streams first and the audio entry last, and returns the number of entries filled.
// Null pointers take no entry, and streams beyond the table's room are left out.
uint32_t buildStreamSelection(VideoStream* const* streams, uint32_t count, bool receiveAudio,
                              const vn_guid& audioStream, StreamSelectionTable* table) {
    *table = StreamSelectionTable{};
    const bool audio = receiveAudio && !vn_guid_null(&audioStream);
    // One entry is held back for audio, so a full set of video streams cannot push the sound out
    // of the request.
    const uint32_t room = kMaxStreamSelection - (audio ? 1 : 0);
    for (uint32_t i = 0; i < count && table->count < room; ++i) {
        VideoStream* stream = streams[i];
        if (!stream) continue;
        VnControl::StreamRequest& entry = table->entries[table->count];
        entry.streamGuid = stream->getMediaStreamGuid();
        entry.displayWidth = stream->displayWidth;
        entry.displayHeight = stream->displayHeight;
        entry.layout = stream->layout;
        // Taken from the stream before the stacked substitution below, so the call can hold the
        // overlaid layout while the entry asks for the stacked one. A pane 360 wide and 640 high
        // is portrait and qualifies. Each further stream overwrites this value.
        table->videoLayout = stream->layout;
        // A portrait pane showing an overlaid stream that can be stacked
        // asks for the stacked layout.
        if (stream->layout == VnMessages::LAYOUT_OVERLAID &&
            stream->displayHeight > stream->displayWidth &&
            (stream->getLayouts() & VnMessages::layoutBit(VnMessages::LAYOUT_STACKED)) != 0)
            entry.layout = VnMessages::LAYOUT_STACKED;
        table->receivingPresentation = (stream->getLayouts() & kPresentationLayouts) != 0;
        stream->setConfiguredSize(stream->displayWidth, stream->displayHeight);
        stream->setConfiguredLayout(entry.layout);
        table->streams[table->count++] = stream;
    }
    if (audio) {
        VnControl::StreamRequest& entry = table->entries[table->count++];
        entry = VnControl::StreamRequest{};
        entry.streamGuid = audioStream;
        table->audio = true;
    }
    return table->count;
}

// Must be called for the user's active call in the in-call state; otherwise it returns false
// before anything is changed. The send settings are applied before a session is looked for, so
// they stay in force even when no session can be had.
bool participateWithMedia(UserModels* user, Call* call, VideoStream* const* streams, uint32_t count,
                          bool transmitVideo, bool receiveAudio, bool transmitAudio,
                          uintptr_t value, bool* created, uint32_t statusFlag) {
    if (created) *created = false;
    if (!call) return false;
    if (!VN_MODEL_CHECK(user, kCallSourcePath, user->getActiveCall() == call)) return false;
    if (!VN_MODEL_CHECK(user, kCallSourcePath, call->getState() == CALL_STATE_IN_CALL))
        return false;
    call->setSendMedia(transmitAudio, transmitVideo);
    call->setVideoLayout(0);

    // The GUID is copied under the tree lock, which is released before the calls into the media
    // session.
    TreeLock tree(*user);
    const vn_guid audioStream = call->audioStream().guid;
    tree.unlock();
    StreamSelectionTable table;
    buildStreamSelection(streams, count, receiveAudio, audioStream, &table);
    call->setVideoLayout(table.videoLayout);
    call->setReceivingPresentation(table.receivingPresentation);

    VnControl::MediaSessionInterface* session = call->getMediaSession();
    if (!session) {
        vn_guid active{};
        // A new session needs an active GUID; without one the media is stopped.
        if (!call->getActiveGuid(&active)) {
            call->stopMedia();
            return false;
        }
        session = call->findOrCreateMediaSession(value, created);
        if (!VN_MODEL_CHECK(user, kCallSourcePath, session != nullptr)) return false;
    }
    session->advertiseStreams(transmitAudio, transmitVideo,
                              call->getPresentedLocalSource() != nullptr);
    uint32_t handles[kMaxStreamSelection] = {};
    session->selectStreams(table.entries, handles, table.count);
    session->setStatusFlags(statusFlag);
    // Each shown stream takes its receive object; one that did not fit, none.
    for (uint32_t i = 0; i < count; ++i) {
        if (!streams[i]) continue;
        uint32_t handle = 0;
        // Matched by pointer, not by index, because null streams took no entry. With streams null,
        // A and B, A gets handles[0] and B gets handles[1].
        for (uint32_t j = 0; j < table.count; ++j)
            if (table.streams[j] == streams[i]) handle = handles[j];
        streams[i]->setMediaHandle(handle);
    }
    call->publishOwnParticipation();
    return true;
}

}  // namespace Models
}  // namespace ClientCore
