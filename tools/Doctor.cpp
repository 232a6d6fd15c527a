/*
 * Diagnoses why a controller cannot be reached, printing one finding per line through Report,
 * which counts the problems. On Linux it walks sysfs for FTDI USB devices and the ftdi_sio tty
 * ports. For each port it checks the device node's group and access and its latency timer, then
 * looks for the udev rule and scans /proc for programs that grab serial devices. On Windows it
 * reports the loaded D2XX library, the COM ports and the D2XX device list instead. Both then open
 * a controller, time status reads and print the verdict last. The problem count and the open
 * result then choose the exit code.
 */
#include "Doctor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Help.h"
#include "qdxcontrol.h"
#include "qdxlink_handle.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Only the file name is matched; checkRule tries it in each rule folder.
constexpr const char *kRuleName = "60-quodrix-ftdi.rules";
// Latency timers above this many ms are reported as a problem. A port reading "16" fails, while
// one reading "1" or "2" passes.
constexpr int kGoodLatencyMs = 2;  // what the rule sets
#endif
// The number of status reads timed per run. It is also the count printed in the verdict line.
constexpr int kRoundTrips = 100;

// An unset variable and one set to the empty string both give the fallback, so QDX_DOCTOR_PROC=
// still scans /proc.
[[maybe_unused]] std::string envOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A file that is missing or unreadable gives "", because getline fails and leaves the line empty.
// Callers treat "" as "not there".
[[maybe_unused]] std::string firstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Sysfs attributes end in a newline, and some have padding. Trimming makes "0403\n" compare
    // equal to "0403".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// Prints findings and counts problems. The counter is what conclude and reportRoundTrip use to
// decide the exit code and whether to point back to earlier findings.
class Report {
public:
    void ok(const std::string &finding) { line("ok", finding, {}); }
    void note(const std::string &finding) { line("note", finding, {}); }
    // A problem and its fix; further ways to fix it follow as "or:" lines.
    void problem(const std::string &finding, const std::string &fix,
                 const std::vector<std::string> &alternatives = {})
    {
        // Counted before printing, so a problem counts even when its line cannot be written.
        ++problems_;
        std::vector<std::string> fixes = {fix};
        fixes.insert(fixes.end(), alternatives.begin(), alternatives.end());
        line("PROBLEM", finding, fixes);
    }
    int problems() const { return problems_; }
    bool written() const { return written_; }

private:
    // The kind is left-aligned in 8 columns, and fix lines are indented 9 so they start under the
    // finding text.
    void line(const char *kind, const std::string &finding, const std::vector<std::string> &fixes)
    {
        bool ok = std::printf("%-8s %s\n", kind, finding.c_str()) >= 0;
        for (std::size_t i = 0; i < fixes.size(); ++i)
            ok = std::printf("         %s %s\n", i == 0 ? "fix:" : "or: ", fixes[i].c_str()) >= 0 &&
                 ok;
        // Once false, written_ stays false for the rest of the report.
        written_ = written_ && ok;
    }
    int problems_ = 0;
    bool written_ = true;
};

#ifndef _WIN32
// One USB device seen in sysfs with the FTDI vendor id, plus the names of the drivers bound to its
// interfaces.
struct UsbDevice {
    fs::path dir;
    std::string serial;
    std::string product;
    std::vector<std::string> drivers;  // of its interfaces
};

// Lists the entries of bus/usb/devices whose idVendor reads "0403". A directory that cannot be
// read ends the walk with what was gathered so far, possibly nothing.
std::vector<UsbDevice> ftdiUsbDevices(const fs::path &sysfs)
{
    std::vector<UsbDevice> devices;
    std::error_code ec;
    for (fs::directory_iterator it(sysfs / "bus/usb/devices", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path dir = it->path();
        // Hubs, interfaces and other vendors' devices fail this test, because their idVendor is
        // missing or different.
        if (firstLine(dir / "idVendor") != "0403")
            continue;
        UsbDevice d;
        d.dir = dir;
        d.serial = firstLine(dir / "serial");
        d.product = firstLine(dir / "product");
        std::error_code ec2;
        for (fs::directory_iterator sub(dir, ec2), subEnd; !ec2 && sub != subEnd;
             sub.increment(ec2)) {
            const std::string name = sub->path().filename().string();
            // Only interface directories have a colon in their name (such as "1-1:1.0"). Their
            // "driver" link names the bound driver.
            if (name.find(':') == std::string::npos)
                continue;
            std::error_code ec3;
            const fs::path driver = fs::read_symlink(sub->path() / "driver", ec3);
            // An interface with no driver link adds nothing, so an empty drivers list means no
            // driver is bound at all.
            if (!ec3)
                d.drivers.push_back(driver.filename().string());
        }
        devices.push_back(d);
    }
    // Sorted by path, so the findings come out in the same order on every run.
    std::sort(devices.begin(), devices.end(),
              [](const UsbDevice &a, const UsbDevice &b) { return a.dir < b.dir; });
    return devices;
}

struct Port {
    std::string name;  // ttyUSB0
    fs::path dir;      // its usb-serial device directory
};

// The tty entries that the ftdi_sio driver lists, each paired with the device directory that holds
// its latency_timer.
std::vector<Port> ftdiPorts(const fs::path &sysfs)
{
    std::vector<Port> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysfs / "bus/usb-serial/drivers/ftdi_sio", ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A prefix test: only names starting with "tty" are ports. The driver's other entries,
        // such as bind or module, are skipped.
        if (name.rfind("tty", 0) != 0)
            continue;
        std::error_code ec2;
        const fs::path dir = fs::canonical(it->path(), ec2);
        // If the link cannot be resolved, the link path itself is kept, and latency_timer is then
        // read through the link.
        ports.push_back({name, ec2 ? it->path() : dir});
    }
    std::sort(ports.begin(), ports.end(),
              [](const Port &a, const Port &b) { return a.name < b.name; });
    return ports;
}

// True when gid is the effective group or one of the supplementary groups. A failing getgroups
// counts as "not in it".
bool inGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    // With a size of 0, getgroups only returns how many groups there are. The second call fills
    // the vector.
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    // Only the first got entries are searched, in case the second call returns fewer groups than
    // the first.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::string groupName(gid_t gid)
{
    if (const group *g = getgrgid(gid))
        return g->gr_name;
    // A gid with no group entry is shown as its number, such as "1001".
    return std::to_string(gid);
}

// Reports whether the port's device node exists and may be opened, then judges its latency timer.
// The latency check runs even when the node is missing.
void checkPort(Report &report, const Port &port, const fs::path &devRoot)
{
    const fs::path node = devRoot / port.name;
    struct stat st {};
    if (stat(node.c_str(), &st) != 0) {
        report.problem(node.string() + " does not exist although the driver has " + port.name,
                       "replug the controller; check 'dmesg' for USB errors");
    } else {
        const std::string group = groupName(st.st_gid);
        // access() checks the real user's rights to both read and write. A node that is readable
        // but not writable counts as not allowed.
        const bool allowed = access(node.c_str(), R_OK | W_OK) == 0;
        if (allowed)
            report.ok(node.string() + ": group " + group + ", you may open it");
        else if (inGroup(st.st_gid))
            report.problem(node.string() + ": group " + group +
                               ", you are in it but may not open it (mode " +
                               std::to_string(st.st_mode & 0777) + ")",
                           "install the udev rule (it gives the group read and write access)");
        else
            report.problem(node.string() + ": group " + group + ", and you are not in it",
                           "sudo usermod -aG " + group + " $USER, then log out and in again");
    }
    // Read through the usb-serial directory, not through devRoot.
    const std::string latency = firstLine(port.dir / "latency_timer");
    if (latency.empty()) {
        report.note(port.name + ": no latency timer to read");
    } else if (std::atoi(latency.c_str()) > kGoodLatencyMs) {
        report.problem(
            port.name + ": latency timer " + latency + " ms (each reply waits up to that long)",
            "install the udev rule and replug, or: echo " + std::to_string(kGoodLatencyMs) +
                " | sudo tee " + (port.dir / "latency_timer").string());
    } else {
        report.ok(port.name + ": latency timer " + latency + " ms");
    }
}

// Looks for the rule file in each folder of a colon-separated list. The first folder that holds it
// ends the search with an ok.
void checkRule(Report &report)
{
    const std::string dirs =
        envOr("QDX_DOCTOR_UDEV_DIRS", "/etc/udev/rules.d:/lib/udev/rules.d:/usr/lib/udev/rules.d");
    std::size_t start = 0;
    // Using <= lets a trailing colon give one last, empty segment, which is skipped. For "a::b"
    // the segments are "a", "" and "b".
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::error_code ec;
        // An existence check that fails with an error counts as "not there", so the next folder is
        // tried.
        if (!dir.empty() && fs::exists(fs::path(dir) / kRuleName, ec)) {
            report.ok("udev rule installed: " + (fs::path(dir) / kRuleName).string());
            return;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Reached only when no folder holds the rule.
    report.problem(std::string("the udev rule ") + kRuleName + " is not installed",
                   "sudo cmake --install BUILD --component udev && sudo udevadm control --reload, "
                   "then replug the controller");
}

// Scans the process list for programs known to claim or probe serial devices. Each one found is a
// separate problem.
void checkGrabbers(Report &report)
{
    const fs::path proc = envOr("QDX_DOCTOR_PROC", "/proc");
    struct Grabber {
        const char *name;
        const char *what;
        const char *fix;
    };
    const Grabber grabbers[] = {
        {"brltty", "the braille display daemon brltty runs; it claims FTDI serial devices",
         "sudo systemctl stop brltty (or sudo apt remove brltty when no braille display is used)"},
        {"ModemManager", "ModemManager runs; it probes new serial devices and can disturb them",
         "sudo systemctl stop ModemManager, or tell it to ignore the device with a udev rule "
         "(ENV{ID_MM_DEVICE_IGNORE}=\"1\")"},
    };
    // Indexed in parallel with grabbers: found[i] is true once a process named grabbers[i].name
    // was seen.
    bool found[2] = {false, false};
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only all-digit entries are processes; entries such as "self" or "cpuinfo" are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // comm is the short program name, so "brltty" must match exactly, with no path or
        // arguments.
        const std::string comm = firstLine(it->path() / "comm");
        for (int i = 0; i < 2; ++i)
            found[i] = found[i] || comm == grabbers[i].name;
    }
    for (int i = 0; i < 2; ++i)
        if (found[i])
            report.problem(grabbers[i].what, grabbers[i].fix);
    if (!found[0] && !found[1])
        report.ok("no program known to grab serial devices (brltty, ModemManager) runs");
}

#endif

// The verdict: can a controller be opened, and how fast does it answer?
struct RoundTrip {
    int openResult = QDX_OK;
    std::string openError;
    std::string serial;
    bool answered = false;
    std::string failure;  // why the exchanges stopped
    std::vector<double> times;
    std::string silent;  // with no controller found: devices that did not answer
};

// 100 status reads: min, median, max in ms.
RoundTrip roundTrip(const std::string &serial, std::uint8_t mask)
{
    RoundTrip trip;
    qdx_device *device = nullptr;
    trip.openResult = qdx_open(serial.empty() ? nullptr : serial.c_str(), &device);
    if (trip.openResult != QDX_OK) {
        trip.openError = qdx_open_error();
        // Only when nothing was found does it ask which attached devices stayed silent. The
        // verdict uses this list to tell "no controller" from "a controller without answer".
        if (trip.openResult == QDX_NOT_FOUND)
            trip.silent = devicesNotAnswering();
        return trip;
    }
    char serialText[64] = "";
    if (qdx_serial(device, serialText, sizeof serialText) != QDX_OK)
        serialText[0] = '\0';  // the round trips below tell whether it answers
    trip.serial = serialText;
    // Keeps only the lowest set bit of mask: mask 0x06 gives channel 0x02. For mask 0 the result
    // is 0, and channel 1 is used instead.
    const std::uint8_t channel = static_cast<std::uint8_t>(mask & (~mask + 1));
    bool ok = true;
    for (int i = 0; i < kRoundTrips && ok; ++i) {
        std::uint16_t status = 0;
        const auto start = std::chrono::steady_clock::now();
        // The loop ends after the first failed read, so times holds exactly kRoundTrips entries
        // only when every read succeeded.
        ok = qdxc_get_status(device, channel ? channel : 1, &status) == QDX_OK;
        trip.times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (!ok) {
        char text[128] = "";
        // If the error text cannot be read, the failure is left empty rather than holding stray
        // bytes.
        if (qdx_error(device, text, sizeof text, nullptr) != QDX_OK)
            text[0] = '\0';
        trip.failure = text;
    }
    trip.answered = ok;
    // Only read from: nothing is lost when the close fails.
    (void)qdx_close(device);
    return trip;
}

// Turns the round trip into the last finding. problemsAbove makes a fix point back at the machine
// findings instead of repeating generic advice.
void reportRoundTrip(Report &report, const RoundTrip &trip, bool problemsAbove)
{
    if (trip.openResult == QDX_OK && !trip.answered) {
        report.problem("controller " + trip.serial + " stopped answering: " + trip.failure,
                       "check the cable and the controller's supply");
        return;
    }
    if (trip.openResult == QDX_OK) {
        // Sorting a copy orders the times for min, median and max. Here answered is true, so there
        // are kRoundTrips entries, and index 50 of 100 is the upper median.
        std::vector<double> times = trip.times;
        std::sort(times.begin(), times.end());
        char line[160];
        std::snprintf(line, sizeof line,
                      "controller %s: %d exchanges, round trip min %.2f ms, median %.2f ms, "
                      "max %.2f ms",
                      trip.serial.c_str(), kRoundTrips, times.front(), times[times.size() / 2],
                      times.back());
        report.ok(line);
        return;
    }
    const std::string finding = "no controller to talk to: " + trip.openError;
    const std::string &silent = trip.silent;
    switch (trip.openResult) {
    case QDX_SEVERAL: report.problem(finding, "choose one with -d SERIAL"); break;
    case QDX_BUSY:
        report.problem(finding, "close the program that holds it (the panel, another qdxctl or a "
                                "script)");
        break;
    case QDX_PERMISSION:
#ifdef _WIN32
        report.problem(finding, problemsAbove ? "see the findings above"
                                              : "close the program that holds the port; check "
                                                "the device in Device Manager");
#else
        report.problem(finding, problemsAbove ? "see the findings above"
                                              : "sudo usermod -aG dialout $USER, then log out and "
                                                "in again; or install the udev rule");
#endif
        break;
    case QDX_NOT_FOUND:
        // Something was attached but nothing answered, so the supply and cable are the likely
        // cause, not the setup.
        if (!silent.empty()) {
            report.problem(finding, silent + " did not answer: check the controller's supply and "
                                             "cable");
            break;
        }
        // Nothing answered: where the tools look for a controller, on USB
        // and from the simulator.
#ifdef _WIN32
        report.problem(finding,
                       std::string(problemsAbove ? "see the findings above; " : "") +
                           "for a controller on USB: plug it in; Device Manager should list it "
                           "with FTDI's D2XX driver",
                       {"for a controller on a COM port: set FTD2XX_DEVICES=COM5=QDX00001 (the "
                        "port and the controller's serial number)"});
#else
        // The main fix covers USB. The alternative covers a serial device given through
        // FTD2XX_DEVICES.
        report.problem(finding,
                       std::string(problemsAbove ? "see the findings above; " : "") +
                           "for a controller on USB: plug it in ('lsusb -d 0403:' lists it), "
                           "be in the dialout group, install the udev rule",
                       {"for the simulator: qdxsim --serial QDX00001 --run ./script.sh runs a "
                        "script against it, or export FTD2XX_DEVICES=/dev/pts/N=QDX00001 with "
                        "the line qdxsim prints"});
#endif
        break;
    default: report.problem(finding, "check the cable and the controller's supply"); break;
    }
}

// The verdict after the findings, and the exit code of all that was found.
int conclude(Report &report, const RoundTrip &trip)
{
    // problems() is read before the round-trip finding is added, so only the machine findings
    // count as "above".
    reportRoundTrip(report, trip, report.problems() > 0);
    // Flushed so the findings are on stdout before the caller writes anything more.
    std::fflush(stdout);
    if (report.problems() == 0)
        return kExitOk;
    // kExitNoDevice only when nothing was found and no attached device stayed silent. A found but
    // unusable controller, or problems despite an answer, give kExitFailed.
    return trip.answered ? kExitFailed
                         : (trip.openResult == QDX_NOT_FOUND && trip.silent.empty() ? kExitNoDevice
                                                                                    : kExitFailed);
}

}  // namespace

#ifdef _WIN32

namespace {

// Converts UTF-16 to UTF-8 in two passes: the first asks for the size, the second fills the
// buffer. A failed size query gives "".
std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return "";
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// The version resource of a file ("2.12.36.4"), "" when it has none.
std::string fileVersion(const std::wstring &file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return "";
    std::vector<char> data(size);
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &length) || !info ||
        length < sizeof *info)
        return "";
    // The four parts come from the high and low words of the two version fields. dwFileVersionMS
    // 0x0002000C gives "2.12".
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

// The D2XX library the link library loaded: the module that holds FT_Open.
HMODULE checkD2xxLibrary(Report &report)
{
    // GetModuleHandleW only finds a library that is already loaded; nothing is loaded here.
    HMODULE module = GetModuleHandleW(L"FTD2XX.dll");
    const FARPROC open = module ? GetProcAddress(module, "FT_Open") : nullptr;
    HMODULE holder = nullptr;
    // FROM_ADDRESS finds the module whose code holds FT_Open. UNCHANGED_REFCOUNT means the handle
    // needs no FreeLibrary.
    if (!open || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     reinterpret_cast<LPCWSTR>(open), &holder)) {
        report.problem("FTD2XX.dll (FTDI's D2XX library) is not loaded",
                       "install FTDI's D2XX driver, or put FTD2XX.dll beside qdxctl.exe");
        return nullptr;
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A return equal to the buffer size means the path was cut off. The buffer is then doubled
        // and the call repeated; 0 means no path could be had.
        const DWORD n = GetModuleFileNameW(holder, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            path.clear();
            break;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string version = fileVersion(path);
    report.ok("FTD2XX.dll loaded: " + (path.empty() ? std::string("(path unknown)") : utf8(path)) +
              (version.empty() ? ", no version resource" : ", version " + version));
    return holder;
}

// Returns the number of a name of the form COM followed only by digits. "COM10" gives 10, while
// "COM", "COMX" and "COM1a" give -1.
int comNumber(const std::string &name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
        return -1;
    return std::atoi(name.c_str() + 3);
}

// The COM ports present: the serial ports the system registered
// (HARDWARE\DEVICEMAP\SERIALCOMM) and the COM names that lead to a device.
std::vector<std::string> comPorts()
{
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256;
            wchar_t data[64] = L"";
            // One wchar_t is held back, so the terminator written below always fits, even when the
            // registry string has none.
            DWORD dataSize = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LSTATUS r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE *>(data), &dataSize);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r == ERROR_SUCCESS && type == REG_SZ) {
                // Terminates at the length actually returned, which covers registry strings stored
                // without a terminating null.
                data[dataSize / sizeof(wchar_t)] = L'\0';
                ports.push_back(utf8(data));
            }
        }
        RegCloseKey(key);
    }
    // Each COM name asked for by itself: the list of all names
    // (QueryDosDeviceW(nullptr)) leaves out some that can be opened.
    for (int k = 1; k <= 256; ++k) {
        const std::wstring name = L"COM" + std::to_wstring(k);
        wchar_t target[512];
        if (QueryDosDeviceW(name.c_str(), target, 512) != 0)
            ports.push_back(utf8(name));
    }
    // Names that are not COMn are dropped. A port found both in the registry and by its name is
    // kept once.
    std::vector<std::string> com;
    for (const std::string &p : ports)
        if (comNumber(p) >= 0 && std::find(com.begin(), com.end(), p) == com.end())
            com.push_back(p);
    // Sorted by number, not as text, so COM10 comes after COM9.
    std::sort(com.begin(), com.end(), [](const std::string &a, const std::string &b) {
        return comNumber(a) < comNumber(b);
    });
    return com;
}

// The FTDI bridges in the D2XX device list, each a finding; how many.
int checkBridges(Report &report, HMODULE d2xx)
{
    using CreateList = ULONG(WINAPI *)(DWORD *);
    using Detail =
        ULONG(WINAPI *)(DWORD, DWORD *, DWORD *, DWORD *, DWORD *, void *, void *, void **);
    using Path = ULONG(WINAPI *)(DWORD, char *, DWORD);
    // Each function is looked up by name in the loaded D2XX module. Going through a plain function
    // pointer type converts the FARPROC to the exact signature used to call it.
    const auto create = d2xx ? reinterpret_cast<CreateList>(reinterpret_cast<void (*)()>(
                                   GetProcAddress(d2xx, "FT_CreateDeviceInfoList")))
                             : nullptr;
    const auto detail = d2xx ? reinterpret_cast<Detail>(reinterpret_cast<void (*)()>(
                                   GetProcAddress(d2xx, "FT_GetDeviceInfoDetail")))
                             : nullptr;
    // Only this project's D2XX layer has it; FTDI's has not.
    const auto path = d2xx ? reinterpret_cast<Path>(reinterpret_cast<void (*)()>(
                                 GetProcAddress(d2xx, "FTX_GetDevicePath")))
                           : nullptr;
    DWORD count = 0;
    // With no library, the problem was already reported by checkD2xxLibrary, so only an unreadable
    // list from a loaded library is reported here.
    if (!create || !detail || create(&count) != 0) {
        if (d2xx)
            report.problem("the D2XX device list cannot be read", "reinstall FTDI's D2XX driver");
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        char serial[17] = "";
        char description[64] = "";
        DWORD flags = 0;
        if (detail(i, &flags, nullptr, nullptr, nullptr, serial, description, nullptr) != 0)
            continue;
        // Forces termination in case the library filled the buffers completely.
        serial[sizeof serial - 1] = description[sizeof description - 1] = '\0';
        char where[260] = "";
        if (!path || path(i, where, sizeof where) != 0)
            where[0] = '\0';
        report.ok("FTDI bridge " + std::string(*serial ? serial : "(no serial number)") +
                  (*description ? " (" + std::string(description) + ")" : "") +
                  (*where ? " at " + std::string(where) : ""));
    }
    // Returns the count the list reported, including entries whose details could not be read.
    return static_cast<int>(count);
}

}  // namespace

// Checks the library, the COM ports and the bridge list, then runs the round trip. The bridge
// finding is made after the round trip so it can tell whether the controller answered anyway.
int runDoctor(const std::string &serial, std::uint8_t mask)
{
    Report report;
    const HMODULE d2xx = checkD2xxLibrary(report);
    const std::vector<std::string> ports = comPorts();
    std::string names;
    for (const std::string &p : ports)
        names += (names.empty() ? "" : ", ") + p;
    if (ports.empty())
        report.note("no COM port is present");
    else
        report.ok("COM ports present: " + names);
    const int bridges = checkBridges(report, d2xx);
    // The findings about the machine come first, the verdict last.
    const RoundTrip trip = roundTrip(serial, mask);
    // Without a library the bridge list was never read, so its emptiness means nothing and is not
    // judged.
    if (bridges == 0 && d2xx) {
        if (trip.answered)
            report.note("no FTDI bridge in the D2XX device list; the controller answered "
                        "through FTD2XX_DEVICES");
        else
            report.problem("no FTDI bridge in the D2XX device list",
                           "plug in the controller; Device Manager should list a USB Serial "
                           "Converter");
    }
    return conclude(report, trip);
}

#else

// Every path is under a root that can be moved by the environment, so the checks can run against a
// prepared tree. The order is USB devices, ports, udev rule, other programs, then the round trip.
int runDoctor(const std::string &serial, std::uint8_t mask)
{
    Report report;
    const fs::path sysfs = envOr("FTD2XX_SYSFS_ROOT", "/sys");
    const fs::path devRoot = envOr("FTD2XX_DEV_ROOT", "/dev");

    const std::vector<UsbDevice> usb = ftdiUsbDevices(sysfs);
    for (const UsbDevice &d : usb) {
        const std::string name = "FTDI device " + d.dir.filename().string() +
                                 (d.serial.empty() ? "" : " serial " + d.serial) +
                                 (d.product.empty() ? "" : " (" + d.product + ")");
        // A device counts as usable only when ftdi_sio is bound to one of its interfaces.
        // Otherwise the first other driver found is named.
        if (std::find(d.drivers.begin(), d.drivers.end(), "ftdi_sio") != d.drivers.end())
            report.ok(name + ", driver ftdi_sio");
        else
            report.problem(name + " has no serial driver bound" +
                               (d.drivers.empty() ? "" : " (it has " + d.drivers.front() + ")"),
                           "sudo modprobe ftdi_sio; then replug the controller");
    }
    const std::vector<Port> ports = ftdiPorts(sysfs);
    for (const Port &port : ports)
        checkPort(report, port, devRoot);
    checkRule(report);
    checkGrabbers(report);
    // The findings about the machine come first, the verdict last.
    const RoundTrip trip = roundTrip(serial, mask);
    // The missing-USB finding waits for the round trip, because a controller reached through
    // FTD2XX_DEVICES makes it only a note.
    if (usb.empty()) {
        if (trip.answered)
            report.note("no FTDI USB device; the controller answered through FTD2XX_DEVICES");
        else
            report.problem("no FTDI USB device is attached",
                           "plug in the controller; 'lsusb -d 0403:' should list it");
    }
    return conclude(report, trip);
}

#endif

// Lists the attached devices whose state is QDX_STATE_OTHER and whose identity text is empty. Each
// is named by its serial number, or by its location when it has none. A failing device list gives
// "".
std::string devicesNotAnswering()
{
    qdx_list *list = nullptr;
    if (qdx_list_devices(&list) != QDX_OK)
        return "";
    std::string names;
    for (std::size_t i = 0; i < qdx_list_count(list); ++i) {
        if (qdx_list_state(list, i) != QDX_STATE_OTHER || *qdx_list_identity(list, i))
            continue;
        const char *serial = qdx_list_serial(list, i);
        names += (names.empty() ? "" : ", ") +
                 std::string(*serial ? serial : qdx_list_location(list, i));
    }
    // The list is freed only after all serial and location strings taken from it have been copied
    // into names.
    qdx_list_free(list);
    return names;
}
