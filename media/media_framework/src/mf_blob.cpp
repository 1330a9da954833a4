// The process-wide blob table: open addressing over MAX_BLOB entries from a
// home entry made of the handle's low 36 bits, lookups that step over
// emptied entries, reference counts and copy chains under one lock.
#include "media/media_framework/mf_blob.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/media_framework/mf_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct blob_entry {
    uint64_t handle;
    mf_blob* blob;
};

struct blob_table {
    VnStdMutex lock;
    uint32_t num_blob VN_GUARDED_BY(lock) = 0;
    uint32_t maximum VN_GUARDED_BY(lock) = 0;
    int32_t failure_count VN_GUARDED_BY(lock) = 0;
    blob_entry entries[MAX_BLOB] VN_GUARDED_BY(lock) = {};
};

// Made on first use, never freed: objects of any instance may hold blobs
// until the process ends. The records come from the process heap for the
// same reason (an instance's provider may go before the blobs it saw made).
blob_table& blob_table_instance() {
    static blob_table* const instance = new blob_table;
    return *instance;
}

uint32_t blob_home_of(uint64_t handle) {
    return static_cast<uint32_t>((handle ^ (handle >> 9) ^ (handle >> 18) ^ (handle >> 27)) & 511u);
}

blob_entry* find_entry_locked(blob_table& t, uint64_t handle) VN_REQUIRES(t.lock) {
    uint32_t index = blob_home_of(handle);
    for (uint32_t probed = 0; probed < MAX_BLOB; ++probed) {
        blob_entry& entry = t.entries[index];
        if (entry.blob && entry.handle == handle) return &entry;
        index = (index + 1) & (MAX_BLOB - 1);
    }
    return nullptr;
}

bool register_blob(uint64_t handle, mf_blob* blob) {
    blob_table& t = blob_table_instance();
    VnStdLock hold(t.lock);
    media_trace_printf("blob register %llu %u\n", static_cast<unsigned long long>(handle),
                       t.num_blob);
    if (t.num_blob >= MAX_BLOB || t.num_blob >= mf_blob_limit.load()) {
        ++t.failure_count;
        return false;
    }
    if (blob_entry* used = find_entry_locked(t, handle)) {
        media_trace_printf("blobreuse\n");
        vn_media_log(6, VN_MEDIA_LOG_LEVEL_WARNING, "blob handle %llu reused %p\n",
                     static_cast<unsigned long long>(handle), static_cast<void*>(used->blob));
        ++t.failure_count;
        return false;
    }
    if (++t.num_blob > t.maximum) t.maximum = t.num_blob;
    uint32_t index = blob_home_of(handle);
    while (t.entries[index].blob) index = (index + 1) & (MAX_BLOB - 1);
    t.entries[index].handle = handle;
    t.entries[index].blob = blob;
    return true;
}

mf_blob* blob_new_record(uint64_t handle, uint64_t source_handle) {
    mf_blob* blob = new (std::nothrow) mf_blob;
    if (!blob) return nullptr;
    blob->handle = handle;
    blob->source_handle = source_handle;
    blob->reference_count.store(1);
    blob->data_size = 0;
    blob->fmt = BLOB_FORMAT_NONE;
    blob->image = mf_blob_image{};
    blob->audio = mf_blob_audio{};
    return blob;
}

void blob_free_record(mf_blob* blob) {
    if (blob->image.surf) videosurface_destroy(blob->image.surf);
    delete blob;
}

// A record holding a copy of the bytes, not yet registered.
mf_blob* blob_new_data_record(uint64_t handle, const void* data, uint32_t length, uint32_t fmt) {
    // Handle 0 marks "no source" in a copy's record and ends a destroy
    // chain: a blob under it could never be freed.
    if (handle == 0) return nullptr;
    mf_blob* blob = blob_new_record(handle, 0);
    if (!blob) return nullptr;
    blob->data.reset(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!blob->data) {
        blob_free_record(blob);
        return nullptr;
    }
    if (length) std::memcpy(blob->data.get(), data, length);
    blob->data_size = length;
    blob->fmt = fmt;
    return blob;
}

bool blob_register_or_free(uint64_t handle, mf_blob* blob) {
    if (register_blob(handle, blob)) return true;
    media_trace_printf("mf_blob_create failed\n");
    blob_free_record(blob);
    return false;
}

// Fills the audio fields of a WAV blob from its header; the parser's result.
int blob_parse_wav_record(mf_blob* blob) {
    if (blob->fmt != BLOB_FORMAT_AUDIO_WAV) return WAV_PARSE_OK;
    wav_info info;
    const int parsed = wav_file_parse(blob->data.get(), blob->data_size, &info);
    if (parsed != WAV_PARSE_OK || !info.data) return parsed;
    // The parser keeps the data chunk inside the image; its length is
    // bounded again here so that no sample lies outside the blob.
    const uint8_t* end = blob->data.get() + blob->data_size;
    uint64_t available = static_cast<uint64_t>(end - info.data);
    uint64_t length = info.data_length < available ? info.data_length : available;
    blob->audio.samples = reinterpret_cast<const int16_t*>(info.data);
    blob->audio.sample_count = static_cast<int32_t>(length / 2);
    blob->audio.channels = static_cast<int16_t>(info.channels);
    blob->audio.sample_rate = info.sample_rate;
    return WAV_PARSE_OK;
}

void blob_log_wav_error(int error) {
    if (error != WAV_PARSE_OK)
        vn_media_log(6, VN_MEDIA_LOG_LEVEL_WARNING, "Could not parse WAV blob error %d\n", error);
}

// Runs fill on the blob registered under the handle, under the table lock,
// so that a reader that finds the blob later sees its format fields whole.
template <typename Fill>
void fill_locked(uint64_t handle, Fill fill) {
    blob_table& t = blob_table_instance();
    VnStdLock hold(t.lock);
    blob_entry* entry = find_entry_locked(t, handle);
    if (entry) fill(entry->blob);
}

}  // namespace

uint32_t mf_blob_in_use() {
    VnStdLock hold(blob_table_instance().lock);
    return blob_table_instance().num_blob;
}
uint32_t mf_blob_max_in_use() {
    VnStdLock hold(blob_table_instance().lock);
    return blob_table_instance().maximum;
}
int32_t mf_blob_create_fail_count() {
    VnStdLock hold(blob_table_instance().lock);
    return blob_table_instance().failure_count;
}

bool mf_blob_create(uint64_t handle, const void* data, uint32_t length, uint32_t fmt) {
    mf_blob* blob = blob_new_data_record(handle, data, length, fmt);
    return blob && blob_register_or_free(handle, blob);
}

bool mf_blob_copy(uint64_t source_handle, uint64_t new_handle) {
    if (new_handle == 0 || !mf_blob_try_addref(source_handle)) return false;
    mf_blob* copy = blob_new_record(new_handle, source_handle);
    if (!copy || !register_blob(new_handle, copy)) {
        if (copy) blob_free_record(copy);
        mf_blob_destroy(source_handle);
        media_trace_printf("mf_blob_copy failed\n");
        return false;
    }
    return true;
}

void mf_blob_destroy(uint64_t handle) {
    blob_table& t = blob_table_instance();
    while (handle) {
        media_trace_printf("blob destroy %llu\n", static_cast<unsigned long long>(handle));
        mf_blob* dead = nullptr;
        {
            VnStdLock hold(t.lock);
            blob_entry* entry = find_entry_locked(t, handle);
            if (!entry) return;
            mf_blob* blob = entry->blob;
            int32_t count = blob->reference_count.load();
            if (count <= 0) return;  // never below 0, whatever the callers did
            blob->reference_count.store(count - 1);
            if (count - 1 > 0) return;
            entry->handle = 0;
            entry->blob = nullptr;
            --t.num_blob;
            dead = blob;
        }
        handle = dead->source_handle;
        blob_free_record(dead);
    }
}

bool mf_blob_try_addref(uint64_t handle) {
    blob_table& t = blob_table_instance();
    VnStdLock hold(t.lock);
    blob_entry* entry = find_entry_locked(t, handle);
    if (!entry) return false;
    entry->blob->reference_count.fetch_add(1);
    return true;
}

void mf_blob_set_image(uint64_t handle, uint32_t width, uint32_t height, uint32_t stride) {
    // Sizes come from the client: bounded to what the record holds before
    // any product is formed.
    if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF || stride > 0x7FFF ||
        stride < width)
        return;
    // The reference keeps the pixels while they are converted outside the lock.
    if (!mf_blob_try_addref(handle)) return;
    mf_blob* blob = mf_blob_find(handle);
    videosurface* yuv = nullptr;
    uint64_t last_row = (uint64_t{height} - 1) * stride + width;
    if (blob->fmt == BLOB_FORMAT_IMAGE_ARGB && last_row * 4 <= blob->data_size &&
        uint64_t{width} * height * 4 <= blob->data_size) {
        videosurface* rgb =
            videosurface_create_rgb32_from_data(static_cast<int>(width), static_cast<int>(height),
                                                reinterpret_cast<const uint32_t*>(blob->data.get()),
                                                static_cast<int>(stride), true, nullptr, nullptr);
        if (rgb) {
            rgb->mflags |= VIDEOSURFACE_MFLAG_EXACT_SCALING;
            yuv = convert_rgb32_to_yuv420(rgb);
            videosurface_destroy(rgb);
        }
    }
    fill_locked(handle, [&](mf_blob* b) {
        if (!yuv || b->image.surf) return;
        b->image.surf = yuv;
        b->image.width = static_cast<int16_t>(width);
        b->image.height = static_cast<int16_t>(height);
        b->image.stride = static_cast<int16_t>(stride);
        yuv = nullptr;
    });
    if (yuv) videosurface_destroy(yuv);
    mf_blob_destroy(handle);
}

void mf_blob_set_pcm16(uint64_t handle, uint32_t sample_rate, uint16_t channels) {
    fill_locked(handle, [&](mf_blob* blob) {
        if (blob->fmt != BLOB_FORMAT_AUDIO_PCM16) return;
        blob->audio.samples = reinterpret_cast<const int16_t*>(blob->data.get());
        blob->audio.sample_count = static_cast<int32_t>(blob->data_size / 2);
        blob->audio.channels = static_cast<int16_t>(channels);
        blob->audio.sample_rate = sample_rate;
    });
}

void mf_blob_parse_wav(uint64_t handle) {
    int error = WAV_PARSE_OK;
    fill_locked(handle, [&](mf_blob* blob) { error = blob_parse_wav_record(blob); });
    blob_log_wav_error(error);  // outside the lock
}

namespace {
void wav_put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void wav_put32(uint8_t* at, uint32_t value) {
    wav_put16(at, value & 0xFFFF);
    wav_put16(at + 2, value >> 16);
}
}  // namespace

void mf_blob_create_wav_from_pcm16(uint64_t handle, uint32_t sample_rate, const int16_t* samples,
                                   uint32_t count) {
    if (count == 0 || !samples || count > (0xFFFFFFFFu - 44) / 2) return;
    std::vector<uint8_t> file(44 + size_t{count} * 2);
    uint8_t* h = file.data();
    std::memcpy(h, "RIFF", 4);
    wav_put32(h + 4, 36 + 2 * count);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    wav_put32(h + 16, 16);
    wav_put16(h + 20, 1);
    wav_put16(h + 22, 1);
    wav_put32(h + 24, sample_rate);
    wav_put32(h + 28, 2 * sample_rate);
    wav_put16(h + 32, 2);
    wav_put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    wav_put32(h + 40, 2 * count);
    for (uint32_t i = 0; i < count; ++i)
        wav_put16(h + 44 + 2 * i, static_cast<uint16_t>(samples[i]));
    // Parsed before it is registered: whoever finds the handle (a client
    // waiting for its recording) sees the samples at once.
    mf_blob* blob = blob_new_data_record(handle, file.data(), static_cast<uint32_t>(file.size()),
                                         BLOB_FORMAT_AUDIO_WAV);
    if (!blob) return;
    blob_log_wav_error(blob_parse_wav_record(blob));
    blob_register_or_free(handle, blob);
}

mf_blob* mf_blob_find(uint64_t handle) {
    blob_table& t = blob_table_instance();
    VnStdLock hold(t.lock);
    blob_entry* entry = find_entry_locked(t, handle);
    return entry ? entry->blob : nullptr;
}

mf_blob* mf_blob_find_source(uint64_t handle) {
    // A chain is at most as long as the table; a longer walk means a loop.
    for (uint32_t step = 0; step <= MAX_BLOB; ++step) {
        mf_blob* blob = mf_blob_find(handle);
        if (!blob || blob->source_handle == 0) return blob;
        handle = blob->source_handle;
    }
    return nullptr;
}

videosurface* mf_blob_get_surface(uint64_t handle) {
    blob_table& t = blob_table_instance();
    for (uint32_t step = 0; step <= MAX_BLOB; ++step) {
        VnStdLock hold(t.lock);
        blob_entry* entry = find_entry_locked(t, handle);
        if (!entry) return nullptr;
        mf_blob* blob = entry->blob;
        if (blob->source_handle) {
            handle = blob->source_handle;
            continue;
        }
        if (blob->fmt != BLOB_FORMAT_IMAGE_ARGB || !blob->image.surf) return nullptr;
        return videosurface_reference(blob->image.surf);
    }
    return nullptr;
}
