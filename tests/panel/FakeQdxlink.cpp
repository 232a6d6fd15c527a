/*
 * Implements the link library's exported C functions for the panel tests. Each one records a Call
 * into a process-wide log and then hands it to an optional hook. Results and read values come from
 * a process-wide Script that the test fills beforehand. The QDX_ functions read the script at the
 * moment of the call, so a setter used mid-test takes effect on the next call. QDX_GetSN hands out
 * a pointer into one file-scope buffer that the next QDX_GetSN, Reset or ScribbleSerialBuffer
 * overwrites.
 */
#include "FakeQdxlink.h"

#include <qdxlink.h>

#include <cstdio>
#include <cstring>

namespace fakeqdx {
namespace {

// What the next calls return. Reset restores these defaults: open fails, reads deliver 0, the
// serial and last-error text are empty, and there is no hook.
struct Script {
    bool openResult = false;
    std::map<int, std::int32_t> byCommand;
    // Keyed by the single channel bit (1, 2 or 4) and the command byte; QDX_Get looks here before
    // byCommand.
    std::map<std::pair<int, int>, std::int32_t> byMaskCommand;
    std::string serial;
    bool getFails = false;
    std::string getFailure;
    std::string lastError;
    std::function<void(const Call &)> hook;
};

Script &script()
{
    // A function-local static is built on first use, so no other static's initialisation order can
    // reach it unbuilt.
    static Script s;
    return s;
}

std::vector<Call> &log()
{
    static std::vector<Call> l;
    return l;
}

// QDX_GetSN's result points here; snprintf cuts a serial longer than 63 characters to fit.
char serialBuffer[64];
char emptyText[1];

void record(const Call &c)
{
    log().push_back(c);
    // The hook runs after the push, so it already sees this call in Log().
    if (script().hook)
        script().hook(c);
}

}  // namespace

std::string ToString(const Call &c)
{
    char buf[96];
    // Only Set and Get carry arguments worth printing; the command is shown as two hex digits,
    // e.g. "Get(1, 22, 0x21, 0)".
    if (c.fn == "Set" || c.fn == "Get")
        std::snprintf(buf, sizeof buf, "%s(%d, %d, 0x%02X, %ld)", c.fn.c_str(), c.mask, c.bits,
                      static_cast<unsigned>(c.command), static_cast<long>(c.value));
    else
        std::snprintf(buf, sizeof buf, "%s()", c.fn.c_str());
    return buf;
}

std::string ToString(const std::vector<Call> &calls)
{
    std::string s;
    for (const Call &c : calls)
        s += ToString(c) + "\n";
    return s;
}

Call Set(int mask, int bits, int command, std::int32_t value)
{
    return Call{"Set", mask, bits, command, value};
}
Call Get(int mask, int bits, int command, std::int32_t value)
{
    return Call{"Get", mask, bits, command, value};
}
Call Named(const std::string &fn)
{
    return Call{fn, 0, 0, 0, 0};
}

void Reset()
{
    // Assigning a fresh Script also drops the hook, so a caller must install its hook after Reset,
    // not before.
    script() = Script{};
    log().clear();
    std::memset(serialBuffer, 0, sizeof serialBuffer);
}

std::vector<Call> &Log()
{
    return log();
}
void ClearLog()
{
    log().clear();
}
void SetOpenResult(bool ok)
{
    script().openResult = ok;
}
void SetGetValue(int command, std::int32_t value)
{
    script().byCommand[command] = value;
}
void SetGetValue(int mask, int command, std::int32_t value)
{
    script().byMaskCommand[{mask, command}] = value;
}
void SetSerial(const std::string &serial)
{
    script().serial = serial;
}
void SetGetFailure(const std::string &reason)
{
    // An empty reason turns the failure off again rather than failing with an empty text.
    script().getFails = !reason.empty();
    script().getFailure = reason;
}
void SetGetFailureWithoutReason()
{
    script().getFails = true;
    script().getFailure.clear();
}
void ScribbleSerialBuffer(const std::string &text)
{
    std::snprintf(serialBuffer, sizeof serialBuffer, "%s", text.c_str());
}
void SetHook(std::function<void(const Call &)> hook)
{
    script().hook = std::move(hook);
}

}  // namespace fakeqdx

using namespace fakeqdx;

extern "C" {

bool QDX_OpenDevice(void)
{
    record(Named("OpenDevice"));
    return script().openResult;
}

bool QDX_CloseDevice(void)
{
    record(Named("CloseDevice"));
    return true;
}

// Not recorded. The pointer refers into lastError and stays valid until the next Set or Get
// changes that text.
void QDX_GetLastError(const char **text)
{
    *text = script().lastError.c_str();
}

bool QDX_GetInfo(const char **text)
{
    record(Named("GetInfo"));
    *text = emptyText;
    return true;
}

bool QDX_Set(uint8_t mask, int8_t bits, uint8_t command, int32_t value)
{
    // A successful exchange empties the last-error text.
    script().lastError.clear();
    record(Set(mask, bits, command, value));
    return true;
}

bool QDX_Get(uint8_t mask, int8_t bits, uint8_t command, int32_t *value)
{
    // Like the real library, a read addresses the lowest selected channel.
    const int m = mask & 7;
    // m & -m keeps only the lowest set bit: mask 6 gives 2 and mask 7 gives 1. Mask 0 gives
    // channel 0, so only a per-command value or 0 applies.
    const int channel = m & -m;
    std::int32_t v = 0;
    if (script().getFails) {
        script().lastError = script().getFailure;
        *value = 0;
        // A failed read is logged with value 0, which is also the value delivered.
        record(Get(mask, bits, command, 0));
        return false;
    }
    script().lastError.clear();
    if (auto it = script().byMaskCommand.find({channel, command});
        it != script().byMaskCommand.end())
        v = it->second;
    else if (auto jt = script().byCommand.find(command); jt != script().byCommand.end())
        v = jt->second;
    *value = v;
    record(Get(mask, bits, command, v));
    return true;
}

bool QDX_Lim(uint8_t *limits)
{
    record(Named("Lim"));
    *limits = 0;
    return true;
}

bool QDX_GetSN(const char **text)
{
    record(Named("GetSN"));
    std::snprintf(serialBuffer, sizeof serialBuffer, "%s", script().serial.c_str());
    *text = serialBuffer;
    // The buffer is filled even when the serial is empty, but the call then reports failure.
    return !script().serial.empty();
}

}  // extern "C"
