/*
 * Helpers that build the environment the library reads: temporary directories, environment
 * variables set for a scope, a pseudo-terminal pair whose slave path can be listed as a device,
 * and a fake sysfs tree with matching device-node symlinks. EnvSetting saves the old value when
 * built and restores or unsets it when destroyed, so nested settings unwind in reverse order.
 * FakeSysfs points FTD2XX_SYSFS_ROOT and FTD2XX_DEV_ROOT at its two temporary directories. Pty
 * reads and writes the master end to play the far side of the line, while the library opens the
 * slave.
 */
#include "support.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace ftd2xx_test {

TempDir::TempDir()
{
    char pattern[] = "/tmp/ftd2xx-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; on success
    // made points into it.
    const char *made = ::mkdtemp(pattern);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

EnvSetting::EnvSetting(const char *name, std::optional<std::string> value) : name_(name)
{
    // The old value is saved before setenv runs, since setenv may replace the storage getenv
    // returned.
    if (const char *old = std::getenv(name))
        old_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

EnvSetting::~EnvSetting()
{
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

Pty::Pty()
{
    // Opens a linked master/slave pair; ttyname_r then gives the slave path that tests list as a
    // device.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    char name[128];
    if (::ttyname_r(slave_, name, sizeof name) != 0)
        throw std::runtime_error("ttyname_r failed");
    path_ = name;
}

Pty::~Pty()
{
    closeMaster();
    ::close(slave_);
}

void Pty::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Loops over partial writes and retries on EINTR. ASSERT_GT returns from this void
        // function on any other failure.
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << "write to pty master failed";
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Collects up to n bytes before the deadline. A poll timeout or interruption loops back to recheck
// the time left, and a failed or empty read ends early, so fewer than n bytes may come back. Each
// read is capped so that nothing beyond n is taken.
std::string Pty::receive(std::size_t n, int waitMs)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

int Pty::queued() const
{
    // Stays -1 if the FIONREAD ioctl fails; otherwise it holds the bytes waiting on the slave for
    // the library to read.
    int n = -1;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
}

bool Pty::waitQueued(int n)
{
    // Checks every 1 ms, up to 5000 times, so the wait is about five seconds.
    for (int i = 0; i < 5000; ++i) {
        if (queued() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void Pty::closeMaster()
{
    // Guarded and reset to -1, so an early closeMaster and the destructor's call don't close the
    // descriptor twice.
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

Info deviceInfo(FT_HANDLE h)
{
    Info info{};
    char serial[17] = {};
    char description[64] = {};
    info.status = FT_GetDeviceInfo(h, &info.type, &info.id, serial, description, nullptr);
    info.serial = serial;
    info.description = description;
    return info;
}

void writeFile(const fs::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DWORD deviceCount()
{
    // Preset to a marker, so a call that doesn't write the count shows up as 12345.
    DWORD n = 12345;
    EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return n;
}

FakeSysfs::FakeSysfs()
    : sysEnv_("FTD2XX_SYSFS_ROOT", sys_.path().string()),
      devEnv_("FTD2XX_DEV_ROOT", dev_.path().string())
{
    fs::create_directories(sys_.path() / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(sys_.path() / "class/tty");
}

namespace {

std::string hex4(uint16_t v)
{
    char text[8];
    // Four lowercase hex digits and a newline, the form of sysfs id files; 0x1a becomes "001a\n".
    std::snprintf(text, sizeof text, "%04x\n", v);
    return text;
}

}  // namespace

fs::path FakeSysfs::addFtdi(const UsbDevice &d, Layout layout)
{
    // Each call takes the next bus name, 1-0, 1-1, and so on. The USB attributes go in that device
    // directory, and latency_timer goes in the port directory named after the tty.
    const std::string bus = "1-" + std::to_string(usbNumber_++);
    const fs::path usb = sys_.path() / "devices/pci0000:00/0000:00:14.0/usb1" / bus;
    const fs::path port = usb / (bus + ":1.0") / d.tty;
    fs::create_directories(port);
    writeFile(usb / "idVendor", hex4(d.vendor));
    writeFile(usb / "idProduct", hex4(d.product));
    if (d.release)
        writeFile(usb / "bcdDevice", hex4(*d.release));
    if (d.serial)
        writeFile(usb / "serial", *d.serial + "\n");
    if (d.description)
        writeFile(usb / "product", *d.description + "\n");
    writeFile(port / "latency_timer", "16\n");

    const fs::path driver = sys_.path() / "bus/usb-serial/drivers/ftdi_sio";
    fs::create_directory_symlink(driver, port / "driver");
    // DriverDir links the port from the driver directory; the other layout builds a class/tty
    // entry whose device link points back to the port.
    if (layout == Layout::DriverDir) {
        fs::create_directory_symlink(port, driver / d.tty);
    } else {
        const fs::path classDir = port / "tty" / d.tty;
        fs::create_directories(classDir);
        fs::create_directory_symlink(port, classDir / "device");
        fs::create_directory_symlink(classDir, sys_.path() / "class/tty" / d.tty);
    }
    // When given, the node becomes a symlink named after the tty under the fake device root.
    if (!d.node.empty())
        fs::create_symlink(d.node, dev_.path() / d.tty);
    return port / "latency_timer";
}

// Builds a tty bound to another usb-serial driver name, with the same class and driver links as an
// FTDI port but no USB attributes.
void FakeSysfs::addOtherTty(const std::string &tty, const std::string &driverName)
{
    const fs::path driver = sys_.path() / "bus/usb-serial/drivers" / driverName;
    const fs::path port = sys_.path() / "devices/platform/other" / tty;
    fs::create_directories(driver);
    fs::create_directories(port / "tty" / tty);
    fs::create_directory_symlink(driver, port / "driver");
    fs::create_directory_symlink(port, port / "tty" / tty / "device");
    fs::create_directory_symlink(port / "tty" / tty, sys_.path() / "class/tty" / tty);
    fs::create_directory_symlink(port, driver / tty);
}

}  // namespace ftd2xx_test
