// The system's own printf engine. Conversions: d i u x X p c s f I G and
// "%%"; flags # - 0 (space and + ignored); width and precision (digits or
// '*', an int argument); size "L<bits>" with 8, 16, 32 or 64 for d i u x X.
// Arguments are read with their C types: plain d/i/u/x/X and L8/L16/L32 take
// int/unsigned, L64 takes int64_t/uint64_t, p a pointer, s a char pointer,
// f a double, I a const IpAddress*, G a const vn_guid*. "%#I" brackets IPv6.
// An invalid specification ends the output. No state: any thread, any time.
// Compile-time format checking is not possible (the conversions differ from
// the C library's), so keep argument types exact.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Receives each piece of output in order.
typedef void (*vn_printf_sink)(void* context, const char* data, size_t length);

// Returns the number of characters produced (the full length, whatever the
// sink kept).
int vn_printf(vn_printf_sink sink, void* context, const char* format, va_list args);

int vn_stdout_printf(const char* format, ...);
// Silences standard output for the rest of the process: vn_stdout_printf
// formats nothing and the C library's stdout is pointed at /dev/null, so that
// lines printed with plain printf vanish too. Fuzz targets call it: parsers
// print a line per rejected input, which would flood the fuzzer's log and
// cost it time. False when stdout could not be redirected.
bool vn_stdout_silence();
int vn_fprintf(FILE* stream, const char* format, ...);
int vn_vfprintf(FILE* stream, const char* format, va_list args);

// Returns the untruncated length; the buffer holds the longest prefix that
// fits and is NUL-terminated when size >= 1. A result >= size means cut.
int vn_snprintf(char* buffer, size_t size, const char* format, ...);
int vn_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
