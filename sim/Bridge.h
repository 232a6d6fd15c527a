// Reply bytes on their way to the host through an FTDI USB bridge.
//
// A byte reaches the bridge at its arrival time (when it has crossed the
// serial line). The bridge holds bytes in its buffer and sends them to the
// host in one USB packet when its latency timer runs out, or at once when
// the packet fills (62 data bytes). The timer runs from the last packet
// sent; with latency 0 every byte goes on as it arrives.
//
// Times are durations on the caller's clock, so the behaviour can be tested
// on virtual time.
#ifndef QDX_SIM_BRIDGE_H
#define QDX_SIM_BRIDGE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace qdxsim {

class Bridge {
public:
    using Time = std::chrono::nanoseconds;
    static constexpr std::size_t kPacket = 62;
    static constexpr Time kNever = Time::max();

    // latency: the latency timer (0: none); start: when the timer starts.
    explicit Bridge(Time latency = Time::zero(), Time start = Time::zero());

    Time latency() const { return latency_; }
    // Queues one byte reaching the bridge at arrival (non-decreasing).
    void put(std::uint8_t byte, Time arrival);
    // The last queued arrival, or zero.
    Time lastArrival() const { return queue_.empty() ? Time::zero() : queue_.back().arrival; }
    // The bytes that have reached the host by now, in order.
    std::vector<std::uint8_t> take(Time now);
    // When take() will next give bytes; kNever when nothing is queued.
    Time nextDelivery() const;
    bool empty() const { return queue_.empty(); }
    void clear() { queue_.clear(); }

private:
    struct Byte {
        Time arrival;
        std::uint8_t value;
    };
    // When the next packet leaves and how many bytes it carries.
    Time nextPacket(std::size_t &count) const;

    Time latency_;
    Time timer_;  // the latency timer last started here
    std::deque<Byte> queue_;
};

}  // namespace qdxsim

#endif
