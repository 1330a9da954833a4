// The media layer's diagnostics text: the TURN servers (host and port only;
// credentials never appear), each local interface's chosen TURN server, the
// operating system and processor, and the latest framework report texts.
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_core/media/src/media_global.h"
#include "client_core/media/src/media_state.h"
#include "common/text_utils/text_writer.h"
#include "media/media_common/cpu_info.h"

namespace ClientCore {
namespace Media {

namespace {

// The kernel's version stands in for the system version: major and minor
// from the release text, the whole uname line as the service-pack text.
void writeSystemVersion(TextWriter* writer) {
    struct utsname name {};
    int major = 0;
    int minor = 0;
    char text[200] = "";
    if (uname(&name) == 0) {
        std::sscanf(name.release, "%d.%d", &major, &minor);
        std::snprintf(text, sizeof text, "%s %s", name.sysname, name.release);
    }
    writer->printf("WindowsVer Major %d Minor %d : %s\n", major, minor, text);
}

}  // namespace

void MediaState::writeTurnSection(TextWriter* writer) {
    writer->writeString("\n=========== TURN ============\n\n");
    VnNamedMutexLock hold(m_mediaMutex);
    if (m_turnServersPresent) {
        for (uint32_t i = 0;
             i < m_turnServers.count && i < VnManagementClientMessages::TurnServerList::kMaxServers;
             ++i) {
            char host[128];
            turnServerHostName(m_turnServers.servers[i], host);
            writer->printf("TURN server %s:%u\n", host, unsigned(m_turnServers.servers[i].port));
        }
    }
    writer->writeString("\n");
    for (LocalInterfaceRecord* record : m_interfaces) {
        const IpAddress* local = &record->address.address;
        if (!record->chooser) {
            writer->printf("Local interface %I not doing TURN server choosing\n", local);
            continue;
        }
        vn_guid id{};
        TurnServerState state{};
        if (record->chooser->chooseServer(&id, &state)) {
            writer->printf("Local interface %I best TURN server %I:%u\n", local, &state.address,
                           unsigned(state.port));
        } else {
            writer->printf("Local interface %I no TURN server found\n", local);
        }
    }
}

void MediaState::writeDiagnostics(TextWriter* writer) {
    if (!writer) return;
    // The audio device section first, then the camera's.
    const AudioSideHooks audio = audioSideHooks();
    if (audio.writeDiagnostics) audio.writeDiagnostics(writer);
    const VideoSideHooks video = videoSideHooks();
    if (video.writeDiagnostics) video.writeDiagnostics(writer);
    writeTurnSection(writer);
    writer->writeString("\n======== OS & CPU =========\n\n");
    writeSystemVersion(writer);
    cpu_info info{};
    const cpu_info* cpu = cpu_info_get_once(&info);
    if (!cpu) cpu = &info;
    writer->printf("CPU %s\nFreq %u Cores %u Threads %u Caps 0x%x Rating %f\n",
                   cpu->name ? cpu->name : "", cpu->mhz, cpu->cores, cpu->threads, cpu->flags,
                   double(cpu->rating));
    VnStdLock hold(m_textMutex);
    writer->writeString("\n======== Media Diagnostics =========\n\n");
    writer->writeString(m_diagnosticsText);
    writer->writeString("\n");
    writer->writeString("\n========= Media Debug =========\n\n");
    writer->writeString(m_debugText);
}

}  // namespace Media
}  // namespace ClientCore
