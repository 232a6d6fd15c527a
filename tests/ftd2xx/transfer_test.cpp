// Reads and writes: time-outs, the receive buffer, purge, a vanished far end
// and calls from several threads.
#include "support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace ftd2xx_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bound that only catches a hang; never a measure of speed.
constexpr auto kHang = std::chrono::seconds(10);

// Member order matters: pty_ is built first, so list_ can point FTD2XX_DEVICES at its slave path
// before h_ exists, and SetUp's open of index 0 then reaches that pty. The one-second time-outs
// end empty reads without a hang.
class TransferTest : public LayerTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(h_.open(0), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(h_.h, 1000, 1000), FT_OK);
    }

    std::string read(DWORD n, FT_STATUS expected = FT_OK)
    {
        std::string buf(n, '\0');
        // The count is preset to 0xFFFF, so a call that never sets it fails EXPECT_LE for any n
        // below that; the resize clamps with min, so a bad count cannot grow the buffer past n.
        DWORD got = 0xFFFF;
        EXPECT_EQ(FT_Read(h_.h, buf.data(), n, &got), expected);
        EXPECT_LE(got, n);
        buf.resize(std::min<DWORD>(got, n));
        return buf;
    }

    FT_STATUS write(std::string bytes, DWORD &put)
    {
        return FT_Write(h_.h, bytes.data(), static_cast<DWORD>(bytes.size()), &put);
    }

    Pty pty_;
    EnvSetting list_{"FTD2XX_DEVICES", pty_.path()};
    Handle h_;
};

TEST_F(TransferTest, BytesCrossBothWays)
{
    DWORD put = 0;
    // The explicit length keeps the embedded zero bytes that a literal alone would cut off at the
    // first NUL.
    ASSERT_EQ(write(std::string("\xC0\x06\x05\x32\x51\x00\x1A\x37\xDB\x00", 10), put), FT_OK);
    EXPECT_EQ(put, 10u);
    EXPECT_EQ(pty_.receive(10, 5000), std::string("\xC0\x06\x05\x32\x51\x00\x1A\x37\xDB\x00", 10));

    // Bytes a cooked tty would change (CR, ^C, ^S, ^D, DEL, 0xFF) come through unchanged.
    const std::string raw("\r\n\x03\x13\x11\x04\x7F\xFF\x00\x1A", 10);
    pty_.send(raw);
    EXPECT_EQ(read(10), raw);
}

TEST_F(TransferTest, ReadWithNothingWaitingTimesOutWithFewerBytes)
{
    ASSERT_EQ(FT_SetTimeouts(h_.h, 100, 100), FT_OK);
    const auto start = Clock::now();
    EXPECT_EQ(read(1), "");
    const auto took = Clock::now() - start;
    // Half the 100 ms time-out is the lower bound: it leaves room for timer slack but still
    // catches a read that returns at once.
    EXPECT_GE(took, milliseconds(50)) << "returned long before the time-out";
    EXPECT_LT(took, kHang);

    pty_.send("abc");
    // Waiting until the bytes sit in the slave's queue keeps the read from racing their delivery.
    ASSERT_TRUE(pty_.waitQueued(3));
    EXPECT_EQ(read(10), "abc") << "a short read at time-out still hands out what came";
}

TEST_F(TransferTest, NewTimeoutAppliesToTheNextRead)
{
    ASSERT_EQ(FT_SetTimeouts(h_.h, 30000, 200), FT_OK);
    // Only the last setting may count: under the 30000 ms one, this read would take about 30 s and
    // break the 20 s bound below.
    ASSERT_EQ(FT_SetTimeouts(h_.h, 50, 200), FT_OK);
    const auto start = Clock::now();
    EXPECT_EQ(read(1), "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TransferTest, BurstIsFetchedInOneBlockAndHandedOutByteByByte)
{
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst.push_back(static_cast<char>(i));
    pty_.send(burst);
    ASSERT_TRUE(pty_.waitQueued(200));

    EXPECT_EQ(read(1), burst.substr(0, 1));
    // An empty tty queue after a one-byte read shows that the layer fetched all 200 bytes at once;
    // the 199 reads that follow are served from its own buffer.
    EXPECT_EQ(pty_.queued(), 0) << "the first read should have taken the whole burst from the tty";
    for (int i = 1; i < 200; ++i) {
        ASSERT_EQ(read(1), burst.substr(static_cast<std::size_t>(i), 1)) << i;
    }
    // With the burst used up, a short time-out lets the final empty read end quickly.
    ASSERT_EQ(FT_SetTimeouts(h_.h, 50, 50), FT_OK);
    EXPECT_EQ(read(1), "");
}

TEST_F(TransferTest, ReadLargerThanTheBlockSize)
{
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    // Sending from another thread lets the read drain the pty while the 10000 bytes go in, so the
    // send cannot stall on a full pty.
    std::thread sender([&] { pty_.send(data); });
    const std::string got = read(static_cast<DWORD>(data.size()));
    sender.join();
    EXPECT_EQ(got, data);
}

TEST_F(TransferTest, PurgeRxDropsQueuedAndBufferedBytes)
{
    pty_.send("0123456789");
    ASSERT_TRUE(pty_.waitQueued(10));
    // From here nine bytes wait in the layer and "xyz" in the tty; the purge must clear both,
    // which the empty queue and the empty read below check.
    ASSERT_EQ(read(1), "0");  // the other nine now wait inside the layer
    pty_.send("xyz");
    ASSERT_TRUE(pty_.waitQueued(3));

    ASSERT_EQ(FT_Purge(h_.h, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(pty_.queued(), 0);
    ASSERT_EQ(FT_SetTimeouts(h_.h, 50, 50), FT_OK);
    EXPECT_EQ(read(1), "");

    // After the purge the handle must still receive, so the normal time-out is restored for this
    // read.
    pty_.send("Q");
    ASSERT_EQ(FT_SetTimeouts(h_.h, 1000, 1000), FT_OK);
    EXPECT_EQ(read(1), "Q");
}

// The queue status counts what a read takes at once: the bytes the layer holds
// from its last fetch, else those waiting in the tty; zero after a purge.
TEST_F(TransferTest, QueueStatusCountsWhatAReadTakesWithoutWaiting)
{
    DWORD queued = 99;
    ASSERT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);

    pty_.send("0123456789");
    ASSERT_TRUE(pty_.waitQueued(10));
    ASSERT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_OK);
    EXPECT_EQ(queued, 10u) << "the bytes waiting in the tty";

    ASSERT_EQ(read(1), "0");
    ASSERT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_OK);
    EXPECT_EQ(queued, 9u) << "the bytes the layer holds";
    // The long read time-out means a read that waited instead of taking the nine held bytes would
    // stall for 30 s.
    ASSERT_EQ(FT_SetTimeouts(h_.h, 30000, 1000), FT_OK);
    EXPECT_EQ(read(queued), "123456789") << "a read of the count takes them without waiting";

    pty_.send("xyz");
    ASSERT_TRUE(pty_.waitQueued(3));
    ASSERT_EQ(FT_Purge(h_.h, FT_PURGE_RX), FT_OK);
    ASSERT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);

    EXPECT_EQ(FT_GetQueueStatus(h_.h, nullptr), FT_INVALID_PARAMETER);
}

// Once the far end has gone, what arrived before is still counted and read;
// after that the status says the device has gone.
TEST_F(TransferTest, QueueStatusOfAVanishedDevice)
{
    pty_.send("AB");
    ASSERT_TRUE(pty_.waitQueued(2));
    ASSERT_EQ(read(1), "A");
    pty_.closeMaster();
    DWORD queued = 0;
    ASSERT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_OK);
    // The byte held from the earlier fetch is still counted after the far end has closed.
    EXPECT_EQ(queued, 1u);
    EXPECT_EQ(read(1), "B");
    EXPECT_EQ(read(1, FT_IO_ERROR), "");
    EXPECT_EQ(FT_GetQueueStatus(h_.h, &queued), FT_IO_ERROR);
    EXPECT_EQ(queued, 0u);
}

TEST_F(TransferTest, PurgeMasks)
{
    // A mask of 0 and one with bits beyond RX and TX are accepted as well.
    for (ULONG mask : {0u, FT_PURGE_RX, FT_PURGE_TX, FT_PURGE_RX | FT_PURGE_TX, 0xFFu}) {
        EXPECT_EQ(FT_Purge(h_.h, mask), FT_OK) << mask;
    }
    pty_.send("kept");
    ASSERT_TRUE(pty_.waitQueued(4));
    ASSERT_EQ(FT_Purge(h_.h, FT_PURGE_TX), FT_OK);
    EXPECT_EQ(read(4), "kept") << "a transmit purge must not touch received bytes";
}

TEST_F(TransferTest, WriteStopsAtTheTimeoutWhenNobodyReads)
{
    ASSERT_EQ(FT_SetTimeouts(h_.h, 200, 200), FT_OK);
    // One MiB cannot fit into the pty with nobody reading, so the write must end at its 200 ms
    // time-out with FT_OK and only part of the data taken.
    std::string big(1 << 20, 'w');  // far more than the pty holds
    DWORD put = 0;
    const auto start = Clock::now();
    EXPECT_EQ(write(big, put), FT_OK);
    EXPECT_LT(Clock::now() - start, kHang);
    EXPECT_GT(put, 0u);
    EXPECT_LT(put, big.size());
}

TEST_F(TransferTest, NullArguments)
{
    DWORD n = 0;
    char b = 0;
    EXPECT_EQ(FT_Read(h_.h, &b, 1, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Read(h_.h, nullptr, 1, &n), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Write(h_.h, &b, 1, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Write(h_.h, nullptr, 1, &n), FT_INVALID_PARAMETER);
    n = 7;
    // The count is preset to 7 so that a zero-length call with a null buffer is seen to write 0
    // into it.
    EXPECT_EQ(FT_Read(h_.h, nullptr, 0, &n), FT_OK);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(FT_Write(h_.h, nullptr, 0, &n), FT_OK);
    EXPECT_EQ(n, 0u);
}

struct VanishCase {
    const char *name;
    ULONG timeoutMs;  // 0: without limit
};

// Lets gtest show a case by its name instead of its bytes.
void PrintTo(const VanishCase &c, std::ostream *os)
{
    *os << c.name;
}

class VanishTest : public TransferTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, ReadAndWriteFailOnceTheFarEndCloses)
{
    ASSERT_EQ(FT_SetTimeouts(h_.h, GetParam().timeoutMs, GetParam().timeoutMs), FT_OK);
    pty_.send("AB");
    ASSERT_TRUE(pty_.waitQueued(2));
    ASSERT_EQ(read(1), "A");
    pty_.closeMaster();

    // The read runs in its own task so that a hang ends the test through wait_for instead of
    // blocking it for good.
    auto reader = std::async(std::launch::async, [&] {
        char buf[4];
        DWORD got = 99;
        const FT_STATUS st = FT_Read(h_.h, buf, 4, &got);
        return std::make_pair(st, std::string(buf, std::min<DWORD>(got, 4)));
    });
    ASSERT_EQ(reader.wait_for(kHang), std::future_status::ready)
        << "FT_Read hung on a vanished device";
    const auto [st, got] = reader.get();
    EXPECT_EQ(st, FT_IO_ERROR);
    // The failing read still hands out the byte it held: status FT_IO_ERROR with one byte.
    EXPECT_EQ(got, "B") << "the byte received before must still be handed out";

    DWORD put = 99;
    EXPECT_EQ(write("xy", put), FT_IO_ERROR);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(read(1, FT_IO_ERROR), "");
    EXPECT_EQ(FT_Close(h_.h), FT_OK);
    // Cleared so that h_ no longer refers to the handle just closed.
    h_.h = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Timeouts, VanishTest,
                         ::testing::Values(VanishCase{"Bounded", 2000}, VanishCase{"Unbounded", 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// A close ends a read waiting in another thread: one without limit at once,
// one with a short time-out when its wait ends. The reader reads again after
// each time-out, as an exchange loop does, so the close always meets it.
class CloseDuringReadTest : public TransferTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(CloseDuringReadTest, CloseEndsAReadWaitingInAnotherThread)
{
    ASSERT_EQ(FT_SetTimeouts(h_.h, GetParam(), GetParam()), FT_OK);
    // The test takes the handle from h_ and closes it itself from another thread, while the reader
    // keeps using the same value.
    const FT_HANDLE closed = h_.h;
    h_.h = nullptr;
    auto reader = std::async(std::launch::async, [closed] {
        char b;
        DWORD got = 99;
        FT_STATUS st = FT_OK;
        // A time-out returns FT_OK with nothing read, so the loop reads again; it ends only on an
        // error status or a byte.
        do
            st = FT_Read(closed, &b, 1, &got);
        while (st == FT_OK && got == 0);
        return std::make_pair(st, got);
    });
    std::this_thread::sleep_for(
        milliseconds(100));  // let it enter its wait (not required for success)
    auto closer = std::async(std::launch::async, [closed] { return FT_Close(closed); });
    const bool closedInTime = closer.wait_for(kHang) == std::future_status::ready;
    if (!closedInTime)
        pty_.closeMaster();  // frees both threads, so that the test can end
    EXPECT_TRUE(closedInTime) << "FT_Close waited for a read that kept waiting";
    EXPECT_EQ(closer.get(), FT_OK);
    ASSERT_EQ(reader.wait_for(kHang), std::future_status::ready)
        << "FT_Read kept waiting after FT_Close";
    const auto [st, got] = reader.get();
    // A read that a close has ended reports FT_INVALID_HANDLE, and so does any later call on that
    // handle.
    EXPECT_EQ(st, FT_INVALID_HANDLE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(FT_SetTimeouts(closed, 1, 1), FT_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, CloseDuringReadTest, ::testing::Values(0u, 200u),
                         [](const auto &p) {
                             // The names read "WithoutLimit" and "Of200Ms".
                             return p.param == 0 ? std::string("WithoutLimit")
                                                 : "Of" + std::to_string(p.param) + "Ms";
                         });

TEST_F(TransferTest, CallsFromSeveralThreadsAreSerialised)
{
    // With 3 writers, 200 frames each and 16 bytes a frame, 9600 bytes are expected at the far
    // end.
    constexpr int kWriters = 3;
    constexpr int kFrames = 200;
    constexpr std::size_t kFrameSize = 16;
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string frame(kFrameSize, static_cast<char>('A' + w));
            for (int i = 0; i < kFrames; ++i) {
                DWORD put = 0;
                if (write(frame, put) != FT_OK || put != kFrameSize)
                    failed = true;
            }
        });
    }
    // A reader and a closer-in-waiting poke the same handle meanwhile.
    std::thread reader([&] {
        for (int i = 0; i < 50; ++i) {
            char b;
            DWORD got;
            // Zero-length reads and receive purges run alongside the writes; neither may lose or
            // split the outgoing frames.
            FT_Read(h_.h, &b, 0, &got);
            FT_Purge(h_.h, FT_PURGE_RX);
        }
    });
    // The far end collects for up to 20 s, so all 9600 bytes can arrive before the writers are
    // joined.
    const std::string all = pty_.receive(kWriters * kFrames * kFrameSize, 20000);
    for (auto &t : writers)
        t.join();
    reader.join();
    EXPECT_FALSE(failed);
    ASSERT_EQ(all.size(), kWriters * kFrames * kFrameSize);
    // Each 16-byte frame must repeat one letter; a write split by another thread's write would mix
    // letters or shift the frame boundaries.
    for (std::size_t f = 0; f < all.size(); f += kFrameSize) {
        ASSERT_EQ(all.substr(f, kFrameSize), std::string(kFrameSize, all[f]))
            << "frames interleaved at " << f;
    }
}

TEST_F(TransferTest, CloseWhileOtherThreadsHammerTheHandle)
{
    // Five-millisecond time-outs make the readers loop fast; each one leaves its loop only on
    // FT_INVALID_HANDLE, so the joins below finish only if the close reaches every reader.
    ASSERT_EQ(FT_SetTimeouts(h_.h, 5, 5), FT_OK);
    std::atomic<bool> sawInvalid{false};
    std::vector<std::thread> threads;
    const FT_HANDLE h = h_.h;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, h] {
            for (;;) {
                char b;
                DWORD got;
                if (FT_Read(h, &b, 1, &got) == FT_INVALID_HANDLE)
                    break;
            }
            sawInvalid = true;
        });
    }
    std::this_thread::sleep_for(milliseconds(50));
    // Closes while the three threads keep reading through the same handle value.
    const FT_STATUS closed = h_.close();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(closed, FT_OK);
    EXPECT_TRUE(sawInvalid);
}

}  // namespace
}  // namespace ftd2xx_test
