// The exchange with stale bytes waiting in the receive queue: before each
// call the input injects a chunk of bytes (a late reply, noise, a cut frame)
// into the queue, and the controller then answers the request correctly. The
// stale bytes must never decide the outcome: every exchange succeeds with the
// controller's own answer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FakeD2xx.h"
#include "FuzzInput.h"
#include "TestWake.h"
#include "qdxlink.h"

namespace {

using Input = FuzzInput;

constexpr uint32_t kValue = 0x00C0DB;  // needs escaping on the line
constexpr uint8_t kLimits = 0xC0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    fake::Reset();
    fake::Device &d = fake::AddDevice();
    d.responder = testwake::GoodController("Quodrix fuzz", kValue, kLimits);
    if (!QDX_OpenDevice())
        __builtin_trap();

    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        // Stale bytes arrive before the request is sent.
        const size_t n = in.Byte();
        for (size_t k = 0; k < n && !in.Empty(); ++k)
            d.rx.push_back({false, in.Byte()});
        const char *text = nullptr;
        int32_t value = -1;
        uint8_t limits = 0;
        bool ok = false;
        switch (in.Byte() % 4) {
        case 0: ok = QDX_Get(1, 22, 0x21, &value) && value == static_cast<int32_t>(kValue); break;
        case 1: ok = QDX_Lim(&limits) && limits == kLimits; break;
        case 2: ok = QDX_Set(7, 22, 0x40, 5); break;
        default: ok = QDX_GetInfo(&text) && std::strcmp(text, "Quodrix fuzz") == 0; break;
        }
        QDX_GetLastError(&text);
        if (!ok || text[0] != '\0')
            __builtin_trap();
    }
    QDX_CloseDevice();
    if (fake::Misuse() != 0)
        __builtin_trap();
    return 0;
}
