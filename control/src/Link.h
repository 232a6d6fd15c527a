// What the command layer needs from a connection to the controller: one
// driver command out, one driver register in. The panel's implementation
// calls the classic exports of qdxlink.h, the C interface the handle API,
// the tests record the calls.
#ifndef QDX_CONTROL_LINK_H
#define QDX_CONTROL_LINK_H

#include <cstdint>

#include "qdxlink_handle.h"

namespace qdx::control {

// Results are the values of qdx_result (qdxlink_handle.h), taken from there:
// 0 success, negative the kind of failure; the layer adds kTimeout,
// kCancelled, kStoppedShort and kFault.
inline constexpr int kOk = QDX_OK;
inline constexpr int kRefused = QDX_REFUSED;
inline constexpr int kNotResponding = QDX_NOT_RESPONDING;
inline constexpr int kBadArgument = QDX_BAD_ARGUMENT;
inline constexpr int kTimeout = QDX_TIMEOUT;
inline constexpr int kCancelled = QDX_CANCELLED;
inline constexpr int kStoppedShort = QDX_STOPPED_SHORT;
inline constexpr int kFault = QDX_FAULT;

class Link {
public:
    virtual ~Link() = default;
    // Sends one driver command with its value to every channel in mask.
    virtual int set(std::uint8_t mask, std::int8_t bits, std::uint8_t command,
                    std::int32_t value) = 0;
    // Reads one register of the lowest channel in mask. *value holds what
    // arrived, also on failure.
    virtual int get(std::uint8_t mask, std::int8_t bits, std::uint8_t command,
                    std::int32_t *value) = 0;
};

}  // namespace qdx::control

#endif
