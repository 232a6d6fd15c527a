/*
 * Decodes request frames from the host's byte stream, carries them out on three simulated stepper
 * drivers and frames the replies. receive() feeds bytes to the parser, and each completed frame
 * goes through handle(). handle() first brings the drivers up to the injected clock's time and
 * checks the frame's shape. It then routes Set and Get to helpers that unpack the channel
 * selection and a 24-bit big-endian value. The answer faults decide afterwards whether a reply is
 * sent, withheld or never produced.
 */
#include "Controller.h"

#include <algorithm>
#include <cmath>

#include "Wire.h"

namespace qdxsim {

namespace {

constexpr double kAdcFullScaleVolts = 29.64;
constexpr int kAdcFullScale = 31;

// Bytes for a field of this width, rounded up: 22 bits gives 3, 16 gives 2, 0 gives 0.
std::size_t valueBytes(int bits)
{
    return static_cast<std::size_t>((bits + 7) / 8);
}

// Status in the first data byte, zeros after it; size must be at least 1.
Reply statusReply(std::uint8_t command, std::uint8_t status, std::size_t size)
{
    Reply r{command, std::vector<std::uint8_t>(size, 0)};
    r.data[0] = status;
    return r;
}

std::uint8_t statusOf(Driver::Outcome o)
{
    switch (o) {
    case Driver::Outcome::Ok: return kStatusOk;
    case Driver::Outcome::Refused: return kStatusBusy;
    case Driver::Outcome::Invalid: return kStatusInvalidParameters;
    }
    return kStatusInvalidParameters;
}

}  // namespace

Clock steadyClock()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

std::uint8_t Controller::adcReading(double volts)
{
    // The negated comparison makes NaN, zero and negative voltages all read 0.
    if (!(volts > 0.0))
        return 0;
    // The default 24 V gives 24 × 31 / 29.64 ≈ 25.1, read as 25; readings above full scale are
    // clamped to 31.
    const double r = std::round(volts * kAdcFullScale / kAdcFullScaleVolts);
    return static_cast<std::uint8_t>(std::min(r, static_cast<double>(kAdcFullScale)));
}

// last_ can be seeded from the clock because clock_ is declared, and so initialised, before it.
Controller::Controller(ControllerOptions options, Clock clock)
    : options_(std::move(options)), clock_(std::move(clock)), last_(clock_())
{
    for (int i = 0; i < kChannels; ++i) {
        drivers_[static_cast<std::size_t>(i)].setSwitchPosition(
            options_.switchPositions[static_cast<std::size_t>(i)]);
        drivers_[static_cast<std::size_t>(i)].setAdcReading(adcReading(options_.vcc));
    }
}

void Controller::update()
{
    const auto now = clock_();
    // A clock that stands still or steps back leaves the drivers and last_ untouched.
    if (now > last_) {
        const double dt = std::chrono::duration<double>(now - last_).count();
        for (auto &d : drivers_)
            d.advance(dt);
        last_ = now;
    }
}

std::uint8_t Controller::limits() const
{
    std::uint8_t bits = 0;
    for (int i = 0; i < kChannels; ++i)
        if (drivers_[static_cast<std::size_t>(i)].switchClosed())
            bits |= static_cast<std::uint8_t>(1u << i);
    return bits;
}

std::vector<std::uint8_t> Controller::receive(std::span<const std::uint8_t> bytes,
                                              std::vector<Exchange> *exchanges)
{
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : bytes) {
        if (!parser_.feed(b))
            continue;
        Exchange x;
        x.request = parser_.frame();
        // A silent controller neither calls handle nor counts a reply, so dropEvery counts only
        // requests that were carried out.
        if (faults_.silent) {
            x.fate = Exchange::Fate::Silent;
        } else {
            x.reply = handle(x.request);
            ++replies_;
            // The request has already been carried out and only its reply is lost; with dropEvery
            // 3, the 3rd, 6th, 9th replies are withheld.
            if (faults_.dropEvery != 0 && replies_ % faults_.dropEvery == 0) {
                x.fate = Exchange::Fate::Dropped;
            } else {
                x.badCheck = faults_.badCheck;
                const auto frame = buildFrame(x.reply.command, x.reply.data, x.badCheck);
                out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        if (exchanges)
            exchanges->push_back(std::move(x));
    }
    return out;
}

Reply Controller::handle(const Frame &request)
{
    // Motion is brought up to date first, so reads see the present state and commands act on it.
    update();
    const std::uint8_t cmd = request.command;
    switch (cmd) {
    case kCmdInfo:
        // Malformed requests get a status-only reply of the size a normal reply would have: 1 byte
        // for Info and Set, 4 for Get, 2 for Lim.
        if (request.hasAddress || !request.data.empty())
            return statusReply(cmd, kStatusInvalidPacket, 1);
        return Reply{cmd,
                     std::vector<std::uint8_t>(options_.identity.begin(), options_.identity.end())};
    case kCmdSet:
        if (request.hasAddress || request.data.size() != kSetLength)
            return statusReply(cmd, kStatusInvalidPacket, 1);
        return set(request);
    case kCmdGet:
        if (request.hasAddress || request.data.size() != kGetLength)
            return statusReply(cmd, kStatusInvalidPacket, 4);
        return get(request);
    case kCmdLim:
        if (request.hasAddress || !request.data.empty())
            return statusReply(cmd, kStatusInvalidPacket, 2);
        return Reply{cmd, {kStatusOk, limits()}};
    default: return statusReply(cmd, kStatusInvalidParameters, 1);
    }
}

Reply Controller::set(const Frame &request)
{
    // Head byte: high nibble is the value byte count, bit 3 must be zero, and bits 0–2 are the
    // channel mask. The command follows, then three value bytes.
    const std::uint8_t head = request.data[0];
    const std::uint8_t command = request.data[1];
    const std::size_t count = head >> 4;
    const std::uint8_t mask = head & 0x07;
    const int bits = Driver::setCommandBits(command);
    // The count must match the command's width: a 22-bit Move needs 3, a 0-bit stop needs 0.
    if ((head & 0x08) || bits < 0 || count != valueBytes(bits))
        return statusReply(kCmdSet, kStatusInvalidParameters, 1);
    const std::uint32_t value = (std::uint32_t{request.data[2]} << 16) |
                                (std::uint32_t{request.data[3]} << 8) | request.data[4];
    std::uint8_t status = kStatusOk;
    // A mask of 0 runs nothing and answers OK.
    for (int i = 0; i < kChannels; ++i) {
        if (!(mask & (1u << i)))
            continue;
        const std::uint8_t s =
            statusOf(drivers_[static_cast<std::size_t>(i)].execute(command, value));
        // The reply carries the numerically largest status among the channels.
        status = std::max(status, s);
    }
    return statusReply(kCmdSet, status, 1);
}

Reply Controller::get(const Frame &request)
{
    const std::uint8_t head = request.data[0];
    const std::uint8_t command = request.data[1];
    const std::size_t count = head >> 4;
    // Exactly one channel: low nibble 1, 2 or 4 picks channel 0, 1 or 2; several bits are
    // rejected.
    const int channel = (head & 0x0F) == 1   ? 0
                        : (head & 0x0F) == 2 ? 1
                        : (head & 0x0F) == 4 ? 2
                                             : -1;
    const int bits = Driver::getCommandBits(command);
    if (channel < 0 || bits < 0 || count != valueBytes(bits))
        return statusReply(kCmdGet, kStatusInvalidParameters, 4);
    std::uint32_t value = 0;
    // read zeroes value when it fails, so the value bytes are then zero.
    const auto outcome = drivers_[static_cast<std::size_t>(channel)].read(command, value);
    Reply r = statusReply(kCmdGet, statusOf(outcome), 4);
    r.data[1] = static_cast<std::uint8_t>(value >> 16);
    r.data[2] = static_cast<std::uint8_t>(value >> 8);
    r.data[3] = static_cast<std::uint8_t>(value);
    return r;
}

}  // namespace qdxsim
