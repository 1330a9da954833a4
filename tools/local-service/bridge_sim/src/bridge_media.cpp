// The simulated service's media requests: a client's session offer is
// answered with a Jingle answer (the offer's own description played back)
// and the client's stream advertisement with the bridge's selection of the
// advertised streams; the client's selection, configuration, status and
// DTMF are taken and noted.
#include <memory>
#include <string>

#include "common/session_description/jingle_description.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace {

namespace Vm = VnMediaMessages;

// Multiplex IDs the bridge gives the client's audio, main video and
// presentation (shared content).
constexpr uint32_t kAudioMultiplexId = 7;
constexpr uint32_t kVideoMultiplexId = 8;
constexpr uint32_t kPresentationMultiplexId = 9;

// What a client's selection or configuration of the composed picture tells
// of its display: media information asked for (it lays the picture out
// itself) and the display's size.
BridgeConfig::PictureDisplay pictureDisplay(const Vm::SelectedStreamConfiguration& configuration) {
    BridgeConfig::PictureDisplay display;
    // Only the lowest bit of the flags counts here: 3 gives true, 2 gives false.
    display.clientCompose = (configuration.mediaInfoFlags & 1u) != 0;
    display.width = configuration.displayWidth;
    display.height = configuration.displayHeight;
    return display;
}

}  // namespace

void Bridge::Implementation::addMediaRequests() {
    auto jingle = std::make_shared<Xmpp::Jingle::SessionDescriptionReader>();
    auto configuration = std::make_shared<Vm::SelectedStreamConfigurationReader>();
    // The two readers are passed to route by reference further down, while these shared pointers
    // are locals. m_ownedReaders keeps the readers alive after this method returns.
    m_ownedReaders.push_back(jingle);
    m_ownedReaders.push_back(configuration);

    // An offer takes one of three ways: without a description it closes the session, with
    // answerOffer configured the media endpoint answers it, and otherwise its own description is
    // sent back. The handler owns offer.description, so each path that has one must destroy it or
    // hand it on.
    route<Vm::SessionOfferReader>(
        "sessionOffer", Vm::isSessionOffer,
        [this](const ScenarioUser&, const std::string& f) {
            Vm::SessionOffer offer{};
            if (!readerOf<Vm::SessionOfferReader>("sessionOffer").getResult(&offer)) {
                SessionDescription::destroy(offer.description);
                return malformed();
            }
            const std::string key = guidText(offer.resource);
            if (!offer.description) {
                // A close: the session ends.
                {
                    VnStdLock lock(m_sessionMutex);
                    // The session is removed under the lock, and the callbacks below run after it
                    // is released. From here on, advertisements and selections for this key are
                    // refused until a new offer comes.
                    m_mediaSessions.erase(key);
                }
                if (m_config.closeSession) m_config.closeSession(key);
                presenterChanged(key, false);
                return Reply();
            }
            {
                VnStdLock lock(m_sessionMutex);
                auto owner = m_mediaSessions.find(key);
                // The first offer claims the session for its sender. A later offer from the same
                // address passes as a renewal, while one from another address is a conflict and
                // leaves the owner as it was.
                if (owner != m_mediaSessions.end() && owner->second != f) {
                    SessionDescription::destroy(offer.description);
                    return refused(Xmpp::STANZA_ERROR_CONFLICT, "session of another client");
                }
                m_mediaSessions[key] = f;
            }
            if (m_config.answerOffer) {
                // The media endpoint answers, after the offer's result.
                std::shared_ptr<SessionDescription> offered(offer.description,
                                                            SessionDescription::destroy);
                const vn_guid resource = offer.resource;
                m_afterAnswer = [this, f, key, resource, offered] {
                    // The returned description belongs to this lambda. Null means the endpoint
                    // gave no answer, and the client is sent a sessionMediaFailure instead.
                    SessionDescription* own = m_config.answerOffer(key, offered.get());
                    std::string text;
                    const Vm::SessionAnswer record{resource, own};
                    const bool written =
                        own ? compose(&text,
                                      [&](TextWriter& w) { Vm::writeSessionAnswer(w, record); })
                            : compose(&text, [&](TextWriter& w) {
                                  Vm::writeSessionMediaFailure(w, resource);
                              });
                    // Only now may it be destroyed, since record holds the bare pointer while the
                    // text is composed. After this, own is only tested for null and not followed.
                    SessionDescription::destroy(own);
                    if (!written) return;
                    note(std::string(own ? "sessionAnswer" : "sessionMediaFailure") + " to " + f);
                    sendRequest(f, text);
                };
                return Reply();
            }
            // Without an endpoint the answer is composed at once, so the description can be
            // destroyed before the handler returns and the lambda needs only the text.
            std::string answer;
            const Vm::SessionAnswer record{offer.resource, offer.description};
            const bool written =
                compose(&answer, [&](TextWriter& w) { Vm::writeSessionAnswer(w, record); });
            SessionDescription::destroy(offer.description);
            // A refusal here leaves m_afterAnswer unset by this handler, so no answer follows the
            // error.
            if (!written) return refused(Xmpp::STANZA_ERROR_INTERNAL_SERVER_ERROR, "too long");
            // The answer is the bridge's own request, after the offer's result.
            m_afterAnswer = [this, f, answer] {
                note("sessionAnswer to " + f);
                sendRequest(f, answer);
            };
            return Reply();
        },
        *jingle);

    // Turns the advertisement into the bridge's own streamSelection request, sent after the
    // result. It works only for a session the same client opened with sessionOffer.
    route<Vm::ClientStreamAdvertisementReader>(
        "streamAdvertisement", Vm::isStreamAdvertisement,
        [this](const ScenarioUser&, const std::string& f) {
            Vm::ClientStreamAdvertisement advertisement{};
            if (!readerOf<Vm::ClientStreamAdvertisementReader>("streamAdvertisement")
                     .getResult(&advertisement))
                return malformed();
            {
                VnStdLock lock(m_sessionMutex);
                auto owner = m_mediaSessions.find(guidText(advertisement.destination));
                if (owner == m_mediaSessions.end() || owner->second != f)
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such media session");
            }
            // The bridge wants every advertised stream: audio, main video and
            // the presentation of a client that shares.
            Vm::StreamSelectionList selection;
            selection.clear();
            selection.source = advertisement.destination;
            const Vm::AdvertisedMedia* media[3] = {
                &advertisement.mainAudio, &advertisement.mainVideo, &advertisement.extendedVideo};
            const uint32_t ids[3] = {kAudioMultiplexId, kVideoMultiplexId,
                                     kPresentationMultiplexId};
            // A null stream GUID means the client does not offer that stream, so a filled
            // extendedVideo is what tells that it shares content.
            const bool presentation = !vn_guid_null(&advertisement.extendedVideo.streamGuid);
            for (int i = 0; i < 3; ++i) {
                if (vn_guid_null(&media[i]->streamGuid)) continue;
                // The entries are packed by count while the multiplex ID follows i. With audio and
                // presentation but no main video, the list has two entries, with IDs 7 and 9.
                Vm::StreamSelectionEntry& entry = selection.streams[selection.count++];
                entry = Vm::StreamSelectionEntry{};
                entry.streamGuid = media[i]->streamGuid;
                entry.multiplexId = ids[i];
            }
            // Called before the early return below, so that a withdrawal also ends the
            // presentation.
            presenterChanged(guidText(advertisement.destination), presentation);
            if (selection.count == 0) return Reply();  // a withdrawal
            std::string request;
            compose(&request, [&](TextWriter& w) { Vm::writeStreamSelection(w, selection); });
            // Everything is captured by copy, as the selection and the advertisement are gone by
            // the time this runs.
            m_afterAnswer = [this, f, request, presentation] {
                note(std::string("streamSelection") + (presentation ? " with presentation" : "") +
                     " to " + f);
                sendRequest(f, request);
            };
            return Reply();
        });

    // The client tells which of the bridge's streams it wants and under which multiplex IDs. The
    // handler picks out the mixed audio and the composed picture for selectStreams and passes the
    // whole list on for the presentation.
    route<Vm::StreamSelectionReader>(
        "streamSelection", Vm::isStreamSelection,
        [this](const ScenarioUser&, const std::string& f) {
            Vm::StreamSelectionList list;
            list.clear();
            if (!readerOf<Vm::StreamSelectionReader>("streamSelection").getResult(&list))
                return malformed();
            const std::string key = guidText(list.source);
            {
                VnStdLock lock(m_sessionMutex);
                auto owner = m_mediaSessions.find(key);
                if (owner == m_mediaSessions.end() || owner->second != f)
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such media session");
            }
            // The keys the client receives the bridge's streams under.
            uint32_t audioKey = 0, videoKey = 0;
            BridgeConfig::PictureDisplay display;
            // The bridge's stream GUIDs are derived from the session's GUID and a number, 1 for
            // the audio mix and 2 for the picture. They can thus be computed again here instead of
            // being stored, as long as the numbers stay the same wherever they are used.
            const vn_guid mix = bridgeStreamGuid(list.source, 1);
            const vn_guid picture = bridgeStreamGuid(list.source, 2);
            // The second bound keeps the index within kMaxStreams whatever count says.
            for (uint32_t i = 0; i < list.count && i < Vm::kMaxStreams; ++i) {
                const Vm::StreamSelectionEntry& entry = list.streams[i];
                if (entry.streamGuid == mix) audioKey = entry.multiplexId;
                // Only the composed picture carries a display of interest, so the configuration of
                // other entries is passed over.
                if (entry.streamGuid != picture) continue;
                videoKey = entry.multiplexId;
                display = pictureDisplay(entry.configuration);
            }
            note("streamSelection from " + f + " audio " + std::to_string(audioKey) + " video " +
                 std::to_string(videoKey) + (display.clientCompose ? " client-composed" : ""));
            // The callback is optional and runs after the lock is released, so it may take its
            // time or call back without holding up the session table.
            if (m_config.selectStreams) m_config.selectStreams(key, audioKey, videoKey, display);
            // Gets the full list because the loop above looks only at the mix and the picture.
            selectPresentation(key, list);
            return Reply();
        },
        *configuration);
    // Uses the same ownership check and the same derived picture GUID as streamSelection, but
    // changes only the display and leaves the selected keys alone.
    route<Vm::StreamConfigurationReader>(
        "streamConfiguration", Vm::isStreamConfiguration,
        [this](const ScenarioUser&, const std::string& f) {
            Vm::StreamConfigurationList list;
            list.clear();
            if (!readerOf<Vm::StreamConfigurationReader>("streamConfiguration").getResult(&list))
                return malformed();
            const std::string key = guidText(list.source);
            {
                VnStdLock lock(m_sessionMutex);
                auto owner = m_mediaSessions.find(key);
                if (owner == m_mediaSessions.end() || owner->second != f)
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such media session");
            }
            // A display that changed size after the selection: the composed
            // picture is laid out for the new size.
            const vn_guid picture = bridgeStreamGuid(list.source, 2);
            for (uint32_t i = 0; i < list.count && i < Vm::kMaxStreams; ++i) {
                // Entries for other streams are skipped. A list without the picture is still
                // answered with success, and configureDisplay is not called.
                if (list.streams[i].streamGuid != picture) continue;
                const BridgeConfig::PictureDisplay display =
                    pictureDisplay(list.streams[i].configuration);
                note("streamConfiguration from " + f + " display " + std::to_string(display.width) +
                     "x" + std::to_string(display.height));
                if (m_config.configureDisplay) m_config.configureDisplay(key, display);
            }
            return Reply();
        },
        *configuration);
    // The status is acknowledged without being read, and nothing is stored or noted.
    route<Vm::MediaSessionStatusReader>(
        "sessionStatus", Vm::isMediaSessionStatus,
        [](const ScenarioUser&, const std::string&) { return Reply(); });
    route<Vm::DtmfDataReader>("dtmfData", Vm::isDtmfData,
                              [this](const ScenarioUser&, const std::string& f) {
                                  Vm::DtmfData data{};
                                  readerOf<Vm::DtmfDataReader>("dtmfData").getResult(&data);
                                  // The last byte is forced to zero so that the array ends as a C
                                  // string when it is appended to the note. At most sizeof digits
                                  // minus one characters are shown.
                                  data.digits[sizeof data.digits - 1] = 0;
                                  note("dtmfData from " + f + " digits " + data.digits);
                                  return Reply();
                              });
}

}  // namespace BridgeSim
