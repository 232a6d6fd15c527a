// What the command layer needs from a connection to the controller: one
// driver command out, one driver register in. The panel's implementation
// calls the classic exports of qdxlink.h, the C interface the handle API,
// the tests record the calls.
#ifndef QDX_CONTROL_LINK_H
#define QDX_CONTROL_LINK_H

#include <cstdint>

namespace qdx::control {

// Results are the values of qdx_result (qdxlink_handle.h): 0 success,
// negative the kind of failure; the layer adds kTimeout, kCancelled,
// kStoppedShort and kFault.
inline constexpr int kOk = 0;
inline constexpr int kRefused = -1;
inline constexpr int kNotResponding = -2;
inline constexpr int kBadArgument = -7;
inline constexpr int kTimeout = -10;
inline constexpr int kCancelled = -11;
inline constexpr int kStoppedShort = -12;
inline constexpr int kFault = -13;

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
