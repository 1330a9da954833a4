/*
 * Stores what the video sources ask of the media framework in lists that tests read back, and
 * gives simple fixed answers instead of doing the work. RecordingServices guards its records with
 * m_mutex and hands out copies, so a test can read while another thread records. The media lock is
 * a separate mutex, always taken before m_mutex, and the real window monitor is called with
 * m_mutex released. Set-up values take effect at the next call that reads them, so tests set them
 * first. The handlers keep their own event lists, and cameraList builds the records that tests
 * feed in.
 */
#include "client_core/media/video/sources/tests/video_sources_test_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace VideoSourcesTest {

using ClientCore::Media::CameraEnumerationStatus;

int RecordingServices::control(uint64_t object, const char* text, const void* data,
                               uint32_t length) {
    // A null text is recorded as an empty one. The data is copied, so the caller may reuse its
    // buffer; a null pointer or zero length leaves it empty.
    Message m{object, text ? text : "", {}};
    if (data && length) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m.data.assign(bytes, bytes + length);
    }
    VnStdLock hold(m_mutex);
    m_messages.push_back(std::move(m));
    return 0;
}

uint64_t RecordingServices::create(const char* type) {
    VnStdLock hold(m_mutex);
    // Handles count up from 100 and are not reused, which leaves 0 free to mean "no such object"
    // in handleOf.
    const uint64_t handle = m_nextHandle++;
    m_created.emplace_back(type, handle);
    return handle;
}

void RecordingServices::connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                       uint8_t consumerIndex) {
    VnStdLock hold(m_mutex);
    m_connections.push_back({producer, producerIndex, consumer, consumerIndex});
}

videosurface* RecordingServices::getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                                            uint32_t height) {
    char line[128];
    // Bitmapifier, time and size in one line: handle 102 at time 90 for 64 by 48 gives "102 90
    // 64x48". The null result tells the caller there is no picture.
    std::snprintf(line, sizeof line, "%" PRIu64 " %" PRId64 " %ux%u", bitmapifier, time, width,
                  height);
    VnStdLock hold(m_mutex);
    m_surfaceRequests.push_back(line);
    return nullptr;
}

int32_t RecordingServices::registerDevice(ClientCore::Media::MediaDeviceInterface*) {
    VnStdLock hold(m_mutex);
    // Gives out the lowest free id: with 0, 1 and 2 in use and 1 given back, the next device gets
    // 1. When all m_tableSize ids are taken the answer is -1.
    for (uint32_t id = 0; id < m_tableSize; ++id) {
        if (!m_ids[id]) {
            m_ids[id] = true;
            return static_cast<int32_t>(id);
        }
    }
    return -1;
}

void RecordingServices::unregisterDevice(uint32_t id) {
    VnStdLock hold(m_mutex);
    // The entry stays in the map marked as free, so registerDevice can give the id out again.
    m_ids[id] = false;
}

void RecordingServices::lockMedia() VN_NO_THREAD_SAFETY_ANALYSIS {
    // Waits for the media lock before touching m_mutex. The other way round, a waiting thread
    // would keep m_mutex from the lock's holder, who needs it to record and to unlock, and both
    // would hang.
    m_media.lock();
    VnStdLock hold(m_mutex);
    m_mediaHeld = true;
}

void RecordingServices::unlockMedia() VN_NO_THREAD_SAFETY_ANALYSIS {
    {
        VnStdLock hold(m_mutex);
        // Cleared while the media lock is still held. After the unlock another thread could
        // already have set the flag, and this would wipe it out.
        m_mediaHeld = false;
    }
    m_media.unlock();
}

bool RecordingServices::mediaLockHeld() {
    VnStdLock hold(m_mutex);
    return m_mediaHeld;
}

bool RecordingServices::readConfiguration(const char* key, char* buffer, size_t size) {
    VnStdLock hold(m_mutex);
    auto it = m_configuration.find(key);
    // Empties the buffer before the lookup result is used, so a missing key gives false and an
    // empty string. With size 0 nothing is written.
    if (size) buffer[0] = '\0';
    if (it == m_configuration.end()) return false;
    // Cuts a long value to size - 1 characters and still returns true: "false" in a buffer of 4
    // becomes "fal".
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return true;
}

void RecordingServices::startWindowMonitor(
    uint32_t window, ClientCore::QtUi::ProcessWindowMonitorEventHandler* handler) {
    bool real = false;
    {
        VnStdLock hold(m_mutex);
        m_monitorStarts.push_back(window);
        m_monitorHandler = handler;
        real = m_realMonitor;
    }
    // Called without m_mutex, because a window report leads the handler back into control(), which
    // takes that mutex. The switch was copied to a local for this reason.
    if (real) ClientCore::QtUi::startProcessWindowMonitor(window, handler);
}

void RecordingServices::stopWindowMonitor() {
    bool real = false;
    {
        VnStdLock hold(m_mutex);
        ++m_monitorStops;
        // A test that wants to send a late report has to fetch the handler before the stop.
        m_monitorHandler = nullptr;
        real = m_realMonitor;
    }
    if (real) ClientCore::QtUi::stopProcessWindowMonitor();
}

bool RecordingServices::useNewScreenGrab() {
    VnStdLock hold(m_mutex);
    return m_helper;
}

void RecordingServices::shareSound(bool on) {
    VnStdLock hold(m_mutex);
    m_shareSounds.push_back(on ? "on" : "off");
}

std::vector<std::string> RecordingServices::shareSounds() {
    VnStdLock hold(m_mutex);
    return m_shareSounds;
}

void RecordingServices::print(const char* text) {
    VnStdLock hold(m_mutex);
    // Pieces are joined with no separator, so printed() is one running text and line ends come
    // only from the callers.
    m_printed += text;
}

void RecordingServices::setConfiguration(const std::string& key, const std::string& value) {
    VnStdLock hold(m_mutex);
    m_configuration[key] = value;
}

void RecordingServices::setHelperInstalled(bool installed) {
    VnStdLock hold(m_mutex);
    m_helper = installed;
}

void RecordingServices::setDeviceTableSize(uint32_t size) {
    VnStdLock hold(m_mutex);
    // Affects later registrations only; ids already given out stay in use. A size of 0 makes each
    // registration fail with -1.
    m_tableSize = size;
}

void RecordingServices::useRealMonitor(bool on) {
    VnStdLock hold(m_mutex);
    // Leave it unchanged between a start and its stop: each reads the switch anew, so turning it
    // off in between would leave the real monitor running.
    m_realMonitor = on;
}

std::vector<Message> RecordingServices::messages() {
    VnStdLock hold(m_mutex);
    return m_messages;
}

std::vector<std::string> RecordingServices::texts(uint64_t object) {
    return textsSince(0, object);
}

// first is an index into the recorded messages, such as an earlier messageCount(). It loses its
// meaning after clearMessages(), and an index past the end gives an empty list.
std::vector<std::string> RecordingServices::textsSince(size_t first, uint64_t object) {
    VnStdLock hold(m_mutex);
    std::vector<std::string> out;
    for (size_t i = first; i < m_messages.size(); ++i) {
        if (!object || m_messages[i].object == object) out.push_back(m_messages[i].text);
    }
    return out;
}

size_t RecordingServices::messageCount() {
    VnStdLock hold(m_mutex);
    return m_messages.size();
}

void RecordingServices::clearMessages() {
    VnStdLock hold(m_mutex);
    // Only the messages go. Created objects, prints and monitor calls remain, so handleOf still
    // works afterwards.
    m_messages.clear();
}

uint64_t RecordingServices::handleOf(const std::string& type) {
    VnStdLock hold(m_mutex);
    uint64_t handle = 0;
    for (const auto& c : m_created) {
        // No early exit, so a later object of the same type replaces an earlier one; 0 is left
        // when there is none.
        if (c.first == type) handle = c.second;
    }
    return handle;
}

size_t RecordingServices::createdCount(const std::string& type) {
    VnStdLock hold(m_mutex);
    size_t n = 0;
    for (const auto& c : m_created) n += c.first == type ? 1 : 0;
    return n;
}

std::vector<Connection> RecordingServices::connections() {
    VnStdLock hold(m_mutex);
    return m_connections;
}

std::vector<std::string> RecordingServices::surfaceRequests() {
    VnStdLock hold(m_mutex);
    return m_surfaceRequests;
}

std::vector<uint32_t> RecordingServices::registeredIds() {
    VnStdLock hold(m_mutex);
    std::vector<uint32_t> out;
    for (const auto& id : m_ids) {
        // Skips ids that were given back. The map is ordered, so the result is ascending whatever
        // the order of registration.
        if (id.second) out.push_back(id.first);
    }
    return out;
}

std::string RecordingServices::printed() {
    VnStdLock hold(m_mutex);
    return m_printed;
}

std::vector<uint32_t> RecordingServices::monitorStarts() {
    VnStdLock hold(m_mutex);
    return m_monitorStarts;
}

size_t RecordingServices::monitorStops() {
    VnStdLock hold(m_mutex);
    return m_monitorStops;
}

ClientCore::QtUi::ProcessWindowMonitorEventHandler* RecordingServices::monitorHandler() {
    VnStdLock hold(m_mutex);
    // Null before the first start and again after each stop.
    return m_monitorHandler;
}

void RecordingDeviceHandler::sourceAdded(uint32_t id) {
    VnStdLock hold(m_mutex);
    m_events.push_back("added " + std::to_string(id));
}

void RecordingDeviceHandler::sourceRemoved(uint32_t id) {
    VnStdLock hold(m_mutex);
    m_events.push_back("removed " + std::to_string(id));
}

void RecordingDeviceHandler::sourceChosen(int32_t id) {
    VnStdLock hold(m_mutex);
    // The id is signed here, unlike in the other two events, so a negative one is recorded as it
    // is, for example "chosen -1".
    m_events.push_back("chosen " + std::to_string(id));
}

std::vector<std::string> RecordingDeviceHandler::events() {
    VnStdLock hold(m_mutex);
    return m_events;
}

void RecordingDeviceHandler::clear() {
    VnStdLock hold(m_mutex);
    m_events.clear();
}

void RecordingVideoHandler::cameraMuted(bool muted) {
    VnStdLock hold(m_mutex);
    m_heard.push_back(muted);
}

std::vector<bool> RecordingVideoHandler::heard() {
    VnStdLock hold(m_mutex);
    return m_heard;
}

void RecordingEnumerator::device(ClientCore::Media::MediaDeviceInterface* device, bool selected) {
    char name[128];
    char guid[128];
    device->getName(name, sizeof name);
    device->getGuid(guid, sizeof guid);
    seen.push_back(std::string(name) + "|" + guid + "|" + (selected ? "selected" : "-"));
    // Keeps the bare pointer without owning it, so a test can pass it on, as to selectCamera, only
    // while the device exists.
    devices.push_back(device);
}

CameraEnumerationStatus cameraList(bool first, bool last, std::vector<CameraEntry> devices) {
    // Starts from an all-zero record, so count begins at 0 and whatever is not filled in below
    // stays zero.
    CameraEnumerationStatus list{};
    list.first = first ? 1 : 0;
    list.last = last ? 1 : 0;
    for (const CameraEntry& d : devices) {
        // Entries beyond the record's fixed array are dropped, so count never exceeds
        // kMaxCameraDevices.
        if (list.count >= ClientCore::Media::kMaxCameraDevices) break;
        auto& e = list.devices[list.count++];
        // Names too long for their field are cut and still end with a zero byte.
        std::snprintf(e.friendlyName, sizeof e.friendlyName, "%s", d.friendlyName);
        std::snprintf(e.name, sizeof e.name, "%s", d.name);
    }
    return list;
}

}  // namespace VideoSourcesTest
