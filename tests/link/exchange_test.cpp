// The exchange against a misbehaving controller: a scripted peer on a real
// pseudo-terminal, through libqdxlink.so and libftd2xx.so. Late, foreign,
// short, cut, dripping and noisy replies never pass for a right answer, and
// no exchange takes longer than its bound.
#include <atomic>
#include <memory>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "qdxlink.h"

using fake::Bytes;
using ptypeer::Chunk;
using ptypeer::Ms;
using testwake::Frame;
using testwake::Reply;

namespace {

constexpr const char *kIdentity = "Quodrix QDX-3 pty";
constexpr const char *kNotResponding = "IO error: device not responding.";
using Clock = std::chrono::steady_clock;

std::string LastError()
{
    const char *text = nullptr;
    QDX_GetLastError(&text);
    return text;
}

Bytes GetReply(uint32_t value, uint8_t status = 0)
{
    return Reply(7, {status, static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value)});
}

Bytes IdentityReply()
{
    return Reply(3, testwake::Text(kIdentity));
}

// Register values of the peer: 0x010000 | register number.
uint32_t RegisterValue(const Frame &request)
{
    return 0x010000u | request.data.at(1);
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(peer.path().empty()) << "no pseudo-terminal";
        device = std::make_unique<ptypeer::OnlyDevice>(peer.path() + "=QXPTY01");
    }
    void TearDown() override
    {
        QDX_CloseDevice();
        peer.stop();
        device.reset();
    }

    // Opens with the identity request answered at once, every later request
    // answered by answer(request, number of the request after the open).
    void Open(ptypeer::Script answer)
    {
        peer.serve([answer](const Frame &r, size_t n) -> std::vector<Chunk> {
            if (n == 0)
                return {{Reply(3, testwake::Text(kIdentity))}};
            return answer(r, n - 1);
        });
        ASSERT_TRUE(QDX_OpenDevice());
    }

    ptypeer::PtyPeer peer;
    std::unique_ptr<ptypeer::OnlyDevice> device;
};

// Point 1: a reply that arrives after its exchange gave up is dropped before
// the next request is sent; it never answers that one.
TEST_F(ExchangeTest, LateReplyIsNeverTakenByTheNextExchange)
{
    Open([](const Frame &r, size_t n) -> std::vector<Chunk> {
        if (r.code == 3)
            return {{IdentityReply()}};
        if (n == 0)
            return {{GetReply(RegisterValue(r)), Ms(350)}};  // after the exchange gave up
        return {{GetReply(RegisterValue(r))}};
    });
    int32_t value = -1;
    EXPECT_FALSE(QDX_Get(1, 22, 5, &value));
    EXPECT_EQ(LastError(), kNotResponding);
    // Let the late reply arrive and wait in the queue.
    while (peer.chunksSent() < 2)
        std::this_thread::sleep_for(Ms(10));
    std::this_thread::sleep_for(Ms(20));

    for (uint8_t reg : {6, 7, 8}) {
        EXPECT_TRUE(QDX_Get(1, 22, reg, &value)) << int(reg);
        EXPECT_EQ(value, static_cast<int32_t>(0x010000u | reg)) << int(reg);
    }
}

// A reply still on its way when the next exchange starts (the controller
// answered after the exchange gave up) is dropped by the barrier that
// exchange sends first; the controller answers in order, so the reply after
// the barrier's is the request's own.
TEST_F(ExchangeTest, ReplyInFlightIsNeverTakenByTheNextExchange)
{
    Open([](const Frame &r, size_t n) -> std::vector<Chunk> {
        if (r.code == 3)
            return {{IdentityReply()}};
        if (n == 0)
            return {{GetReply(RegisterValue(r)), Ms(260)}};  // just after the byte time-out
        return {{GetReply(RegisterValue(r))}};
    });
    int32_t value = -1;
    EXPECT_FALSE(QDX_Get(1, 22, 5, &value));
    // At once, while the late reply is still being played.
    EXPECT_TRUE(QDX_Get(1, 22, 6, &value)) << LastError();
    EXPECT_EQ(value, 0x010006);
    EXPECT_TRUE(QDX_Get(1, 22, 7, &value)) << LastError();
    EXPECT_EQ(value, 0x010007);
}

// A controller that answers in order but late, by varying amounts, for a
// stretch of requests: every exchange either fails or gives its own
// register's value, and once the controller is prompt again the first
// exchange succeeds.
TEST_F(ExchangeTest, LateRepliesNeverPassForAnotherRegistersValue)
{
    std::atomic<bool> prompt{false};
    Open([&prompt](const Frame &r, size_t n) -> std::vector<Chunk> {
        const Ms late(prompt ? 0 : 210 + static_cast<int>((n * 97) % 800));
        if (r.code == 3)
            return {{IdentityReply(), late}};
        if (r.code == 8)
            return {{Reply(8, {0, 0}), late}};
        return {{GetReply(RegisterValue(r)), late}};
    });
    int wrong = 0;
    int failed = 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t reg = static_cast<uint8_t>(1 + i % 20);
        int32_t value = -1;
        if (!QDX_Get(1, 22, reg, &value)) {
            ++failed;
            EXPECT_EQ(LastError(), kNotResponding);
        } else if (value != static_cast<int32_t>(0x010000u | reg)) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(failed, 0) << "the replies were not late enough to test anything";

    prompt = true;
    // The peer plays its replies one after another, so they fall further
    // behind: wait until it has answered every request it got.
    for (int i = 0; i < 400 && peer.chunksSent() < peer.requests().size(); ++i)
        std::this_thread::sleep_for(Ms(50));
    ASSERT_EQ(peer.chunksSent(), peer.requests().size());
    int32_t value = -1;
    EXPECT_TRUE(QDX_Get(1, 22, 9, &value)) << LastError();
    EXPECT_EQ(value, 0x010009);
}

// The barrier request is never the one that failed: after a late identity
// answer, the next identity exchange is resynchronised with a limits request.
TEST_F(ExchangeTest, BarrierUsesACodeOtherThanTheRequests)
{
    Open([](const Frame &r, size_t n) -> std::vector<Chunk> {
        if (r.code == 3)
            return {{IdentityReply(), n == 0 ? Ms(260) : Ms(0)}};
        if (r.code == 8)
            return {{Reply(8, {0, 5})}};
        return {{GetReply(RegisterValue(r))}};
    });
    const char *text = nullptr;
    EXPECT_FALSE(QDX_GetInfo(&text));
    EXPECT_TRUE(QDX_GetInfo(&text)) << LastError();
    EXPECT_EQ(std::string(text), kIdentity);
    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), 4u);
    // open's identity, the failed identity, the barrier, the identity again.
    EXPECT_EQ(requests[2].code, 8);
    EXPECT_EQ(requests[3].code, 3);
}

// A controller that never answers the barrier: the exchange fails and sends
// nothing of its own.
TEST_F(ExchangeTest, UnansweredBarrierFailsTheExchangeWithoutSendingTheRequest)
{
    Open([](const Frame &r, size_t n) -> std::vector<Chunk> {
        if (n == 0)
            return {{GetReply(RegisterValue(r)), Ms(260)}};
        return {};  // silent from now on
    });
    int32_t value = -1;
    EXPECT_FALSE(QDX_Get(1, 22, 5, &value));
    EXPECT_FALSE(QDX_Get(1, 22, 6, &value));
    EXPECT_EQ(LastError(), kNotResponding);
    EXPECT_EQ(value, 0);
    for (const auto &r : peer.requests())
        EXPECT_NE(r.data.size() >= 2 ? r.data[1] : 0, 6) << "the request went out unsynchronised";
}

// Point 2: only a reply with the request's command code answers it.
struct CodeCase {
    uint8_t code;
    uint8_t status;
    const char *text;
};

class ForeignCode : public ExchangeTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ForeignCode, GetAnsweredWithAnotherCodeFails)
{
    const CodeCase c = GetParam();
    Open([c](const Frame &, size_t) -> std::vector<Chunk> {
        return {{Reply(c.code, {c.status, 0x12, 0x34, 0x56})}};
    });
    int32_t value = 0;
    EXPECT_FALSE(QDX_Get(1, 22, 0x21, &value));
    EXPECT_EQ(LastError(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ForeignCode,
    ::testing::Values(CodeCase{0, 0, kNotResponding}, CodeCase{2, 0, kNotResponding},
                      CodeCase{3, 0, kNotResponding}, CodeCase{6, 0, kNotResponding},
                      CodeCase{8, 0, kNotResponding}, CodeCase{127, 0, kNotResponding},
                      // Echo and identity replies carry no status byte.
                      CodeCase{2, 5, kNotResponding}, CodeCase{3, 1, kNotResponding},
                      // A refusal keeps its own text.
                      CodeCase{9, 1, "System error: invalid packet."},
                      CodeCase{8, 3, "Get limits error: device not ready."},
                      CodeCase{0, 2, "device busy."}),
    [](const auto &test) {
        return "Code" + std::to_string(test.param.code) + "Status" +
               std::to_string(test.param.status);
    });

// Point 3: a reply shorter than what its request expects fails; the out
// values are still filled from what arrived.
struct ShortCase {
    const char *name;
    uint8_t code;  // the request (and reply) code
    Bytes data;    // reply data
    bool ok;
    uint32_t value;  // get value or limits byte
};

class ReplyLength : public ExchangeTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ReplyLength, ShortRepliesFail)
{
    const ShortCase c = GetParam();
    Open([c](const Frame &, size_t) -> std::vector<Chunk> { return {{Reply(c.code, c.data)}}; });
    int32_t value = -1;
    uint8_t limits = 0xEE;
    bool ok = false;
    if (c.code == 6)
        ok = QDX_Set(1, 8, 0x16, 1);
    else if (c.code == 7)
        ok = QDX_Get(1, 22, 0x21, &value);
    else
        ok = QDX_Lim(&limits);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(LastError(), c.ok ? "" : kNotResponding);
    if (c.code == 7) {
        EXPECT_EQ(value, static_cast<int32_t>(c.value));
    } else if (c.code == 8) {
        EXPECT_EQ(limits, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyLength,
                         ::testing::Values(ShortCase{"SetNoData", 6, {}, false, 0},
                                           ShortCase{"SetStatus", 6, {0}, true, 0},
                                           ShortCase{"GetNoData", 7, {}, false, 0},
                                           ShortCase{"GetStatusOnly", 7, {0}, false, 0},
                                           ShortCase{"GetOneValueByte", 7, {0, 1}, false, 0x010000},
                                           ShortCase{
                                               "GetTwoValueBytes", 7, {0, 1, 2}, false, 0x010200},
                                           ShortCase{"GetWhole", 7, {0, 1, 2, 3}, true, 0x010203},
                                           ShortCase{"LimitsNoData", 8, {}, false, 0},
                                           ShortCase{"LimitsStatusOnly", 8, {0}, false, 0},
                                           ShortCase{"LimitsWhole", 8, {0, 5}, true, 5}),
                         [](const auto &test) { return std::string(test.param.name); });

// Point 4: an unescaped 0xC0 inside a frame starts a new one.
TEST_F(ExchangeTest, CutFrameFollowedByAWholeOneYieldsTheWholeOne)
{
    Open([](const Frame &, size_t) -> std::vector<Chunk> {
        Bytes line{0xC0, 0x07, 0x04, 0x00, 0x99};  // cut after one value byte
        const Bytes whole = GetReply(0x123456);
        line.insert(line.end(), whole.begin(), whole.end());
        return {{line}};
    });
    int32_t value = 0;
    EXPECT_TRUE(QDX_Get(1, 22, 0x21, &value));
    EXPECT_EQ(value, 0x123456);
}

// Point 5: one exchange takes at most 0.5 s whatever the line does.
TEST_F(ExchangeTest, DrippingReplyFailsWithinHalfASecond)
{
    Open([](const Frame &, size_t) -> std::vector<Chunk> {
        return {{GetReply(0x123456), Ms(0), Ms(150)}};
    });
    int32_t value = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(QDX_Get(1, 22, 0x21, &value));
    const auto took = Clock::now() - start;
    EXPECT_EQ(LastError(), kNotResponding);
    // The bound is the behaviour here; the margin covers a loaded machine.
    EXPECT_LT(took, Ms(900));
}

TEST_F(ExchangeTest, WholeReplyAtLineSpeedIsNeverCut)
{
    // 200 identity bytes at 115200 baud: about 87 us a byte, 20 ms in all.
    const std::string longIdentity = std::string(kIdentity) + std::string(183, 'x');
    Open([&](const Frame &, size_t) -> std::vector<Chunk> {
        Bytes reply = Reply(3, testwake::Text(longIdentity));
        std::vector<Chunk> chunks;
        for (size_t i = 0; i < reply.size(); i += 8)
            chunks.push_back(
                {Bytes(reply.begin() + static_cast<long>(i),
                       reply.begin() + static_cast<long>(std::min(i + 8, reply.size()))),
                 Ms(i == 0 ? 0 : 1)});
        return chunks;
    });
    for (int i = 0; i < 5; ++i) {
        const char *text = nullptr;
        EXPECT_TRUE(QDX_GetInfo(&text));
        EXPECT_EQ(std::string(text), longIdentity);
    }
}

TEST_F(ExchangeTest, CloseFromAnotherThreadWaitsForOneExchangeAtMost)
{
    // Junk without a frame start, one byte every 150 ms, for every request.
    Open([](const Frame &, size_t) -> std::vector<Chunk> {
        return {{Bytes(600, 0x55), Ms(0), Ms(150)}};
    });
    std::atomic<bool> started{false};
    std::thread user([&] {
        int32_t value = 0;
        started = true;
        for (int i = 0; i < 4; ++i)
            QDX_Get(1, 22, 0x21, &value);
    });
    while (!started)
        std::this_thread::sleep_for(Ms(1));
    std::this_thread::sleep_for(Ms(50));
    const auto start = Clock::now();
    QDX_CloseDevice();
    const auto took = Clock::now() - start;
    user.join();
    EXPECT_LT(took, Ms(900));
}

// Point 6: after a burst of noise, the line is clean at once.
TEST_F(ExchangeTest, NoiseBurstLeavesTheLineCleanForTheNextExchange)
{
    std::mt19937 random(64);
    Bytes noise(64 * 1024);
    for (auto &b : noise)
        b = static_cast<uint8_t>(random());
    Open([noise](const Frame &r, size_t n) -> std::vector<Chunk> {
        if (n == 0)
            return {{noise}};
        if (r.code == 8)
            return {{Reply(8, {0, 0})}};
        if (r.code == 3)
            return {{IdentityReply()}};
        return {{GetReply(RegisterValue(r))}};
    });
    int32_t value = 0;
    uint8_t limits = 0;
    // The burst goes out as the library reads it: exchange until the peer has
    // sent all of it (the outcome of those exchanges is not the point), then
    // let the peer answer the requests that waited meanwhile.
    for (int i = 0; i < 400 && peer.chunksSent() < 2; ++i)
        QDX_Lim(&limits);
    ASSERT_GE(peer.chunksSent(), 2u) << "the noise was never read";
    std::this_thread::sleep_for(Ms(300));

    for (uint8_t reg = 1; reg <= 20; ++reg) {
        EXPECT_TRUE(QDX_Get(1, 22, reg, &value)) << "exchange " << int(reg) << " after the noise";
        EXPECT_EQ(value, static_cast<int32_t>(0x010000u | reg));
    }
}

// With no controller open the classic behaviour stays: success, zeros, no text.
TEST_F(ExchangeTest, NoControllerOpenSucceedsWithZeros)
{
    int32_t value = -1;
    uint8_t limits = 0xFF;
    EXPECT_TRUE(QDX_Get(1, 22, 0x21, &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(QDX_Lim(&limits));
    EXPECT_EQ(limits, 0);
    EXPECT_TRUE(QDX_Set(1, 8, 0x16, 0));
    EXPECT_EQ(LastError(), "");
}

}  // namespace
