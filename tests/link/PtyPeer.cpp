/*
 * Runs a scripted controller on the master side of a pseudo-terminal. The constructor makes the
 * pty and puts the slave in raw mode. serve() starts a thread in run(), which collects bytes from
 * the master and cuts them into request frames with testwake::Decode. It records each frame under
 * mutex_ and plays the script's chunks through play(), pause() and writeAll(). Every wait is short
 * and checks stop_, so stop() can join the thread within milliseconds. OnlyDevice points the D2XX
 * device list at given entries and its sysfs root at an empty folder.
 */
#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace ptypeer {

PtyPeer::PtyPeer()
{
    char name[256] = {};
    // On failure both descriptors stay -1 and path_ stays empty, which path() reports.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        return;
    termios raw{};
    tcgetattr(slave_, &raw);
    // Raw mode keeps the line discipline from echoing, translating or buffering bytes, so binary
    // frames pass unchanged.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    // A non-blocking master lets writeAll and run wait with poll and a short time-out, where stop_
    // is still seen.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    path_ = name;
}

PtyPeer::~PtyPeer()
{
    // Join the thread first so it never uses a descriptor closed below.
    stop();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

void PtyPeer::serve(Script script)
{
    // The running thread reads script_, so it must end before the script is replaced.
    stop();
    script_ = std::move(script);
    // stop() left stop_ true; clear it before the new thread checks it.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void PtyPeer::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::vector<testwake::Frame> PtyPeer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is taken under the lock, so the caller can inspect it while the thread keeps
    // appending.
    return requests_;
}

bool PtyPeer::pause(Ms ms)
{
    // Sleeps in slices of at most 5 ms and returns false as soon as stop_ is set, even partway
    // through. A zero pause returns true at once unless stopped.
    const auto end = std::chrono::steady_clock::now() + ms;
    while (!stop_) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, Ms(5)));
    }
    return false;
}

// Writes all of data, waiting for room; false when stopped.
static bool writeAll(int fd, const uint8_t *data, size_t size, const std::atomic<bool> &stop)
{
    // A short or failed write, such as EAGAIN on the non-blocking master when the pty buffer is
    // full, waits up to 10 ms for room and tries again.
    while (size > 0 && !stop) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return size == 0;
}

bool PtyPeer::play(const Chunk &chunk)
{
    if (!pause(chunk.pauseBefore))
        return false;
    // perByte 0 sends the chunk in one write. Otherwise each byte after the first waits perByte:
    // four bytes at 10 ms take 30 ms after pauseBefore.
    if (chunk.perByte.count() == 0)
        return writeAll(master_, chunk.bytes.data(), chunk.bytes.size(), stop_);
    for (size_t i = 0; i < chunk.bytes.size(); ++i) {
        if (i > 0 && !pause(chunk.perByte))
            return false;
        if (!writeAll(master_, &chunk.bytes[i], 1, stop_))
            return false;
    }
    return true;
}

void PtyPeer::run()
{
    Bytes line;
    size_t number = 0;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // 10 ms polls keep stop_ checked even when nothing arrives.
        if (poll(&p, 1, 10) <= 0)
            continue;
        uint8_t buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        line.insert(line.end(), buffer, buffer + n);
        // Take every whole request frame off the front of what was read; the
        // library writes each request in one write, but several may wait.
        for (;;) {
            // Bytes before the first frame start cannot belong to a frame and are dropped.
            while (!line.empty() && line[0] != 0xC0)
                line.erase(line.begin());
            // The shortest prefix that decodes is the frame (its N fixes its
            // length); a frame start before that means a broken frame.
            std::optional<testwake::Frame> request;
            size_t used = 0;
            bool broken = false;
            // Example: in C0 06 C0 03 00 EB, the loop stops at end 2 on the second C0. The two
            // bytes fail to decode and are dropped as broken, and the next pass starts at the
            // second C0.
            for (size_t end = 1; end <= line.size(); ++end) {
                if (end < line.size() && line[end] == 0xC0) {
                    request = testwake::Decode(
                        Bytes(line.begin(), line.begin() + static_cast<long>(end)));
                    used = end;
                    broken = !request;
                    break;
                }
                request =
                    testwake::Decode(Bytes(line.begin(), line.begin() + static_cast<long>(end)));
                used = end;
                if (request)
                    break;
            }
            if (broken) {
                line.erase(line.begin(), line.begin() + static_cast<long>(used));
                continue;
            }
            // No prefix decodes and no second start byte has arrived yet: keep the bytes and wait
            // for the rest.
            if (!request)
                break;  // wait for more bytes
            line.erase(line.begin(), line.begin() + static_cast<long>(used));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(*request);
            }
            // number counts every decoded request from 0, including the identity request of an
            // open.
            for (const Chunk &chunk : script_(*request, number++)) {
                // play fails only once stop_ is set, so the thread ends without sending the rest.
                if (!play(chunk))
                    return;
                // Counted only after the whole chunk went out.
                ++chunksSent_;
            }
        }
    }
}

OnlyDevice::OnlyDevice(const std::string &entries)
{
    // mkdtemp replaces the X's with a unique name and creates the folder; on failure sysfs_ stays
    // empty.
    char dir[] = "/tmp/qdx_link_sysfs_XXXXXX";
    if (mkdtemp(dir) != nullptr)
        sysfs_ = dir;
    setenv("FTD2XX_DEVICES", entries.c_str(), 1);
    setenv("FTD2XX_SYSFS_ROOT", sysfs_.c_str(), 1);
}

OnlyDevice::~OnlyDevice()
{
    unsetenv("FTD2XX_DEVICES");
    unsetenv("FTD2XX_SYSFS_ROOT");
    // rmdir removes only an empty folder, the state mkdtemp left it in.
    if (!sysfs_.empty())
        rmdir(sysfs_.c_str());
}

}  // namespace ptypeer
