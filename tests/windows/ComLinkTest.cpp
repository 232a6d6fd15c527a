// The link library and the command layer on Windows, through our FTD2XX.dll
// over COM ports, against the simulated controllers qdx-wine-run serves:
// QDX00001 answers, QDX00002 is silent (a port with something on it that is
// not a controller). FTD2XX_DEVICES names their COM ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qdxcontrol.h"
#include "qdxlink.h"
#include "qdxlink_handle.h"

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// FTD2XX_DEVICES as the harness set it, put back after each test.
class ComPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices_ = env("FTD2XX_DEVICES");
        ASSERT_NE(devices_.find("=QDX00001"), std::string::npos)
            << "run under qdx-wine-run --sims 2: FTD2XX_DEVICES is \"" << devices_ << '"';
    }
    void TearDown() override
    {
        QDX_CloseDevice();
        setDevices(devices_);
    }
    static void setDevices(const std::string &value) { _putenv_s("FTD2XX_DEVICES", value.c_str()); }
    // "COMn" of the controller with this serial number.
    std::string portOf(const std::string &serial) const
    {
        const std::size_t at = devices_.find("=" + serial);
        const std::size_t start = devices_.rfind(';', at);
        return devices_.substr(start == std::string::npos ? 0 : start + 1,
                               at - (start == std::string::npos ? 0 : start + 1));
    }
    std::string devices_;
};

std::string openError()
{
    const char *text = nullptr;
    QDX_GetOpenError(&text);
    return text ? text : "";
}

TEST_F(ComPorts, ClassicExportsFindTheControllerAndExchange)
{
    ASSERT_TRUE(QDX_OpenDevice()) << openError();
    const char *text = nullptr;
    ASSERT_TRUE(QDX_GetSN(&text));
    EXPECT_STREQ(text, "QDX00001");
    ASSERT_TRUE(QDX_GetInfo(&text));
    EXPECT_EQ(std::string(text).rfind("Quodrix", 0), 0u) << text;

    // ABS_POS (register 0x01, 22 bits) written and read back on channel 2.
    ASSERT_TRUE(QDX_Set(0x02, 22, 0x01, 1234));
    int32_t value = -1;
    ASSERT_TRUE(QDX_Get(0x02, 22, 0x21, &value));
    EXPECT_EQ(value, 1234);
    uint8_t limits = 0xFF;
    EXPECT_TRUE(QDX_Lim(&limits));
    EXPECT_TRUE(QDX_CloseDevice());
}

TEST_F(ComPorts, ListTellsTheControllerFromTheSilentPort)
{
    qdx_list *list = nullptr;
    ASSERT_EQ(qdx_list_devices(&list), QDX_OK);
    ASSERT_EQ(qdx_list_count(list), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string serial = qdx_list_serial(list, i);
        const std::string location = qdx_list_location(list, i);
        EXPECT_NE(location.find(portOf(serial)), std::string::npos) << location;
        EXPECT_EQ(qdx_list_state(list, i),
                  serial == "QDX00001" ? QDX_STATE_CONTROLLER : QDX_STATE_OTHER)
            << serial;
    }
    qdx_list_free(list);
}

TEST_F(ComPorts, HandleOpensBySerialAndRefusesASecondOpen)
{
    qdx_device *device = nullptr;
    ASSERT_EQ(qdx_open("QDX00001", &device), QDX_OK) << qdx_open_error();
    char text[64] = {};
    ASSERT_EQ(qdx_serial(device, text, sizeof text), QDX_OK);
    EXPECT_STREQ(text, "QDX00001");

    // The port is held: neither the handle API nor the classic exports may
    // take it a second time.
    qdx_device *second = nullptr;
    EXPECT_EQ(qdx_open("QDX00001", &second), QDX_BUSY) << qdx_open_error();
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(qdx_close(device), QDX_OK);
}

TEST_F(ComPorts, SilentPortIsNotResponding)
{
    qdx_device *device = nullptr;
    EXPECT_EQ(qdx_open("QDX00002", &device), QDX_NOT_RESPONDING) << qdx_open_error();
    EXPECT_EQ(device, nullptr);
}

TEST_F(ComPorts, CommandLayerMovesAndWaits)
{
    qdx_device *device = nullptr;
    ASSERT_EQ(qdx_open("QDX00001", &device), QDX_OK) << qdx_open_error();
    qdxc_settings settings;
    qdxc_settings_default(&settings);
    ASSERT_EQ(qdxc_initialise_settings(device, 0x01, &settings, 0), QDX_OK);
    ASSERT_EQ(qdxc_goto(device, 0x01, 320), QDX_OK);
    ASSERT_EQ(qdxc_wait(device, 0x01, 30.0, 0.02, nullptr), QDX_OK);
    int32_t position = 0;
    ASSERT_EQ(qdxc_get_position(device, 0x01, &position), QDX_OK);
    EXPECT_EQ(position, 320);
    EXPECT_EQ(qdx_close(device), QDX_OK);
}

// Bad device lists and ports: a clear refusal, never a hang or a crash.
struct BadList {
    const char *name;
    const char *devices;
    qdx_result open;  // of qdx_open("GHOST")
};

class BadDevices : public ComPorts, public ::testing::WithParamInterface<BadList> {};

TEST_P(BadDevices, OpenFailsWithAReason)
{
    setDevices(GetParam().devices);
    EXPECT_FALSE(QDX_OpenDevice());
    EXPECT_FALSE(openError().empty());
    qdx_device *device = nullptr;
    EXPECT_EQ(qdx_open("GHOST", &device), GetParam().open) << qdx_open_error();
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(std::string(qdx_open_error()).empty());
    std::printf("%s: %s\n", GetParam().name, qdx_open_error());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BadDevices,
    ::testing::Values(BadList{"AbsentPort", "COM199=GHOST", QDX_NOT_FOUND},
                      // Listed (the list keeps its indices), but no COM port to open.
                      BadList{"Malformed", ";;=GHOST;COMx=GHOST;COM0=GHOST", QDX_IO},
                      BadList{"NotAPort", "C:\\Windows\\win.ini=GHOST", QDX_IO},
                      BadList{"Empty", "", QDX_NOT_FOUND}),
    [](const ::testing::TestParamInfo<BadList> &p) { return std::string(p.param.name); });

}  // namespace
