// VideoStream: one video stream a call or resource offers the client (the
// main video or the presentation of a conference, or a screen of an
// endpoint). The display windows tell it their size, layout and pixel
// format and pass control requests through it to the media layer's
// receive-video object of the stream, which reads the display record
// (RxVideoDisplay, this object's base) while attached.
//
// Ownership: made by its owner (a server object) under the tree lock
// through the registered factory or, in tests, a twin; given up with
// detachAndDestroy. The owner outlives it.
// Threads: layout changes are queued by the owner with the tree lock held
// (any thread); the setters, the media calls and nextEvent run on the GUI
// thread; the media calls take the media lock of the media layer, never the
// tree lock.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/models/client_core_models.h"
#include "client_core/models/server_object.h"
#include "client_core/session_api/media_factory_interface.h"

namespace ClientCore {
namespace Models {

class VideoStream : public Model, public Media::RxVideoDisplay {
public:
    // The only event: the layouts the stream offers changed.
    class Event {
    public:
        static constexpr uint32_t KIND_LAYOUTS_CHANGED = 0;
        Event(uint32_t oldLayouts, uint32_t newLayouts)
            : m_oldLayouts(oldLayouts), m_layouts(newLayouts) {}
        uint32_t getKind() const { return KIND_LAYOUTS_CHANGED; }
        uint32_t getOldLayouts() const { return m_oldLayouts; }
        uint32_t getLayouts() const { return m_layouts; }

    private:
        uint32_t m_oldLayouts;
        uint32_t m_layouts;
    };

    // Tree lock held. activeGuid may be null (the nil GUID is kept).
    VideoStream(UserModels* user, ServerObject* owner, const vn_guid* activeGuid,
                const MediaStreamDescriptor& stream);
    ~VideoStream() override;

    ServerObject* getOwner() const { return m_owner; }
    const vn_guid& getActiveGuid() const { return m_activeGuid; }
    const vn_guid& getMediaStreamGuid() const { return m_stream.guid; }
    bool isControllable() const { return m_stream.controllable; }
    uint32_t getMuxId() const { return m_stream.muxId; }
    // Tree lock held (or the GUI thread, which alone queues... reads).
    uint32_t getLayouts() const { return m_stream.layouts; }
    // Tree lock held: new layouts from the owner; an event when they differ.
    void updateLayouts(uint32_t layouts);

    // --- the display (GUI thread) -----------------------------------------
    void setDisplaySize(uint32_t width, uint32_t height);
    void setLayout(uint32_t layout);
    // Stored; passed on to the receive-video object when there is one.
    void setFormat(uint32_t format);
    // Moves the display record from the current receive-video object (if
    // any) to the one of handle (0: none).
    void setMediaHandle(uint32_t handle);
    // 0 without a receive-video object.
    uint32_t rxVideoQuery4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    void rxVideoControl2(uint32_t a, uint32_t b);
    // The receive-video object's picture for the display (a new reference
    // the caller destroys); null without one. Any thread: the media lock
    // is taken, never the tree lock.
    videosurface* rxVideoSurface(int64_t time, uint32_t width, uint32_t height);
    void sendInputEvent(const Media::RemoteInputEvent& event);
    bool needsSizeConfiguration() const;
    bool needsLayoutConfiguration() const;
    void setConfiguredSize(uint32_t width, uint32_t height);
    void setConfiguredLayout(uint32_t layout);
    // Detaches from the receive-video object and gives the model up (takes
    // the tree lock).
    void detachAndDestroy();

    // GUI thread (takes the tree lock): the oldest event or null.
    std::unique_ptr<Event> nextEvent();
    void dump(TextWriter* writer) override;

private:
    Media::MediaFactoryInterface* factory() const;
    // Attaches the record (attach) or detaches it from the object of handle.
    void attach(uint32_t handle, bool attachRecord);

    ServerObject* const m_owner;  // outlives this
    const vn_guid m_activeGuid;
    MediaStreamDescriptor m_stream;
    ModelEventQueue<Event> m_events VN_GUARDED_BY(modelTree);
};

}  // namespace Models
}  // namespace ClientCore
