// A stand-in for the video window that owns a client-side compositor in
// tests and tools: it implements the render, texture upload / purge,
// media-control and self-video callbacks, records every call and keeps the
// quads of the last render callback for checks and for drawing. One thread
// (the test's) calls it and the compositor.
#pragma once

#include "media/video/client_side_compose/client_side_compose.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CscTesting {

enum class QuadKind { Pane, Overlay, SelfVideo };

// One textured quad as the owner would draw it.
struct RenderedQuad {
    QuadKind kind;
    bool has_uid;
    uint32_t uid;
    float x0, x1, y0, y1;            // window pixels
    float left, right, top, bottom;  // texture coordinates in the image
    float alpha;
    bool border;
    const client_side_compose_texture*
        texture;  // owned by the compositor, valid until the next change
};

class TestOwner {
public:
    explicit TestOwner(bool smart_allowed = true);
    ~TestOwner();
    TestOwner(const TestOwner&) = delete;
    TestOwner& operator=(const TestOwner&) = delete;

    client_side_compose* csc() const { return m_csc; }

    // The last render callback's quads, in drawing order.
    const std::vector<RenderedQuad>& frame() const { return m_frame; }
    const std::vector<std::vector<uint8_t>>& messages() const { return m_messages; }
    const std::vector<int>& selfVideoEvents() const { return m_events; }
    const std::vector<std::string>& lines() const { return m_lines; }
    int renders() const { return m_renders; }
    int uploads() const { return m_uploads; }
    int purges() const { return m_purges; }
    // How many log lines start with prefix.
    int linesStartingWith(const char* prefix) const;
    void clearRecords();
    // While off, calls are not recorded (no allocation on the hot path).
    void setRecording(bool on) { m_recording = on; }

private:
    static void render(client_side_compose* csc, void* self);
    static void upload(client_side_compose_texture* t);
    static void purge(client_side_compose_texture* t);
    static void mediaControl(void* self, const uint8_t* bytes, int length);
    static void selfVideoEvent(void* self, int event, const void* data, int length);
    static void log(void* self, const char* line);
    void drawPanes();
    void drawOverlays();
    void drawSelfVideo();

    client_side_compose* m_csc = nullptr;
    std::vector<RenderedQuad> m_frame;
    std::vector<std::vector<uint8_t>> m_messages;
    std::vector<int> m_events;
    std::vector<std::string> m_lines;
    int m_renders = 0;
    int m_uploads = 0;
    int m_purges = 0;
    bool m_recording = true;
};

}  // namespace CscTesting
