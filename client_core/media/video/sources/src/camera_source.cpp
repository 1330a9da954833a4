/*
 * Keeps the list of cameras the framework reports and drives one video_io object with control
 * texts. A status report enters at sourceReport, and mergeDevices folds it into m_devices and may
 * move the selection. The selection, the mute state, the self-view count and an attached consumer
 * together decide in reevaluateInput whether the camera runs. m_started remembers whether an input
 * text is in force, so it must change together with what is sent. Device notices and the mute
 * listener are called after the media lock is released.
 */
#include "client_core/media/video/sources/camera_source.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "media/media_common/media_debug.h"

namespace ClientCore {
namespace Media {

namespace {

// A null text becomes an empty name; a long one is cut to kCameraNameSize - 1 bytes and still
// terminated.
void copyName(char* out, const char* text) {
    std::snprintf(out, kCameraNameSize, "%s", text ? text : "");
}

const char* yesNo(bool on) {
    return on ? "yes" : "no";
}

}  // namespace

// ---- CameraDevice ----

CameraDevice::CameraDevice(VideoSourceServices& services, const char* friendlyName,
                           const char* name)
    : m_services(services) {
    copyName(m_friendlyName, friendlyName);
    copyName(m_name, name);
    const int32_t id = m_services.registerDevice(this);
    // A negative id means the table had no room. m_id then holds 0, which can also be a real id,
    // so m_registered has to be asked before the id is used or given back.
    m_registered = id >= 0;
    m_id = m_registered ? static_cast<uint32_t>(id) : 0;
}

CameraDevice::~CameraDevice() {
    if (m_registered) m_services.unregisterDevice(m_id);
}

void CameraDevice::getName(char* buffer, size_t size) {
    if (buffer && size) std::snprintf(buffer, size, "%s", m_friendlyName);
}

bool CameraDevice::getGuid(char* buffer, size_t size) {
    if (buffer && size) std::snprintf(buffer, size, "%s", m_name);
    return true;
}

void CameraDevice::setResolutions(const CameraResolution* resolutions, uint32_t count) {
    m_resolutionCount = std::min(count, kCameraResolutions);
    if (m_resolutionCount) {
        std::memcpy(m_resolutions, resolutions, m_resolutionCount * sizeof *resolutions);
    }
    // Orders by pixel count, smallest first: 640x480 (307200) comes before 1280x720 (921600). The
    // product is taken in 64 bits so that it cannot wrap, and sizes with equal counts keep the
    // order of the report.
    std::stable_sort(m_resolutions, m_resolutions + m_resolutionCount,
                     [](const CameraResolution& a, const CameraResolution& b) {
                         return uint64_t(a.width) * a.height < uint64_t(b.width) * b.height;
                     });
}

// ---- CameraSource ----

CameraSource::CameraSource(VideoSourceServices& services, StatusReportDispatcher* reports,
                           VideoDeviceEventHandler* deviceHandler, VideoEventHandler* muteListener)
    : VideoSource(services),
      m_reports(reports),
      m_muteListener(muteListener),
      m_deviceHandler(deviceHandler) {
    setSource(m_services.create("video_io"));
    // Registered before enumerate_devices goes out, so that the answer finds this source. Without
    // a dispatcher here, the caller has to register the source itself.
    if (m_reports && source()) m_reports->setCameraSource(source(), this);
    send("diagnostics\nenabled yes\n");
    send("enumerate_devices\n");
}

CameraSource::~CameraSource() {
    // No report reaches the source once this returns.
    if (m_reports && source()) m_reports->setCameraSource(0, nullptr);
    std::map<uint32_t, std::unique_ptr<CameraDevice>> devices;
    {
        VideoSourceLock hold(m_services);
        devices.swap(m_devices);
        m_selected = nullptr;
    }
    // The devices give their ids back without the media lock.
}

// Both formats get the name and the mute word; the short one has no place for the second, which
// printf ignores. A name of 127 bytes makes 6 + 127 + 11 = 144 characters with the mute line,
// within the 192. The name is cleaned first because a newline in it would start a line of its own
// in the text.
void CameraSource::sendInput(const char* format, const CameraDevice* device) {
    char name[kCameraNameSize];
    sanitiseControlText(device->name(), name, sizeof name);
    char text[192];
    std::snprintf(text, sizeof text, format, name, yesNo(muted() && m_selfViewCount == 0));
    send(text);
}

// Brings the object in line with the state; call it after changing any of its inputs. If the
// camera already runs, just the mute line is refreshed; if it is off and unwanted, nothing is
// sent. Self view overrides mute: with a consumer attached and the camera muted, the first self
// view sends "muted no", and the end of the last one sends "muted yes" again.
void CameraSource::reevaluateInput() {
    const bool wanted = m_selfViewCount > 0 || hasConsumer();
    const bool mute = wanted && m_selfViewCount == 0 && !m_active;
    if (wanted == m_started) {
        if (m_started) send(mute ? "input_control\nmuted yes\n" : "input_control\nmuted no\n");
        return;
    }
    if (wanted) {
        if (m_selected) {
            sendInput("input %s\nmuted %s\n", m_selected);
            m_started = true;
        } else {
            // Wanted, but no camera is selected: m_started stays false, so a later selectLocked
            // comes back here and starts the camera then.
            send("input_off\n");
            m_started = false;
        }
        return;
    }
    send("input_off\n");
    m_started = false;
}

// Needs the media lock. A running camera is switched by a new input line alone, which leaves the
// mute state as it was; otherwise reevaluateInput decides whether to start. Returns the device id
// for the Chosen notice, or -1 when the selection is cleared.
int32_t CameraSource::selectLocked(CameraDevice* device) {
    m_selected = device;
    if (!device) {
        send("input_off\n");
        m_started = false;
        return -1;
    }
    if (m_started) {
        sendInput("input %s\n", device);
    } else {
        reevaluateInput();
    }
    return static_cast<int32_t>(device->deviceId());
}

CameraDevice* CameraSource::findByFriendlyName(const char* friendlyName) {
    for (auto& entry : m_devices) {
        if (std::strcmp(entry.second->friendlyName(), friendlyName) == 0) return entry.second.get();
    }
    return nullptr;
}

bool CameraSource::listed(const MediaDeviceInterface* device) {
    for (auto& entry : m_devices) {
        if (entry.second.get() == device) return true;
    }
    return false;
}

// Call without the media lock, so that a handler may call back into the source. The handler is
// loaded once, and the whole batch goes to that one in the order it was collected.
void CameraSource::announce(const Notice* notices, size_t count) {
    VideoDeviceEventHandler* handler = m_deviceHandler.load();
    if (!handler) return;
    for (size_t i = 0; i < count; ++i) {
        switch (notices[i].kind) {
            case Notice::Added:
                handler->sourceAdded(static_cast<uint32_t>(notices[i].id));
                break;
            case Notice::Removed:
                handler->sourceRemoved(static_cast<uint32_t>(notices[i].id));
                break;
            case Notice::Chosen:
                handler->sourceChosen(notices[i].id);
                break;
        }
    }
}

uint32_t CameraSource::enumerate(MediaDeviceEnumerator* enumerator) {
    VideoSourceLock hold(m_services);
    if (enumerator) {
        for (auto& entry : m_devices) {
            // Runs under the media lock; the source keeps ownership of the devices passed out.
            enumerator->device(entry.second.get(), entry.second.get() == m_selected);
        }
    }
    return static_cast<uint32_t>(m_devices.size());
}

void CameraSource::selectDevice(MediaDeviceInterface* device) {
    Notice chosen{Notice::Chosen, -1};
    {
        VideoSourceLock hold(m_services);
        // The pointer is compared with the list before it is used, so a camera removed since the
        // caller enumerated is refused without being dereferenced. It also makes the downcast
        // below valid, as the list holds CameraDevice objects. Null passes and clears the
        // selection.
        if (device && !listed(device)) {
            print("Ignoring the choice of a camera that is not in the list\n");
            return;
        }
        chosen.id = selectLocked(static_cast<CameraDevice*>(device));
    }
    announce(&chosen, 1);
}

// Expects the media lock to be held, as setCameraMuted does. reevaluateInput comes last because it
// reads m_active and, through sendInput, muted(); run earlier, it would send the old mute state.
void CameraSource::setMuted(bool muted) {
    if (muted == this->muted()) return;
    m_active = !muted;
    if (muted) {
        disableRouting();
    } else {
        enableRouting();
    }
    MediaSource::setMuted(muted);
    m_mutedFlag.store(muted);
    if (m_sessionListener) m_sessionListener->cameraMuted(muted);
    reevaluateInput();
}

void CameraSource::setCameraMuted(bool muted) {
    {
        VideoSourceLock hold(m_services);
        if (muted == this->muted()) return;
        setMuted(muted);
    }
    // Told after the lock is released, and not at all when the state did not change.
    if (VideoEventHandler* listener = m_muteListener.load()) listener->cameraMuted(muted);
}

void CameraSource::startSelfView() {
    VideoSourceLock hold(m_services);
    // Just the first user changes anything; each call must be matched by one stopSelfView, whose
    // last call undoes it.
    if (m_selfViewCount++ == 0) reevaluateInput();
}

void CameraSource::stopSelfView() {
    VideoSourceLock hold(m_services);
    vn_media_assert(m_selfViewCount != 0, "assertion failed: %s [%s]", "m_selfViewCount != 0",
                    "client_core/media/video/sources/src/camera_source.cpp");
    if (--m_selfViewCount == 0) {
        reevaluateInput();
        sendTo(m_preview, "reset");
    }
}

void CameraSource::setPreviewFormat(int format) {
    VideoSourceLock hold(m_services);
    // The preview object is made on first use and kept, so later calls merely change its format. A
    // format other than 0 or 1 still creates it but configures nothing.
    if (!m_preview) {
        m_preview = m_services.create("video_bitmapifier");
        if (m_preview && source()) m_services.connectIndexed(source(), 1, m_preview, 0);
    }
    if (format == 0) sendTo(m_preview, "configure\nformats rgb32\n");
    if (format == 1) sendTo(m_preview, "configure\nformats yuv420\n");
}

// The handle is copied under the lock and the surface fetched outside it, so a slow fetch does not
// hold up the media lock. Null until setPreviewFormat has made the object.
videosurface* CameraSource::getPreviewSurface(int64_t time, uint32_t width, uint32_t height) {
    uint64_t preview = 0;
    {
        VideoSourceLock hold(m_services);
        preview = m_preview;
    }
    return preview ? m_services.getSurface(preview, time, width, height) : nullptr;
}

void CameraSource::setCpuTradeoff(int tradeoff) {
    static const char* const kTexts[3] = {
        "camera_resolution_control\ncpu_tradeoff low_cpu\nmax_width 1280\nmax_height 720",
        "camera_resolution_control\ncpu_tradeoff balanced\nmax_width 1280\nmax_height 720",
        "camera_resolution_control\ncpu_tradeoff high_cpu\nmax_width 1920\nmax_height 1080",
    };
    if (tradeoff >= 0 && tradeoff <= 2) send(kTexts[tradeoff]);
}

void CameraSource::showPropertyPage(uint64_t parentWindow) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "show_camera_property_page\nparent_window_handle %" PRIu64 "\n", parentWindow);
    send(text);
}

void CameraSource::writeDiagnostics(TextWriter* writer) {
    if (!writer) return;
    VideoSourceLock hold(m_services);
    writer->printf("Camera source\n");
    writer->printf("  Started: %s\n", yesNo(m_started));
    writer->printf("  Muted: %s\n", yesNo(muted()));
    writer->printf("  Self view users: %u\n", m_selfViewCount);
}

void CameraSource::sourceReport(uint64_t handle, const StatusRecord& record) {
    // A zero handle is refused first, since it would otherwise match a source whose object could
    // not be created.
    if (handle && handle == objectHandle()) mergeDevices(record.cameras);
}

// A list may come in parts: the first clears the seen marks, each part marks its cameras, and the
// last drops those left unmarked. Cameras are matched by friendly name. Example: A has id 0, B has
// id 1 and is selected; a complete list of A and C gives C id 2, as B still holds 1, and the
// notices are Added 2, Removed 1, Chosen 0. An empty list that is both first and last removes
// every camera and announces -1.
void CameraSource::mergeDevices(const CameraEnumerationStatus& list) {
    const uint32_t count = std::min<uint32_t>(list.count, kMaxCameraDevices);
    if (!list.first && !list.last && count == 0) return;

    // The devices new to the list take their ids first, without the media
    // lock (the device table has its own). Only the dispatcher adds devices,
    // so the list cannot gain them meanwhile.
    std::vector<std::unique_ptr<CameraDevice>> made;
    {
        std::vector<const char*> unknown;
        {
            VideoSourceLock hold(m_services);
            for (uint32_t i = 0; i < count; ++i) {
                const char* friendlyName = list.devices[i].friendlyName;
                if (findByFriendlyName(friendlyName)) continue;
                bool twice = false;
                // A name that occurs twice in one part gets one device; its resolutions end up
                // being those of the later entry.
                for (const char* u : unknown) twice = twice || std::strcmp(u, friendlyName) == 0;
                if (!twice) unknown.push_back(friendlyName);
            }
        }
        for (const char* friendlyName : unknown) {
            const CameraDeviceEntry* entry = nullptr;
            for (uint32_t i = 0; i < count && !entry; ++i) {
                if (std::strcmp(list.devices[i].friendlyName, friendlyName) == 0) {
                    entry = &list.devices[i];
                }
            }
            print("Creating new camera device\n");
            auto device =
                std::make_unique<CameraDevice>(m_services, entry->friendlyName, entry->name);
            if (device->registered()) {
                made.push_back(std::move(device));
            } else {
                print("No device id left for a camera; it is not listed\n");
            }
        }
    }

    std::vector<Notice> notices;
    std::vector<std::unique_ptr<CameraDevice>> removed;
    {
        VideoSourceLock hold(m_services);
        if (list.first) {
            for (auto& entry : m_devices) entry.second->m_seen = false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const CameraDeviceEntry& e = list.devices[i];
            CameraDevice* device = findByFriendlyName(e.friendlyName);
            if (!device) {
                auto it = std::find_if(made.begin(), made.end(), [&](const auto& d) {
                    // Devices already moved into the map leave null pointers behind in made, hence
                    // the test of d.
                    return d && std::strcmp(d->friendlyName(), e.friendlyName) == 0;
                });
                if (it == made.end()) continue;  // no id for it
                device = it->get();
                m_devices[device->deviceId()] = std::move(*it);
                notices.push_back({Notice::Added, static_cast<int32_t>(device->deviceId())});
            }
            device->m_seen = true;
            device->setResolutions(e.resolutions, e.resolutionCount);
        }
        if (list.last) {
            bool selectedRemoved = false;
            for (auto it = m_devices.begin(); it != m_devices.end();) {
                if (it->second->m_seen) {
                    ++it;
                    continue;
                }
                notices.push_back({Notice::Removed, static_cast<int32_t>(it->first)});
                if (it->second.get() == m_selected) {
                    selectedRemoved = true;
                    m_selected = nullptr;
                }
                // Ownership moves to removed, which outlives the lock and the notices; the ids are
                // given back when the function returns.
                removed.push_back(std::move(it->second));
                it = m_devices.erase(it);
            }
            // With nothing selected at the end of a list, the camera with the lowest id is taken,
            // because the map is ordered by id.
            if (!m_selected || selectedRemoved) {
                CameraDevice* first = m_devices.empty() ? nullptr : m_devices.begin()->second.get();
                notices.push_back({Notice::Chosen, selectLocked(first)});
            }
        }
    }
    // The shell hears of the removed devices before they go away.
    announce(notices.data(), notices.size());
}

}  // namespace Media
}  // namespace ClientCore
