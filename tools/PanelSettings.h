// The panel's settings file (an INI file beside the panel's program), read
// without the panel's class library: the values that qdxctl's "init
// --settings" takes from it.
//
//   [Settings] Step=7        step mode index (0 full step .. 7 1/128)
//   [Current]  Hold=10       KVAL_HOLD, percent
//              Power=25      KVAL_RUN, percent
//              Acc=40        KVAL_ACC and KVAL_DEC, percent
//   [Speed]    Speed1=100    the panel's move speed: MAX_SPEED, steps/s
//
// Sections and keys are matched without regard to case, the first of a
// repeated key counts, blank lines and lines starting with ';' or '#' are
// skipped. Numbers may use '.' or ',' as the decimal separator (the panel
// writes its locale's). A key that is missing leaves the value unset.
#ifndef QDX_TOOLS_PANELSETTINGS_H
#define QDX_TOOLS_PANELSETTINGS_H

#include <optional>
#include <string>

struct PanelSettings {
    std::optional<int> stepMode;
    std::optional<double> holdPower;
    std::optional<double> runPower;
    std::optional<double> accPower;
    std::optional<double> speed;
};

// Reads path. On failure returns false and error says why ("FILE:LINE: ...").
bool readPanelSettings(const std::string &path, PanelSettings &settings, std::string &error);

#endif
