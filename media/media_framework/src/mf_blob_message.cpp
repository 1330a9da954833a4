// The global blob messages on top of the blob table. Sizes and formats come
// from the client: each is checked before use and a refusal is one error
// text for object 0.
#include "common/text_utils/vn_printf.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_object.h"

namespace {

// An unknown word is not refused: it becomes BLOB_FORMAT_NONE, and the upload then stores the
// bytes without any image or audio fields.
uint32_t blob_format_of(int32_t word) {
    switch (word) {
        case MF_FORMAT_IMAGE_ARGB:
            return BLOB_FORMAT_IMAGE_ARGB;
        case MF_FORMAT_AUDIO_WAV:
            return BLOB_FORMAT_AUDIO_WAV;
        case MF_FORMAT_AUDIO_PCM16:
            return BLOB_FORMAT_AUDIO_PCM16;
        default:
            return BLOB_FORMAT_NONE;
    }
}

// The parameters a format needs, checked before anything is registered so
// that a refused upload changes nothing. False after the error text.
bool blob_upload_parameters_ok(mf_context* context, const mf_global_parameters* p, uint32_t fmt) {
    // The table refuses handle 0 as well, but without a text; testing it here lets the client
    // learn the reason.
    if (p->handle == 0) {
        mf_errorf(context, 0, "Mf blob upload: handle 0 is not a blob handle");
        return false;
    }
    // Only presence is tested here. The values are bounded in mf_blob_set_image, which leaves the
    // blob without a surface when they do not fit.
    if (fmt == BLOB_FORMAT_IMAGE_ARGB &&
        (!p->image_width_present || !p->image_height_present || !p->image_stride_present)) {
        mf_errorf(context, 0, "Mf blob upload: image needs width, height and stride");
        return false;
    }
    // WAV has no such test because its rate and channels are read from the file's own header.
    if (fmt == BLOB_FORMAT_AUDIO_PCM16 &&
        (!p->audio_sample_rate_present || !p->audio_num_channels_present)) {
        mf_errorf(context, 0, "Mf blob upload: pcm16 needs sample rate and channels");
        return false;
    }
    return true;
}

int blob_upload(mf_context* context, const mf_global_parameters* p, const void* data,
                uint32_t data_length) {
    if (!data || data_length == 0) {
        mf_errorf(context, 0, "Mf blob upload with no data");
        return MF_E_BAD_ARGUMENT;
    }
    uint32_t fmt = blob_format_of(p->format);
    if (!blob_upload_parameters_ok(context, p, fmt)) return MF_E_BAD_ARGUMENT;
    // This lookup serves the error text only; the refusal comes from mf_blob_create, which tests
    // the handle again under the table lock. No reference is held on the blob found, so its
    // address is printed and never followed.
    if (mf_blob* used = mf_blob_find(p->handle))
        mf_errorf(context, 0, "blob handle %L64u reused %p", p->handle, static_cast<void*>(used));
    // The return must come before the switch: the functions below find their blob by handle, and
    // after a refused duplicate they would work on the older blob.
    if (!mf_blob_create(p->handle, data, data_length, fmt)) return MF_E_REFUSED;
    switch (fmt) {
        case BLOB_FORMAT_IMAGE_ARGB:
            mf_blob_set_image(p->handle, p->image_width, p->image_height, p->image_stride);
            break;
        case BLOB_FORMAT_AUDIO_WAV:
            mf_blob_parse_wav(p->handle);
            break;
        case BLOB_FORMAT_AUDIO_PCM16:
            mf_blob_set_pcm16(p->handle, p->audio_sample_rate,
                              static_cast<uint16_t>(p->audio_num_channels & 0xFFFF));
            break;
        default:
            break;
    }
    return MF_OK;
}

// The copy gets no bytes of its own; it holds a reference on its source, which is given back when
// the copy is freed. An unknown source or a destination already in use ends as MF_E_REFUSED.
int blob_copy(mf_context* context, const mf_global_parameters* p) {
    if (p->dest_handle == 0) {
        mf_errorf(context, 0, "Mf blob copy: handle 0 is not a blob handle");
        return MF_E_BAD_ARGUMENT;
    }
    return mf_blob_copy(p->source_handle, p->dest_handle) ? MF_OK : MF_E_REFUSED;
}

// An unknown handle sends nothing, and the caller still returns MF_OK.
void blob_download(mf_context* context, uint64_t handle) {
    // The reference keeps the bytes alive while the client reads them.
    if (!mf_blob_try_addref(handle)) return;
    mf_blob* blob = mf_blob_find(handle);
    if (blob) {
        char kind[32];
        // At most 5 characters of prefix, 16 hexadecimal digits and the terminator, 22 in all, so
        // the 32 bytes suffice.
        vn_snprintf(kind, sizeof kind, "Blob %L64x", handle);
        mf_send_data_message(context, 0, kind, blob->data.get(), blob->data_size);
    }
    // Comes after the send, as it may free the record: if the client's last reference was dropped
    // meanwhile, this one was the last.
    mf_blob_destroy(handle);
}

}  // namespace

// Only upload uses data and data_length. Destroy and download return MF_OK whether or not the
// handle was known, so just upload and copy can report a failed operation.
int mf_blob_global_message(mf_context* context, int kind, const mf_global_parameters* parameters,
                           const void* data, uint32_t data_length) {
    switch (kind) {
        case MF_GLOBAL_BLOB_UPLOAD:
            return blob_upload(context, parameters, data, data_length);
        case MF_GLOBAL_BLOB_COPY:
            return blob_copy(context, parameters);
        case MF_GLOBAL_BLOB_DESTROY:
            mf_blob_destroy(parameters->handle);
            return MF_OK;
        case MF_GLOBAL_BLOB_DOWNLOAD:
            blob_download(context, parameters->handle);
            return MF_OK;
        default:
            return MF_E_REFUSED;
    }
}
