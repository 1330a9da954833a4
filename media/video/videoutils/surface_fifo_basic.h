// A bounded first-in first-out queue of 1..8 video surfaces that drops the
// new or the oldest surface when full (the pipe objects hand surfaces across
// with it). It holds strong references: adding takes one, and whoever takes
// a surface out owns the reference returned. Any thread (one lock); the owner
// destroys it when no other thread uses it any more.
#pragma once

struct videosurface;
typedef struct media_block_allocator media_block_allocator;

#define SURFACE_FIFO_BASIC_MAX_SIZE 8

typedef struct surface_fifo_basic surface_fifo_basic;

// max_surf 1..8 and an allocator, else the program stops.
surface_fifo_basic* surface_fifo_basic_create(media_block_allocator* allocator, int max_surf,
                                              bool drop_old);
void surface_fifo_basic_destroy(surface_fifo_basic* fifo);  // null is fine
// The count after the call; *dropped (when given) says whether a surface was
// dropped. A null surface changes nothing.
int surface_fifo_basic_add(surface_fifo_basic* fifo, videosurface* surface, int* dropped);
// The oldest surface (the caller owns it), or none.
videosurface* surface_fifo_basic_get(surface_fifo_basic* fifo);
int surface_fifo_basic_count(surface_fifo_basic* fifo);
