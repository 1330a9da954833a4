/*
 * Scales surfaces to a set size and thins them out to a chosen spacing in time. The input
 * connection only queues a reference under the lock; video_scaler_run later empties the queue,
 * scales outside the lock and hands the result to the output connection. The lock covers the queue
 * and its count but not the size, mode and spacing, so those must not be changed during a run.
 * Both connections have to be undone before the scaler is destroyed.
 */
#include "media/media_framework/video_misc/video_scaler.h"

#include <cstdio>
#include <new>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_framework/mf_connection.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// A surface this close below the spacing still counts as due.
constexpr int64_t kSpacingSlack = 50;

}  // namespace

struct video_scaler {
    media_block_allocator* allocator;
    VnStdMutex lock;
    videosurface* fifo[VIDEO_SCALER_FIFO] VN_GUARDED_BY(lock) = {};
    int count VN_GUARDED_BY(lock) = 0;
    int width = VIDEO_SCALER_DEFAULT_WIDTH;
    int height = VIDEO_SCALER_DEFAULT_HEIGHT;
    uint64_t spacing = 0;
    bool keep_aspect = false;
    bool crop = false;
    uint64_t last_delivered = 0;
    mf_video_input_connection input;
    mf_video_output_connection output;

    videosurface* take_if_connected();
};

namespace {

void receive_entry(void* consumer, void* surface) {
    video_scaler_receive(static_cast<video_scaler*>(consumer), static_cast<videosurface*>(surface));
}

}  // namespace

video_scaler* video_scaler_create(media_block_allocator* allocator) {
    if (!allocator) {
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "video scaler: block_allocator!=0\n");
        return nullptr;
    }
    void* block = media_block_alloc(allocator, sizeof(video_scaler));
    if (!block) return nullptr;
    // Built in place in the allocator's memory, so destroy pairs an explicit destructor call with
    // media_block_free.
    auto* scaler = new (block) video_scaler();
    scaler->allocator = allocator;
    mf_video_input_connection_init(&scaler->input);
    scaler->input.user = scaler;
    scaler->input.frame_entry = receive_entry;
    mf_video_output_connection_init(&scaler->output);
    return scaler;
}

void video_scaler_destroy(video_scaler* scaler) {
    if (!scaler) return;
    {
        VnStdLock hold(scaler->lock);
        for (int i = 0; i < scaler->count; ++i) videosurface_destroy(scaler->fifo[i]);
        // Matters when the block is kept below: the queue then counts as empty and the released
        // surfaces are not touched again.
        scaler->count = 0;
    }
    if (scaler->input.connected_to || scaler->output.connected_to) {
        // The framework disconnects before it destroys; a connection left
        // here would point at freed memory, so the block is kept instead.
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "video scaler: destroyed while connected\n");
        return;
    }
    mf_video_input_connection_release(&scaler->input);
    mf_video_output_connection_release(&scaler->output);
    // Copied out because the member is gone once the destructor has run.
    media_block_allocator* allocator = scaler->allocator;
    scaler->~video_scaler();
    media_block_free(allocator, scaler);
}

mf_video_input_connection* video_scaler_input(video_scaler* scaler) {
    return &scaler->input;
}
mf_video_output_connection* video_scaler_output(video_scaler* scaler) {
    return &scaler->output;
}

// A refused size leaves the earlier width and height in force.
bool video_scaler_set_size(video_scaler* scaler, int width, int height) {
    // The scalers stop the program on a size outside the limits.
    if (!videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height))
        return false;
    scaler->width = width;
    scaler->height = height;
    return true;
}

void video_scaler_set_mode(video_scaler* scaler, bool keep_aspect, bool crop) {
    scaler->keep_aspect = keep_aspect;
    scaler->crop = crop;
}

void video_scaler_set_interval(video_scaler* scaler, uint64_t spacing) {
    scaler->spacing = spacing;
}

int video_scaler_receive(video_scaler* scaler, videosurface* surface) {
    VnStdLock hold(scaler->lock);
    if (scaler->count < VIDEO_SCALER_FIFO) {
        // The queue holds its own reference, dropped by run or destroy. When it is full, the new
        // surface is turned away and the older ones stay.
        scaler->fifo[scaler->count++] = videosurface_reference(surface);
    } else {
        printf("video scaler: dropped surface as fifo full\n");
    }
    return scaler->count;
}

videosurface* video_scaler::take_if_connected() {
    VnStdLock hold(lock);
    // Without an output the surfaces stay queued and run ends its loop.
    if (count == 0 || !output.connected_to) return nullptr;
    videosurface* oldest = fifo[0];
    for (int i = 1; i < count; ++i) fifo[i - 1] = fifo[i];
    fifo[--count] = nullptr;
    return oldest;
}

void video_scaler_run(video_scaler* scaler) {
    while (videosurface* surface = scaler->take_if_connected()) {
        const int64_t d = static_cast<int64_t>(surface->timestamp - scaler->last_delivered);
        // Due when no spacing is set, when time stands still or runs backwards (d below 1), or
        // when d reaches the spacing less the slack. With spacing 3600 the limit is 3550, so of
        // surfaces 3000 apart every second one goes out: d is 3000, then 6000.
        if (scaler->spacing == 0 || d < 1 ||
            d >= static_cast<int64_t>(scaler->spacing) - kSpacingSlack) {
            videosurface* scaled = videosurface_scale_to_fit(surface, scaler->width, scaler->height,
                                                             scaler->keep_aspect, scaler->crop);
            if (scaled) {
                if (scaler->spacing) scaled->frame_period = static_cast<uint32_t>(scaler->spacing);
                if (scaler->output.frame_entry) {
                    scaler->output.frame_entry(scaler->output.input_user, scaled);
                }
                // Left as it was when scaling fails, so the next surface is still measured from
                // the last one scaled.
                scaler->last_delivered = surface->timestamp;
                // Drops run's own reference; a consumer that keeps the surface needs one of its
                // own.
                videosurface_destroy(scaled);
            }
        }
        videosurface_destroy(surface);
    }
}
