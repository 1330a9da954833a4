// ICE completion, the remote transport address, the ICE queries for the
// descriptions and the diagnostics dump.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "client_core/media/rtp_session/ice_component.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_media_log/vn_media_log.h"

namespace ClientCore {
namespace Media {

namespace {

// The steady clock does not jump when the system time is changed, so the ages in the dump stay
// right.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) +
           1;  // never 0, which marks a free history entry
}

// Removes every "password ..." value from the agent's report, whatever the
// agent writes: the dump must not carry TURN or ICE passwords.
std::string withoutPasswords(const std::string& text) {
    // Works line by line and drops everything from the word to the end of its line: "user a
    // Password: xyz" becomes "user a password (hidden)". Text before the word is kept.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::string lower = line;
        // The lowered copy is used only for the search. It is changed byte for byte, so a position
        // found in it is valid in the original line too.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("password");
        if (at != std::string::npos) line = line.substr(0, at) + "password (hidden)";
        out += line;
        // A newline is written only where the input had one, so a report without a final newline
        // stays that way.
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

// Stores the remote address and both ports and notes them in the history. A null address marks the
// stored one invalid, which remoteAddress then reports by returning false; the ports are stored as
// given.
void RtpSessionImplementation::configureRemoteAddress(const IpAddress* address, uint16_t mediaPort,
                                                      uint16_t controlPort) {
    if (address) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO,
                     "$CYAN$configuring remote address  %I:%u[%u]", address,
                     static_cast<unsigned>(mediaPort), static_cast<unsigned>(controlPort));
    } else {
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO,
                     "$CYAN$configuring remote address  -:%u[%u]", static_cast<unsigned>(mediaPort),
                     static_cast<unsigned>(controlPort));
    }
    VnNamedMutexLock hold(m_mutex);
    // Each entry records the configuration being applied.
    for (RtpAddressHistoryEntry& entry : m_addressHistory) {
        // Takes the first free slot and stops. Once all slots are in use nothing is overwritten,
        // so the history keeps the earliest configurations and later ones only reach the log.
        if (entry.time != 0) continue;
        entry.time = nowMs();
        if (address) {
            entry.address = *address;
        } else {
            ip_address_set_invalid(&entry.address);
        }
        entry.mediaPort = mediaPort;
        entry.controlPort = controlPort;
        break;
    }
    if (address) {
        m_remoteAddress = *address;
    } else {
        ip_address_set_invalid(&m_remoteAddress);
    }
    m_remoteMediaPort = mediaPort;
    m_remoteControlPort = controlPort;
}

// Accepts a result only with exactly two entries, one shared valid address, and the component ids
// 1 and 2 in either order. Ids 2 and 1 pass; 1 and 1 fail. iceComplete relies on these checks when
// it indexes the entries and sorts them by id.
bool RtpSessionImplementation::checkIceResult(const Ice::IceResult& result) {
    if (result.count != 2) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, 2,
                     "unexpected number of components signalled by ICE stack %u\n",
                     static_cast<unsigned>(result.count));
        return false;
    }
    const Ice::IceResultEntry& first = result.entries[0];
    const Ice::IceResultEntry& second = result.entries[1];
    // The session keeps one remote address with two ports, so components that ended on different
    // addresses cannot be stored.
    if (!ip_address_equal(&first.destinationAddress, &second.destinationAddress)) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_WARNING,
                     "ice remote address mismatch\n");
        return false;
    }
    const bool ids = (first.componentId == 1 && second.componentId == 2) ||
                     (first.componentId == 2 && second.componentId == 1);
    if (!ids || !ip_address_is_valid(&first.destinationAddress)) {
        vn_media_log(VN_MEDIA_LOG_GENERAL, 2,
                     "ice result without a media and a control component\n");
        return false;
    }
    return true;
}

// Applies a finished ICE run in steps: socket pair, TURN channels for RTCP and the transmit
// streams, remote address, then the completion flag and the callbacks. A result that fails the
// check changes nothing and calls nobody.
void RtpSessionImplementation::iceComplete(const Ice::IceResult& result) {
    vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "******* ICE COMPLETE *******\n");
    if (!checkIceResult(result)) return;
    uint16_t mediaPort = 0, controlPort = 0, mediaChannel = 0, controlChannel = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const Ice::IceResultEntry& entry = result.entries[i];
        {
            VnNamedMutexLock hold(m_mutex);
            chooseActivePairLocked(entry.localBaseAddress);
        }
        // Channel 0 stands for a path without a TURN channel and is passed on below, so a channel
        // set by an earlier run is cleared.
        const uint16_t channel = entry.throughChannel ? entry.channelNumber : 0;
        if (entry.throughChannel) {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO,
                         "  component %u.  %I:%u  (channel:0x%X, %I:%u)\n", entry.componentId,
                         &entry.destinationAddress, static_cast<unsigned>(entry.destinationPort),
                         static_cast<unsigned>(channel), &entry.peerAddress,
                         static_cast<unsigned>(entry.peerPort));
        } else {
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "  component %u.  %I:%u\n",
                         entry.componentId, &entry.destinationAddress,
                         static_cast<unsigned>(entry.destinationPort));
        }
        if (entry.rttEstimate)
            vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "   estimated RTT %ums\n",
                         entry.rttEstimate);
        // The else branch can only be component 2, since checkIceResult let nothing else through.
        if (entry.componentId == 1) {
            mediaPort = entry.destinationPort;
            mediaChannel = channel;
        } else {
            controlPort = entry.destinationPort;
            controlChannel = channel;
        }
    }
    {
        // The RTCP session has its own mutex. It is released before m_mutex is taken again, so the
        // two are not nested here.
        VnNamedMutexLock rtcpHold(m_rtcpMutex);
        if (controlChannel) {
            m_rtcp.setTurnChannel(controlChannel);
        } else {
            m_rtcp.clearTurnChannel();
        }
    }
    RtpTxStreamMedia* media[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        m_turnChannel = mediaChannel;
        m_controlTurnChannel = controlChannel;
        // The stream pointers are copied so that sendControl runs without m_mutex held.
        for (uint32_t i = 0; i < kRtpStreams; ++i) media[i] = m_txStreams[i].media;
    }
    char text[48];
    // For channel 0x4000 this gives "turn_data", a newline and "channel_number 16384". The longest
    // case, 65535, takes 30 characters and the terminator, well within the 48 bytes. It is sent
    // for channel 0 too, so the streams also learn that no channel is in use.
    std::snprintf(text, sizeof text, "turn_data\nchannel_number %u",
                  static_cast<unsigned>(mediaChannel));
    for (RtpTxStreamMedia* one : media) {
        if (one) one->sendControl(text);
    }
    // Either entry would do, as both carry the same address. This comes before the flag and the
    // callbacks, so whoever sees ICE complete can already read the matching remote address.
    configureRemoteAddress(&result.entries[0].destinationAddress, mediaPort, controlPort);
    RtpSessionOwner* owner = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        m_iceComplete = true;
        // The owner is read under the lock but called after it, so its handler may call back into
        // queries such as remoteAddress that lock m_mutex.
        owner = m_owner;
    }
    if (owner) owner->iceComplete(this);
    // The keying hears last, after the address, the channels and the flag are in place.
    if (m_keying) m_keying->transportReady();
}

void RtpSessionImplementation::candidateGatheringComplete(bool final) {
    (void) final;
    // The owner is told on each call, whether or not the gathering was final.
    RtpSessionOwner* owner = nullptr;
    {
        VnNamedMutexLock hold(m_mutex);
        owner = m_owner;
    }
    if (owner) owner->candidateGatheringComplete(this);
}

void RtpSessionImplementation::log(const char* text) {
    // The text goes through "%s" so that a percent sign in it is not read as a format directive.
    if (text) vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "%s", text);
}

// The same bytes go to each receive stream that has media. Pointers are copied under m_mutex and
// called without it.
void RtpSessionImplementation::applyLipSyncData(const uint8_t* data, uint32_t length) {
    RtpRxStreamMedia* media[kRtpStreams] = {};
    {
        VnNamedMutexLock hold(m_mutex);
        for (uint32_t i = 0; i < kRtpStreams; ++i) media[i] = m_rxStreams[i].media;
    }
    for (RtpRxStreamMedia* one : media) {
        if (one) one->lipSyncLink(data, length);
    }
}

// ---- queries ----

bool RtpSessionImplementation::iceComplete() {
    VnNamedMutexLock hold(m_mutex);
    return m_iceComplete;
}

// Each output may be null. The ports are written even when the address is invalid, so callers must
// go by the return value.
bool RtpSessionImplementation::remoteAddress(IpAddress* address, uint16_t* mediaPort,
                                             uint16_t* controlPort) {
    VnNamedMutexLock hold(m_mutex);
    if (address) *address = m_remoteAddress;
    if (mediaPort) *mediaPort = m_remoteMediaPort;
    if (controlPort) *controlPort = m_remoteControlPort;
    return ip_address_is_valid(&m_remoteAddress);
}

uint16_t RtpSessionImplementation::turnChannel() {
    VnNamedMutexLock hold(m_mutex);
    return m_turnChannel;
}

bool RtpSessionImplementation::activePair(IpAddress* address, uint16_t* mediaPort,
                                          uint16_t* controlPort) {
    VnNamedMutexLock hold(m_mutex);
    // A negative index means no pair has been chosen. The outputs are then set to an invalid
    // address and zero ports, so the caller does not read old values.
    if (m_activeSocketPair < 0) {
        if (address) ip_address_set_invalid(address);
        if (mediaPort) *mediaPort = 0;
        if (controlPort) *controlPort = 0;
        return false;
    }
    const RtpSocketPair& pair = m_socketPairs[m_activeSocketPair];
    if (address) *address = pair.address;
    if (mediaPort) *mediaPort = pair.mediaPort;
    if (controlPort) *controlPort = pair.controlPort;
    return true;
}

// The buffer has the user fragment at offset 0 and the password at 256, the layout that
// fillLocalTransport reads. Without an agent it returns false and leaves the buffer untouched.
bool RtpSessionImplementation::localIceCredentials(char out[512]) {
    if (!m_iceAgent) return false;
    m_iceAgent->getLocalCredentials(out);
    return true;
}

bool RtpSessionImplementation::setRemoteIceCredentials(const char credentials[512]) {
    if (!m_iceAgent) return false;
    m_iceAgent->setRemoteCredentials(credentials);
    return true;
}

bool RtpSessionImplementation::configureRemoteCandidates(bool isMedia,
                                                         const Ice::Candidate* candidates,
                                                         uint32_t count) {
    IceComponent* component = isMedia ? m_mediaComponent : m_controlComponent;
    // A missing component gives false, the same answer as a component that refuses the candidates.
    return component && component->configureRemoteCandidates(candidates, count);
}

uint32_t RtpSessionImplementation::localCandidates(bool isMedia, Ice::Candidate* out,
                                                   uint32_t maximum, IpAddress* hostAddress,
                                                   uint16_t* hostPort) {
    IceComponent* component = isMedia ? m_mediaComponent : m_controlComponent;
    // Without a component this returns 0 and does not write the host address or port, so callers
    // should initialise them.
    return component ? component->localCandidates(out, maximum, hostAddress, hostPort) : 0;
}

// ---- dump ----

void RtpSessionImplementation::writeDumpLocked(TextWriter* writer) {
    // The caller must hold m_mutex, as this reads the remote address and the history directly.
    writer->printf("Remote media: %#I:%u; control: %#I:%u\n", &m_remoteAddress,
                   static_cast<unsigned>(m_remoteMediaPort), &m_remoteAddress,
                   static_cast<unsigned>(m_remoteControlPort));
    // History times are taken from the same clock under the same mutex, so none is later than this
    // one and the subtraction cannot wrap. The division drops the fraction: 2999 ms prints as 2
    // seconds.
    const uint64_t now = nowMs();
    for (const RtpAddressHistoryEntry& entry : m_addressHistory) {
        if (entry.time == 0) continue;
        const uint64_t ago = (now - entry.time) / 1000;
        writer->printf("  %L64u seconds ago: media %#I:%u; control: %#I:%u\n", ago, &entry.address,
                       static_cast<unsigned>(entry.mediaPort), &entry.address,
                       static_cast<unsigned>(entry.controlPort));
    }
}

// Session state is written or copied under m_mutex first; the probe, the agent and the keying are
// then asked without it, so their own work does not run inside the session lock.
void RtpSessionImplementation::dump(TextWriter* writer) {
    if (!writer) return;
    std::vector<RtpSocketPair> pairs;
    bool complete = false;
    {
        VnNamedMutexLock hold(m_mutex);
        writeDumpLocked(writer);
        pairs.assign(m_socketPairs, m_socketPairs + m_numSocketPairs);
        complete = m_iceComplete;
    }
    uint32_t estimate = 0;
    int32_t estimates = 0;
    // Without a probe the result count stays 0 and the bandwidth is printed as unknown.
    if (m_bandwidthProbe) m_bandwidthProbe->estimate(&estimate, &estimates);
    if (estimates > 0) {
        writer->printf("Estimated bandwidth: %u (%u results) ", estimate,
                       static_cast<unsigned>(estimates));
        writer->printf("over %u tx streams\n", activeTxStreamCount());
    } else {
        writer->writeString("Estimated bandwidth: Unknown\n");
    }
    writer->writeString("Interfaces:\n");
    for (const RtpSocketPair& pair : pairs)
        writer->printf("  %I media %u control %u\n", &pair.address,
                       static_cast<unsigned>(pair.mediaPort),
                       static_cast<unsigned>(pair.controlPort));
    if (m_iceAgent) {
        std::string report;
        m_iceAgent->dump(&report);
        // The agent's report goes to a string first rather than straight to the writer, so that
        // the passwords can be taken out before anything is written.
        const std::string safe = withoutPasswords(report);
        writer->write(safe.data(), safe.size());
    }
    writer->printf("Ice complete: %u\n", complete ? 1u : 0u);
    if (m_keying) {
        m_keying->writeDump(writer);
    } else {
        writer->writeString("DTLS not started media complete 0 control complete 0\n");
    }
}

}  // namespace Media
}  // namespace ClientCore
