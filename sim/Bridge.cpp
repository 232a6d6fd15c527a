/*
 * Queues reply bytes with their arrival times and hands them on in packets. put() appends bytes,
 * nextPacket() works out when the next packet leaves and how many bytes it carries, and take()
 * drains every packet due by a given time, restarting the latency timer at each departure.
 * nextDelivery() runs the same calculation without taking anything.
 */
#include "Bridge.h"

#include <algorithm>

namespace qdxsim {

Bridge::Bridge(Time latency, Time start) : latency_(latency), timer_(start) {}

void Bridge::put(std::uint8_t byte, Time arrival)
{
    if (!queue_.empty())
        arrival = std::max(arrival, queue_.back().arrival);
    queue_.push_back({arrival, byte});
}

Bridge::Time Bridge::nextPacket(std::size_t &count) const
{
    count = 0;
    if (queue_.empty())
        return kNever;
    const Time first = queue_.front().arrival;
    if (latency_ <= Time::zero()) {
        // No bridge: every byte that has arrived together goes on.
        while (count < queue_.size() && queue_[count].arrival == first)
            ++count;
        return first;
    }
    // The first expiry of the latency timer at or after the first byte.
    Time tick = timer_;
    if (first > tick)
        tick += latency_ * ((first - tick + latency_ - Time(1)) / latency_);
    else
        tick += latency_;
    if (queue_.size() >= kPacket && queue_[kPacket - 1].arrival <= tick) {
        count = kPacket;
        return queue_[kPacket - 1].arrival;
    }
    while (count < queue_.size() && count < kPacket && queue_[count].arrival <= tick)
        ++count;
    return tick;
}

std::vector<std::uint8_t> Bridge::take(Time now)
{
    std::vector<std::uint8_t> out;
    for (;;) {
        std::size_t count = 0;
        const Time at = nextPacket(count);
        if (at > now || count == 0)
            break;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(queue_.front().value);
            queue_.pop_front();
        }
        if (latency_ > Time::zero())
            timer_ = at;
    }
    return out;
}

Bridge::Time Bridge::nextDelivery() const
{
    std::size_t count = 0;
    return nextPacket(count);
}

}  // namespace qdxsim
