/*
 * qdx_fork.h - tells whether the calling process is a fork of the one that
 * opened a device. A child created by fork() shares the parent's open
 * descriptors (the same open file descriptions, locks and wake-up event
 * included) but not its threads: using, locking or even closing a device
 * the parent opened would disturb the parent's use of it.
 *
 * forkGeneration() counts the forks this process descends from since the
 * library was loaded: a device records it when opened, and a later call
 * that sees another number runs in a child. The count is kept per shared
 * object (each library registers its own handler with countForks() while
 * it loads, before any fork) and read with one relaxed atomic load.
 *
 * Windows has no fork(): there the count stays 0 and countForks() does
 * nothing.
 */
#ifndef QDX_FORK_H
#define QDX_FORK_H

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <atomic>

namespace qdxsys {

// Forks since load, counted in the child (one counter per shared object).
inline std::atomic<unsigned> forkCount{0};

inline void countFork()
{
    forkCount.fetch_add(1, std::memory_order_relaxed);
}

// Registers countFork to run in every child; call it once, while loading.
inline bool countForks()
{
#if defined(_WIN32)
    return true;
#else
    return pthread_atfork(nullptr, nullptr, countFork) == 0;
#endif
}

inline unsigned forkGeneration()
{
    return forkCount.load(std::memory_order_relaxed);
}

}  // namespace qdxsys

#endif
