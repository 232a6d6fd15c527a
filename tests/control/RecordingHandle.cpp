/*
 * Implements the handle exchange functions with C linkage over a RecordingHandle passed in as the
 * device token. Each set or get is appended to calls, and the scripted result and reading
 * callbacks answer it. Noted error text replaces error.
 */
#include "RecordingHandle.h"

std::ostream &operator<<(std::ostream &os, const HandleCall &c)
{
    return os << (c.isGet ? "get" : "set") << " mask " << int(c.mask) << " bits " << int(c.bits)
              << " cmd 0x" << std::hex << int(c.command) << std::dec << " value " << c.value;
}

extern "C" {

qdx_result qdx_set(qdx_device *device, uint8_t mask, int8_t bits, uint8_t command, int32_t value)
{
    RecordingHandle &h = RecordingHandle::of(device);
    h.calls.push_back({false, mask, bits, command, value});
    return h.result(h.calls.back());
}

qdx_result qdx_get(qdx_device *device, uint8_t mask, int8_t bits, uint8_t command, int32_t *value)
{
    RecordingHandle &h = RecordingHandle::of(device);
    // Recorded before reading and result run, so both scripts can inspect this call as
    // calls.back() and count the ones before it.
    h.calls.push_back({true, mask, bits, command, 0});
    *value = h.reading(h.calls.back());
    return h.result(h.calls.back());
}

qdx_result qdx_note_error(qdx_device *device, const char *text)
{
    RecordingHandle::of(device).error = text;
    return QDX_OK;
}

}  // extern "C"
