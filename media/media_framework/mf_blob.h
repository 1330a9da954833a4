// Blobs: blocks of bytes a client hands to the framework once (an ARGB image,
// a WAV file, raw 16-bit samples) and that objects then use by a 64-bit
// handle of the client's choosing. One table of MAX_BLOB entries serves the
// whole process; it is made on first use and never freed.
//
// Ownership: a blob lives from its registration until its reference count
// reaches 0. A copy holds no data, only a reference on its source, so a
// source destroyed by its client stays registered until its last copy goes.
//
// Threads: any thread. One lock guards the table, every entry and every
// reference count; it is never held across a free or a surface release.
// mf_blob_find and mf_blob_find_source take no lock: their callers hold a
// reference on the blob.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/media_framework/mf_global_message.h"

struct mf_context;
struct videosurface;

enum : uint32_t {
    BLOB_FORMAT_NONE = 0,
    BLOB_FORMAT_IMAGE_ARGB = 1,
    BLOB_FORMAT_AUDIO_WAV = 2,
    BLOB_FORMAT_AUDIO_PCM16 = 3,
    MAX_BLOB = 512,
};

struct mf_blob_image {
    videosurface* surf;  // the YUV 4:2:0 conversion, one reference held by the blob; or none
    int16_t width;
    int16_t height;
    int16_t stride;
};

struct mf_blob_audio {
    const int16_t* samples;  // inside the blob's data; none when the data held no samples
    int32_t sample_count;    // 16-bit values (all channels)
    int16_t channels;
    uint32_t sample_rate;
};

struct mf_blob {
    uint64_t handle;
    uint64_t source_handle;  // a copy: the blob it refers to; 0 for a blob holding data
    // Changed only under the table lock; players read it to notice that the
    // owner dropped the blob while they still hold their reference.
    std::atomic<int32_t> reference_count;
    std::unique_ptr<uint8_t[]> data;  // none for a copy
    uint32_t data_size;
    uint32_t fmt;
    mf_blob_image image;
    mf_blob_audio audio;
};

// Counters (0 before the first blob).
uint32_t mf_blob_in_use();
uint32_t mf_blob_max_in_use();
int32_t mf_blob_create_fail_count();

// Registers a copy of length bytes under the handle (count 1). False when the
// table is full, the limit (mf_blob_limit) is reached or the handle is in use
// (each counted as a failure), and for handle 0 (not counted).
[[nodiscard]] bool mf_blob_create(uint64_t handle, const void* data, uint32_t length, uint32_t fmt);
// A copy registered under new_handle (not 0) that refers to source_handle.
[[nodiscard]] bool mf_blob_copy(uint64_t source_handle, uint64_t new_handle);
// Drops one reference; the last one frees the blob and drops its reference
// on the source in turn. An unknown handle is ignored.
void mf_blob_destroy(uint64_t handle);
// False when the handle is not registered; otherwise one reference is taken.
[[nodiscard]] bool mf_blob_try_addref(uint64_t handle);

// Format parts, right after mf_blob_create on the creating thread. Each does
// nothing for an unknown handle.
void mf_blob_set_image(uint64_t handle, uint32_t width, uint32_t height, uint32_t stride);
void mf_blob_set_pcm16(uint64_t handle, uint32_t sample_rate, uint16_t channels);
void mf_blob_parse_wav(uint64_t handle);
// A mono 16-bit WAV blob of the samples (nothing for a count of 0).
void mf_blob_create_wav_from_pcm16(uint64_t handle, uint32_t sample_rate, const int16_t* samples,
                                   uint32_t count);

mf_blob* mf_blob_find(uint64_t handle);
// Follows the copies to the blob holding the data; none when a link is missing.
mf_blob* mf_blob_find_source(uint64_t handle);
// A new reference on the image surface of the blob holding the data, or none.
videosurface* mf_blob_get_surface(uint64_t handle);

// The global messages blob_upload, blob_copy, blob_destroy and
// blob_download (kind MF_GLOBAL_BLOB_*). Refusals go to the client as error
// texts for object 0; answers an MF_ code.
[[nodiscard]] int mf_blob_global_message(mf_context* context, int kind,
                                         const mf_global_parameters* parameters, const void* data,
                                         uint32_t data_length);
