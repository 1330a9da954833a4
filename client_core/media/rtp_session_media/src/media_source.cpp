#include "client_core/media/rtp_session_media/media_source.h"

#include <cinttypes>
#include <cstdio>

namespace ClientCore {
namespace Media {

MediaSource::~MediaSource() {
    if (!m_source) return;
    char text[64];
    std::snprintf(text, sizeof text, "destroy\nhandle %" PRIu64, m_source);
    m_control.control(0, text, nullptr, 0);
}

// Connections are made by the framework itself: the text goes to its global
// object (handle 0), like "destroy"; a source object would refuse it.
void MediaSource::link(const char* verb) {
    char text[96];
    std::snprintf(text, sizeof text, "%s\nproducer_handle %" PRIu64 "\nconsumer_handle %" PRIu64,
                  verb, m_source, m_consumer);
    m_control.control(0, text, nullptr, 0);
}

bool MediaSource::attachConsumer(uint64_t consumer) {
    if (m_consumer) return false;
    m_consumer = consumer;
    if (m_routing) link("connect");
    consumerAttached();
    return true;
}

bool MediaSource::detachConsumer(uint64_t consumer) {
    if (!m_consumer || consumer != m_consumer) {
        if (!m_consumer) consumerDetached();
        return false;
    }
    if (m_routing) link("disconnect");
    m_consumer = 0;
    consumerDetached();
    return true;
}

void MediaSource::enableRouting() {
    m_routing = true;
    if (m_consumer) link("connect");
    consumerAttached();
}

void MediaSource::disableRouting() {
    m_routing = false;
    if (m_consumer) link("disconnect");
    consumerDetached();
}

}  // namespace Media
}  // namespace ClientCore
