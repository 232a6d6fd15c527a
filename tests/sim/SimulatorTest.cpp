/*
 * Drives a Simulator's command parser on two devices, A1 and B2, whose lines are never opened,
 * then checks the text Trace gives for decoded frames. Each command string goes through command().
 * The result is read back from controller(i) faults, channel driver fault bits or
 * server(i).replyDelay(). A device is named by serial, by its 1-based place, or not at all to mean
 * every device. A rejected command must answer "error: " and leave the state unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Simulator.h"
#include "Trace.h"

namespace {

using namespace std::chrono_literals;

qdxsim::SimulatorOptions twoDevices()
{
    qdxsim::SimulatorOptions o;
    o.serials = {"A1", "B2"};
    return o;
}

// Control commands, on a simulator whose lines are not opened.
class SimulatorCommands : public ::testing::Test {
protected:
    // Each test gets a fresh Simulator, so faults set in one test never carry into another.
    qdxsim::Simulator sim{twoDevices()};
};

TEST_F(SimulatorCommands, ADeviceNamedBySerialOrPlaceOrEveryDevice)
{
    EXPECT_EQ(sim.command("A1 silent on"), "ok");
    EXPECT_TRUE(sim.controller(0).faults().silent);
    EXPECT_FALSE(sim.controller(1).faults().silent);
    // Place 2 is the second device, index 1, which is B2.
    EXPECT_EQ(sim.command("2 drop 3"), "ok");
    EXPECT_EQ(sim.controller(1).faults().dropEvery, 3u);
    EXPECT_EQ(sim.controller(0).faults().dropEvery, 0u);
    // With no device named, the command reaches both controllers.
    EXPECT_EQ(sim.command("badcheck on"), "ok");
    EXPECT_TRUE(sim.controller(0).faults().badCheck);
    EXPECT_TRUE(sim.controller(1).faults().badCheck);
    EXPECT_EQ(sim.command("B2 delay 250"), "ok");
    EXPECT_EQ(sim.server(1).replyDelay(), 250ms);
    // Delays are in milliseconds and take fractions: 0.5 gives 500 microseconds.
    EXPECT_EQ(sim.command("B2 delay 0.5"), "ok");
    EXPECT_EQ(sim.server(1).replyDelay(), 500us);
    // line=down because no line was opened; delay=0 because only B2 got a delay.
    EXPECT_EQ(sim.command("A1 status"),
              "ok A1 line=down silent=on badcheck=on delay=0 drop=0 replies=0 flags=none");
    // clear resets the faults and delays of every device.
    EXPECT_EQ(sim.command("clear"), "ok");
    EXPECT_FALSE(sim.controller(0).faults().silent);
    EXPECT_EQ(sim.controller(1).faults().dropEvery, 0u);
    EXPECT_EQ(sim.server(1).replyDelay(), 0ns);
}

TEST_F(SimulatorCommands, FlagsReachTheChannelsDriver)
{
    using Fault = qdxsim::Driver::Fault;
    // Channel numbers in commands are 1-based, so flag 2 lands on channel(1), and only on B2.
    EXPECT_EQ(sim.command("B2 flag 2 ocd on"), "ok");
    EXPECT_TRUE(sim.controller(1).channel(1).fault(Fault::Ocd));
    EXPECT_FALSE(sim.controller(1).channel(0).fault(Fault::Ocd));
    EXPECT_FALSE(sim.controller(0).channel(1).fault(Fault::Ocd));
    // "stall" sets both StallA and StallB, and "all" covers channels 0 to 2; stall-b then clears
    // only StallB on channel 3.
    EXPECT_EQ(sim.command("A1 flag all stall on"), "ok");
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_TRUE(sim.controller(0).channel(ch).fault(Fault::StallA));
        EXPECT_TRUE(sim.controller(0).channel(ch).fault(Fault::StallB));
    }
    EXPECT_EQ(sim.command("A1 flag 3 stall-b off"), "ok");
    EXPECT_TRUE(sim.controller(0).channel(2).fault(Fault::StallA));
    EXPECT_FALSE(sim.controller(0).channel(2).fault(Fault::StallB));
    // Only the leading "ok" is checked, since the answer may carry more text after it.
    EXPECT_EQ(sim.command("1 flag 1 uvlo on").substr(0, 2), "ok");
    // status names each set flag as ch<number>:<name>.
    EXPECT_NE(sim.command("A1 status").find("ch1:uvlo"), std::string::npos);
}

TEST_F(SimulatorCommands, BadCommandsSayWhyAndChangeNothing)
{
    // The cases cover missing arguments, values past their limits (60001 ms delay, 600001 hangup),
    // a fractional or negative drop, channel 4 of three, an unknown fault name, an unknown serial,
    // place 3 of two devices, and extra words.
    const char *const cases[] = {
        "",
        "bogus",
        "silent maybe",
        "silent",
        "delay -1",
        "delay 60001",
        "delay 1x",
        "drop 1.5",
        "drop -2",
        "hangup",
        "hangup 600001",
        "flag 4 uvlo on",
        "flag 1 fire on",
        "flag 1 uvlo",
        "C3 silent on",  // not a device, not a command
        "3 silent on",   // only two devices
        "A1",
        "clear now",
    };
    for (const char *c : cases) {
        const std::string r = sim.command(c);
        EXPECT_EQ(r.rfind("error: ", 0), 0u) << "\"" << c << "\" gave " << r;
    }
    // Afterwards only silent and the reply delay are checked, on every device.
    for (std::size_t i = 0; i < sim.size(); ++i) {
        EXPECT_FALSE(sim.controller(i).faults().silent);
        EXPECT_EQ(sim.server(i).replyDelay(), 0ns);
    }
}

TEST_F(SimulatorCommands, ListAndHelp)
{
    const std::string list = sim.command("list");
    EXPECT_EQ(list.rfind("ok 1 A1 ", 0), 0u) << list;
    // list gives each device as its place and serial, with entries separated by "; ".
    EXPECT_NE(list.find("; 2 B2 "), std::string::npos) << list;
    const std::string help = sim.command("help");
    for (const char *word :
         {"silent", "badcheck", "delay", "drop", "hangup", "flag", "clear", "status"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(Trace, DecodesRequestsAndReplies)
{
    qdxsim::Frame run;
    run.command = 6;
    run.data = {0x31, 0x51, 0x00, 0x1A, 0x37};  // Run forward, word 0x01A37
    // These strings fix Trace's wording: channel list, direction, the word as five hex digits and
    // steps per second with two decimals.
    EXPECT_EQ(qdxsim::Trace::describeRequest(run), "set ch1 Run fwd 0x01A37 (100.00 steps/s)");
    qdxsim::Frame get;
    get.command = 7;
    get.data = {0x34, 0x21};
    EXPECT_EQ(qdxsim::Trace::describeRequest(get), "get ch3 GetParam ABS_POS");
    // The first reply byte is the status, shown with its meaning; the next three bytes form the
    // value shown in hex.
    qdxsim::Reply r{7, {0, 0x00, 0x32, 0x00}};
    EXPECT_EQ(qdxsim::Trace::describeReply(get, r), "status 0 (ok) value 0x003200");
    qdxsim::Frame home;
    home.command = 6;
    home.data = {0x07, 0x83, 0, 0x0D, 0x1B};
    EXPECT_EQ(qdxsim::Trace::describeRequest(home),
              "set ch1,2,3 GoUntil fwd 0x00D1B (49.99 steps/s)");
    qdxsim::Frame info;
    info.command = 3;
    // A command 3 reply is shown as quoted identity text; a one-byte reply to command 6 shows only
    // its status.
    EXPECT_EQ(qdxsim::Trace::describeReply(info, qdxsim::Reply{3, {'Q', 'X'}}), "identity \"QX\"");
    EXPECT_EQ(qdxsim::Trace::describeReply(run, qdxsim::Reply{6, {2}}), "status 2 (device busy)");
}

}  // namespace
