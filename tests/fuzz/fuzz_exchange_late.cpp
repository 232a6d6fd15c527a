// The exchange against a controller that answers in order but late: the
// input decides, for each request, whether its reply goes out at once, is
// held back behind the requests that follow (and released later, in order,
// between exchanges or when a later reply goes out), or is lost; and it adds
// noise. Exchanges may fail, but a reply is never taken for a request it
// does not answer: every successful read gives its own register's value.
// When nothing was lost, the first exchange after the controller has caught
// up succeeds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "FakeD2xx.h"
#include "FuzzInput.h"
#include "TestWake.h"
#include "qdxlink.h"

namespace {

using Input = FuzzInput;

constexpr const char *kIdentity = "Quodrix late";
constexpr uint8_t kLimits = 0x05;

// Every register reads as a value no other register has.
uint32_t RegisterValue(uint8_t reg)
{
    return 0xC00000u | reg;
}

std::optional<fake::Bytes> Answer(const testwake::Frame &r)
{
    switch (r.code) {
    case 3: return testwake::Reply(3, testwake::Text(kIdentity));
    case 6: return testwake::Reply(6, {0});
    case 7: {
        const uint32_t v = RegisterValue(r.data.size() >= 2 ? r.data[1] : 0);
        return testwake::Reply(7, {0, static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                   static_cast<uint8_t>(v)});
    }
    case 8: return testwake::Reply(8, {0, kLimits});
    default: return std::nullopt;
    }
}

struct LateController {
    Input *in = nullptr;
    std::deque<fake::Bytes> held;  // replies not yet sent, oldest first
    bool lost = false;
    bool prompt = false;

    void Release(fake::Device &d, size_t count)
    {
        for (; count > 0 && !held.empty(); --count) {
            d.Queue(held.front());
            held.pop_front();
        }
    }

    void Respond(fake::Device &d, const fake::Bytes &written)
    {
        const auto request = testwake::Decode(written);
        if (!request)
            return;
        auto reply = Answer(*request);
        if (!reply)
            return;
        const uint8_t choice = prompt ? 0 : in->Byte() % 4;
        if (choice == 3) {
            lost = true;  // never answered
            return;
        }
        held.push_back(*reply);
        if (choice == 0)
            Release(d, held.size());  // this one, after every one before it
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    fake::Reset();
    fake::Device &d = fake::AddDevice();
    LateController controller;
    controller.prompt = true;
    controller.in = &in;
    d.responder = [&controller](fake::Device &dev, const fake::Bytes &written) {
        controller.Respond(dev, written);
    };
    if (!QDX_OpenDevice())
        __builtin_trap();
    controller.prompt = false;

    for (int step = 0; step < 48 && !in.Empty(); ++step) {
        // Between exchanges: some held replies go out, perhaps with noise.
        const uint8_t between = in.Byte();
        controller.Release(d, between & 0x07);
        for (int k = 0; k < ((between >> 3) & 0x03); ++k)
            d.rx.push_back({false, in.Byte()});
        if (between & 0x20)
            d.QueueSilence();

        const char *text = nullptr;
        const uint8_t op = in.Byte();
        switch (op % 4) {
        case 0: {
            const uint8_t reg = static_cast<uint8_t>(op >> 2);
            int32_t value = -1;
            if (QDX_Get(1, 22, reg, &value) && value != static_cast<int32_t>(RegisterValue(reg)))
                __builtin_trap();
            break;
        }
        case 1: {
            uint8_t limits = 0;
            if (QDX_Lim(&limits) && limits != kLimits)
                __builtin_trap();
            break;
        }
        case 2: QDX_Set(1, 8, 0x16, 3); break;
        default:
            if (QDX_GetInfo(&text) && std::strcmp(text, kIdentity) != 0)
                __builtin_trap();
            break;
        }
    }

    // The controller catches up: everything held goes out, and it answers
    // at once from now on.
    controller.prompt = true;
    controller.Release(d, controller.held.size());
    int32_t value = -1;
    const bool ok = QDX_Get(1, 22, 0x21, &value);
    if (ok && value != static_cast<int32_t>(RegisterValue(0x21)))
        __builtin_trap();
    if (!controller.lost && !ok)
        __builtin_trap();
    QDX_CloseDevice();
    if (fake::Misuse() != 0)
        __builtin_trap();
    return 0;
}
