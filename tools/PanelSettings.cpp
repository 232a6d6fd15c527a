#include "PanelSettings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "Numbers.h"

namespace {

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
    for (char &c : text)
        if (c == ',')
            c = '.';
    return parseReal(text, value);
}

}  // namespace

bool readPanelSettings(const std::string &path, PanelSettings &settings, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // section.key -> (value, line number); the first occurrence counts.
    std::map<std::string, std::pair<std::string, int>> values;
    std::string section;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);  // a byte-order mark
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[') {
            if (t.back() != ']') {
                error = path + ":" + std::to_string(number) + ": a section line must end with ']'";
                return false;
            }
            section = lower(trim(t.substr(1, t.size() - 2)));
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected KEY=VALUE, not '" + t + "'";
            return false;
        }
        values.emplace(section + "." + lower(trim(t.substr(0, eq))),
                       std::make_pair(trim(t.substr(eq + 1)), number));
    }
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }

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
    if (!number_of("settings.step", step) || !number_of("current.hold", settings.holdPower) ||
        !number_of("current.power", settings.runPower) ||
        !number_of("current.acc", settings.accPower) || !number_of("speed.speed1", settings.speed))
        return false;
    if (step) {
        if (*step != std::floor(*step) || *step < 0 || *step > 7) {
            const auto &v = values.at("settings.step");
            error = path + ":" + std::to_string(v.second) +
                    ": settings.step must be a step mode 0..7, not '" + v.first + "'";
            return false;
        }
        settings.stepMode = static_cast<int>(*step);
    }
    return true;
}
