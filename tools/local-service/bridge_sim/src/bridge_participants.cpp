// The simulator's participant requests beyond the service requests: every
// invitation it takes is logged with its address and invitation type, and
// every media block with what it asks of the audio and the video (and of
// whom), so that a test can see what the client asked for.
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace {

const char* blockActionName(uint32_t action) {
    switch (action) {
        case Mc::MEDIA_BLOCK_NOTHING:
            return "nothing";
        case Mc::MEDIA_BLOCK_MUTE:
            return "block";
        case Mc::MEDIA_BLOCK_UNMUTE:
            return "unblock";
        default:
            return "unknown";
    }
}

std::string blockText(const vn_guid& conference, uint32_t audio, uint32_t video) {
    return std::string(" audio ") + blockActionName(audio) + " video " + blockActionName(video) +
           " in instance " + guidText(conference);
}

}  // namespace

// Logs the request of element (read by its reader into a Request) before
// its act runs; describe makes the line's middle.
template <class Reader, class Request>
void Bridge::Implementation::logBefore(const char* element,
                                       std::function<std::string(const Request&)> describe) {
    auto found = m_acts.find(element);
    if (found == m_acts.end()) return;
    const Act act = found->second;
    found->second = [this, act, element, describe](const ScenarioUser& user,
                                                   const std::string& from) {
        Request r{};
        if (readerOf<Reader>(element).getRequest(&r))
            note(std::string(element) + describe(r) + " from " + from);
        return act(user, from);
    };
}

void Bridge::Implementation::addParticipantRequests() {
    logBefore<Mc::AddConferenceParticipantRequestReader, Mc::AddConferenceParticipant>(
        "addConferenceParticipant", [](const Mc::AddConferenceParticipant& r) {
            return " uri " + std::string(r.uri) + " type " + std::to_string(r.type);
        });
    logBefore<Mc::ParticipantRxMediaBlockAllExceptSelfRequestReader, Mc::ParticipantRxMediaBlock>(
        "participantRxMediaBlockAllExceptSelf", [](const Mc::ParticipantRxMediaBlock& r) {
            return blockText(r.conferenceGuid, r.audio, r.video);
        });
    logBefore<Mc::ParticipantRxMediaBlockSelfRequestReader, Mc::ParticipantRxMediaBlock>(
        "participantRxMediaBlockSelf", [](const Mc::ParticipantRxMediaBlock& r) {
            return blockText(r.conferenceGuid, r.audio, r.video);
        });
    logBefore<Mc::ParticipantRxMediaBlockOtherRequestReader, Mc::ParticipantRxMediaBlockOther>(
        "participantRxMediaBlockOther", [](const Mc::ParticipantRxMediaBlockOther& r) {
            return blockText(r.conferenceGuid, r.audio, r.video) + " of participant " +
                   guidText(r.participantGuid);
        });
}

}  // namespace BridgeSim
