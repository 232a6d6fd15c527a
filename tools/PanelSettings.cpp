/*
 * Reads a settings file into memory under a size limit and, for a pipe, a deadline, then parses it
 * as INI text into a PanelSettings. Each platform's readSettingsFile holds the descriptor in a
 * Closer, so every return path closes it. parsePanelSettings first gathers each section.key with
 * its value and line number, then converts only the five known keys, checking the step mode
 * against the range qdxc_range reports.
 */
#include "PanelSettings.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "Numbers.h"
#include "qdxcontrol.h"

namespace {

// Strips only spaces, tabs, CR and LF, so a CRLF file's trailing '\r' is gone before a line is
// examined.
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The panel writes its locale's decimal separator: ',' reads as '.'.
bool parseNumber(std::string text, double &value)
{
    // Every comma is replaced, so "1,5" reads as 1.5 but "1,000" reads as 1.
    for (char &c : text)
        if (c == ',')
            c = '.';
    return parseReal(text, value);
}

}  // namespace

#ifdef _WIN32

// Windows has no pipe to read with a deadline here (no process
// substitution either): a regular file only, named in UTF-8.
bool readSettingsFile(const std::string &path, std::string &text, std::string &error)
{
    text.clear();
    std::wstring wide;
    const int size = static_cast<int>(path.size());
    // With a null buffer MultiByteToWideChar returns the needed length, and MB_ERR_INVALID_CHARS
    // makes it 0 for bytes that are not UTF-8.
    const int n = path.empty() ? 0
                               : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                                     size, nullptr, 0);
    if (n <= 0) {
        error = path + ": " + (path.empty() ? "an empty file name" : "a file name not in UTF-8");
        return false;
    }
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), n);
    // _O_BINARY reads the bytes without CRLF translation, and _O_NOINHERIT keeps the descriptor
    // from child processes.
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::_close(fd); }
    } closer{fd};
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        error = path + ": is not a regular file";
        return false;
    }
    const auto tooLarge = [&] {
        error = path + ": is larger than 1 MiB";
        return false;
    };
    // The size from fstat rejects a large file before any read; the loop below still counts bytes
    // in case the file grows.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileSize)
        return tooLarge();
    char buffer[65536];
    for (;;) {
        // One byte more than the limit tells a file that grew too large.
        const std::size_t room = kMaxSettingsFileSize + 1 - text.size();
        // room is at least 1 on every pass, because the loop leaves once text exceeds the limit;
        // with 1048576 bytes read, one more byte makes 1048577 and fails.
        const int got = ::_read(fd, buffer, static_cast<unsigned>(std::min(sizeof buffer, room)));
        if (got < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxSettingsFileSize)
            return tooLarge();
    }
}

#else

bool readSettingsFile(const std::string &path, std::string &text, std::string &error)
{
    text.clear();
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO and makes a later read report
    // EAGAIN instead of blocking; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !pipe) {
        error = path + ": is not a regular file or a pipe";
        return false;
    }
    const auto tooLarge = [&] {
        error = path + ": is larger than 1 MiB";
        return false;
    };
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileSize)
        return tooLarge();
    // The deadline is fixed once, so the 10 s covers the whole read: each wait below gets only
    // what is left of it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettingsPipeWaitMs);
    char buffer[65536];
    for (;;) {
        // One byte more than the limit tells a file that is too large.
        const std::size_t room = kMaxSettingsFileSize + 1 - text.size();
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxSettingsFileSize)
                return tooLarge();
            continue;
        }
        if (n == 0) {
            // A FIFO that nobody has opened for writing reads as an empty
            // one at once; an empty settings file from a pipe is that.
            if (pipe && text.empty()) {
                error = path + ": a pipe without a writer (nothing to read)";
                return false;
            }
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        // A pipe whose writer has not written yet.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        // A spent deadline or a poll timeout (a return of 0) fails; otherwise the loop reads
        // again.
        if (wait <= 0 || (::poll(&p, 1, static_cast<int>(wait)) == 0)) {
            error = path + ": the pipe gave nothing for " +
                    std::to_string(kSettingsPipeWaitMs / 1000) + " s";
            return false;
        }
    }
}

#endif

bool readPanelSettings(const std::string &path, PanelSettings &settings, std::string &error)
{
    std::string text;
    return readSettingsFile(path, text, error) && parsePanelSettings(path, text, settings, error);
}

bool parsePanelSettings(const std::string &path, const std::string &text, PanelSettings &settings,
                        std::string &error)
{
    std::istringstream in(text);
    // section.key -> (value, line number); the first occurrence counts.
    std::map<std::string, std::pair<std::string, int>> values;
    std::string section;
    std::string line;
    int number = 0;
    // getline splits on '\n' only; number counts every line, comments and blanks too, so messages
    // point at the file's own line.
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);  // a byte-order mark
        const std::string t = trim(line);
        // A ';' or '#' starts a comment only as a line's first non-blank character; after a value
        // it stays part of the value.
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[') {
            if (t.back() != ']') {
                error = path + ":" + std::to_string(number) + ": a section line must end with ']'";
                return false;
            }
            // The name between the brackets is trimmed and lowered, so "[ Current ]" becomes
            // "current"; "[]" gives an empty section.
            section = lower(trim(t.substr(1, t.size() - 2)));
            continue;
        }
        // The key ends at the first '=', so a value may itself hold '='.
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected KEY=VALUE, not '" + t + "'";
            return false;
        }
        // emplace leaves an existing entry alone, which makes the first occurrence win; a key
        // before any section is stored as ".key" and matches none of the five looked up below.
        values.emplace(section + "." + lower(trim(t.substr(0, eq))),
                       std::make_pair(trim(t.substr(eq + 1)), number));
    }

    // A missing key leaves out unset and succeeds; an unparsable or empty value fails with the
    // line number the value came from.
    auto number_of = [&](const char *key, std::optional<double> &out) {
        const auto it = values.find(key);
        if (it == values.end())
            return true;
        double v = 0;
        if (!parseNumber(it->second.first, v)) {
            error = path + ":" + std::to_string(it->second.second) + ": " + key +
                    " is not a number: '" + it->second.first + "'";
            return false;
        }
        out = v;
        return true;
    };
    std::optional<double> step;
    // The checks stop at the first bad key, but fields already filled by earlier keys stay set in
    // settings.
    if (!number_of("settings.step", step) || !number_of("current.hold", settings.holdPower) ||
        !number_of("current.power", settings.runPower) ||
        !number_of("current.acc", settings.accPower) || !number_of("speed.speed1", settings.speed))
        return false;
    if (step) {
        // The step modes the command layer takes; a library that cannot say
        // leaves the range empty, and no step mode is taken.
        qdxc_range_info modes{1, 0, 1, "", "(unknown)"};
        if (qdxc_range(QDXC_Q_STEP_MODE, &modes) != QDX_OK)
            modes = {1, 0, 1, "", "(unknown)"};
        // Step is read as a real, so "2,0" passes; 2.5 fails the floor test, and a whole value
        // must also lie between modes.min and modes.max.
        if (*step != std::floor(*step) || !(*step >= modes.min && *step <= modes.max)) {
            const auto &v = values.at("settings.step");
            error = path + ":" + std::to_string(v.second) + ": settings.step must be a step mode " +
                    modes.text + ", not '" + v.first + "'";
            return false;
        }
        settings.stepMode = static_cast<int>(*step);
    }
    return true;
}
