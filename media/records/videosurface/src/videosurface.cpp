// Surface creation, plane layout, validation, names, module start-up and
// statistics.
#include "media/records/videosurface/videosurface.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/work_queue.h"
#include "media/records/video/video_error.h"
#include "media/records/videosurface/src/videosurface_internal.h"

// Makes surfaces and describes them: each is a record from one block allocator and, for formats
// with pixel memory, a single block from another that holds all its planes. A creation call checks
// format and size, starts the module if needed, then plans the plane offsets, takes the record and
// block, points the planes into the block and validates the result. The allocators, counters and
// column fill sit in one module state, which one thread sets up while others wait. Reference
// counts and surface flags are used under this lock, which the dump takes too, so it must not be
// held when calling validate or dump.
VnStdMutex videosurface_surface_lock;

namespace VideoSurface {

// The state is built on the first call, which C++ makes once even with several threads calling, so
// it does not depend on the order in which static objects start.
ModuleState& module() {
    static ModuleState state;
    return state;
}

namespace {

// The largest pixel block the media block allocator hands out.
const uint64_t MAX_PIXEL_BLOCK = 0x60000000u;

// Static storage, so its entries are null until a table is installed; the release helpers rely on
// that and test only the entry, not the flag.
videosurface_attachment_ops g_attachment_ops;
std::atomic<bool> g_attachment_ops_set{false};

bool is_power_of_two(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Rounds width + 64 up to a multiple of 64, leaving 32 bytes of margin on each side. A power of
// two gets 64 more: width 640 gives 704, while 960 gives 1024 and so 1088.
int stride_64_off_pow2(int width) {
    int s = (width + 127) & ~63;
    return is_power_of_two(s) ? s + 64 : s;
}

// The same for multiples of 128: width 640 gives 768, while 1920 gives 2048, a power of two, and
// so 2176.
int stride_128_off_pow2(int width) {
    int s = (width + 191) & ~127;
    return is_power_of_two(s) ? s + 128 : s;
}

// Bytes of the pixel block of a format and size, with the plane offsets the
// layout needs; 0 for formats without pixel memory.
struct PlaneLayout {
    uint64_t bytes = 0;
    uint64_t chroma_offset = 0;
    uint64_t alpha_offset = 0;
    int stride = 0;
    int stride_alpha = 0;
};

// Only computes and allocates nothing, so the size can be refused before a record is taken.
// lay_out_planes must use the same margins as the sizes here: a change in one needs the same
// change in the other.
PlaneLayout plan_planes(uint32_t fmt, int width, int height, bool alpha) {
    PlaneLayout p;
    uint64_t ah = static_cast<uint64_t>(align16(height));
    switch (fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420: {
            p.stride = stride_64_off_pow2(width);
            uint64_t s = static_cast<uint64_t>(p.stride);
            // 64 extra luma rows: 32 above the picture and 32 below. For 640x480 the stride is 704
            // and chroma begins at 544 * 704 = 382976.
            p.chroma_offset = (ah + 64) * s;
            // U and V lie side by side in each chroma row, with 16 margin rows above and below. At
            // width 640, V's right margin ends at 80 + 352 + 320 + 16 = 768, which is 64 past the
            // 704-byte row; the last 128 bytes hold that overrun on the final row.
            p.bytes = p.chroma_offset + (ah / 2 + 32) * s + 128;
            if (alpha) {
                // The alpha plane follows chroma from the next multiple of 128, with a stride of
                // its own that may differ from the luma stride.
                p.alpha_offset = (p.bytes + 127) & ~uint64_t{127};
                p.stride_alpha = stride_128_off_pow2(width);
                p.bytes = p.alpha_offset + (ah + 64) * static_cast<uint64_t>(p.stride_alpha);
            }
            break;
        }
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
            p.stride = stride_128_off_pow2(width);
            uint64_t luma = (ah + 64) * static_cast<uint64_t>(p.stride);
            p.chroma_offset = luma;
            // Interleaved chroma has the luma stride and half its rows, margins included, hence
            // half the luma bytes.
            p.bytes = luma + luma / 2;
            break;
        }
        case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
        case VIDEOSURFACE_PIXEL_FORMAT_UYVY:
            // Two bytes per pixel, so this stride is in bytes, rounded up to 64.
            p.stride = (2 * width + 63) & ~63;
            p.bytes = ah * static_cast<uint64_t>(p.stride);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            // This stride counts 32-bit pixels, not bytes, which is why the size below multiplies
            // by 4.
            p.stride = align16(width);
            p.bytes = ah * static_cast<uint64_t>(p.stride) * 4;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
            p.stride = (3 * width + 63) & ~63;
            p.bytes = static_cast<uint64_t>(height) * static_cast<uint64_t>(p.stride);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE:
            p.stride = (width + 63) & ~63;
            p.bytes = static_cast<uint64_t>(height) * static_cast<uint64_t>(p.stride);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RAW:
            // No stride and no padding: the block is exactly width * height bytes, and both
            // factors are widened first so that the product cannot overflow an int.
            p.bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RTP:
            p.bytes = sizeof(rtp_surface);
            break;
        default:
            break;
    }
    return p;
}

// Expects fmt and has_alpha to be set in the record already, and a block of at least p.bytes. The
// planes are pointers into that block and are not separate allocations.
void lay_out_planes(videosurface* s, uint8_t* block, const PlaneLayout& p) {
    // Fits in 16 bits because the width is limited: at 4096 pixels the widest stride, that of
    // RGB24, is 12288. RAW has no such limit, but its stride is 0.
    int16_t stride = static_cast<int16_t>(p.stride);
    switch (s->fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_YUV420: {
            uint8_t* chroma = block + p.chroma_offset;
            s->stride_y = s->stride_uv = stride;
            // Skips 32 margin rows and 32 margin bytes, so code may read or write up to 32 pixels
            // outside the picture on each side.
            s->y = block + 32 * p.stride + 32;
            s->u = chroma + 16 * p.stride + 80;
            // Half a stride further along the same row, so both chroma planes step by the full
            // stride_uv and not by half of it.
            s->v = s->u + p.stride / 2;
            s->margin = 32;
            if (s->has_alpha) {
                s->alpha = block + p.alpha_offset;
                s->stride_alpha = static_cast<int16_t>(p.stride_alpha);
            }
            break;
        }
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
        case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
            s->stride_y = s->stride_uv = stride;
            s->y = block + 32 * p.stride + 32;
            // 16 rows down and 32 bytes in, which is 16 chroma pairs: the 32-pixel luma margin at
            // half resolution.
            s->uv = block + p.chroma_offset + 16 * p.stride + 32;
            s->margin = 32;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
        case VIDEOSURFACE_PIXEL_FORMAT_UYVY:
            s->yuv422 = block;
            s->stride_yuv422 = stride;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            s->rgb = reinterpret_cast<uint32_t*>(block);
            s->stride_rgb = stride;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
            s->rgb24 = block;
            s->stride_rgb24 = stride;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE:
            s->y = block;
            s->stride_y = stride;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RAW:
            s->raw = block;
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RTP: {
            // The block holds a record here, not pixels; it is cleared first because the marker is
            // part of it.
            memset(block, 0, sizeof(rtp_surface));
            media_marker_set(&reinterpret_cast<rtp_surface*>(block)->marker);
            break;
        }
        default:
            break;
    }
}

bool format_allows_alpha(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU;
}

// The upper bound rejects unknown numbers; 9 lies inside the range but is a gap with no format.
bool format_can_be_created(uint32_t fmt) {
    return fmt <= VIDEOSURFACE_PIXEL_FORMAT_UYVY && fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU &&
           fmt != 9 && fmt != VIDEOSURFACE_PIXEL_FORMAT_NONE;
}

// Undoes new_record and count_created together, so it is only for records already counted. The
// peak count stays as it was.
void give_back_record(videosurface* s) {
    media_block_free(module().records, s);
    module().live.fetch_sub(1);
}

// Creation after the format and size checks.
videosurface* create_surface(uint32_t fmt, int width, int height, uint32_t flags) {
    bool alpha = (flags & VIDEOSURFACE_CREATE_ALPHA) != 0;
    // Only YUV420 gets a separate alpha plane. RGB32 with alpha has has_alpha set but no extra
    // memory.
    PlaneLayout p =
        plan_planes(fmt, width, height, alpha && fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (p.bytes >= MAX_PIXEL_BLOCK) {
        fprintf(stderr, "videosurface_create: %s %dx%d needs too much memory\n",
                videosurface_pixel_format_name(fmt), width, height);
        return nullptr;
    }
    videosurface* s = new_record();
    if (!s) {
        return nullptr;
    }
    // Counted only once the record exists, so a failed allocation leaves the live count alone.
    count_created();
    s->fmt = fmt;
    s->width = width;
    s->height = height;
    s->allow_derivations = 1;
    media_marker_set_to(&s->marker, VIDEOSURFACE_MARKER_VALUE);
    media_marker_set_to(&s->marker2, VIDEOSURFACE_MARKER_VALUE);
    {
        VnStdLock hold(videosurface_surface_lock);
        s->strong_reference_count = 1;
        s->weak_reference_count = 0;
        s->surface_flags = SURFACE_FLAG_OK;
    }
    uint64_t par = videosurface_default_par(width, height);
    s->par[0] = static_cast<uint32_t>(par);
    s->par[1] = static_cast<uint32_t>(par >> 32);
    s->mflags |= VIDEOSURFACE_MFLAG_PAR_FOLLOWS_SIZE;
    s->creation_time = s->origin_time = media_time_90khz();
    // Must come before lay_out_planes, which reads it to decide whether to set the alpha plane.
    s->has_alpha = alpha ? 1 : 0;
    if (p.bytes > 0) {
        uint8_t* block = static_cast<uint8_t*>(media_block_alloc(module().pixels, p.bytes));
        if (!block) {
            // No pixel block was taken, so only the record and its count have to be undone.
            give_back_record(s);
            return nullptr;
        }
        s->memory = block;
        lay_out_planes(s, block, p);
    }
    videosurface_validate(s);
    return s;
}

}  // namespace

// Null when the allocator has no memory. The caller must follow a success with count_created,
// since nothing is counted here.
videosurface* new_record() {
    void* mem = media_block_alloc(module().records, sizeof(videosurface));
    if (!mem) {
        return nullptr;
    }
    return new (mem) videosurface();
}

void count_created() {
    int32_t n = module().live.fetch_add(1) + 1;
    int32_t max = module().max_live.load();
    // A failed exchange reloads max, so the loop ends as soon as another thread has stored a peak
    // at least as high. With n = 8 and max = 7 it stores 8; if another thread has just stored 9,
    // it stops.
    while (n > max && !module().max_live.compare_exchange_weak(max, n)) {
    }
}

// Null is tested first, because the second check reads through the pointer.
void check_markers(const videosurface* s, const char* where) {
    VN_MEDIA_CHECK(s != nullptr, "%s: no surface", where);
    VN_MEDIA_CHECK(media_marker_is(&s->marker, VIDEOSURFACE_MARKER_VALUE) &&
                       media_marker_is(&s->marker2, VIDEOSURFACE_MARKER_VALUE),
                   "%s: bad marker %x %x", where, s->marker, s->marker2);
}

}  // namespace VideoSurface

using namespace VideoSurface;

// The first non-null table wins and later ones are ignored. The table is copied, so the caller
// need not keep it, but the functions it names must stay callable.
void videosurface_set_attachment_ops(const videosurface_attachment_ops* ops) {
    if (ops && !g_attachment_ops_set.exchange(true)) {
        g_attachment_ops = *ops;
    }
}

// Returns the hint only when a reference was really taken, otherwise null. Storing the result, not
// the argument, keeps each later release matched to a reference.
mhint* videosurface_mhint_reference(mhint* hint) {
    if (hint && g_attachment_ops_set.load() && g_attachment_ops.mhint_reference) {
        g_attachment_ops.mhint_reference(hint);
        return hint;
    }
    return nullptr;
}

layout_info* videosurface_layout_reference(layout_info* layout) {
    if (layout && g_attachment_ops_set.load() && g_attachment_ops.layout_reference) {
        g_attachment_ops.layout_reference(layout);
        return layout;
    }
    return nullptr;
}

// Clears the caller's pointer in every case, so a second release of the same variable does
// nothing. The address itself must not be null.
void videosurface_mhint_release(mhint** hint) {
    if (*hint && g_attachment_ops.mhint_release) {
        g_attachment_ops.mhint_release(*hint);
    }
    *hint = nullptr;
}

void videosurface_layout_release(layout_info** layout) {
    if (*layout && g_attachment_ops.layout_release) {
        g_attachment_ops.layout_release(*layout);
    }
    *layout = nullptr;
}

// Returns false with the outputs untouched when there is no layout, no table or no such operation;
// otherwise the answer is the operation's own.
bool videosurface_layout_find_pane(layout_info* layout, uint32_t uid, int* x, int* y, int* w,
                                   int* h, uint32_t* flags, uint16_t* original_width,
                                   uint16_t* original_height) {
    if (!layout || !g_attachment_ops_set.load() || !g_attachment_ops.layout_find_pane) {
        return false;
    }
    return g_attachment_ops.layout_find_pane(layout, uid, x, y, w, h, flags, original_width,
                                             original_height);
}

// Safe to call repeatedly, but only the call that wins the guard has its providers used. The
// losers wait for ready, so on return the allocators can be used.
void videosurface_init_allocators(MemoryAllocatorProvider* record_provider,
                                  MemoryAllocatorProvider* pixel_provider) {
    ModuleState& m = module();
    if (m.ready.load(std::memory_order_acquire)) {
        return;
    }
    int expected = 0;
    if (!m.guard.compare_exchange_strong(expected, 1)) {
        while (!m.ready.load(std::memory_order_acquire)) {
            vn_sleep(0);
        }
        return;
    }
    m.pixels = media_block_allocator_create(pixel_provider, "videosurface block allocator", 4, 0);
    m.records =
        media_block_allocator_create(record_provider, "videosurface structure allocator", 32, 0);
    work_queue_init(media_get_allocator());
    cpu_info_get_once(nullptr);
    m.column_fill = videosurface_column_fill_shuffle();
    // Falls back to the plain fill when the shuffle version gives null, so the choice is settled
    // before ready is published.
    if (!m.column_fill) {
        m.column_fill = videosurface_column_fill_plain();
    }
    // Must stay last: the release store pairs with the acquire loads, so a thread that sees ready
    // also sees the allocators and the column fill.
    m.ready.store(true, std::memory_order_release);
}

// Starts the module with a basic provider for both records and pixels unless it is already
// running. One thread creates the provider; the others wait on ready, not on the guard, because
// the guard is taken before the work is done.
void videosurface_ensure_init() {
    ModuleState& m = module();
    if (m.ready.load(std::memory_order_acquire)) {
        return;
    }
    static std::atomic<int> provider_guard{0};
    static MemoryAllocatorProvider* provider = nullptr;
    int expected = 0;
    if (provider_guard.compare_exchange_strong(expected, 1)) {
        memory_allocator_providers_initialise();
        provider = memory_allocator_provider_basic_create(16);
        VN_MEDIA_CHECK(provider != nullptr, "videosurface: no allocator provider");
        videosurface_init_allocators(provider, provider);
        return;
    }
    while (!m.ready.load(std::memory_order_acquire)) {
        vn_sleep(0);
    }
}

// Trims the pixel allocator only; the record allocator is left as it is.
void videosurface_periodic() {
    videosurface_ensure_init();
    media_block_allocator_trim(module().pixels);
}

// The values are read one after another, not as one snapshot. The live count is raised before the
// peak, so surfaces can briefly exceed max_surfaces while another thread is creating.
void videosurface_get_stats(videosurface_stats* stats) {
    videosurface_ensure_init();
    stats->surfaces = module().live.load();
    stats->max_surfaces = module().max_live.load();
    media_block_allocator_get_bytes(module().pixels, &stats->pixel_bytes_current,
                                    &stats->pixel_bytes_peak);
}

void videosurface_debug_mark(videosurface*, uint32_t) {}
void videosurface_debug_link(videosurface*, videosurface*) {}

// Formats not listed, unknown ones included, need even sizes, as subsampled chroma shares samples
// between neighbouring pixels; the listed ones accept odd sizes.
int videosurface_dimension_alignment(uint32_t fmt) {
    switch (fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
        case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE:
        case VIDEOSURFACE_PIXEL_FORMAT_RAW:
            return 1;
        default:
            return 2;
    }
}

int videosurface_alignment(const videosurface* s) {
    return videosurface_dimension_alignment(s->fmt);
}

bool videosurface_has_alpha(const videosurface* s) {
    return s && s->has_alpha;
}

// The table is indexed by format number, so its order must follow the format values; numbers past
// its end give "unknown".
const char* videosurface_pixel_format_name(uint32_t fmt) {
    static const char* const NAMES[] = {"NONE", "YUV420",   "RGB32", "YUV422",
                                        "NV12", "NV12_GPU", "RGB24", "GREYSCALE",
                                        "NV21", "unknown",  "RAW"};
    return fmt < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[fmt] : "unknown";
}

// YUV420 at 1281x720 is refused for its odd width, while RGB32 at that size passes.
bool videosurface_validate_dimensions(uint32_t fmt, int width, int height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    // RAW is a plain run of bytes, so neither the dimension limit nor alignment applies; its total
    // size is bounded at creation instead.
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RAW) {
        return true;
    }
    int a = videosurface_dimension_alignment(fmt);
    return width <= VIDEOSURFACE_MAX_DIMENSION && height <= VIDEOSURFACE_MAX_DIMENSION &&
           width % a == 0 && height % a == 0;
}

// Requires a strong reference, so a surface held only by weak ones fails. The lock is dropped
// after the flags and count, because the dump further down takes it again.
void videosurface_validate(const videosurface* s) {
    check_markers(s, "videosurface_validate");
    {
        VnStdLock hold(videosurface_surface_lock);
        VN_MEDIA_CHECK(!(s->surface_flags & SURFACE_FLAG_INVALID_FOR_USE) &&
                           (s->surface_flags & SURFACE_FLAG_OK_MASK) == SURFACE_FLAG_OK,
                       "videosurface_validate: flags %x", s->surface_flags);
        VN_MEDIA_CHECK(s->strong_reference_count >= 1, "videosurface_validate: strong count %d",
                       s->strong_reference_count);
    }
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_NONE) {
        videosurface_dump(s, "validate failed");
        vn_media_fatal("videosurface_validate: format NONE");
    }
    VN_MEDIA_CHECK(videosurface_validate_dimensions(s->fmt, s->width, s->height),
                   "videosurface_validate failed dimension check %s %dx%d",
                   videosurface_pixel_format_name(s->fmt), s->width, s->height);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        VN_MEDIA_CHECK(s->y && s->u && s->v && !s->uv, "videosurface_validate: yuv420 planes");
    } else if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
               s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21) {
        VN_MEDIA_CHECK(s->y && s->uv && !s->u && !s->v, "videosurface_validate: nv planes");
    }
}

// Answers bad arguments with a code, where videosurface_create runs into a check. After a null out
// has been refused, *out is null on every failure.
int videosurface_create_checked(uint32_t fmt, int width, int height, uint32_t flags,
                                videosurface** out) {
    if (!out) {
        return videosurface_error(video_error_kind::no_surface);
    }
    *out = nullptr;
    if (!format_can_be_created(fmt) ||
        ((flags & VIDEOSURFACE_CREATE_ALPHA) && !format_allows_alpha(fmt))) {
        return videosurface_error(video_error_kind::bad_format);
    }
    // RAW is tested against the block limit here, so that an oversized request answers bad_size;
    // inside create_surface it would come back as null and be reported as no_memory.
    if (!videosurface_validate_dimensions(fmt, width, height) ||
        (fmt == VIDEOSURFACE_PIXEL_FORMAT_RAW &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= MAX_PIXEL_BLOCK)) {
        return videosurface_error(video_error_kind::bad_size);
    }
    videosurface_ensure_init();
    *out = create_surface(fmt, width, height, flags);
    return *out ? VIDEO_OK : videosurface_error(video_error_kind::no_memory);
}

// Treats a bad format or size as a caller's error and checks it hard, but can still return null
// when memory runs out. Format NONE gets past these checks and is caught by the validation that
// ends create_surface.
videosurface* videosurface_create(uint32_t fmt, int width, int height, uint32_t flags) {
    vn_debugout_write("videosurface_create", fmt, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), flags);
    videosurface_ensure_init();
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU || fmt == 9) {
        vn_media_fatal("videosurface_create: format %u cannot be created", fmt);
    }
    if (flags & VIDEOSURFACE_CREATE_ALPHA) {
        VN_MEDIA_CHECK(format_allows_alpha(fmt), "videosurface_create: alpha with format %u", fmt);
    }
    VN_MEDIA_CHECK(videosurface_validate_dimensions(fmt, width, height),
                   "videosurface_validate failed dimension check %s %dx%d",
                   videosurface_pixel_format_name(fmt), width, height);
    return create_surface(fmt, width, height, flags);
}

// Packs the pixel aspect ratio with the numerator in the low half and the denominator in the high
// half; a height of zero or less gives 0. Shapes near 16:9 or 4:3 are taken to fill that screen
// shape: 720x576 has r = 1.25, so 4 * 576 : 3 * 720 = 2304:2160, reduced to 16:15. Other shapes
// get 1:1.
uint64_t videosurface_default_par(int width, int height) {
    if (height <= 0) {
        return 0;
    }
    uint64_t num = 1;
    uint64_t den = 1;
    // This size has r of about 1.67 and would otherwise count as 16:9 and get 16:15; the exception
    // keeps its pixels square.
    if (!(width == 1280 && height == 768)) {
        float r = static_cast<float>(static_cast<double>(width) / static_cast<double>(height));
        uint64_t h = static_cast<uint64_t>(height);
        uint64_t w = static_cast<uint64_t>(width);
        if (r > 1.5f && r < 1.85f) {
            num = 16 * h;
            den = 9 * w;
        } else if (r > 1.1f && r <= 1.5f) {
            num = 4 * h;
            den = 3 * w;
        }
        uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    return (num & 0xFFFFFFFFu) | (den << 32);
}

// Accepts null and then prints only the first line. The dump lock keeps the lines of two dumps
// apart and is taken before the surface lock; code needing both must keep that order.
void videosurface_dump(const videosurface* s, const char* reason) {
    videosurface_ensure_init();
    VnStdLock hold(module().dump_lock);
    printf("videosurface_dump s=%p reason=%s\n", static_cast<const void*>(s), reason);
    if (s) {
        printf("s->marker=%x, %x\n", s->marker, s->marker2);
        VnStdLock surfaces(videosurface_surface_lock);
        printf("s->parent=%p\n", static_cast<const void*>(s->derived_from));
    }
}

// A surface takes one release callback: setting another while one is present fails the check. The
// argument is stored as given, so it must stay valid until the callback has run.
void videosurface_set_release_callback(videosurface* s, void* arg, void (*callback)(void* arg)) {
    check_markers(s, "videosurface_set_release_callback");
    VN_MEDIA_CHECK(s->release_callback == nullptr, "videosurface: second release callback");
    s->release_arg = arg;
    s->release_callback = callback;
}
