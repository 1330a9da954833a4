// Clang thread-safety annotations (-Wthread-safety); empty under GCC.
#pragma once

#if defined(__clang__)
#define VN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VN_THREAD_ANNOTATION(x)
#endif

#define VN_CAPABILITY(x) VN_THREAD_ANNOTATION(capability(x))
#define VN_SCOPED_CAPABILITY VN_THREAD_ANNOTATION(scoped_lockable)
#define VN_GUARDED_BY(x) VN_THREAD_ANNOTATION(guarded_by(x))
#define VN_PT_GUARDED_BY(x) VN_THREAD_ANNOTATION(pt_guarded_by(x))
#define VN_ACQUIRED_BEFORE(...) VN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VN_ACQUIRED_AFTER(...) VN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VN_REQUIRES(...) VN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VN_ACQUIRE(...) VN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VN_RELEASE(...) VN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VN_TRY_ACQUIRE(...) VN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VN_EXCLUDES(...) VN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// An accessor that answers the capability x (so annotations may name it).
#define VN_RETURN_CAPABILITY(x) VN_THREAD_ANNOTATION(lock_returned(x))
// A run-time check that the calling thread holds x; the analysis takes x as
// held after it (for callbacks whose caller holds the lock out of its sight).
#define VN_ASSERT_CAPABILITY(x) VN_THREAD_ANNOTATION(assert_capability(x))
#define VN_NO_THREAD_SAFETY_ANALYSIS VN_THREAD_ANNOTATION(no_thread_safety_analysis)
