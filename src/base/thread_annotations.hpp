/*
 * Wraps Clang's capability attributes in short macros, so that declarations can say which lock
 * guards which data and which functions take, need or must not hold it. Every macro goes through
 * one switch that yields the attribute under Clang and nothing elsewhere, so the marks have no
 * effect at run time.
 */
#pragma once

// Clang's thread-safety analysis (-Wthread-safety): which mutex guards which data, checked at
// compile time. Other compilers see nothing.
#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) VELMORA_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) VELMORA_THREAD_ANNOTATION(guarded_by(mutex))
// Guards what the pointer points to, while the pointer itself may be read without the lock.
#define PT_GUARDED_BY(mutex) VELMORA_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(mutex) VELMORA_THREAD_ANNOTATION(lock_returned(mutex))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)
