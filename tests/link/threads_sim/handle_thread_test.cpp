// The handle interface from several threads, against qdxsim through the real
// D2XX layer (run this binary under ThreadSanitizer and AddressSanitizer):
// two controllers driven at once, and a handle closed and reopened while
// other threads exchange on it.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SimProcess.h"
#include "qdxlink_handle.h"

namespace {

constexpr uint8_t kSetAbsPos = 0x01;
constexpr uint8_t kGetAbsPos = 0x21;

class HandleThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.running()) << sim.describe();
        // Points the D2XX layer at the simulator before any qdx_open. TearDown removes both
        // variables so later tests see neither.
        setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);
        setenv("FTD2XX_SYSFS_ROOT", "/nonexistent-sysfs", 1);
    }
    void TearDown() override
    {
        unsetenv("FTD2XX_DEVICES");
        unsetenv("FTD2XX_SYSFS_ROOT");
    }
    // One simulator process with two controllers, serials T1 and T2, which the tests open by
    // serial.
    SimProcess sim{{"--count", "2", "--serial", "T1", "--serial", "T2"}};
};

TEST_F(HandleThreads, TwoThreadsDriveTwoControllersAtOnce)
{
    std::atomic<int> wrong{0}, failed{0};
    // Each thread opens its own controller and writes, then reads, base + i. With bases 1000 and
    // 5000 the ranges 1000..1149 and 5000..5149 never overlap, so a reply from the other handle
    // counts as wrong.
    auto drive = [&](const char *serial, int32_t base) {
        qdx_device *d = nullptr;
        if (qdx_open(serial, &d) != QDX_OK) {
            ++failed;
            return;
        }
        for (int32_t i = 0; i < 150; ++i) {
            int32_t value = -1;
            if (qdx_set(d, 1, 22, kSetAbsPos, base + i) != QDX_OK ||
                qdx_get(d, 1, 22, kGetAbsPos, &value) != QDX_OK)
                ++failed;
            else if (value != base + i)
                ++wrong;
        }
        char text[80];
        int status = 0;
        // Once every exchange has succeeded, the handle's error text must be empty.
        if (qdx_error(d, text, sizeof text, &status) != QDX_OK || text[0] != '\0')
            ++failed;
        qdx_close(d);
    };
    std::thread one(drive, "T1", 1000);
    std::thread two(drive, "T2", 5000);
    one.join();
    two.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HandleThreads, CloseAndReopenWhileOthersExchange)
{
    qdx_device *first = nullptr;
    ASSERT_EQ(qdx_open("T1", &first), QDX_OK);
    ASSERT_EQ(qdx_set(first, 1, 22, kSetAbsPos, 4321), QDX_OK);
    // Workers load whichever handle is current, so one may still be calling on a handle the main
    // loop has just closed. Such a call may only answer QDX_CLOSED.
    std::atomic<qdx_device *> current{first};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0}, wrong{0}, ok{0};

    auto worker = [&] {
        while (!stop) {
            qdx_device *d = current.load();
            int32_t value = -1;
            const qdx_result r = qdx_get(d, 1, 22, kGetAbsPos, &value);
            if (r == QDX_OK) {
                ++ok;
                // 4321 was set once before the loop, and the test expects the simulator to keep it
                // across close and reopen, so every successful read must return it.
                if (value != 4321)
                    ++wrong;
            } else if (r != QDX_CLOSED) {
                ++unexpected;
            }
            char text[80];
            // qdx_error is also called with a null status pointer, on a handle that may already be
            // closed.
            const qdx_result e = qdx_error(d, text, sizeof text, nullptr);
            if (e != QDX_OK && e != QDX_CLOSED)
                ++unexpected;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(worker);

    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        qdx_device *old = current.load();
        EXPECT_EQ(qdx_close(old), QDX_OK);
        qdx_device *fresh = nullptr;
        ASSERT_EQ(qdx_open("T1", &fresh), QDX_OK) << qdx_open_error();
        current = fresh;
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(qdx_close(current.load()), QDX_OK);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Guards against a run where every read hit a closed handle and nothing was really checked.
    EXPECT_GT(ok.load(), 0);
}

}  // namespace
