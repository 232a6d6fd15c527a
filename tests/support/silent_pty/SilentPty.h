// A pseudo-terminal that nobody answers on: a device that exists, opens and
// takes bytes, but never replies. The master end is kept open (and drained,
// so writes to the slave never block) for the object's life; path() is the
// slave, empty when no pseudo-terminal could be created.
#ifndef QDX_TESTS_SUPPORT_SILENTPTY_H
#define QDX_TESTS_SUPPORT_SILENTPTY_H

#include <string>

class SilentPty {
public:
    SilentPty();
    ~SilentPty();
    SilentPty(const SilentPty &) = delete;
    SilentPty &operator=(const SilentPty &) = delete;

    const std::string &path() const { return path_; }
    // Reads and discards whatever the host wrote so far; the byte count.
    std::size_t drain();

private:
    int master_ = -1;
    std::string path_;
};

#endif
