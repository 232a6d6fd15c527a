/*
 * Lists the ttys that the kernel's ftdi_sio driver serves by reading sysfs below a given root. The
 * root is made canonical first, so that every later path can be checked against it. Ports come
 * from two places, gathered into one map keyed by tty name: the driver's own directory first, then
 * any tty-class entry whose driver link resolves to ftdi_sio. The names are then sorted in natural
 * order, and each port is described by walking up from its directory to the USB device for ids,
 * serial and product.
 */
#include "sysfs_ftdi.h"

#include "ftdi_device_type.h"
#include "natural_order.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace ftd2xx {
namespace {

// The usb-serial port device sits below its USB interface, which sits below
// the USB device that carries idVendor; allow a little slack for drivers
// that add a level.
constexpr int kMaxLevelsUp = 4;

// First line of a sysfs attribute without its line end; nullopt when absent.
std::optional<std::string> readAttribute(const fs::path &file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (in.bad())
        return std::nullopt;
    // Strips trailing CR, LF, space and tab, so "0403 \n" gives "0403".
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

// Parses the whole attribute as hex: "0403" gives 0x0403. Trailing text ("6001x", where ptr stops
// short of last) and values over 0xFFFF ("10000") give nullopt.
std::optional<uint16_t> readHex16(const fs::path &file)
{
    const auto text = readAttribute(file);
    if (!text || text->empty())
        return std::nullopt;
    unsigned value = 0;
    const char *first = text->data();
    const char *last = first + text->size();
    const auto [ptr, ec] = std::from_chars(first, last, value, 16);
    if (ec != std::errc{} || ptr != last || value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Compares path components one by one, so /sys/bus is within /sys but /sysfoo is not, because
// "sysfoo" differs from "sys".
bool isWithin(const fs::path &p, const fs::path &root)
{
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *q != *r)
            return false;
    }
    return true;
}

// Walks up from the port device to the USB device (the first directory
// with an idVendor attribute), staying inside the sysfs tree.
std::optional<fs::path> findUsbDevice(const fs::path &portDir, const fs::path &root)
{
    fs::path dir = portDir.parent_path();
    // Stops at the root itself, at the level limit, or when the walk leaves the root.
    for (int level = 0; level < kMaxLevelsUp && isWithin(dir, root) && dir != root; ++level) {
        std::error_code ec;
        if (fs::exists(dir / "idVendor", ec))
            return dir;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// tty name -> its usb-serial port device directory (canonical).
using PortMap = std::map<std::string, fs::path>;

void portsFromDriver(const fs::path &root, PortMap &ports)
{
    std::error_code ec;
    for (fs::directory_iterator it(root / "bus/usb-serial/drivers/ftdi_sio", ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only entries whose names start with "tty" are ports; anything else in the driver
        // directory is skipped.
        if (name.rfind("tty", 0) != 0)
            continue;
        std::error_code cec;
        const fs::path dir = fs::canonical(it->path(), cec);
        if (!cec && fs::is_directory(dir, cec))
            ports.emplace(name, dir);
    }
}

void portsFromTtyClass(const fs::path &root, PortMap &ports)
{
    std::error_code ec;
    for (fs::directory_iterator it(root / "class/tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A port already found through the driver directory keeps that path.
        if (ports.count(name))
            continue;
        std::error_code cec;
        const fs::path driver = fs::canonical(it->path() / "device/driver", cec);
        // The driver link is resolved, and only its last component is compared.
        if (cec || driver.filename() != "ftdi_sio")
            continue;
        const fs::path dir = fs::canonical(it->path() / "device", cec);
        if (!cec)
            ports.emplace(name, dir);
    }
}

DeviceEntry describe(const std::string &name, const fs::path &portDir, const fs::path &root,
                     const std::string &devRoot)
{
    DeviceEntry e;
    e.path = devRoot + "/" + name;
    e.latencyTimer = (portDir / "latency_timer").string();
    if (const auto usb = findUsbDevice(portDir, root)) {
        const auto vid = readHex16(*usb / "idVendor");
        const auto pid = readHex16(*usb / "idProduct");
        // Packs the vendor id above the product id: 0x0403 and 0x6001 give 0x04036001. The id
        // stays unset unless both ids read.
        if (vid && pid)
            e.id = static_cast<uint32_t>(*vid) << 16 | *pid;
        // An unreadable idProduct counts as 0, and bcdDevice is passed on even when absent.
        e.type = ftdiDeviceType(pid.value_or(0), readHex16(*usb / "bcdDevice"));
        // Serial and description are cut to kSerialMax and kDescriptionMax characters; a missing
        // attribute gives an empty string.
        e.serial = readAttribute(*usb / "serial").value_or("").substr(0, kSerialMax);
        e.description = readAttribute(*usb / "product").value_or("").substr(0, kDescriptionMax);
    }
    return e;
}

}  // namespace

std::vector<DeviceEntry> scanFtdiSio(const std::string &sysfsRoot, const std::string &devRoot)
{
    std::error_code ec;
    // A root that does not exist or cannot be resolved gives an empty list.
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec)
        return {};

    PortMap ports;
    portsFromDriver(root, ports);
    portsFromTtyClass(root, ports);

    std::vector<std::string> names;
    for (const auto &[name, dir] : ports)
        names.push_back(name);
    // Natural order puts ttyUSB2 before ttyUSB10, which a plain string sort would reverse.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return naturalLess(a, b); });

    std::vector<DeviceEntry> out;
    for (const auto &name : names)
        out.push_back(describe(name, ports[name], root, devRoot));
    return out;
}

}  // namespace ftd2xx
