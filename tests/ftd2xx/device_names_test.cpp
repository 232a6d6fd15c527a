// The pure parts of the device list: FTD2XX_DEVICES split with either
// platform's separator, COM port names, and the instance ids of FTDI
// bridges behind Windows COM ports. Built and run on every platform.
#include "com_names.h"
#include "env_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ftd2xx::canonicalComName;
using ftd2xx::parseDeviceList;
using ftd2xx::parseFtdiInstanceId;

struct Listed {
    std::string path;
    std::string serial;
    bool operator==(const Listed &) const = default;
};

void PrintTo(const Listed &l, std::ostream *out)
{
    *out << '{' << l.path << '=' << l.serial << '}';
}

std::vector<Listed> listed(const std::string &text, char separator)
{
    std::vector<Listed> out;
    for (const auto &e : parseDeviceList(text, separator)) {
        EXPECT_EQ(e.id, 0u) << text;
        EXPECT_EQ(e.type, FT_DEVICE_UNKNOWN) << text;
        EXPECT_TRUE(e.description.empty()) << text;
        out.push_back({e.path, e.serial});
    }
    return out;
}

TEST(DeviceListParse, EntriesBySeparator)
{
    struct Case {
        const char *text;
        char separator;
        std::vector<Listed> want;
    };
    const Case cases[] = {
        {"", ';', {}},
        {";;;", ';', {}},
        {"COM5", ';', {{"COM5", ""}}},
        {"COM11=QDX00001;COM12=QDX00002", ';', {{"COM11", "QDX00001"}, {"COM12", "QDX00002"}}},
        {";COM3;;COM4;", ';', {{"COM3", ""}, {"COM4", ""}}},
        {"=SER;COM4", ';', {{"COM4", ""}}},  // no port: skipped
        {"COM4=", ';', {{"COM4", ""}}},
        {"COM5=A=B", ';', {{"COM5", "A=B"}}},  // split at the first '='
        {"COM7=ABCDEFGHIJKLMNOPQRS", ';', {{"COM7", "ABCDEFGHIJKLMNOP"}}},  // cut to 16
        {"C:\\dev\\x=S", ';', {{"C:\\dev\\x", "S"}}},  // a colon is no separator on Windows
        // Linux: colons separate, semicolons are part of a path.
        {"/dev/ttyS0=A:/tmp/p;q", ':', {{"/dev/ttyS0", "A"}, {"/tmp/p;q", ""}}},
        {"::/dev/x::=B:", ':', {{"/dev/x", ""}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listed(c.text, c.separator), c.want) << c.text;
}

TEST(ComNames, CanonicalName)
{
    struct Case {
        const char *name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"COM5", "COM5"},
        {"com5", "COM5"},
        {"CoM12", "COM12"},
        {"\\\\.\\COM5", "COM5"},
        {"\\\\.\\com10", "COM10"},
        {"COM1", "COM1"},
        {"COM256", "COM256"},
        {"COM0", std::nullopt},
        {"COM257", std::nullopt},
        {"COM05", std::nullopt},
        {"COM1000", std::nullopt},
        {"COMx", std::nullopt},
        {"COM", std::nullopt},
        {"COM5 ", std::nullopt},
        {"COM5:", std::nullopt},
        {"COM-1", std::nullopt},
        {"LPT1", std::nullopt},
        {"\\\\.\\", std::nullopt},
        {"\\\\?\\COM5", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"C:\\COM5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canonicalComName(c.name), c.want) << c.name;
}

TEST(ComNames, FtdiInstanceIds)
{
    struct Case {
        const char *id;
        bool ftdi;
        uint16_t product;
        const char *serial;
    };
    const Case cases[] = {
        // FTDI's bus driver: a single-interface chip's serial loses the
        // interface letter, a multi-interface chip's keeps it.
        {"FTDIBUS\\VID_0403+PID_6001+A12345BCA\\0000", true, 0x6001, "A12345BC"},
        {"ftdibus\\vid_0403+pid_6015+dn01abcda\\0000", true, 0x6015, "dn01abcd"},
        {"FTDIBUS\\VID_0403+PID_6010+FT1234ABA\\0000", true, 0x6010, "FT1234ABA"},
        {"FTDIBUS\\VID_0403+PID_6011+FT1234ABD\\0000", true, 0x6011, "FT1234ABD"},
        {"FTDIBUS\\VID_0403+PID_6001+5&2B7F2A0&0&2\\0000", true, 0x6001, ""},  // made up
        {"FTDIBUS\\VID_0403+PID_6001+A\\0000", true, 0x6001, ""},
        {"FTDIBUS\\VID_0403+PID_6001+ABCDEFGHIJKLMNOPQRA\\0000", true, 0x6001, "ABCDEFGHIJKLMNOP"},
        // The USB device itself.
        {"USB\\VID_0403&PID_6001\\A12345BC", true, 0x6001, "A12345BC"},
        {"usb\\vid_0403&pid_6014\\FT9XYZ", true, 0x6014, "FT9XYZ"},
        {"USB\\VID_0403&PID_6001\\6&1A2B3C4D&0&1", true, 0x6001, ""},
        {"USB\\VID_0403&PID_6010&MI_00\\7&ABC&0&0000", true, 0x6010, ""},
        // Not an FTDI bridge, or not an id we read.
        {"USB\\VID_067B&PID_2303\\5&1&0&1", false, 0, ""},
        {"FTDIBUS\\VID_1234+PID_6001+A12345BCA\\0000", false, 0, ""},
        {"FTDIBUS\\VID_0403+PID_60G1+A12345BCA\\0000", false, 0, ""},
        {"FTDIBUS\\VID_0403", false, 0, ""},
        {"USB\\VID_0403&PID_6001", false, 0, ""},
        {"ACPI\\PNP0501\\1", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case &c : cases) {
        const auto got = parseFtdiInstanceId(c.id);
        ASSERT_EQ(got.has_value(), c.ftdi) << c.id;
        if (!got)
            continue;
        EXPECT_EQ(got->productId, c.product) << c.id;
        EXPECT_EQ(got->serial, c.serial) << c.id;
    }
}

}  // namespace
