// A test-only stand-in for the handle API's exchange (qdx_set, qdx_get,
// qdx_note_error), for the C interface of qdxcontrol.h compiled into the
// test: records every call and answers from scripts.
#ifndef QDX_TESTS_RECORDING_HANDLE_H
#define QDX_TESTS_RECORDING_HANDLE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qdxlink_handle.h"

struct HandleCall {
    bool isGet;
    std::uint8_t mask;
    std::int8_t bits;
    std::uint8_t command;
    std::int32_t value;  // sent value; 0 for gets
    bool operator==(const HandleCall &) const = default;
};

std::ostream &operator<<(std::ostream &os, const HandleCall &c);

struct RecordingHandle {
    std::vector<HandleCall> calls;
    // The result of each call, and the value a get delivers.
    std::function<qdx_result(const HandleCall &)> result = [](const HandleCall &) {
        return QDX_OK;
    };
    std::function<std::int32_t(const HandleCall &)> reading = [](const HandleCall &) { return 0; };
    std::string error;  // the last text noted

    // The token to pass as the device.
    qdx_device *device() { return reinterpret_cast<qdx_device *>(this); }
    static RecordingHandle &of(qdx_device *device)
    {
        return *reinterpret_cast<RecordingHandle *>(device);
    }
};

#endif
