#include "device.h"

#include "deadline.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "qdx_fork.h"

namespace ftd2xx {
namespace {
// The fork handler is in place from the moment the library is loaded.
[[maybe_unused]] const bool kForksCounted = qdxsys::countForks();
}  // namespace

Device::Device(DeviceEntry entry, std::unique_ptr<Port> port)
    : entry_(std::move(entry)), identity_(port->identity()), openedIn_(qdxsys::forkGeneration()),
      port_(std::move(port))
{
}

bool Device::inChild() const
{
    return openedIn_ != qdxsys::forkGeneration();
}

int Device::waitFor(ULONG timeoutMs)
{
    if (timeoutMs == 0)
        return kWaitForever;
    return timeoutMs > static_cast<ULONG>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
}

template <class Op> FT_STATUS Device::locked(Op op)
{
    // In a forked child the lock may have been copied held by a thread that
    // does not exist there, and the port is the parent's: never touched.
    if (closing_.load() || inChild())
        return FT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_.load() || !port_)
        return FT_INVALID_HANDLE;
    return op();
}

FT_STATUS Device::read(uint8_t *buffer, DWORD size, DWORD &got)
{
    got = 0;
    return locked([&]() -> FT_STATUS {
        // The clock is read only when the bytes held do not suffice: a read
        // served from memory costs no clock read and no system call.
        std::optional<Deadline> deadline;
        while (got < size) {
            if (rxPos_ < rxEnd_) {
                const std::size_t n = std::min<std::size_t>(rxEnd_ - rxPos_, size - got);
                std::memcpy(buffer + got, rx_.data() + rxPos_, n);
                rxPos_ += n;
                got += static_cast<DWORD>(n);
                continue;
            }
            if (gone_)
                return FT_IO_ERROR;
            if (!deadline)
                deadline.emplace(waitFor(readTimeoutMs_));
            const IoResult r = port_->readSome(rx_.data(), rx_.size(), deadline->remainingMs());
            switch (r.status) {
            case IoStatus::Ok:
                rxPos_ = 0;
                rxEnd_ = r.count;
                break;
            case IoStatus::TimedOut: return FT_OK;  // a short read is how a time-out shows
            case IoStatus::Gone: gone_ = true; return FT_IO_ERROR;
            case IoStatus::Interrupted: return FT_INVALID_HANDLE;
            }
        }
        return FT_OK;
    });
}

FT_STATUS Device::write(const uint8_t *data, DWORD size, DWORD &put)
{
    put = 0;
    return locked([&]() -> FT_STATUS {
        if (gone_)
            return FT_IO_ERROR;
        const Deadline deadline(waitFor(writeTimeoutMs_));
        while (put < size) {
            const IoResult r = port_->writeSome(data + put, size - put, deadline.remainingMs());
            switch (r.status) {
            case IoStatus::Ok: put += static_cast<DWORD>(r.count); break;
            case IoStatus::TimedOut: return FT_OK;  // the count tells the caller how much went
            case IoStatus::Gone: gone_ = true; return FT_IO_ERROR;
            case IoStatus::Interrupted: return FT_INVALID_HANDLE;
            }
        }
        return FT_OK;
    });
}

FT_STATUS Device::setBaudRate(ULONG baud)
{
    return locked([&]() -> FT_STATUS {
        if (gone_)
            return FT_IO_ERROR;
        return port_->setBaudRate(baud);
    });
}

FT_STATUS Device::setLineFormat(const LineFormat &format)
{
    return locked([&]() -> FT_STATUS {
        if (gone_)
            return FT_IO_ERROR;
        return port_->setLineFormat(format);
    });
}

FT_STATUS Device::setTimeouts(ULONG readMs, ULONG writeMs)
{
    return locked([&]() -> FT_STATUS {
        readTimeoutMs_ = readMs;
        writeTimeoutMs_ = writeMs;
        return FT_OK;
    });
}

FT_STATUS Device::setLatencyTimer(unsigned ms)
{
    return locked([&]() -> FT_STATUS {
        if (gone_)
            return FT_IO_ERROR;
        return port_->setLatencyTimer(ms);
    });
}

FT_STATUS Device::purge(bool rx, bool tx)
{
    return locked([&]() -> FT_STATUS {
        if (rx)
            rxPos_ = rxEnd_ = 0;
        if (gone_)
            return FT_IO_ERROR;
        return port_->purge(rx, tx);
    });
}

FT_STATUS Device::queueStatus(DWORD &count)
{
    count = 0;
    return locked([&]() -> FT_STATUS {
        const std::size_t held = rxEnd_ - rxPos_;
        if (gone_) {
            // As a read: what arrived before the device went is handed out first.
            count = static_cast<DWORD>(held);
            return held > 0 ? FT_OK : FT_IO_ERROR;
        }
        count = static_cast<DWORD>(held > 0 ? held : port_->queued());
        return FT_OK;
    });
}

void Device::close()
{
    closing_.store(true);
    if (inChild()) {
        // Only this thread runs in the child. The port's descriptors are
        // closed without undoing anything the parent relies on.
        port_.reset();
        return;
    }
    // Only close() ever changes port_, so it may be used before the lock is
    // held; the interrupt frees a call stuck in a long or unbounded wait.
    port_->interrupt();
    std::unique_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port = std::move(port_);
    }
}

}  // namespace ftd2xx
