// Per-thread flight-recorder rings for the media code: each thread that asks
// for one gets a ring of fixed-size entries (a static message, four numbers,
// a cycle-counter stamp), written lock-free and printed only when the process
// dies (by the crash handler).
//
// Rings are drawn from an allocator's static area and live until the process
// ends, also after their threads ended: names and messages must be static
// texts. vn_debugout_write touches only the calling thread's ring; a dump
// reads every ring without locks and steps around damaged records.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryAllocator;

#define VN_DEBUGOUT_MARKER_VALUE 0x12345678u

// The crash handler's print function: formats like vn_printf; echo also sends
// the line to standard output.
typedef void (*vn_print_function)(void* context, int echo, const char* format, ...);

// Gives the calling thread its ring; nothing when it already has one. The
// entry count must be a power of two (a programming error otherwise).
void vn_debugout_thread_init(const char* name, MemoryAllocator* allocator, uint32_t entry_count);

// Records one entry in the calling thread's ring; nothing without a ring.
// message must be a static text.
void vn_debugout_write(const char* message, uint32_t value1, uint32_t value2, uint32_t value3,
                       uint32_t value4);

// Prints every ring through print; only the first call in the process prints.
void vn_debugout_dump(const char* reason, vn_print_function print, void* context);

// Whether the range can be read / written without a fault. A null or empty
// range is not readable.
bool vn_pointer_is_readable(const void* address, size_t size);
bool vn_pointer_is_writable(void* address, size_t size);
