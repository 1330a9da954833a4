// Shared by the layout sources only.
#pragma once

#include <cstdint>

struct layout_info;

// The hash of the record's fields (never 0), not cached.
uint32_t layout_compute_hash(const layout_info* li);
