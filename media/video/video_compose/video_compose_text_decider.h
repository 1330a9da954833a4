// Turns the texts placed on composer panes into rendered bitmaps. Texts of
// one group share the largest font size at which every one fits its pane.
// Glyph extents and bitmaps come from a font service through asynchronous
// jobs, so a group steps through its states over several decide() calls;
// decorated bitmaps are kept in a process-wide font cache so that one text
// at one size is rendered once. One decider per composer, used only on the
// composer's thread; the font cache has its own locking.
#pragma once

#include <cstdint>

struct videosurface;
typedef struct media_block_allocator media_block_allocator;
typedef struct vn_generic_cache vn_generic_cache;

#define VN_FONT_JOB_DATA_NONE 0
#define VN_FONT_JOB_DATA_EXTENT 1
#define VN_FONT_JOB_DATA_BITMAP 2

enum text_group_state {
    TEXT_GROUP_IDLE = 0,
    TEXT_GROUP_PRECHARGING_EXTENT = 1,
    TEXT_GROUP_DECIDING = 2,
    TEXT_GROUP_PRECHARGING_BITMAP = 3,
    TEXT_GROUP_DECIDED = 4,
    TEXT_GROUP_RENDERED_TEXT = 5,
    TEXT_GROUP_DONE = 6,
};

// What the font service fills in a job.
struct vn_font_job {
    int extent_width;
    int line_height;
    int glyph_x;  // glyph box within the glyph surface
    int glyph_y;
    int glyph_w;
    int glyph_h;
    videosurface* glyphs;  // owned by the job
    void* service_data;
};

// The font service of the media framework; every entry is called on the
// composer's thread. context outlives the decider.
struct vn_font_service {
    void* context;
    vn_font_job* (*new_job)(void* context);
    bool (*request_extent)(void* context, int font_index, int font_index2,
                           const uint32_t* code_points, int count, int size, int unscaled_size,
                           vn_font_job* job);
    bool (*data_ready)(void* context, vn_font_job* job, int kind);
    bool (*request_bitmap)(void* context, int font_index, int font_index2,
                           const uint32_t* code_points, int count, int size, int unscaled_size,
                           vn_font_job* job);
    void (*free_job)(void* context, vn_font_job* job);
};

// The framework's service: jobs are accepted and never ready (no text).
const vn_font_service* vn_font_service_stub();

typedef struct text_decider text_decider;
typedef struct text_element text_element;

// allocator outlives the decider.
text_decider* text_decider_create(media_block_allocator* allocator);
// Every text must have been removed.
void text_decider_destroy(text_decider* decider);
// service outlives the decider; null returns to the stub service.
void text_decider_set_font_service(text_decider* decider, const vn_font_service* service);
// The cache used for rendered bitmaps (the process-wide one by default);
// cache outlives the decider.
void text_decider_set_font_cache(text_decider* decider, vn_generic_cache* cache);
vn_generic_cache* vn_font_cache();

// vertical / horizontal: -1 top/left, 0 centre, +1 bottom/right;
// background 0 none, 1 cartouche, 2 strip, 3 light strip; font_index2 255
// when absent. count is limited to 64.
text_element* decider_add_text(text_decider* decider, const uint32_t* code_points, int count,
                               int font_index, int font_index2, int vertical, int horizontal,
                               uint32_t group_id, int background);
void decider_remove_text(text_decider* decider, text_element* element);
void decider_set_pane(text_element* element, int width, int height, int size_limit);
void text_decider_decide(text_decider* decider, int par_x, int par_y);
// A new reference, or null while the element's group is not done.
videosurface* text_decider_get_bitmap(text_element* element, int* x_out, int* y_out);

text_group_state text_decider_group_state(const text_element* element);
int text_decider_unscaled_size(const text_element* element);
