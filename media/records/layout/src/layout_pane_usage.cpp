// The packed pane-usage table: flags byte, count, then per entry uid (32),
// width (16), height (16) big-endian and the entry flags (8), zero padded to
// a multiple of 4 bytes.
#include <cstdio>
#include <cstring>

#include "media/records/layout/layout.h"

// Returns the padded length, or 0 when an argument is null, the count is too high or the room too
// small; nothing has been written then.
int layout_pack_pane_entries(const layout_pane_usage* usage, uint8_t* out, int capacity) {
    if (!usage || !out || usage->count > LAYOUT_PANE_USAGE_MAX) return 0;
    const int n = usage->count;
    const int length = 2 + 9 * n;
    // Rounds up to a multiple of 4: one entry gives 2 + 9 = 11, padded to 12; two give 20, which
    // stays.
    const int padded = (length + 3) & ~3;
    // The padding is written too, so it must fit as well.
    if (capacity < padded) return 0;
    uint8_t* p = out;
    *p++ = usage->flags;
    *p++ = usage->count;
    for (int i = 0; i < n; ++i) {
        const layout_pane_usage_entry& e = usage->entries[i];
        for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(e.uid >> shift);
        *p++ = static_cast<uint8_t>(e.width >> 8);
        *p++ = static_cast<uint8_t>(e.width);
        *p++ = static_cast<uint8_t>(e.height >> 8);
        *p++ = static_cast<uint8_t>(e.height);
        *p++ = e.flags;
    }
    memset(p, 0, static_cast<size_t>(padded - length));
    return padded;
}

// Null or too short input zeroes count but leaves the caller's flags as they were; a table refused
// for its contents zeroes both.
void layout_unpack_pane_entries(const uint8_t* data, int length, layout_pane_usage* out) {
    if (!out) return;
    out->count = 0;
    if (!data || length < 2) return;
    out->flags = data[0];
    const int n = data[1];
    // The limit and the length have to hold before the loop, as the count byte comes from the
    // input and drives both the reads and the writes to entries.
    if ((out->flags & LAYOUT_PANE_USAGE_REQUIRED) != LAYOUT_PANE_USAGE_REQUIRED ||
        n > LAYOUT_PANE_USAGE_MAX || length < 2 + 9 * n) {
        out->flags = 0;
        return;
    }
    const uint8_t* p = data + 2;
    for (int i = 0; i < n; ++i, p += 9) {
        layout_pane_usage_entry& e = out->entries[i];
        // Resets the fields that the packed form does not carry.
        e = layout_pane_usage_entry{};
        e.uid = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                static_cast<uint32_t>(p[2]) << 8 | p[3];
        e.width = static_cast<uint16_t>(p[4] << 8 | p[5]);
        e.height = static_cast<uint16_t>(p[6] << 8 | p[7]);
        e.flags = p[8];
    }
    out->count = static_cast<uint8_t>(n);
}

const layout_pane_usage_entry* layout_find_pane_entry(const layout_pane_usage* usage,
                                                      uint32_t uid) {
    // Stands in for a missing entry, so the result is never null and an unknown uid reads as width
    // 0 and height 0. It is shared between calls.
    static const layout_pane_usage_entry none{};
    if (!usage) return &none;
    // Limited here because a table filled by hand may hold a count beyond the array.
    const int n = usage->count < LAYOUT_PANE_USAGE_MAX ? usage->count : LAYOUT_PANE_USAGE_MAX;
    for (int i = 0; i < n; ++i) {
        if (usage->entries[i].uid == uid) return &usage->entries[i];
    }
    return &none;
}

void layout_print_pane_entries(const layout_pane_usage* usage) {
    if (!usage) return;
    if (!(usage->flags & LAYOUT_PANE_USAGE_PRESENT)) {
        printf("lpu %p NO DATA\n", static_cast<const void*>(usage));
        return;
    }
    printf("lpu %p num panes %d\n", static_cast<const void*>(usage), usage->count);
    // The line above shows the raw count; the loop keeps to the array.
    const int n = usage->count < LAYOUT_PANE_USAGE_MAX ? usage->count : LAYOUT_PANE_USAGE_MAX;
    for (int i = 0; i < n; ++i) {
        const layout_pane_usage_entry& e = usage->entries[i];
        printf("  %d uid 0x%08x %dx%d\n", i, e.uid, e.width, e.height);
    }
}

void layout_pane_usage_clear(layout_pane_usage* usage) {
    if (usage) *usage = layout_pane_usage{};
}
