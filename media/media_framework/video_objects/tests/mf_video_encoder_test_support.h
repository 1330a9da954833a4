// A video_encoder object (or an object type that wraps its call table) fed
// by a test producer: the test thread hands surfaces to the encoder's input
// and wakes it, and reads the RTP data it sends. For the encoder tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/media_framework/testing/mf_test_client.h"

struct mf_context;
struct mf_object;
struct videosurface;

namespace VideoEncoderTest {

// The instance with the video types and the test producer registered.
mf_framework_handle_t framework();

// A test producer object connected to a consumer's input (index 0).
struct Producer {
    mf_object_handle_t source;
    mf_object_handle_t consumer;
    void* record = nullptr;  // the producer's record (owned by its object)

    // consumer_type: the consumer's type name, as its parser's texts give it.
    Producer(mf_object_handle_t consumer, const char* consumer_type);
    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // One YUV420 surface of the size to the consumer's input, filled by
    // fill (when given), then a wake-up.
    void deliver(int width, int height, const std::function<void(videosurface*)>& fill);
};

struct Feed {
    mf_object_handle_t encoder;
    mf_object_handle_t source;
    void* producer = nullptr;  // the test producer's record (owned by its object)

    explicit Feed(const char* type);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Waits until the encoder carried out every message sent so far.
    bool flush();
    void send(const std::string& text, const void* data = nullptr, uint32_t length = 0);
    // One YUV420 surface of the size to the encoder's input, filled by fill
    // (when given), then a wake-up.
    void deliver(int width = 64, int height = 48,
                 const std::function<void(videosurface*)>& fill = nullptr);
    std::vector<MfTestClient::Data> packets();
    // Delivers one surface and waits for a packet to leave.
    bool sendOneFrame();
    std::vector<std::string> errors();
    int errorCount(const std::string& text);
};

}  // namespace VideoEncoderTest
