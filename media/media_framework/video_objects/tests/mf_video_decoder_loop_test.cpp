// Our own video_encoder object's RTP into a video_decoder object: what the
// encoder's codec carries in the stream (application data, media-control
// messages) comes out of the decoder as the client's data kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/video_objects/src/mf_video_decoder.h"
#include "media/media_framework/video_objects/tests/mf_video_encoder_test_support.h"
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/wait_for.h"

namespace VideoDecoderLoopTest {

namespace T = VideoObjectsTest;

// A grey picture with a bright square that moves with the frame number.
void paint(videosurface* s, int frame) {
    // Written row by row, since the stride may be larger than the width.
    for (int y = 0; y < s->height; ++y)
        std::memset(s->y + static_cast<ptrdiff_t>(y) * s->stride_y, 96,
                    static_cast<size_t>(s->width));
    for (int y = 0; y < s->height / 2; ++y) {
        // 128 is neutral chroma, so the picture has no colour.
        std::memset(s->u + static_cast<ptrdiff_t>(y) * s->stride_uv, 128,
                    static_cast<size_t>(s->width / 2));
        std::memset(s->v + static_cast<ptrdiff_t>(y) * s->stride_uv, 128,
                    static_cast<size_t>(s->width / 2));
    }
    // The square is 32 wide, and the remainder keeps it inside the row: at width 320, x0 stays
    // below 288, and frame 29 gives 232. The picture must be wider than 32 and at least 72 high.
    const int x0 = (frame * 8) % (s->width - 32);
    for (int y = 40; y < 72; ++y)
        std::memset(s->y + static_cast<ptrdiff_t>(y) * s->stride_y + x0, 230, 32);
    // Grows by 3000 with each frame, from 90000 at frame 0 to 177000 at frame 29, so no two
    // pictures share a timestamp.
    s->timestamp = 90000 + static_cast<uint64_t>(frame) * 3000;
}

std::vector<MfTestClient::Data> dataOfKind(mf_object_handle_t object, const std::string& prefix) {
    std::vector<MfTestClient::Data> out;
    for (MfTestClient::Data& d : MfTestClient::data(object))
        if (d.kind.rfind(prefix, 0) == 0) out.push_back(std::move(d));
    return out;
}

}  // namespace VideoDecoderLoopTest

namespace L = VideoDecoderLoopTest;

TEST(VideoDecoderLoop, EncoderStreamCarriesApplicationDataAndMediaControl) {
    VideoEncoderTest::Feed feed("video_encoder");
    // This ssrc comes back in the kind of the decoder's media-control data, checked at the end.
    feed.send("rtp_configure\nssrc 5e1f");
    feed.send("configure h264\npayload_type 96\nbit_rate 500000");
    ASSERT_TRUE(feed.flush());
    const mf_object_handle_t decoder = L::T::newHandle();
    ASSERT_EQ(L::T::create(decoder, "video_decoder"), 0);
    // The payload type has to be the one given to the encoder, as its packets are handed over
    // unchanged.
    ASSERT_EQ(L::T::send(decoder, "configure h264\npayload_type 96"), 0);
    ASSERT_EQ(L::T::send(decoder, "behaviour\ndecode yes"), 0);
    ASSERT_TRUE(MfTestClient::flush(decoder, "video_decoder"));

    const std::string note = "hello from the sender";
    size_t forwarded = 0;
    uint32_t sent = 0;
    for (int frame = 0; frame < 30; ++frame) {
        // The note goes in once, ahead of frame 10, when the stream is already running.
        if (frame == 10)
            feed.send("application_data", note.data(), static_cast<uint32_t>(note.size()));
        // Counted before the picture goes in, so a packet produced at once is not missed by the
        // wait.
        const size_t before = feed.packets().size();
        feed.deliver(320, 240, [&](videosurface* s) { L::paint(s, frame); });
        ASSERT_TRUE(TestSupport::waitFor([&] { return feed.packets().size() > before; }));
        const std::vector<MfTestClient::Data> packets = feed.packets();
        // The wait ends at the frame's first packet, so others may still be on their way.
        // forwarded keeps the position across frames, and the next pass picks those up in order
        // without sending any twice.
        for (; forwarded < packets.size(); ++forwarded) {
            const std::string& bytes = packets[forwarded].bytes;
            ASSERT_EQ(mf_send_data(L::T::framework(), decoder, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), true),
                      0);
            ++sent;
        }
        // Holds the next frame back until the decoder has taken in every packet so far, which
        // keeps its queue from filling.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            mf_video_decoder_settings s{};
            return mf_video_decoder_read_settings(L::T::framework(), decoder, &s) &&
                   s.packets == sent;
        }));
    }
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return !L::dataOfKind(decoder, "ApplicationData").empty(); }));
    const std::vector<MfTestClient::Data> notes = L::dataOfKind(decoder, "ApplicationData");
    // Sent once, so it must come out once and not again with later frames.
    ASSERT_EQ(notes.size(), 1u);
    // An exact match, unlike the prefix search: this kind has no further lines.
    EXPECT_EQ(notes[0].kind, "ApplicationData");
    EXPECT_EQ(notes[0].bytes, note);
    // The decoder's half of the media-control protocol, for the far encoder.
    const std::vector<MfTestClient::Data> control = L::dataOfKind(decoder, "VN_MEDIA_CONTROL");
    ASSERT_FALSE(control.empty());
    for (const MfTestClient::Data& d : control) {
        EXPECT_EQ(d.kind, "VN_MEDIA_CONTROL\nSsrc 5e1f");
        EXPECT_FALSE(d.bytes.empty());
    }
    // Decoding stops before the test ends: no worker may still decode when
    // the test program exits and the codec's static tables go.
    L::T::send(decoder, "behaviour\ndecode no");
    // The flush makes sure the message has been handled before the decoder is destroyed.
    EXPECT_TRUE(MfTestClient::flush(decoder, "video_decoder"));
    L::T::destroy(decoder);
}
