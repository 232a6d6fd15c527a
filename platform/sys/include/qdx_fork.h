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
 * object (each library registers its own handler) and read with one relaxed
 * atomic load. Call it once while loading, so that the handler is in place
 * before any fork.
 */
#ifndef QDX_FORK_H
#define QDX_FORK_H

#include <pthread.h>

#include <atomic>

namespace qdxsys {

inline std::atomic<unsigned> &forkCount()
{
    static std::atomic<unsigned> count{0};
    return count;
}

inline void countFork()
{
    forkCount().fetch_add(1, std::memory_order_relaxed);
}

inline unsigned forkGeneration()
{
    // pthread_atfork runs countFork in the child, before fork() returns there.
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, countFork);
    return forkCount().load(std::memory_order_relaxed);
}

}  // namespace qdxsys

#endif
