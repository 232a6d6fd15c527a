// The device list: FTDI ttys from sysfs in natural order, then the entries
// of FTD2XX_DEVICES, and what FT_GetDeviceInfo reports for each.
#include "support.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ftd2xx_test {
namespace {

using EnumerationTest = LayerTest;

// The test adds nothing to the fixture's tree and sets no list, so the count is zero, and opening
// index 0 must report FT_DEVICE_NOT_FOUND and leave the handle null.
TEST_F(EnumerationTest, EmptyTreeAndNoListGiveNoDevices)
{
    EXPECT_EQ(deviceCount(), 0u);
    Handle h;
    EXPECT_EQ(h.open(0), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h.h, nullptr);
}

TEST_F(EnumerationTest, MissingSysfsRootGivesNoDevices)
{
    // A sysfs root that does not exist must still give a count of zero rather than an error.
    EnvSetting root("FTD2XX_SYSFS_ROOT", "/nonexistent/ftd2xx-sysfs");
    EXPECT_EQ(deviceCount(), 0u);
}

TEST_F(EnumerationTest, SysfsDevicesInNaturalOrderThenListEntriesInOrder)
{
    // Three ptys back the sysfs FTDI ttys and two back the list entries. The pl2303 tty ttyUSB1
    // gets no pty because it must not be listed.
    Pty usb10, usb2, usb0, extraA, extraB;
    // Created out of order, so that directory order cannot pass for sorting.
    sysfs_.addFtdi(UsbDevice("ttyUSB10").withSerial("S10").withNode(usb10.path()));
    sysfs_.addFtdi(UsbDevice("ttyUSB2").withSerial("S2").withNode(usb2.path()));
    // ttyUSB0 uses the TtyClass layout while the other two take the default, so ttys found through
    // either layout must end up in one sorted list.
    sysfs_.addFtdi(UsbDevice("ttyUSB0").withSerial("S0").withNode(usb0.path()), Layout::TtyClass);
    sysfs_.addOtherTty("ttyUSB1", "pl2303");
    // The list uses ':' as its separator. Its entries must come after every sysfs device, in the
    // order they are written.
    EnvSetting list("FTD2XX_DEVICES", extraA.path() + "=XA:" + extraB.path() + "=XB");

    // Three FTDI ttys plus two list entries give 5. Natural order puts ttyUSB2 before ttyUSB10,
    // which plain string order would not.
    ASSERT_EQ(deviceCount(), 5u);
    const char *expected[] = {"S0", "S2", "S10", "XA", "XB"};
    for (int i = 0; i < 5; ++i) {
        Handle h;
        ASSERT_EQ(h.open(i), FT_OK) << i;
        EXPECT_EQ(deviceInfo(h.h).serial, expected[i]) << i;
    }
    // Index 5 is one past the end and -1 is negative; both must report FT_DEVICE_NOT_FOUND.
    Handle past;
    EXPECT_EQ(past.open(5), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(past.open(-1), FT_DEVICE_NOT_FOUND);
}

TEST_F(EnumerationTest, ListIsReadAnewOnEveryCall)
{
    // The count must follow the variable as it changes: 0 before, 1 while list is in scope, and 0
    // again after, so no earlier reading may be kept.
    Pty a;
    EXPECT_EQ(deviceCount(), 0u);
    {
        EnvSetting list("FTD2XX_DEVICES", a.path());
        EXPECT_EQ(deviceCount(), 1u);
        Handle h;
        EXPECT_EQ(h.open(0), FT_OK);
    }
    EXPECT_EQ(deviceCount(), 0u);
}

// Runs each attribute check once for each sysfs layout.
class LayoutTest : public LayerTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(LayoutTest, ReportsUsbAttributes)
{
    Pty pty;
    sysfs_.addFtdi(UsbDevice("ttyUSB3")
                       .withIds(0x0403, 0x6001)
                       .withRelease(0x0600)
                       .withSerial("A906XYZ1")
                       .withDescription("FT232R USB UART")
                       .withNode(pty.path()),
                   GetParam());
    ASSERT_EQ(deviceCount(), 1u);
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);
    const Info info = deviceInfo(h.h);
    EXPECT_EQ(info.status, FT_OK);
    EXPECT_EQ(info.serial, "A906XYZ1");
    EXPECT_EQ(info.description, "FT232R USB UART");
    // The id packs the vendor into the high 16 bits and the product into the low 16: 0x0403 and
    // 0x6001 give 0x04036001.
    EXPECT_EQ(info.id, 0x04036001u);
    EXPECT_EQ(info.type, FT_DEVICE_232R);
}

// Each instance is named by printing its Layout value.
INSTANTIATE_TEST_SUITE_P(BothBindings, LayoutTest,
                         ::testing::Values(Layout::DriverDir, Layout::TtyClass),
                         [](const auto &test) { return ::testing::PrintToString(test.param); });

TEST_F(EnumerationTest, LongTextsAreCutToTheirBuffers)
{
    Pty pty;
    const std::string longSerial = "0123456789ABCDEFGHIJ";
    const std::string longProduct(80, 'p');
    sysfs_.addFtdi(UsbDevice("ttyUSB0")
                       .withSerial(longSerial)
                       .withDescription(longProduct)
                       .withNode(pty.path()));
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);

    // Exactly sized buffers with guard bytes behind them.
    char serial[17 + 8];
    // The serial buffer fits 16 characters plus NUL and the description 63 plus NUL. The 8 bytes
    // of 0x7F behind each expose any write past those sizes.
    char description[64 + 8];
    std::memset(serial, 0x7F, sizeof serial);
    std::memset(description, 0x7F, sizeof description);
    ASSERT_EQ(FT_GetDeviceInfo(h.h, nullptr, nullptr, serial, description, nullptr), FT_OK);
    // The 20-character serial must come back as its first 16, "0123456789ABCDEF", and the 80 'p's
    // as 63, each ending in NUL.
    EXPECT_EQ(std::string(serial), longSerial.substr(0, 16));
    EXPECT_EQ(std::string(description), longProduct.substr(0, 63));
    for (std::size_t i = 17; i < sizeof serial; ++i)
        EXPECT_EQ(serial[i], 0x7F);
    for (std::size_t i = 64; i < sizeof description; ++i)
        EXPECT_EQ(description[i], 0x7F);
}

TEST_F(EnumerationTest, MissingAttributesGiveEmptyTexts)
{
    Pty pty;
    // Vendor 0x1234 still gives id 0x12345678, and an unrecognised product gives
    // FT_DEVICE_UNKNOWN. No serial or description is set, so both must come back empty.
    sysfs_.addFtdi(UsbDevice("ttyUSB0").withIds(0x1234, 0x5678).withNode(pty.path()));
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);
    const Info info = deviceInfo(h.h);
    EXPECT_EQ(info.serial, "");
    EXPECT_EQ(info.description, "");
    EXPECT_EQ(info.id, 0x12345678u);
    EXPECT_EQ(info.type, FT_DEVICE_UNKNOWN);
}

TEST_F(EnumerationTest, AllOutPointersMayBeNull)
{
    Pty pty;
    EnvSetting list("FTD2XX_DEVICES", pty.path());
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);
    // Null for every out-pointer must still succeed.
    EXPECT_EQ(FT_GetDeviceInfo(h.h, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);
}

TEST_F(EnumerationTest, ListedDeviceWithoutNodeFailsToOpen)
{
    // Without withNode the device is still counted, but opening it fails with FT_DEVICE_NOT_OPENED
    // rather than FT_DEVICE_NOT_FOUND, and the handle stays null.
    sysfs_.addFtdi(UsbDevice("ttyUSB0").withSerial("X"));
    ASSERT_EQ(deviceCount(), 1u);
    Handle h;
    EXPECT_EQ(h.open(0), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h.h, nullptr);
}

// release is optional; rows without one check the type chosen from the product id alone.
struct TypeCase {
    uint16_t product;
    std::optional<uint16_t> release;
    FT_DEVICE type;
};

// A missing release prints as 0.
void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << "product " << c.product << ", release " << c.release.value_or(0) << " -> type "
        << c.type;
}

class DeviceTypeTest : public LayerTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DeviceTypeTest, FollowsReleaseThenProductId)
{
    Pty pty;
    sysfs_.addFtdi(UsbDevice("ttyUSB0")
                       .withIds(0x0403, GetParam().product)
                       .withRelease(GetParam().release)
                       .withNode(pty.path()));
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);
    EXPECT_EQ(deviceInfo(h.h).type, GetParam().type);
}

// For 0x6001 the release picks AM at 0x0200, BM at 0x0400 and 232R at 0x0600, and 232R when there
// is none. For 0x6010, 0x0500 gives 2232C, while 0x0700 or no release gives 2232H. 0x6015 is X
// series whatever its release, even 0x0123.
INSTANTIATE_TEST_SUITE_P(Table, DeviceTypeTest,
                         ::testing::Values(TypeCase{0x6001, 0x0600, FT_DEVICE_232R},
                                           TypeCase{0x6001, 0x0400, FT_DEVICE_BM},
                                           TypeCase{0x6001, 0x0200, FT_DEVICE_AM},
                                           TypeCase{0x6001, std::nullopt, FT_DEVICE_232R},
                                           TypeCase{0x6010, 0x0500, FT_DEVICE_2232C},
                                           TypeCase{0x6010, 0x0700, FT_DEVICE_2232H},
                                           TypeCase{0x6010, std::nullopt, FT_DEVICE_2232H},
                                           TypeCase{0x6011, 0x0800, FT_DEVICE_4232H},
                                           TypeCase{0x6014, std::nullopt, FT_DEVICE_232H},
                                           TypeCase{0x6015, 0x1000, FT_DEVICE_X_SERIES},
                                           TypeCase{0x6015, 0x0123, FT_DEVICE_X_SERIES},
                                           TypeCase{0x4242, std::nullopt, FT_DEVICE_UNKNOWN}),
                         [](const auto &p) {
                             // Names look like pid6001_rel0600, and a missing release prints as
                             // rel0000. Rows must differ in product or printed release, because
                             // test names must be unique.
                             char name[32];
                             std::snprintf(name, sizeof name, "pid%04x_rel%04x", p.param.product,
                                           p.param.release.value_or(0));
                             return std::string(name);
                         });

struct ListCase {
    const char *list;  // "@" stands for the pty's path
    DWORD count;
    const char *serial;  // of the first entry
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << '"' << c.list << '"';
}

class DeviceListTest : public LayerTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListTest, ParsesEntries)
{
    Pty pty;
    // Each '@' is replaced by the pty's path, so "@=QDX0001" becomes that path followed by
    // "=QDX0001".
    std::string list = GetParam().list;
    for (std::size_t at; (at = list.find('@')) != std::string::npos;)
        list.replace(at, 1, pty.path());
    EnvSetting env("FTD2XX_DEVICES", list);
    ASSERT_EQ(deviceCount(), GetParam().count);
    // A list with no entries leaves nothing to open.
    if (GetParam().count == 0)
        return;
    Handle h;
    ASSERT_EQ(h.open(0), FT_OK);
    const Info info = deviceInfo(h.h);
    EXPECT_EQ(info.serial, GetParam().serial);
    EXPECT_EQ(info.description, "");
    // List entries carry no USB attributes: id 0, an empty description and an unknown type.
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(info.type, FT_DEVICE_UNKNOWN);
}

// Empty pieces between doubled or trailing colons are skipped, so "::@=S1::/dev/null:" gives 2
// entries. "=S" has no path and is dropped, "@=A=B" splits at the first '=', and a 20-character
// serial is cut to 16.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceListTest,
    ::testing::Values(ListCase{"", 0, ""}, ListCase{":", 0, ""}, ListCase{"=S", 0, ""},
                      ListCase{"@", 1, ""}, ListCase{"@=", 1, ""},
                      ListCase{"@=QDX0001", 1, "QDX0001"}, ListCase{"@=A=B", 1, "A=B"},
                      ListCase{"@=0123456789ABCDEFGHIJ", 1, "0123456789ABCDEF"},
                      ListCase{"::@=S1::/dev/null:", 2, "S1"}));

TEST_F(EnumerationTest, ListDevicesArguments)
{
    DWORD n = 0;
    // A null count pointer with FT_LIST_NUMBER_ONLY gives FT_INVALID_PARAMETER. Flags of 0, an
    // unknown high bit, or FT_LIST_NUMBER_ONLY with an extra low bit give FT_NOT_SUPPORTED.
    EXPECT_EQ(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_ListDevices(&n, nullptr, 0), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_ListDevices(&n, nullptr, 0x40000000u), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY | 2u), FT_NOT_SUPPORTED);
}

}  // namespace
}  // namespace ftd2xx_test
