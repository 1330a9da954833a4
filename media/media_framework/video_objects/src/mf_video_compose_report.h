// The video_compose object's ComposeReport: a heading with the composer's
// general lines, then "Index %d\n" and each pane's text, split into more
// reports (each with the heading again) so that none reaches the buffer
// size. Pure but for the callbacks; the object's worker.
#pragma once

#include <cstddef>

struct mf_video_compose_report_source {
    void* user;
    // "ComposeReport\n" and the general lines into buffer; the length.
    size_t (*heading)(void* user, char* buffer, size_t size);
    // As video_compose_get_pane_report: -1 past the last slot, 0 to skip.
    int (*pane)(void* user, int slot, char* buffer, size_t size, int* index);
    void (*send)(void* user, const char* text);
};

// text and pane_text are buffers of size bytes each.
void mf_video_compose_report_write(const mf_video_compose_report_source& source, char* text,
                                   char* pane_text, size_t size);
