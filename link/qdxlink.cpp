// qdxlink.cpp - the classic exported functions: one default Link, whose
// lock serialises them, and the open procedure's failure reason.
#include "qdxlink.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Link.h"

namespace {

constexpr size_t kOpenErrorSize = 320;

struct DefaultDevice {
    Link link;
    // Reason the last QDX_OpenDevice could not use its last candidate;
    // guarded by link.lock().
    char openError[kOpenErrorSize] = {};
};

// Created on first use and never destroyed: a thread may still be inside an
// exchange while the process exits, and the lock must outlive it.
DefaultDevice &defaultDevice()
{
    static DefaultDevice *device = new DefaultDevice;
    return *device;
}

Link &link()
{
    return defaultDevice().link;
}

bool succeeded(Outcome outcome)
{
    return outcome == Outcome::Ok;
}

// The default Link as the calling process may use it: in a child forked
// while it was open, the child's copy of the device is left to the parent
// first (see Link::leaveToParent).
Link &usable()
{
    Link &l = defaultDevice().link;
    if (l.inChild())
        l.leaveToParent();
    return l;
}

}  // namespace

extern "C" {

// Open and close take the lock as well: an exchange on another thread then
// never runs on a device that is being closed or replaced.
QDXLINK_API bool QDX_CALL QDX_OpenDevice(void)
{
    DefaultDevice &d = defaultDevice();
    usable();
    std::lock_guard<FairLock> lock(d.link.lock());
    d.link.close();
    d.openError[0] = '\0';

    Ftdio counter;
    uint32_t count = 0;
    if (!counter.countDevices(count)) {
        std::snprintf(d.openError, sizeof d.openError, "cannot list the devices");
        return false;
    }
    if (count == 0) {
        std::snprintf(d.openError, sizeof d.openError, "no device attached");
        return false;
    }

    for (uint32_t i = 0; i < count; ++i) {
        const Probe probe = probeDevice(d.link, i);
        if (probe.failure == OpenFailure::None) {
            d.openError[0] = '\0';
            return true;
        }
        std::snprintf(d.openError, sizeof d.openError, "%s", probe.phrase().c_str());
    }
    return false;
}

QDXLINK_API bool QDX_CALL QDX_CloseDevice(void)
{
    std::lock_guard<FairLock> lock(usable().lock());
    return link().close();
}

QDXLINK_API void QDX_CALL QDX_GetLastError(const char **text)
{
    if (text != nullptr)
        *text = link().lastError();
}

QDXLINK_API void QDX_CALL QDX_GetOpenError(const char **text)
{
    if (text != nullptr)
        *text = defaultDevice().openError;
}

QDXLINK_API bool QDX_CALL QDX_GetInfo(const char **text)
{
    std::lock_guard<FairLock> lock(usable().lock());
    const bool ok = succeeded(link().identity());
    if (text != nullptr)
        *text = link().identityText();
    return ok;
}

QDXLINK_API bool QDX_CALL QDX_Set(uint8_t mask, int8_t bits, uint8_t command, int32_t value)
{
    std::lock_guard<FairLock> lock(usable().lock());
    return succeeded(link().set(mask, bits, command, value));
}

QDXLINK_API bool QDX_CALL QDX_Get(uint8_t mask, int8_t bits, uint8_t command, int32_t *value)
{
    std::lock_guard<FairLock> lock(usable().lock());
    int32_t v = 0;
    const bool ok = succeeded(link().get(mask, bits, command, v));
    if (value != nullptr)
        *value = v;
    return ok;
}

QDXLINK_API bool QDX_CALL QDX_Lim(uint8_t *limits)
{
    std::lock_guard<FairLock> lock(usable().lock());
    uint8_t l = 0;
    const bool ok = succeeded(link().limits(l));
    if (limits != nullptr)
        *limits = l;
    return ok;
}

QDXLINK_API bool QDX_CALL QDX_GetSN(const char **text)
{
    std::lock_guard<FairLock> lock(usable().lock());
    const bool ok = !link().forkedAway() && link().serialNumber();
    if (text != nullptr)
        *text = link().serialText();
    return ok;
}

}  // extern "C"
