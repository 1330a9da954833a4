/*
 * Reads and writes raw planar 4:2:0 video, whose size and rate stand in the file's name because
 * the bytes are pixel rows alone. Opening parses and checks the name, then opens the file and, for
 * reading, counts its whole frames. The handle keeps its place as a frame index rather than a file
 * offset, so a read seeks first and loops after the last whole frame while timestamps keep rising.
 * Writing appends converted frames in call order. A handle serves one direction, which the read,
 * skip and write calls check.
 */
#include "media/video/videofile/videofile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/records/video/video_error.h"
#include "media/records/videosurface/videosurface.h"

// unique_ptr runs its deleter only for a non-null pointer, so fclose does not see null when the
// open failed.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

struct videofile {
    std::unique_ptr<FILE, FileCloser> file;
    bool write = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate = 0;
    uint64_t frame_size = 0;  // width x height x 3 / 2
    uint64_t file_size = 0;
    // For reading, the whole frames found at open, at least 1, so it can be used as a divisor. For
    // writing, the frames written so far.
    uint32_t frame_count = 0;
    uint32_t index = 0;           // the next frame read
    // Counts frames delivered, not the place in the file: it goes on rising when reading loops or
    // jumps to another index.
    uint64_t next_timestamp = 0;  // 90 kHz
};

namespace {

// The size and rate after the first underscore of the file's own name (not
// its folders) at which "%ux%u_%u" matches.
bool parse_name(const char* path, uint32_t* w, uint32_t* h, uint32_t* rate) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (const char* p = strchr(name, '_'); p; p = strchr(p + 1, '_')) {
        unsigned a = 0, b = 0, c = 0;
        // Text after the third number is ignored, so an extension may follow. In a_b_16x8_30.yuv
        // the first underscore fails at "b" and the second one matches. The outputs are written
        // only on a full match.
        if (sscanf(p + 1, "%ux%u_%u", &a, &b, &c) == 3) {
            *w = a, *h = b, *rate = c;
            return true;
        }
    }
    return false;
}

// Goes row by row because the file is packed while the plane's rows lie stride bytes apart. A
// short read at any row fails the whole plane.
bool read_rows(FILE* file, uint8_t* plane, int stride, int width, int rows) {
    for (int r = 0; r < rows; ++r) {
        if (fread(plane + r * stride, 1, static_cast<size_t>(width), file) !=
            static_cast<size_t>(width)) {
            return false;
        }
    }
    return true;
}

// The inverse of read_rows: the padding between width and stride stays out of the file.
bool write_rows(FILE* file, const uint8_t* plane, int stride, int width, int rows) {
    for (int r = 0; r < rows; ++r) {
        if (fwrite(plane + r * stride, 1, static_cast<size_t>(width), file) !=
            static_cast<size_t>(width)) {
            return false;
        }
    }
    return true;
}

}  // namespace

videofile* videofile_open(const char* path, uint32_t flags) {
    if (!path) return nullptr;
    auto f = std::make_unique<videofile>();
    f->write = (flags & VIDEOFILE_WRITE) != 0;
    // The description first: a name without one does not truncate a file.
    videosurface* probe = nullptr;
    // Rate 0 is refused because reading divides by it. The trial surface lets surface creation
    // itself judge the size, so that later reads ask only for sizes it has accepted.
    if (!parse_name(path, &f->width, &f->height, &f->rate) || f->rate == 0 ||
        videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, static_cast<int>(f->width),
                                    static_cast<int>(f->height), 0, &probe) != VIDEO_OK) {
        return nullptr;
    }
    videosurface_destroy(probe);
    f->file.reset(fopen(path, f->write ? "wb" : "rb"));
    if (!f->file) {
        printf("ERROR: Could not open file %s\n", path);
        return nullptr;
    }
    // The first factor is widened so that the product is computed in 64 bits. 640x360 gives
    // 345,600 bytes.
    f->frame_size = uint64_t{f->width} * f->height * 3 / 2;
    if (!f->write) {
        if (fseeko(f->file.get(), 0, SEEK_END) != 0) return nullptr;
        off_t end = ftello(f->file.get());
        // A failed ftello counts as an empty file, which is refused below.
        f->file_size = end > 0 ? static_cast<uint64_t>(end) : 0;
        // Rounds down, so a partial frame at the end is left out: 480 bytes of 192-byte frames
        // make 2.
        uint64_t frames = f->file_size / f->frame_size;
        if (frames == 0) return nullptr;
        f->frame_count = frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
    }
    // The caller owns the handle from here until videofile_close; the earlier returns close the
    // file through the unique_ptr.
    return f.release();
}

void videofile_close(videofile* f) {
    delete f;
}

videosurface* videofile_read_next_frame(videofile* f) {
    VN_MEDIA_CHECK(f && !f->write, "videofile_read_next_frame: not a file for reading");
    FILE* file = f->file.get();
    // Needed on each read, since skipping or a failed read leaves the file offset elsewhere. After
    // a failure the index and timestamp are unchanged, so the next call tries the same frame.
    if (fseeko(file, static_cast<off_t>(f->index * f->frame_size), SEEK_SET) != 0) return nullptr;
    int w = static_cast<int>(f->width);
    int h = static_cast<int>(f->height);
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    if (!read_rows(file, s->y, s->stride_y, w, h) ||
        !read_rows(file, s->u, s->stride_uv, w / 2, h / 2) ||
        !read_rows(file, s->v, s->stride_uv, w / 2, h / 2)) {
        videosurface_destroy(s);
        return nullptr;
    }
    s->timestamp = f->next_timestamp;
    // Whole ticks, rounded down: 3600 at rate 25, 12857 at rate 7.
    f->next_timestamp += 90000 / f->rate;
    f->index = (f->index + 1) % f->frame_count;
    return s;
}

videosurface* videofile_read_frame(videofile* f, uint32_t index) {
    VN_MEDIA_CHECK(f && !f->write, "videofile_read_frame: not a file for reading");
    f->index = index % f->frame_count;
    return videofile_read_next_frame(f);
}

void videofile_skip_frames(videofile* f, uint32_t count) {
    VN_MEDIA_CHECK(f && !f->write, "videofile_skip_frames: not a file for reading");
    // Capped at one pass through the file. Only the file offset moves, not the index or the
    // timestamp, so the next frame read is the same as without the skip.
    uint64_t left = uint64_t{count < f->frame_count ? count : f->frame_count} * f->frame_size;
    char piece[2048];
    while (left > 0) {
        size_t want = left < sizeof piece ? static_cast<size_t>(left) : sizeof piece;
        size_t got = fread(piece, 1, want, f->file.get());
        left -= got;
        // At the end of the file fread returns less than asked; without this exit the loop would
        // never finish.
        if (got < want) break;
    }
}

int videofile_write_frame(videofile* f, videosurface* s) {
    VN_MEDIA_CHECK(f && f->write, "videofile_write_frame: not a file for writing");
    if (!s) return videofile_error(video_error_kind::no_surface);
    if (s->width != static_cast<int>(f->width) || s->height != static_cast<int>(f->height)) {
        return videofile_error(video_error_kind::bad_size);
    }
    videosurface* y = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!y) return videofile_error(video_error_kind::unsupported);
    videosurface_wait_rows(y, 7);
    int w = y->width;
    int h = y->height;
    FILE* file = f->file.get();
    // Planes go out in the order reading expects, and the first failure stops the rest. The flush
    // brings errors held back by buffering into this call, so the frame is counted only once stdio
    // has handed it on.
    bool ok = write_rows(file, y->y, y->stride_y, w, h) &&
              write_rows(file, y->u, y->stride_uv, w / 2, h / 2) &&
              write_rows(file, y->v, y->stride_uv, w / 2, h / 2) && fflush(file) == 0;
    videosurface_destroy(y);
    if (!ok) return videofile_error(video_error_kind::file);
    ++f->frame_count;
    return VIDEO_OK;
}

uint32_t videofile_get_width(const videofile* f) {
    return f->width;
}

uint32_t videofile_get_height(const videofile* f) {
    return f->height;
}

uint32_t videofile_get_frame_rate(const videofile* f) {
    return f->rate;
}

uint32_t videofile_get_frame_count(const videofile* f) {
    return f->frame_count;
}
