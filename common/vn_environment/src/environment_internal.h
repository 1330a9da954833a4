// Shared between the environment layer's own files; no other module includes it.
#pragma once

#include "common/vn_environment/vn_environment.h"

// Writes the failed expression and ends the process (whatever NDEBUG says):
// these failures are programming errors that must not pass silently.
[[noreturn]] void vn_fatal_assertion(const char* expression, const char* file, unsigned line);
#define VN_FATAL_ASSERT(expr) ((expr) ? (void)0 : vn_fatal_assertion(#expr, __FILE__, __LINE__))
#define VN_FATAL_ASSERT_TEXT(text) vn_fatal_assertion(text, __FILE__, __LINE__)

// The environment list mutex that serialises the debug-mutex bookkeeping.
vn_os_mutex* vn_environment_list_mutex();
