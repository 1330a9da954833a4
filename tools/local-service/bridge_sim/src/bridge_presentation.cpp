// The conference's presentation as a stream of its own: while someone
// presents (a bot of the media endpoint, or a client that advertises its
// content), each device answer names, besides the mix and the composed
// picture, the bridge's presentation stream (the presenter's content alone,
// layout presentation), and the composed picture offers the combined layout
// (presentation with video) as well. Whether anyone presents changes every
// participation's media description, so that each client asks again.
#include <set>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_layout.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace Vc = VnControlMessages;
namespace Vm = VnMediaMessages;

namespace {

constexpr uint8_t kPresentationStream = 3;

bool anyBotPresents(const BridgeConfig& config) {
    for (const BridgeConfig::Bot& bot : config.bots) {
        if (bot.presents) return true;
    }
    return false;
}

}  // namespace

void Bridge::Implementation::presenterChanged(const std::string& session, bool presents) {
    std::set<std::string> users;
    {
        VnStdLock lock(m_sessionMutex);
        const bool before = !m_presenters.empty();
        if (presents)
            m_presenters.insert(session);
        else
            m_presenters.erase(session);
        if (before == !m_presenters.empty() || anyBotPresents(m_config)) return;
        for (auto& entry : m_devices) {
            entry.second.entry.mediaDescriptionGuid = newGuid();
            users.insert(entry.second.user);
        }
    }
    note(std::string(presents ? "presentation from " : "presentation ended by ") + session);
    m_sender->post(0, [this, users] {
        for (const std::string& user : users) publishDevices(user);
    });
}

void Bridge::Implementation::describePresentation(const vn_guid& device, Vc::ResourceInfo* info) {
    bool presentation = anyBotPresents(m_config);
    {
        VnStdLock lock(m_sessionMutex);
        // A presenter's own content is not offered back to it.
        for (const std::string& session : m_presenters)
            presentation = presentation || session != guidText(device);
    }
    if (!presentation) return;
    info->mainVideo.layouts |= VnMessages::layoutBit(VnMessages::LAYOUT_COMBINED);
    info->extendedVideo.streamGuid = bridgeStreamGuid(device, kPresentationStream);
    info->extendedVideo.layouts = VnMessages::layoutBit(VnMessages::LAYOUT_PRESENTATION);
}

void Bridge::Implementation::selectPresentation(const std::string& session,
                                                const Vm::StreamSelectionList& list) {
    if (!m_config.selectPresentation) return;
    const vn_guid presentation = bridgeStreamGuid(list.source, kPresentationStream);
    uint32_t key = 0;
    for (uint32_t i = 0; i < list.count && i < Vm::kMaxStreams; ++i) {
        if (list.streams[i].streamGuid == presentation) key = list.streams[i].multiplexId;
    }
    note("presentation " + std::string(key ? "selected" : "not selected") + " by " + session);
    m_config.selectPresentation(session, key);
}

}  // namespace BridgeSim
