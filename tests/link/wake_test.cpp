/*
 * Checks the frame codec in frameline against hand-worked byte vectors and testwake's Encode. The
 * tests cover the check byte from wake::crcUpdate, sendFrame writing a whole escaped frame in one
 * write, and receiveFrame hunting for the start byte, unescaping, verifying the check and
 * reporting what it got. LineTest's port and fake device script the line: each receive test queues
 * bytes and silences in rx, calls receiveFrame, then looks at both the result and what is left
 * queued. The random round trip feeds sendFrame's output back to receiveFrame, so the two must
 * agree.
 */
#include <cstring>
#include <random>

#include "LineFixture.h"
#include "FrameLine.h"
#include "WakeCodec.h"

using fake::Bytes;
using testwake::Encode;

namespace {

// Folds each byte of a NUL-terminated string into the check, starting from start.
uint8_t CrcOf(const char *text, uint8_t start)
{
    uint8_t crc = start;
    for (const char *p = text; *p; ++p)
        wake::crcUpdate(static_cast<uint8_t>(*p), crc);
    return crc;
}

TEST(WakeCrc, CheckValues)
{
    // Known check values for the nine digits from two start values; 0xDE is the start that the
    // frame vectors below use.
    EXPECT_EQ(CrcOf("123456789", 0xDE), 0xC2);
    EXPECT_EQ(CrcOf("123456789", 0x00), 0xA1);
}

TEST(WakeCrc, FoldingTheCheckByteLeavesZero)
{
    // Folds the Get frame's bytes from 0xDE, start byte 0xC0 included. The result, 0x83, is the
    // check byte in the Get send vector, and folding that check into itself then gives 0.
    uint8_t crc = 0xDE;
    for (uint8_t b : {0xC0, 0x07, 0x02, 0x31, 0x21})
        wake::crcUpdate(b, crc);
    EXPECT_EQ(crc, 0x83);
    wake::crcUpdate(crc, crc);
    EXPECT_EQ(crc, 0);
}

// ---- sending ---------------------------------------------------------------

struct SendCase {
    const char *name;
    uint8_t address;
    uint8_t command;
    Bytes data;
    Bytes wire;
};

class WakeSend : public LineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(WakeSend, FrameIsWrittenByteForByteInOneWrite)
{
    const SendCase &c = GetParam();
    ASSERT_TRUE(frameline::sendFrame(port, c.address, c.command,
                                     static_cast<uint8_t>(c.data.size()), c.data.data()));
    // Exactly one write per frame, so a frame is never split across writes.
    ASSERT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(device->writes[0], c.wire);
}

// Each vector is 0xC0, then the address only when nonzero and with its high bit set (5 becomes
// 0x85), the command with its high bit cleared (0x83 becomes 0x03), the length, the data and the
// check. Any 0xC0 after the start goes out as 0xDB 0xDC.
INSTANTIATE_TEST_SUITE_P(
    Vectors, WakeSend,
    ::testing::Values(
        SendCase{"Identity", 0, 3, {}, {0xC0, 0x03, 0x00, 0xEB}},
        SendCase{"Get", 0, 7, {0x31, 0x21}, {0xC0, 0x07, 0x02, 0x31, 0x21, 0x83}},
        SendCase{"Set", 0, 6, {0x07, 0xB0, 0, 0, 0}, {0xC0, 0x06, 0x05, 0x07, 0xB0, 0, 0, 0, 0x48}},
        SendCase{"DataC0Escaped",
                 0,
                 6,
                 {0x11, 0x09, 0, 0, 0xC0},
                 {0xC0, 0x06, 0x05, 0x11, 0x09, 0, 0, 0xDB, 0xDC, 0x60}},
        SendCase{"CheckC0Escaped", 0, 7, {0x14, 0x00}, {0xC0, 0x07, 0x02, 0x14, 0x00, 0xDB, 0xDC}},
        SendCase{"Address5", 5, 3, {}, {0xC0, 0x85, 0x03, 0x00, 0x4D}},
        SendCase{"Address40Escaped", 0x40, 2, {}, {0xC0, 0xDB, 0xDC, 0x02, 0x00, 0x8D}},
        SendCase{"CommandHighBitDropped", 0, 0x83, {}, {0xC0, 0x03, 0x00, 0xEB}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(LineTest, SendAddress5BIsEscapedAsFescTfesc)
{
    // Address 0x5B with its high bit set is 0xDB, which is itself escaped as 0xDB 0xDD.
    ASSERT_TRUE(frameline::sendFrame(port, 0x5B, 2, 0, nullptr));
    ASSERT_EQ(device->writes.size(), 1u);
    const Bytes &w = device->writes[0];
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[1], 0xDB);
    EXPECT_EQ(w[2], 0xDD);
    EXPECT_EQ(w, Encode(0x5B, 2, {}));
}

TEST_F(LineTest, SendLongestFrameFitsOneWrite)
{
    // Every data byte and the address escaped.
    const Bytes data(255, 0xC0);
    ASSERT_TRUE(frameline::sendFrame(port, 0x40, 0x40, 255, data.data()));
    ASSERT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(device->writes[0], Encode(0x40, 0x40, data));
    // 519 is 1 start byte plus 259 bytes (address, command, length, 255 data, check), each doubled
    // by escaping.
    EXPECT_LE(device->writes[0].size(), 519u);
}

TEST_F(LineTest, SendFailsOnShortOrFailedWrite)
{
    const Bytes data{1, 2, 3};
    // The smallest frame with three data bytes is 7 bytes, so a write capped at 5 is short. Both a
    // short write and a failed status must make sendFrame return false.
    device->writeLimit = 5;
    EXPECT_FALSE(frameline::sendFrame(port, 0, 6, 3, data.data()));
    device->writeLimit = SIZE_MAX;
    device->writeStatus = FT_IO_ERROR;
    EXPECT_FALSE(frameline::sendFrame(port, 0, 6, 3, data.data()));
}

// ---- receiving -------------------------------------------------------------

struct Received {
    bool ok = false;
    // 0xEE marks fields that receiveFrame did not write.
    uint8_t address = 0xEE;
    uint8_t command = 0xEE;
    uint8_t length = 0xEE;
    Bytes data;  // buffer[0 .. min(length, capacity))
};

class WakeReceiveTest : public LineTest {
protected:
    // Fills the buffer with 0xAA first so bytes written past capacity show up, and keeps only the
    // stored prefix of the data.
    Received Receive(size_t capacity = 255)
    {
        Received r;
        std::memset(buffer, 0xAA, sizeof buffer);
        r.ok = frameline::receiveFrame(port, 200, r.address, r.command, buffer, r.length, capacity);
        r.data.assign(buffer, buffer + std::min<size_t>(r.length, capacity));
        return r;
    }
    // 16 bytes past the largest frame leave room to catch overruns.
    uint8_t buffer[256 + 16];
};

struct ReceiveCase {
    const char *name;
    Bytes wire;
    uint8_t address;
    uint8_t command;
    Bytes data;
};

class WakeReceiveAccepts : public WakeReceiveTest,
                           public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(WakeReceiveAccepts, FrameDecodes)
{
    const ReceiveCase &c = GetParam();
    device->Queue(c.wire);
    const Received r = Receive();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.length, c.data.size());
    EXPECT_EQ(r.data, c.data);
    // An empty queue shows that receiveFrame stopped at the check byte.
    EXPECT_TRUE(device->rx.empty()) << "the receive read past the frame";
}

TEST_P(WakeReceiveAccepts, SameFrameWithAnotherCheckIsRejected)
{
    const ReceiveCase &c = GetParam();
    // Encode's last argument shifts the check byte; any nonzero shift must be rejected.
    for (uint8_t delta : {1, 0x80, 0xFF}) {
        device->rx.clear();
        device->Queue(Encode(c.address, c.command, c.data, delta));
        EXPECT_FALSE(Receive().ok) << "check off by " << int(delta);
    }
}

// AddressNotInCrcHighBit has the same check, 0x38, as SetReply although its first byte is 0x86,
// not 0x06, so the address enters the check without its high bit.
INSTANTIATE_TEST_SUITE_P(
    Vectors, WakeReceiveAccepts,
    ::testing::Values(
        ReceiveCase{"SetReply", {0xC0, 0x06, 0x01, 0x00, 0x38}, 0, 6, {0x00}},
        ReceiveCase{"GetReply",
                    {0xC0, 0x07, 0x04, 0x00, 0x00, 0x01, 0x23, 0x1B},
                    0,
                    7,
                    {0x00, 0x00, 0x01, 0x23}},
        ReceiveCase{"AddressNotInCrcHighBit", {0xC0, 0x86, 0x01, 0x00, 0x38}, 6, 1, {}},
        ReceiveCase{"EmptyData", {0xC0, 0x03, 0x00, 0xEB}, 0, 3, {}},
        ReceiveCase{"EscapedData",
                    {0xC0, 0x06, 0x05, 0x11, 0x09, 0, 0, 0xDB, 0xDC, 0x60},
                    0,
                    6,
                    {0x11, 0x09, 0, 0, 0xC0}},
        ReceiveCase{"EscapedCheck", {0xC0, 0x07, 0x02, 0x14, 0x00, 0xDB, 0xDC}, 0, 7, {0x14, 0x00}},
        ReceiveCase{"EscapedAddress", {0xC0, 0xDB, 0xDC, 0x02, 0x00, 0x8D}, 0x40, 2, {}},
        ReceiveCase{"EscapedFescData", Encode(0, 9, {0xDB, 0xDB}), 0, 9, {0xDB, 0xDB}},
        ReceiveCase{"JunkBeforeStart",
                    [] {
                        // The junk holds an escape pair, which outside a frame is skipped like any
                        // other byte.
                        Bytes b{0x00, 0x55, 0xFF, 0xDB, 0xDC};
                        const Bytes f = Encode(0, 6, {0x00});
                        b.insert(b.end(), f.begin(), f.end());
                        return b;
                    }(),
                    0,
                    6,
                    {0x00}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(WakeReceiveTest, UnescapedFendInsideFrameStartsANewFrame)
{
    // A frame cut after its length byte, then a whole one at once: the second
    // C0 starts the frame that is received.
    const Bytes whole = Encode(0, 7, {0x00, 0x12, 0x34, 0x56});
    // A start, command and length whose data never comes; the next 0xC0 abandons it.
    Bytes wire{0xC0, 0x07, 0x04, 0x00};
    wire.insert(wire.end(), whole.begin(), whole.end());
    device->Queue(wire);
    const Received r = Receive();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.command, 7);
    EXPECT_EQ(r.data, (Bytes{0x00, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(device->rx.empty());
}

TEST_F(WakeReceiveTest, HuntSkipsAtMost511Bytes)
{
    const Bytes frame = Encode(0, 6, {0x00});
    // With 511 junk bytes the 512th read is the start byte; with 512 the hunt gives up after
    // reading only junk.
    for (size_t junk : {511u, 512u}) {
        device->rx.clear();
        device->Queue(Bytes(junk, 0x55));
        device->Queue(frame);
        const Received r = Receive();
        EXPECT_EQ(r.ok, junk == 511) << junk << " junk bytes";
        if (junk == 512) {
            // The hunt stopped after 512 reads: the frame is still queued.
            EXPECT_EQ(device->rx.size(), frame.size());
        }
    }
}

TEST_F(WakeReceiveTest, TimeoutIsSetBeforeTheFirstRead)
{
    device->Queue(Encode(0, 6, {0x00}));
    uint8_t a, c, n;
    ASSERT_TRUE(frameline::receiveFrame(port, 123, a, c, buffer, n, sizeof buffer));
    ASSERT_FALSE(device->readTimeouts.empty());
    // The read timeout is the argument, 123, while the write timeout stays 200, and SetTimeouts is
    // the call right after the open and before the first read.
    EXPECT_EQ(device->readTimeout, 123u);
    EXPECT_EQ(device->writeTimeout, 200u);
    EXPECT_EQ(device->calls.at(1), fake::Call::SetTimeouts);  // after the open
    EXPECT_EQ(device->calls.at(2), fake::Call::Read);
}

TEST_F(WakeReceiveTest, FailsWhenTheTimeoutCannotBeSet)
{
    device->timeoutsStatus = FT_IO_ERROR;
    device->Queue(Encode(0, 6, {0x00}));
    EXPECT_FALSE(Receive().ok);
    // All five bytes of the frame stay queued: a failed timeout call ends the receive before any
    // read.
    EXPECT_EQ(device->rx.size(), 5u) << "nothing may be read";
}

struct BrokenCase {
    const char *name;
    Bytes wire;  // followed by silence
};

class WakeReceiveRejects : public WakeReceiveTest,
                           public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(WakeReceiveRejects, FrameFails)
{
    device->Queue(GetParam().wire);
    device->QueueSilence();
    EXPECT_FALSE(Receive().ok);
}

// Each wire is followed by silence. An escape followed by anything but its pair, an escape at the
// end, a high-bit command after an address, a wrong check or a lone start byte must all fail.
INSTANTIATE_TEST_SUITE_P(
    Broken, WakeReceiveRejects,
    ::testing::Values(BrokenCase{"Silence", {}}, BrokenCase{"JunkOnly", {0x01, 0x02, 0x03}},
                      BrokenCase{"FescThenZero", {0xC0, 0x06, 0x01, 0xDB, 0x00, 0x38}},
                      BrokenCase{"FescThenFend", {0xC0, 0x06, 0x01, 0xDB, 0xC0, 0x38}},
                      BrokenCase{"FescThenSilence", {0xC0, 0x06, 0x01, 0xDB}},
                      BrokenCase{"CommandAfterAddressHasHighBit", {0xC0, 0x85, 0x83, 0x00, 0x4D}},
                      BrokenCase{"BadCheck", {0xC0, 0x06, 0x01, 0x00, 0x39}},
                      BrokenCase{"StartOnly", {0xC0}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(WakeReceiveTest, ReadFailureStopsHuntAndFrame)
{
    device->readStatus = FT_IO_ERROR;
    device->Queue(Encode(0, 6, {0x00}));
    EXPECT_FALSE(Receive().ok);
}

TEST_F(WakeReceiveTest, EveryCutOfAFrameFails)
{
    // The data holds 0xC0 and 0xDB, so some cuts fall inside escape pairs; every proper prefix
    // followed by silence must fail.
    const Bytes frame = Encode(3, 7, {0x00, 0xC0, 0xDB, 0x12});
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        device->rx.clear();
        device->Queue(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
        device->QueueSilence();
        EXPECT_FALSE(Receive().ok) << "cut after " << cut << " bytes";
    }
}

TEST_F(WakeReceiveTest, FailedReceiveKeepsWhatArrived)
{
    // Address 2, command 7, N 4, two data bytes, then silence.
    device->Queue({0xC0, 0x82, 0x07, 0x04, 0x11, 0x22});
    device->QueueSilence();
    // Presetting the command to 0x55 shows which fields a failed receive writes.
    Received r;
    r.command = 0x55;
    std::memset(buffer, 0xAA, sizeof buffer);
    r.ok =
        frameline::receiveFrame(port, 200, r.address, r.command, buffer, r.length, sizeof buffer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.address, 2);
    EXPECT_EQ(r.command, 7);
    EXPECT_EQ(r.length, 4);
    // The two data bytes that arrived are stored, and the third slot keeps its 0xAA.
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);
    EXPECT_EQ(buffer[2], 0xAA);

    // Cut before the command: address and length reset, command kept.
    device->Queue({0xC0});
    device->QueueSilence();
    // Presets 9, 9 and 0x55. A frame cut right after its start byte sets address and length to 0
    // but leaves the command as it was.
    r.address = 9;
    r.length = 9;
    r.command = 0x55;
    EXPECT_FALSE(
        frameline::receiveFrame(port, 200, r.address, r.command, buffer, r.length, sizeof buffer));
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.command, 0x55);
}

TEST_F(WakeReceiveTest, DataBeyondCapacityIsCheckedButNotStored)
{
    Bytes data(255);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    device->Queue(Encode(0, 3, data));
    // Capacity 200 with a 255-byte frame: length reports 255, only 200 bytes are stored, and
    // nothing from index 200 on changes.
    Received r = Receive(200);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.length, 255);
    EXPECT_EQ(r.data, Bytes(data.begin(), data.begin() + 200));
    for (size_t i = 200; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xAA) << "written past the capacity at " << i;

    // The excess still counts for the check.
    device->Queue(Encode(0, 3, data, 1));
    EXPECT_FALSE(Receive(200).ok);
    // The whole bad frame is consumed, so the 55 bytes past capacity were read and folded into the
    // check.
    EXPECT_TRUE(device->rx.empty());

    device->Queue(Encode(0, 3, {1, 2, 3}));
    // Capacity 0 stores nothing but still accepts the frame and reports its length.
    r = Receive(0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.length, 3);
}

TEST_F(WakeReceiveTest, SeededRandomRoundTrips)
{
    // A fixed seed makes every run draw the same 300 frames.
    std::mt19937 random(20261211);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        const uint8_t address = static_cast<uint8_t>(byte(random) & 0x7F);
        const uint8_t command = static_cast<uint8_t>(byte(random) & 0x7F);
        // Address and command are cut to 7 bits, and about one data byte in four is forced to 0xC0
        // or 0xDB so that escaping is exercised often.
        Bytes data(static_cast<size_t>(byte(random)));
        for (auto &b : data)
            b = static_cast<uint8_t>(byte(random) % 4 == 0 ? (byte(random) & 1 ? 0xC0 : 0xDB)
                                                           : byte(random));
        device->writes.clear();
        ASSERT_TRUE(frameline::sendFrame(port, address, command, static_cast<uint8_t>(data.size()),
                                         data.data()));
        ASSERT_EQ(device->writes.size(), 1u);
        ASSERT_EQ(device->writes[0], Encode(address, command, data)) << "round " << round;

        // The bytes that sendFrame wrote are fed back to receiveFrame.
        device->Queue(device->writes[0]);
        const Received r = Receive();
        ASSERT_TRUE(r.ok) << "round " << round;
        EXPECT_EQ(r.address, address);
        EXPECT_EQ(r.command, command);
        EXPECT_EQ(r.data, data);
    }
}

// A stream of junk and frames with one silence placed at every position: the
// frame that the silence cuts fails, every other frame comes through, and the
// receive after a failure finds the next frame.
TEST_F(WakeReceiveTest, StreamCutAtEveryBoundary)
{
    // Two junk bytes, then three frames back to back; spans records each frame's byte range in the
    // stream.
    const Bytes frames[] = {Encode(0, 6, {0x00}), Encode(1, 7, {0x00, 0xDB, 0xC0, 0x05}),
                            Encode(0, 3, testwake::Text("Quodrix"))};
    Bytes stream{0x11, 0x22};
    std::vector<std::pair<size_t, size_t>> spans;  // [begin, end) of each frame
    for (const Bytes &f : frames) {
        spans.emplace_back(stream.size(), stream.size() + f.size());
        stream.insert(stream.end(), f.begin(), f.end());
    }

    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        device->rx.clear();
        device->Queue(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        device->QueueSilence();
        device->Queue(Bytes(stream.begin() + static_cast<long>(cut), stream.end()));

        std::vector<int> got;  // index of each frame received, -1 for a failure
        // At most six receives per cut, ending earlier once the queue is empty.
        for (int attempt = 0; attempt < 6 && !device->rx.empty(); ++attempt) {
            const Received r = Receive();
            if (!r.ok) {
                got.push_back(-1);
                continue;
            }
            for (size_t k = 0; k < 3; ++k) {
                const auto f = testwake::Decode(frames[k]);
                // A received frame is identified by comparing it with each decoded original.
                if (f->code == r.command && f->data == r.data && f->address == r.address)
                    got.push_back(static_cast<int>(k));
            }
        }

        std::vector<int> expected;
        bool silenceSeen = false;
        // Builds the expected order. A cut at or before a frame's start makes the hunt meet the
        // silence first, giving one failure. A cut inside a frame fails that frame, and for frames
        // 0 and 1 the next hunt skips its rest to the next start. Example: cut 3 is one byte into
        // frame 0, giving -1, 1, 2.
        for (size_t k = 0; k < 3; ++k) {
            const auto [b, e] = spans[k];
            if (!silenceSeen && cut <= b) {
                expected.push_back(-1);  // the hunt met the silence first
                silenceSeen = true;
            }
            if (cut > b && cut < e) {
                expected.push_back(-1);
                silenceSeen = true;
                // Frame 2 is last, so the hunt through its rest finds no start and fails as well.
                if (k == 2)
                    expected.push_back(-1);  // the hunt through the frame's rest
            } else {
                expected.push_back(static_cast<int>(k));
            }
        }
        // Only a cut at the very end of the stream gets here; the receive after the last frame
        // meets that silence.
        if (!silenceSeen)
            expected.push_back(-1);  // silence after the last frame
        EXPECT_EQ(got, expected) << "silence after byte " << cut;
    }
}

}  // namespace
