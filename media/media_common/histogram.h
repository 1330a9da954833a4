// A fixed-range histogram of weighted values with percentiles, normalisation
// and one-bucket shifts. One block of a media block allocator whose first
// word is that allocator (media_block_free_owned2 releases it). Not
// thread-safe.
#pragma once

#include <cstdint>

typedef struct media_block_allocator media_block_allocator;

struct histogram {
    media_block_allocator* allocator;  // first word
    uint32_t additions;
    int n;
    float inverse_bucket_size;
    float bucket_size;
    float half_bucket;
    float low;
    float high;
    float total;
    float buckets[1];  // n of them
};

histogram* histogram_create(media_block_allocator* allocator, float low, float high,
                            float bucket_size);
void histogram_destroy(histogram* h);  // null is fine
// Inline: a resync FIFO adds once per get.
inline void histogram_add(histogram* h, float value, float weight) {
    float offset = value - h->low;
    if (offset < 0) offset = 0;
    float position = (h->half_bucket + offset) / h->bucket_size;
    int index = position >= static_cast<float>(h->n - 1) ? h->n - 1 : static_cast<int>(position);
    h->buckets[index] += weight;
    h->additions++;
    h->total += weight;
}
float histogram_percentile(const histogram* h, float fraction);
void histogram_normalise(histogram* h);
void histogram_reset(histogram* h);
// step must equal the bucket size (fatal otherwise); no weight is lost.
void histogram_shift_down(histogram* h, float step);
void histogram_shift_up(histogram* h, float step);
