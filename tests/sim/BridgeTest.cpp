#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Bridge.h"

namespace {

using namespace std::chrono_literals;
using qdxsim::Bridge;
using Bytes = std::vector<std::uint8_t>;

// Byte arrivals as a 115200-baud line brings them: one every 86.8 us.
void putLine(Bridge &b, std::size_t n, Bridge::Time from)
{
    for (std::size_t i = 0; i < n; ++i)
        b.put(static_cast<std::uint8_t>(i), from + 86806ns * static_cast<long>(i + 1));
}

TEST(Bridge, WithoutLatencyEveryByteGoesOnAsItArrives)
{
    Bridge b;
    putLine(b, 3, 0ns);
    EXPECT_EQ(b.nextDelivery(), 86806ns);
    EXPECT_TRUE(b.take(86805ns).empty());
    EXPECT_EQ(b.take(86806ns), (Bytes{0}));
    EXPECT_EQ(b.take(1ms), (Bytes{1, 2}));
    EXPECT_EQ(b.nextDelivery(), Bridge::kNever);
}

TEST(Bridge, LatencyTimerDeliversInBurstsAtItsPeriod)
{
    struct {
        Bridge::Time latency, arrival, delivered;
    } const cases[] = {
        {16ms, 1ms, 16ms},   // waits for the timer
        {16ms, 16ms, 16ms},  // arrived as the timer ran out: goes with it
        {16ms, 40ms, 48ms},  // a later period
        {1ms, 300us, 1ms},  {2ms, 2500us, 4ms},
    };
    for (const auto &c : cases) {
        Bridge b(c.latency, 0ns);
        b.put(0xC0, c.arrival);
        b.put(0x07, c.arrival);
        EXPECT_EQ(b.nextDelivery(), c.delivered) << c.latency.count() << " " << c.arrival.count();
        EXPECT_TRUE(b.take(c.delivered - 1ns).empty());
        EXPECT_EQ(b.take(c.delivered), (Bytes{0xC0, 0x07}));
    }
}

TEST(Bridge, TimerRunsFromTheLastPacket)
{
    Bridge b(16ms, 0ns);
    b.put(1, 5ms);
    EXPECT_EQ(b.take(16ms), (Bytes{1}));
    b.put(2, 17ms);
    b.put(3, 31ms);
    b.put(4, 33ms);
    EXPECT_EQ(b.nextDelivery(), 32ms);
    EXPECT_EQ(b.take(40ms), (Bytes{2, 3}));
    EXPECT_EQ(b.nextDelivery(), 48ms);
}

TEST(Bridge, AFullPacketLeavesWithoutWaitingForTheTimer)
{
    Bridge b(16ms, 0ns);
    putLine(b, 70, 0ns);
    // The 62nd byte arrives after 62 character times: the packet goes then.
    const auto full = 86806ns * 62;
    EXPECT_EQ(b.nextDelivery(), full);
    const Bytes first = b.take(full);
    EXPECT_EQ(first.size(), 62u);
    EXPECT_EQ(first.back(), 61);
    // The other 8 wait for the timer, which restarted with that packet.
    EXPECT_EQ(b.nextDelivery(), full + 16ms);
    EXPECT_EQ(b.take(full + 16ms).size(), 8u);
    EXPECT_TRUE(b.empty());
}

TEST(Bridge, BytesNeverOvertakeOneAnother)
{
    Bridge b;
    b.put(1, 5ms);
    b.put(2, 1ms);  // cannot arrive before the byte ahead of it
    EXPECT_EQ(b.nextDelivery(), 5ms);
    EXPECT_EQ(b.take(5ms), (Bytes{1, 2}));
}

}  // namespace
