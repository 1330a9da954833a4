/*
 * Builds and works on a histogram of float buckets held in one block from a media_block_allocator.
 * Percentile weighs a running sum against total, normalise scales the buckets to a total near one,
 * and the shifts move the contents by one bucket without losing weight, so total stays as it is.
 */
#include "media/media_common/histogram.h"

#include <cstring>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"

histogram* histogram_create(media_block_allocator* allocator, float low, float high,
                            float bucket_size) {
    // Adding half a bucket rounds to the nearest count: a range of 1 with buckets of 0.3 gives
    // 1.15 / 0.3, so 3.
    int n = static_cast<int>((high - low + bucket_size / 2) / bucket_size);
    if (n < 1) {
        n = 1;
    }
    size_t bytes = sizeof(histogram) + (static_cast<size_t>(n) - 1) * sizeof(float);
    histogram* h = static_cast<histogram*>(media_block_alloc(allocator, bytes));
    vn_media_assert(h != nullptr, "h!=0");
    memset(h, 0, bytes);
    h->allocator = allocator;
    h->n = n;
    h->bucket_size = bucket_size;
    h->inverse_bucket_size = 1.0f / bucket_size;
    h->half_bucket = bucket_size / 2;
    h->low = low;
    h->high = high;
    return h;
}

void histogram_destroy(histogram* h) {
    // The allocator is read from the block's first word, so it must stay the first field of
    // histogram.
    media_block_free_owned2(h);
}

float histogram_percentile(const histogram* h, float fraction) {
    float target = fraction * h->total;
    float sum = 0;
    int i = 0;
    for (; i < h->n; ++i) {
        sum += h->buckets[i];
        if (sum >= target) {
            break;
        }
    }
    // This is the bucket's lower edge: weights 1 and 3 at fraction 0.5 have target 2 and stop at
    // index 1.
    return h->low + static_cast<float>(i) * h->bucket_size;
}

void histogram_normalise(histogram* h) {
    if (h->total <= 0 || (h->total > 0.999f && h->total < 1.001f)) {
        return;
    }
    float sum = 0;
    for (int i = 0; i < h->n; ++i) {
        h->buckets[i] /= h->total;
        sum += h->buckets[i];
    }
    h->total = sum;
}

void histogram_reset(histogram* h) {
    h->total = 0;
    h->additions = 0;
    for (int i = 0; i < h->n; ++i) {
        h->buckets[i] = 0;
    }
}

void histogram_shift_down(histogram* h, float v) {
    vn_media_assert(v == h->bucket_size, "v==h->bucket_size");
    float lowest = h->buckets[0];
    for (int i = 0; i < h->n - 1; ++i) {
        h->buckets[i] = h->buckets[i + 1];
    }
    h->buckets[h->n - 1] = 0;
    // The weight shifted off the end joins the lowest bucket: 1, 2, 3 becomes 3, 3, 0.
    h->buckets[0] += lowest;
}

void histogram_shift_up(histogram* h, float v) {
    vn_media_assert(v == h->bucket_size, "v==h->bucket_size");
    float top = h->buckets[h->n - 1];
    for (int i = h->n - 1; i > 0; --i) {
        h->buckets[i] = h->buckets[i - 1];
    }
    h->buckets[0] = 0;
    h->buckets[h->n - 1] += top;
}
