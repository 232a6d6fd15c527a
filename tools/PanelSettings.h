// The panel's settings file (an INI file beside the panel's program), read
// without the panel's class library: the values that qdxctl's "init
// --settings" takes from it.
//
//   [Settings] Step=N        step mode index (as init --step-mode takes it)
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

#include <cstddef>
#include <optional>
#include <string>

struct PanelSettings {
    std::optional<int> stepMode;
    std::optional<double> holdPower;
    std::optional<double> runPower;
    std::optional<double> accPower;
    std::optional<double> speed;
};

// A settings file larger than this is not read (the panel's limit, 1 MiB).
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;
// How long a pipe may keep the reader waiting for its next bytes.
inline constexpr int kSettingsPipeWaitMs = 10000;

// Reads path once, so that a pipe or a process substitution (<(...)) gives
// its contents to the one reader. Only a regular file or a pipe is read; the
// file is opened without blocking and at most kMaxSettingsFileSize + 1 bytes
// are read, so that neither a device (/dev/zero), nor a FIFO without a
// writer, nor a huge file holds the caller up or fills its memory. On
// failure returns false and error says why ("FILE: is larger than 1 MiB").
// On Windows only a regular file is read (the name in UTF-8).
bool readSettingsFile(const std::string &path, std::string &text, std::string &error);

// Parses the text of a settings file; path only names it in the messages.
// On failure returns false and error says why ("FILE:LINE: ...").
bool parsePanelSettings(const std::string &path, const std::string &text, PanelSettings &settings,
                        std::string &error);

// readSettingsFile, then parsePanelSettings.
bool readPanelSettings(const std::string &path, PanelSettings &settings, std::string &error);

#endif
