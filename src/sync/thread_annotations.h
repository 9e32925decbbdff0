// Clang's thread-safety attributes under short names: on a field, the lock that guards it; on a
// function, the lock its caller must hold or must not hold. The clang build checks them with
// -Wthread-safety; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VINDAR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VINDAR_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) VINDAR_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY VINDAR_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(lock) VINDAR_THREAD_ATTRIBUTE(guarded_by(lock))
#define PT_GUARDED_BY(lock) VINDAR_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define REQUIRES(...) VINDAR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VINDAR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VINDAR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VINDAR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VINDAR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VINDAR_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VINDAR_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VINDAR_THREAD_ATTRIBUTE(no_thread_safety_analysis)
