// The surface retiming FIFO, between a video producer and a consumer on
// different clocks. It takes surfaces stamped with their sample time
// (timestamp, 90 kHz, the stream's clock) and gives them out against the
// consumer's output clock. It absorbs jitter with an adaptive delay driven by
// the video jitter-buffer controller, detects irregular frame timing,
// measures lip-sync error and keeps handing out the last surface while no
// newer one is due. A surface whose mflags carry 0x400 has in ntp_time the
// wall-clock time of its own sample time. The surface handed out is stamped
// with mflags 0x800 and the uncompensated lip-sync error (lipsync_error).
//
// The FIFO holds strong references: adding takes one, and whoever takes a
// surface out owns the reference returned. Every function may be called from
// any thread (one lock); the trace callback runs under that lock.
// The owner destroys a FIFO when no other thread uses it any more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/video/media_event_trace.h"

struct videosurface;
typedef struct media_block_allocator media_block_allocator;

#define RETIMING_FIFO_MARKER_VALUE 0x2376438Au
#define RETIMING_FIFO_MARKER_DEAD 0x1DEAD2FBu
#define RETIMING_FIFO_MAX_SURF 32

typedef struct surface_retiming_fifo surface_retiming_fifo;

// name: up to 31 characters are kept (the first word of every trace line).
surface_retiming_fifo* surface_retiming_fifo_create(media_block_allocator* allocator,
                                                    const char* name);
void surface_retiming_fifo_destroy(surface_retiming_fifo* fifo);  // null is fine
void surface_retiming_fifo_add(surface_retiming_fifo* fifo, videosurface* surface);
// The surface to show at output_time (90 kHz), a new reference, or none.
// *is_new (when given) says whether it was newly taken from the queue.
// immediate: show each surface as soon as it arrives instead of by its time.
videosurface* surface_retiming_fifo_get(surface_retiming_fifo* fifo, int64_t output_time,
                                        int* is_new, int immediate);
void surface_retiming_fifo_flush(surface_retiming_fifo* fifo);
void surface_retiming_fifo_set_min_delay(surface_retiming_fifo* fifo, int ticks);
void surface_retiming_fifo_set_max_delay(surface_retiming_fifo* fifo, int ticks);
// The frame-interval estimate and its slack (ticks).
int surface_retiming_fifo_frame_interval(surface_retiming_fifo* fifo);
int surface_retiming_fifo_slack(surface_retiming_fifo* fifo);
// The number of queued surfaces.
int surface_retiming_fifo_count(surface_retiming_fifo* fifo);
// Characters written (always terminated); 0 before the first add.
int surface_retiming_fifo_write_stats(surface_retiming_fifo* fifo, char* buffer, size_t length);
int surface_retiming_fifo_write_jitter_report(surface_retiming_fifo* fifo, char* buffer,
                                              size_t length);
// The record is copied; null removes the trace.
void surface_retiming_fifo_set_trace(surface_retiming_fifo* fifo, const media_event_trace* trace);
