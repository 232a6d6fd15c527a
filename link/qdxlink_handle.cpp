// qdxlink_handle.cpp - the handle interface: device list, open by serial
// number, and exchanges on handles, each handle a Link of its own.
#include "qdxlink_handle.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Link.h"
#include "Trace.h"
#include "qdx_handle_table.h"

// Snapshot built by qdx_list_devices and released by qdx_list_free; the qdx_list_* accessors only
// read its entries by index and never touch a device.
struct qdx_list {
    struct Entry {
        std::string serial;
        std::string description;
        std::string identity;
        std::string location;
        qdx_state state = QDX_STATE_ABSENT;
    };
    std::vector<Entry> entries;
};

namespace {

constexpr size_t kOpenErrorSize = 512;
// Each thread has its own buffer, so qdx_open_error gives a thread the reason for its own last
// qdx_open even while other threads open devices; thread storage starts zeroed, so it reads empty
// before any open.
thread_local char openError[kOpenErrorSize];

// Open handles: tokens, never pointers, so that a closed, stale or made-up
// handle is found out by looking it up (see qdx_handle_table.h).
using HandleTable = qdxsys::HandleTable<Link, qdx_device *>;

// Never destroyed: calls may still come while the process exits.
HandleTable &handles()
{
    // Built on the first call; a function-local static is initialised once even when several
    // threads make that first call together.
    static HandleTable *table = new HandleTable;
    return *table;
}

// Turns a Link exchange outcome into the public code; the return after the switch covers a value
// outside the listed enumerators.
qdx_result fromOutcome(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok: return QDX_OK;
    case Outcome::Refused: return QDX_REFUSED;
    case Outcome::NotResponding: return QDX_NOT_RESPONDING;
    case Outcome::Io: return QDX_IO;
    }
    return QDX_IO;
}

// Absent and OtherIdentity both give QDX_NOT_FOUND, since neither yields a controller; CannotOpen
// and LineSetup both give QDX_IO.
qdx_result fromOpenFailure(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return QDX_OK;
    case OpenFailure::Busy: return QDX_BUSY;
    case OpenFailure::Permission: return QDX_PERMISSION;
    case OpenFailure::NotAnswering: return QDX_NOT_RESPONDING;
    case OpenFailure::Absent:
    case OpenFailure::OtherIdentity: return QDX_NOT_FOUND;
    case OpenFailure::CannotOpen:
    case OpenFailure::LineSetup: return QDX_IO;
    }
    return QDX_IO;
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1, which every
// caller checks before reaching here; for example size 4 and "abcdef" give "abc".
void copyText(char *out, size_t size, const char *text)
{
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The format takes at most two %s arguments, and unused ones default to empty strings; snprintf
// cuts text longer than the 512-byte buffer.
void setOpenError(const char *format, const char *a = "", const char *b = "")
{
    std::snprintf(openError, sizeof openError, format, a, b);
}

// Runs op on the handle's Link with its lock held; QDX_CLOSED for a handle
// that is not open or that is being closed. With argumentsValid false, op
// does not run: QDX_BAD_ARGUMENT for an open handle, QDX_CLOSED for any
// other.
template <class Op> qdx_result onDevice(qdx_device *device, bool argumentsValid, Op op)
{
    // The shared_ptr keeps the Link alive for the whole call even if qdx_close removes the handle
    // from the table meanwhile.
    const std::shared_ptr<Link> link = handles().find(device);
    if (!argumentsValid)
        return link ? QDX_BAD_ARGUMENT : QDX_CLOSED;
    // This first check lets a call give up without queuing on the lock behind a close already
    // under way.
    if (!link || link->closing.load())
        return QDX_CLOSED;
    // A handle a forked child inherited is the parent's: the child's copy of
    // the device is closed and the handle refuses use, without touching
    // its lock.
    if (link->inChild())
        link->leaveToParent();
    if (link->forkedAway())
        return QDX_FORKED;
    std::lock_guard<FairLock> lock(link->lock());
    // Checked again under the lock: qdx_close may have set closing, or the link may have been
    // closed, while this call waited.
    if (link->closing.load() || !link->isOpen())
        return QDX_CLOSED;
    return op(*link);
}

bool validBits(int8_t bits)
{
    // Accepts 0 through 24 inclusive; any other value makes the public calls return
    // QDX_BAD_ARGUMENT before an exchange.
    return bits >= 0 && bits <= 24;
}

struct Listed {
    std::string serial;
    std::string description;
    std::string path;
};

// The attached devices as the D2XX layer lists them now.
bool listAttached(std::vector<Listed> &out)
{
    DWORD count = 0;
    // The position of each entry in out is the D2XX index that openBySerial, openOnly and
    // qdx_list_devices later pass to probeDevice.
    if (FT_CreateDeviceInfoList(&count) != FT_OK)
        return false;
    out.clear();
    for (DWORD i = 0; i < count; ++i) {
        // The buffers start zeroed, so every string pushed below is terminated even where the
        // calls leave it unwritten.
        char serial[SERIAL_NUMBER_SIZE] = {};
        char description[64] = {};
        char path[Link::kNameSize] = {};
        FT_GetDeviceInfoDetail(i, nullptr, nullptr, nullptr, nullptr, serial, description, nullptr);
        FTX_GetDevicePath(i, path, sizeof path);
        out.push_back({serial, description, path});
    }
    return true;
}

// Only a successful probe counts as a controller; NotAnswering, OtherIdentity, CannotOpen and
// LineSetup all fall to other.
qdx_state stateOf(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None: return QDX_STATE_CONTROLLER;
    case OpenFailure::Busy: return QDX_STATE_BUSY;
    case OpenFailure::Permission: return QDX_STATE_NO_PERMISSION;
    case OpenFailure::Absent: return QDX_STATE_ABSENT;
    default: return QDX_STATE_OTHER;
    }
}

// A new handle for an opened link; QDX_IO when the table is full.
qdx_result publish(std::shared_ptr<Link> link, qdx_device **device)
{
    // When the table is full the link just opened is closed here, since no handle will ever reach
    // it.
    qdx_device *token = handles().add(link);
    if (token == nullptr) {
        std::lock_guard<FairLock> lock(link->lock());
        link->close();
        setOpenError("too many open handles");
        return QDX_IO;
    }
    *device = token;
    // Success clears a reason that an earlier failed candidate of the same open left behind.
    openError[0] = '\0';
    return QDX_OK;
}

// probeDevice on a Link no other thread knows yet, its lock held meanwhile.
Probe probeOn(Link &link, size_t index)
{
    std::lock_guard<FairLock> lock(link.lock());
    return probeDevice(link, static_cast<uint32_t>(index));
}

// Tries every listed device with this serial number in turn and publishes the first that opens; if
// all fail, the code and text of the last failure stand, and with no match at all the result is
// QDX_NOT_FOUND.
qdx_result openBySerial(const std::vector<Listed> &attached, const char *serial,
                        qdx_device **device)
{
    qdx_result result = QDX_NOT_FOUND;
    bool seen = false;
    for (size_t i = 0; i < attached.size(); ++i) {
        if (attached[i].serial != serial)
            continue;
        seen = true;
        // A fresh Link per candidate, so a failed probe leaves no state for the next one.
        auto link = std::make_shared<Link>();
        const Probe probe = probeOn(*link, i);
        if (probe.failure == OpenFailure::None)
            return publish(std::move(link), device);
        result = fromOpenFailure(probe.failure);
        setOpenError("%s", probe.phrase().c_str());
    }
    if (!seen)
        setOpenError("no device with serial number \"%s\" found", serial);
    return result;
}

// Opens the only controller attached. A device this process holds through
// another handle counts as a controller; one held by another program, or
// that the user may not open, may be the controller meant, so the choice is
// not made for the caller then.
qdx_result openOnly(const std::vector<Listed> &attached, qdx_device **device)
{
    std::shared_ptr<Link> found;
    std::string names;
    size_t controllers = 0;
    bool busy = false, permission = false;
    // Starts true so that it means "no failure other than Busy or Permission"; it is read only
    // together with busy.
    bool held = true;  // every device that failed is held or not permitted
    std::string reasons;
    // Records a controller's serial number, or its path when it has none, and counts it.
    auto name = [&](const Listed &entry) {
        names += names.empty() ? "" : ", ";
        names += entry.serial.empty() ? entry.path : entry.serial;
        ++controllers;
    };
    for (size_t i = 0; i < attached.size(); ++i) {
        std::string identity;
        // A device already opened by this process is not probed again; it counts as a controller
        // as it stands.
        if (openDevices::find(attached[i].path, identity)) {
            name(attached[i]);
            continue;
        }
        auto link = std::make_shared<Link>();
        const Probe probe = probeOn(*link, i);
        const OpenFailure failure = probe.failure;
        if (failure == OpenFailure::None) {
            name(attached[i]);
            // The first controller that opens is kept; later ones are closed at once, but their
            // count still rises, so the result becomes QDX_SEVERAL.
            if (!found) {
                found = std::move(link);
            } else {
                std::lock_guard<FairLock> lock(link->lock());
                link->close();
            }
            continue;
        }
        busy = busy || failure == OpenFailure::Busy;
        permission = permission || failure == OpenFailure::Permission;
        held = held && (failure == OpenFailure::Busy || failure == OpenFailure::Permission);
        reasons += reasons.empty() ? "" : "; ";
        reasons += failure == OpenFailure::Busy ? probe.phrase()
                                                : probe.path + ": " + openFailureText(failure);
    }
    // For example one device that probes as a controller and two that are absent: controllers is
    // 1, found is set and no flag is raised, so that device gets the handle.
    if (controllers == 1 && found && !busy && !permission)
        return publish(std::move(found), device);
    if (found) {
        std::lock_guard<FairLock> lock(found->lock());
        found->close();
    }
    // Two controllers, for example one held through another handle and one just probed, give
    // QDX_SEVERAL with both names listed.
    if (controllers > 1) {
        setOpenError("several controllers found: %s (choose one by serial number)", names.c_str());
        return QDX_SEVERAL;
    }
    // One controller opened, but another device was busy or not permitted and may be the one
    // meant, so the opened one was closed above rather than chosen.
    if (controllers == 1 && found) {
        const std::string text =
            "cannot choose the only controller: " + reasons + " (open by serial number)";
        setOpenError("%s", text.c_str());
        return busy ? QDX_BUSY : QDX_PERMISSION;
    }
    // A count of 1 with nothing opened means the only controller is one this process already holds
    // through another handle.
    if (controllers == 1) {
        setOpenError("the only controller found (%s) is held open by this program", names.c_str());
        return QDX_BUSY;
    }
    if (attached.empty())
        setOpenError("no Quodrix controller found (no device attached)");
    else if (busy && held)
        setOpenError("%s", reasons.c_str());  // each may be the controller: said as it is
    else
        setOpenError("no Quodrix controller found (%s)", reasons.c_str());
    // Busy takes precedence over permission, and permission over not found.
    return busy ? QDX_BUSY : permission ? QDX_PERMISSION : QDX_NOT_FOUND;
}

}  // namespace

extern "C" {

// Every text is a string literal that stays valid for the life of the process; a value outside the
// list gets the fallback.
QDXLINK_API const char *QDX_CALL qdx_result_text(qdx_result result)
{
    switch (result) {
    case QDX_OK: return "ok";
    case QDX_REFUSED: return "refused by the controller";
    case QDX_NOT_RESPONDING: return "not responding";
    case QDX_BUSY: return "busy (held by another program)";
    case QDX_PERMISSION: return "permission denied";
    case QDX_NOT_FOUND: return "not found";
    case QDX_SEVERAL: return "several controllers found";
    case QDX_BAD_ARGUMENT: return "bad argument";
    case QDX_CLOSED: return "handle closed";
    case QDX_IO: return "input/output error";
    case QDX_TIMEOUT: return "timed out";
    case QDX_CANCELLED: return "cancelled";
    case QDX_STOPPED_SHORT: return "stopped short of its target";
    case QDX_FAULT: return "stopped by a driver fault";
    case QDX_FORKED: return "opened by the parent process";
    }
    return "unknown result";
}

QDXLINK_API const char *QDX_CALL qdx_state_text(qdx_state state)
{
    switch (state) {
    case QDX_STATE_CONTROLLER: return "controller";
    case QDX_STATE_OTHER: return "other";
    case QDX_STATE_BUSY: return "busy";
    case QDX_STATE_NO_PERMISSION: return "no permission";
    case QDX_STATE_ABSENT: return "absent";
    }
    // An unknown state reads as absent, as qdx_list_state reports for an index out of range.
    return "absent";
}

// Every attached device not already open in this process is probed, that is opened and closed
// again; devices held through handles are described from openDevices::find instead, without an
// exchange.
QDXLINK_API qdx_result QDX_CALL qdx_list_devices(qdx_list **list)
{
    if (list == nullptr)
        return QDX_BAD_ARGUMENT;
    *list = nullptr;
    std::vector<Listed> attached;
    if (!listAttached(attached))
        return QDX_IO;

    // *list receives the snapshot only once it is complete; every earlier return leaves it null.
    auto *snapshot = new qdx_list;
    for (size_t i = 0; i < attached.size(); ++i) {
        qdx_list::Entry entry;
        entry.serial = attached[i].serial;
        entry.description = attached[i].description;
        entry.location = attached[i].path;
        std::string identity;
        if (openDevices::find(attached[i].path, identity)) {
            entry.state = QDX_STATE_CONTROLLER;
            entry.identity = identity;
        } else {
            // A temporary Link, closed under its lock whatever the probe found.
            Link link;
            const Probe probe = probeOn(link, i);
            entry.state = stateOf(probe.failure);
            entry.identity = probe.identity;
            std::lock_guard<FairLock> lock(link.lock());
            link.close();
        }
        snapshot->entries.push_back(std::move(entry));
    }
    *list = snapshot;
    return QDX_OK;
}

QDXLINK_API size_t QDX_CALL qdx_list_count(const qdx_list *list)
{
    // A null list counts as empty, just as the accessors below return "" for a null list or an
    // index out of range.
    return list != nullptr ? list->entries.size() : 0;
}

namespace {
const qdx_list::Entry *entryAt(const qdx_list *list, size_t index)
{
    if (list == nullptr || index >= list->entries.size())
        return nullptr;
    return &list->entries[index];
}
}  // namespace

QDXLINK_API const char *QDX_CALL qdx_list_serial(const qdx_list *list, size_t index)
{
    const auto *e = entryAt(list, index);
    return e != nullptr ? e->serial.c_str() : "";
}

QDXLINK_API const char *QDX_CALL qdx_list_description(const qdx_list *list, size_t index)
{
    const auto *e = entryAt(list, index);
    return e != nullptr ? e->description.c_str() : "";
}

QDXLINK_API const char *QDX_CALL qdx_list_identity(const qdx_list *list, size_t index)
{
    const auto *e = entryAt(list, index);
    return e != nullptr ? e->identity.c_str() : "";
}

QDXLINK_API const char *QDX_CALL qdx_list_location(const qdx_list *list, size_t index)
{
    const auto *e = entryAt(list, index);
    return e != nullptr ? e->location.c_str() : "";
}

QDXLINK_API qdx_state QDX_CALL qdx_list_state(const qdx_list *list, size_t index)
{
    const auto *e = entryAt(list, index);
    return e != nullptr ? e->state : QDX_STATE_ABSENT;
}

QDXLINK_API void QDX_CALL qdx_list_free(qdx_list *list)
{
    // Deleting a null list does nothing.
    delete list;
}

QDXLINK_API qdx_result QDX_CALL qdx_open(const char *serial, qdx_device **device)
{
    // Cleared first, so a reason left by an earlier call on this thread does not survive a
    // success.
    openError[0] = '\0';
    if (device == nullptr) {
        setOpenError("no place for the handle (null pointer)");
        return QDX_BAD_ARGUMENT;
    }
    *device = nullptr;
    std::vector<Listed> attached;
    if (!listAttached(attached)) {
        setOpenError("cannot list the devices");
        return QDX_IO;
    }
    // A null or empty serial number asks for the only controller attached.
    if (serial != nullptr && *serial != '\0')
        return openBySerial(attached, serial, device);
    return openOnly(attached, device);
}

QDXLINK_API const char *QDX_CALL qdx_open_error(void)
{
    // Points into the calling thread's buffer, which the next qdx_open on that thread rewrites.
    return openError;
}

QDXLINK_API qdx_result QDX_CALL qdx_close(qdx_device *device)
{
    // Removal comes first, so no later call can find the handle; calls that already hold the Link
    // see closing once they get the lock.
    const std::shared_ptr<Link> link = handles().remove(device);
    if (!link)
        return QDX_CLOSED;
    if (link->inChild())
        link->leaveToParent();
    // Calls that found the handle before it was removed give up when they
    // get the lock; the one exchange in progress is waited for.
    link->closing.store(true);
    // Waits for an exchange in progress; the Link itself is freed when the last call holding its
    // shared_ptr returns.
    std::lock_guard<FairLock> lock(link->lock());
    return link->close() ? QDX_OK : QDX_IO;
}

QDXLINK_API qdx_result QDX_CALL qdx_set(qdx_device *device, uint8_t mask, int8_t bits,
                                        uint8_t command, int32_t value)
{
    return onDevice(device, validBits(bits),
                    [&](Link &link) { return fromOutcome(link.set(mask, bits, command, value)); });
}

QDXLINK_API qdx_result QDX_CALL qdx_get(qdx_device *device, uint8_t mask, int8_t bits,
                                        uint8_t command, int32_t *value)
{
    return onDevice(device, validBits(bits) && value != nullptr, [&](Link &link) {
        // v starts at 0, and it is written to *value whatever the outcome.
        int32_t v = 0;
        const qdx_result result = fromOutcome(link.get(mask, bits, command, v));
        *value = v;
        return result;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_limits(qdx_device *device, uint8_t *limits)
{
    return onDevice(device, limits != nullptr, [&](Link &link) {
        uint8_t l = 0;
        const qdx_result result = fromOutcome(link.limits(l));
        *limits = l;
        return result;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_identity(qdx_device *device, char *text, size_t size)
{
    return onDevice(device, text != nullptr && size != 0, [&](Link &link) {
        // The identity text is copied even when the exchange fails, so the caller gets whatever
        // text the link holds.
        const qdx_result result = fromOutcome(link.identity());
        copyText(text, size, link.identityText());
        return result;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_serial(qdx_device *device, char *text, size_t size)
{
    return onDevice(device, text != nullptr && size != 0, [&](Link &link) {
        // serialNumber reports only success or failure, which becomes QDX_OK or QDX_IO.
        const bool ok = link.serialNumber();
        copyText(text, size, link.serialText());
        return ok ? QDX_OK : QDX_IO;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_error(qdx_device *device, char *text, size_t size, int *status)
{
    // On an open handle this always succeeds; status is optional and written only when given.
    return onDevice(device, text != nullptr && size != 0, [&](Link &link) {
        copyText(text, size, link.noteOrLastError());
        if (status != nullptr)
            *status = link.lastStatus();
        return QDX_OK;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_note_error(qdx_device *device, const char *text)
{
    return onDevice(device, text != nullptr, [&](Link &link) {
        // The text is kept in the link, where qdx_error later reads it through noteOrLastError.
        link.note(text);
        return QDX_OK;
    });
}

QDXLINK_API qdx_result QDX_CALL qdx_trace(const char *path)
{
    // Not tied to a handle, so it takes no device lock; the reason for a failure is read with
    // qdx_trace_error.
    return trace::setTarget(path) ? QDX_OK : QDX_IO;
}

QDXLINK_API qdx_result QDX_CALL qdx_trace_error(char *text, size_t size)
{
    // Checked here directly, since no handle or onDevice is involved; copyText needs a size of at
    // least 1.
    if (text == nullptr || size == 0)
        return QDX_BAD_ARGUMENT;
    copyText(text, size, trace::problem().c_str());
    return QDX_OK;
}

}  // extern "C"
