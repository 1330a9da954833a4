// Records the drawing operations of one composed frame (solid fills and
// surface copies under a clip rectangle), tracks the bounding box of what was
// drawn, drops what a later opaque full-frame copy hides and executes the
// rest into one output surface at end_frame. A frame that is one input
// picture covering the whole frame is handed out as a view of that picture
// (passthrough) without drawing. Owner: the composer; one thread, no lock.
#pragma once

#include <cstdint>

struct videosurface;
typedef struct compose_queue compose_queue;

#define COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH 1u
#define COMPOSE_QUEUE_FLAG_AUTO_CROP 2u

// Operation flag: the operation does not grow the bounding box.
#define COMPOSE_QUEUE_OP_NO_EXTENT 1u

// Output flags (added to the composer's passthrough reasons).
#define COMPOSE_QUEUE_OUT_SCALED 0x80000u
#define COMPOSE_QUEUE_OUT_NOT_PASSTHROUGH 0x100000u
#define COMPOSE_QUEUE_OUT_ALPHA 0x200000u

struct compose_queue_op_surface_copy_t {
    int16_t src_x;
    int16_t src_y;
    int16_t w;
    int16_t h;
    int16_t dst_x;
    int16_t dst_y;
    uint16_t src_index;
    uint8_t alpha;
    uint8_t pad;
};

compose_queue* compose_queue_create();
// Requires no frame in progress; null is fine.
void compose_queue_destroy(compose_queue* q);

// A destination surface (referenced) or a new one made at end_frame.
void compose_queue_start_frame(compose_queue* q, videosurface* surface, uint32_t format, int width,
                               int height, uint32_t flags);
void compose_queue_start_frame_new(compose_queue* q, uint32_t format, int width, int height,
                                   uint32_t flags);
void compose_queue_start_frame_surface(compose_queue* q, videosurface* surface, uint32_t flags);

void compose_queue_set_clip(compose_queue* q, int x, int y, int width, int height);
void compose_queue_reset_clip(compose_queue* q);

void compose_queue_solid(compose_queue* q, int x, int y, int width, int height, uint32_t colour,
                         uint32_t flags);
// alpha 255 copies, otherwise blends with that constant alpha.
void compose_queue_copy(compose_queue* q, int source_x, int source_y, int destination_x,
                        int destination_y, int width, int height, videosurface* surface,
                        uint8_t alpha, uint32_t flags);

// The output (a reference for the caller) and its top-left corner in frame
// coordinates. Ends the frame.
videosurface* compose_queue_end_frame(compose_queue* q, int* x_out, int* y_out);

// Output flags of the frame in progress or just ended.
uint32_t compose_queue_output_flags(const compose_queue* q);
// Operations queued (including disabled ones) and sources held, for reports.
int compose_queue_op_count(const compose_queue* q);
int compose_queue_source_count(const compose_queue* q);

void compose_queue_dump(const compose_queue* q);
