/*
 * Registers a video sink object for the tests and keeps what it receives, together with helpers
 * that make test files with ffmpeg. Each surface delivered to a sink is reduced by describe() to a
 * SinkFrame and stored under the sink's handle. In the other direction, a wish stored with
 * setSinkWish() is handed to the producer when it asks for requirements. Both maps sit behind one
 * lock, as framework threads write while tests read, and they are not tied to the life of a sink.
 */
#include "media/media_framework/video_misc/tests/mf_video_misc_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <new>

#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace MiscTest {

namespace {

// A zero means "not given", so a wish for nothing is the same as no wish.
struct Wish {
    int width = 0;
    int height = 0;
    uint32_t bit_rate = 0;
};

struct Records {
    VnStdMutex lock;
    std::map<mf_object_handle_t, std::vector<SinkFrame>> frames VN_GUARDED_BY(lock);
    std::map<mf_object_handle_t, Wish> wishes VN_GUARDED_BY(lock);
};
// Never freed: the framework's threads outlive the test program's statics.
Records& records = *new Records;

// The handle is kept here because the connection callbacks get only this pointer, and the records
// are looked up by handle.
struct Sink {
    mf_video_input_connection input{};
    mf_object_handle_t handle = 0;
};

void sink_frame(void* user, void* surface) {
    Sink* sink = static_cast<Sink*>(user);
    // Done before the lock is taken: describe() waits for the picture and walks through all its
    // rows, which would hold up other sinks and the test.
    SinkFrame frame = describe(static_cast<videosurface*>(surface));
    VnStdLock hold(records.lock);
    records.frames[sink->handle].push_back(std::move(frame));
}

void sink_requirements(void* user, void* record) {
    Sink* sink = static_cast<Sink*>(user);
    video_backchannel* out = static_cast<video_backchannel*>(record);
    VnStdLock hold(records.lock);
    auto found = records.wishes.find(sink->handle);
    if (found == records.wishes.end()) return;
    // One non-zero side is enough to send a size. Without a wish the record stays untouched.
    if (found->second.width != 0 || found->second.height != 0) {
        out->size_given = 1;
        out->width = static_cast<uint16_t>(found->second.width);
        out->height = static_cast<uint16_t>(found->second.height);
    }
    if (found->second.bit_rate != 0) {
        out->bit_rate_given = 1;
        out->bit_rate = found->second.bit_rate;
    }
}

void sink_create(mf_context*, mf_object* object) {
    Sink* sink = new Sink;
    sink->handle = mf_object_get_handle(object);
    mf_video_input_connection_init(&sink->input);
    sink->input.user = sink;
    sink->input.frame_entry = sink_frame;
    sink->input.requirements = sink_requirements;
    mf_object_set_context(object, sink);
}

void sink_destroy(mf_context*, mf_object* object) {
    Sink* sink = static_cast<Sink*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
    // The context is empty if no sink was set. The input is part of the Sink, so it is released
    // before the delete.
    if (!sink) return;
    mf_video_input_connection_release(&sink->input);
    delete sink;
}

mf_video_input_connection* sink_input(mf_context*, mf_object* object, uint16_t) {
    Sink* sink = static_cast<Sink*>(mf_object_get_context(object));
    return sink ? &sink->input : nullptr;
}

void sink_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    mf_errorf(context, mf_object_get_handle(object), "Unrecognised message %s to video_test_sink.",
              text);
    mf_errorf(context, mf_object_get_handle(object), "Unrecognised test sink message\n");
}

// The entries are matched by position, so their order must follow the struct.
const mf_object_call_table sink_table = {
    "video_test_sink", 0x02,    0,          sink_message,  nullptr,      nullptr,
    nullptr,           nullptr, nullptr,    sink_create,   sink_destroy, nullptr,
    nullptr,           nullptr, sink_input, MF_KIND_VIDEO,
};

void prepare() {
    mf_video_misc_register();
    // Static, so that the registration and the table list remain valid after this function
    // returns.
    static mf_type_registration registration;
    static const mf_object_call_table* const tables[] = {&sink_table};
    mf_register_types_once(&registration, tables, 1);
}

// Exists only for its initialiser, which names prepare() as the setup step before the tests run.
[[maybe_unused]] const bool configured = MfTestClient::configure("video misc", prepare);

}  // namespace

SinkFrame describe(videosurface* s) {
    SinkFrame f{};
    f.width = s->width;
    f.height = s->height;
    f.source_width = s->source_width;
    f.source_height = s->source_height;
    f.timestamp = s->timestamp;
    // Other formats have no luma plane to read this way, so only sizes and timestamp are filled
    // in.
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return f;
    videosurface_wait_rows(s, 7);
    f.frame_code = videosurface_read_frame_code(s);
    // The two 64 x 16 frame codes (at (16, 16) and (width - 96, height - 32))
    // are left out.
    auto in_code = [s](int x, int r) {
        return (r >= 16 && r < 32 && x >= 16 && x < 80) ||
               (r >= s->height - 32 && r < s->height - 16 && x >= s->width - 96 &&
                x < s->width - 32);
    };
    // FNV-1a over the visible pixels, row by row; stride padding stays out.
    uint32_t hash = 2166136261u;
    for (int r = 0; r < s->height; ++r) {
        const uint8_t* row = s->y + static_cast<ptrdiff_t>(r) * s->stride_y;
        for (int x = 0; x < s->width; ++x) {
            if (!in_code(x, r)) hash = (hash ^ row[x]) * 16777619u;
        }
    }
    f.luma_hash = hash;
    // Up to 921600 pixels the luma is kept too, packed without padding. Larger pictures have only
    // the hash.
    if (static_cast<int64_t>(s->width) * s->height <= 1280 * 720) {
        for (int r = 0; r < s->height; ++r) {
            const uint8_t* row = s->y + static_cast<ptrdiff_t>(r) * s->stride_y;
            f.luma.insert(f.luma.end(), row, row + s->width);
        }
    }
    return f;
}

void setSinkWish(mf_object_handle_t sink, int width, int height, uint32_t bit_rate) {
    VnStdLock hold(records.lock);
    records.wishes[sink] = Wish{width, height, bit_rate};
}

std::vector<SinkFrame> sinkFrames(mf_object_handle_t sink) {
    VnStdLock hold(records.lock);
    auto found = records.frames.find(sink);
    // Returns a copy, since a sink may add frames once the lock is gone.
    return found == records.frames.end() ? std::vector<SinkFrame>{} : found->second;
}

bool waitSinkFrames(mf_object_handle_t sink, size_t count) {
    return TestSupport::waitFor([&] {
        // Taken anew for each check, not during the wait, so sink_frame() can add pictures in
        // between.
        VnStdLock hold(records.lock);
        auto found = records.frames.find(sink);
        return found != records.frames.end() && found->second.size() >= count;
    });
}

int ffmpeg(const std::string& arguments) {
    std::string output;
    // Error output is joined to the normal output so that a failure shows ffmpeg's own message.
    int rc = TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y " + arguments + " 2>&1", &output);
    EXPECT_EQ(rc, 0) << output;
    return rc;
}

std::string makePatternFile(int width, int height, int frames) {
    if (!TestSupport::haveProgram("ffmpeg")) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return "";
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The raw file has no header; the player takes size and rate from this name.
    const std::string path =
        TestSupport::makeTempFolder("video_file") + "/pattern_" + size + "_25.yuv";
    const int rc = ffmpeg("-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path);
    return rc == 0 ? path : "";
}

}  // namespace MiscTest
