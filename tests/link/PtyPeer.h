// PtyPeer.h - a scripted controller on the master side of a real
// pseudo-terminal, for tests that run the library through the real D2XX
// layer. The library opens the slave (the environment names it as the only
// D2XX device); a thread reads each request frame and plays the script's
// answer: chunks of bytes, each after a pause, optionally one byte at a time.
#ifndef QDX_TESTS_LINK_PTYPEER_H
#define QDX_TESTS_LINK_PTYPEER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestWake.h"

namespace ptypeer {

using fake::Bytes;
using Ms = std::chrono::milliseconds;

struct Chunk {
    Bytes bytes;
    Ms pauseBefore{0};
    Ms perByte{0};  // 0: the whole chunk in one write
};

// The answer to the request with that number (from 0): the chunks to send.
using Script = std::function<std::vector<Chunk>(const testwake::Frame &request, size_t number)>;

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    // The slave's path; empty when no pseudo-terminal could be made.
    const std::string &path() const { return path_; }
    // Starts answering with script (the identity request of an open too).
    void serve(Script script);
    // Stops the thread, cutting short any chunk being played.
    void stop();
    // Request frames received so far.
    std::vector<testwake::Frame> requests() const;
    // Chunks played in full so far.
    size_t chunksSent() const { return chunksSent_.load(); }

private:
    void run();
    bool play(const Chunk &chunk);
    bool pause(Ms ms);

    int master_ = -1;
    int slave_ = -1;  // kept open so the pty survives the library's closes
    std::string path_;
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> chunksSent_{0};
    mutable std::mutex mutex_;
    std::vector<testwake::Frame> requests_;
};

// Sets FTD2XX_DEVICES to the peer's slave (with that serial number) and
// FTD2XX_SYSFS_ROOT to an empty folder, so that no real bridge is listed;
// restores both on destruction.
class OnlyDevice {
public:
    OnlyDevice(const std::string &entries);
    ~OnlyDevice();
    OnlyDevice(const OnlyDevice &) = delete;
    OnlyDevice &operator=(const OnlyDevice &) = delete;

private:
    std::string sysfs_;
};

}  // namespace ptypeer

#endif
