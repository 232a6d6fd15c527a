// Link.h - one controller connection: its transport, its request and reply
// buffers, its texts and its lock. The classic exports run on one default
// Link; each handle of the handle interface owns one. Every member except
// lock(), path() and closing is used with lock() held.
#ifndef QDX_LINK_LINK_H
#define QDX_LINK_LINK_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "FrameLine.h"
#include "Ftdio.h"
#include "QdxWire.h"

// How an exchange ended.
enum class Outcome {
    Ok,             // the reply answered with status 0 (or no controller open)
    Refused,        // the reply carried a non-zero status
    NotResponding,  // no valid, whole, matching reply in time
    Io,             // the transport failed (device gone, driver error)
};

// Why a device could not be used as the controller.
enum class OpenFailure {
    None,
    Absent,         // listed, but gone when opened
    Busy,           // held by another program (or this one)
    Permission,     // the user may not open it
    CannotOpen,     // not a terminal, or another open failure
    LineSetup,      // the line could not be set up
    NotAnswering,   // no valid answer to the identity request
    OtherIdentity,  // answered with an identity not beginning "Quodrix"
};

// A lock that serves its waiters in the order they came: a close waits for
// the exchange in progress only, never for a thread that keeps exchanging.
class FairLock {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        const uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

class Link {
public:
    static constexpr size_t kDataSize = 200;
    static constexpr size_t kLastErrorSize = 65;
    static constexpr size_t kNameSize = 256;

    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    FairLock &lock() { return mutex_; }

    bool isOpen() const { return port_.isOpen(); }
    // Opens the device at index, sets up its line and asks for its identity;
    // keeps it open only when the identity begins with "Quodrix". A device
    // already open is closed first.
    OpenFailure open(uint32_t index);
    // Closes the device; false when none was open or the close failed.
    bool close();

    // The exchanges. Each sends one request and takes one reply into
    // replyData(); with no device open they send nothing and succeed with
    // zeros and an empty text.
    Outcome set(uint8_t mask, int8_t bits, uint8_t command, int32_t value);
    Outcome get(uint8_t mask, int8_t bits, uint8_t command, int32_t &value);
    Outcome limits(uint8_t &limits);
    Outcome identity();

    // The identity text of the last identity exchange (what arrived of it).
    const char *identityText() const { return reinterpret_cast<const char *>(rx_); }
    // Serial number of the open device's bridge; empty and false on failure.
    bool serialNumber();
    const char *serialText() const { return serial_; }

    const char *lastError() const { return lastError_; }
    // A failure text set from above the link (qdx_note_error); the next
    // exchange clears it. Handles report it in place of lastError().
    void note(const char *text);
    const char *noteOrLastError() const { return note_.empty() ? lastError_ : note_.c_str(); }
    // Status of the last refused exchange, 0 otherwise.
    int lastStatus() const { return lastStatus_; }

    // Path of the open device (for texts and the trace), identity read when
    // it was opened; set by open().
    const char *path() const { return path_; }
    const std::string &openedIdentity() const { return openedIdentity_; }

    // Fork: true in a child forked after this Link opened its device. The
    // device is the parent's; the child must not exchange on it, take the
    // lock (a parent thread may have held it at the fork) or undo the
    // parent's claim on it.
    bool inChild() const;
    // In that child, without the lock: closes the child's copy of the device
    // and gives the Link a fresh lock. Every later exchange fails with
    // "device opened by the parent process" until open() or close().
    void leaveToParent();
    bool forkedAway() const { return forkedAway_.load(std::memory_order_relaxed); }

    // Set by a closing handle before it takes the lock: an exchange waiting
    // for the lock then gives up instead of running.
    std::atomic<bool> closing{false};

private:
    Outcome exchange(uint8_t command, uint8_t length);
    bool sendRequest(uint8_t command, uint8_t length, const uint8_t *data);
    // expected: the reply's size on the wire when known (0 when not).
    bool receiveReply(frameline::Clock::time_point deadline, uint8_t &command, uint8_t &length,
                      bool huntLimit = true, size_t expected = 0);
    bool resynchronise(frameline::Clock::time_point deadline, uint8_t command, uint8_t &tail);
    bool sendBarrier(uint8_t command);

    // The requests sent whose replies have not come, oldest first.
    struct Pending {
        static constexpr size_t kCapacity = 8;
        uint8_t codes[kCapacity];
        unsigned runs[kCapacity];  // requests of that code in a row
        size_t count = 0;

        void add(uint8_t code);
        bool has(uint8_t code) const;
        void answered(uint8_t code);
    };
    Outcome fail();
    bool setErrorText(unsigned code, unsigned status);

    Ftdio port_;
    FairLock mutex_;
    uint8_t tx_[kDataSize] = {};
    // One byte more than a reply can fill: it stays 0, so the identity text is
    // terminated even when the reply filled all 200 data bytes.
    uint8_t rx_[kDataSize + 1] = {};
    char lastError_[kLastErrorSize] = {};
    int lastStatus_ = 0;
    char serial_[SERIAL_NUMBER_SIZE] = {};
    char path_[kNameSize] = {};
    std::string openedIdentity_;
    std::string note_;
    std::atomic<unsigned> openedIn_{0};  // fork generation of the open
    std::atomic<bool> forkedAway_{false};
    Pending pending_;
    frameline::Clock::time_point lastFrame_{};  // last frame read while resynchronising
    frameline::Clock::time_point lastSent_{};   // about when the last unanswered request went out
    bool sentThisExchange_ = false;
    bool barrierSent_ = false;
    uint8_t barrierTail_ = 0;  // code of a barrier sent as the tail of a run
};

// What one device of the D2XX list is, found by opening it on a Link (its
// lock held): the device stays open on that Link only when it is a
// controller (failure None).
struct Probe {
    OpenFailure failure = OpenFailure::None;
    std::string path;       // as the D2XX layer lists it
    std::string serial;     // read for a busy device only (for phrase())
    std::string identity;   // what answered: a controller or another identity
    bool heldHere = false;  // busy: this process holds it through another Link

    // The open-failure phrase (see openFailurePhrase).
    std::string phrase() const;
};
Probe probeDevice(Link &link, uint32_t index);

// The devices this process holds open through any Link, by path, with the
// identity read when each was opened (for the device list).
namespace openDevices {
bool find(const std::string &path, std::string &identity);
}  // namespace openDevices

// Text for an open failure reason: "busy (held by another program)", ...
const char *openFailureText(OpenFailure failure);

// What a device that could not be opened is, in one phrase: for a busy one
// "controller QDX00001 (/dev/pts/3) is busy: another program holds it (the
// panel, another qdxctl or a script)" (or "... this program holds it open"
// when heldHere); otherwise "cannot open PATH: REASON".
std::string openFailurePhrase(OpenFailure failure, const std::string &serial,
                              const std::string &path, bool heldHere = false);

#endif
