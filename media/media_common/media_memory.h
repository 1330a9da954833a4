// The media allocator: one process-wide allocator provider shared by the
// media modules, the tagged allocation wrappers on it and whole-file loading.
// Either the framework installs its host's provider at start-up
// (media_set_allocator) or the first user creates "media allocator advanced"
// over a 16-byte aligned basic provider. Set once, never replaced. Any thread.
#pragma once

#include <cstddef>
#include <cstdio>

class MemoryAllocatorProvider;

MemoryAllocatorProvider* media_get_allocator();
MemoryAllocatorProvider* media_get_allocator_wrap();
// Installs provider unless a media allocator exists already (then nothing).
void media_set_allocator(MemoryAllocatorProvider* provider);

// tag: a string literal naming the use ("vn_malloc" when there is none).
void* vn_malloc(size_t length, const char* tag);
// Zeroed; an allocation failure is fatal ("p!=0").
void* vn_calloc(size_t length, const char* tag);
void vn_free(void* block);
void vn_free_if_set(void* block);

// Opens path for binary reading; prints "Could not open file %s\n" and
// answers null when it cannot.
FILE* media_open_file_read(const char* path);
// Reads a whole file into a vn_malloc buffer the caller frees with vn_free.
// False (buffer null, length 0) when the file cannot be opened or read.
[[nodiscard]] bool vn_load_file(const char* path, void** buffer, size_t* length);
