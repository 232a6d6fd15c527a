// Where the panel keeps its settings file, and the file-level checks made
// before the file is read or written. No Qt.
//
// Rule for the folder: an installed panel keeps its settings in the user's
// configuration folder, a panel run from the build tree or from a folder of
// its own (a portable copy) beside its executable.
// - Linux: a panel counts as installed when its executable lies in a folder
//   named "bin" whose parent folder holds "share/quodrix", the data folder
//   that installing the panel creates (<prefix>/bin/Quodrix beside
//   <prefix>/share/quodrix/). The build tree has no such folder, and a copy
//   of the executable elsewhere has none either, so both stay portable. Its
//   settings then go to $XDG_CONFIG_HOME/quodrix/Quodrix.ini.
// - Windows: a panel counts as installed when its executable lies under a
//   Program Files folder (the 64-bit or the 32-bit one), where a user may not
//   write; its settings then go to %APPDATA%\Quodrix\Quodrix.ini.
#pragma once

#include <cstdint>

#include <vcl/Types.h>

/// A settings file larger than this is not read (1 MiB).
constexpr std::uintmax_t MaxSettingsFileSize = 1024 * 1024;

/// Whether the executable ExeName (a full path) is an installed copy (see above).
bool IsInstalledExecutable(const String& ExeName);

/// The user's configuration folder with a trailing "/": $XDG_CONFIG_HOME when
/// it is set to an absolute path, else $HOME/.config (HOME from the password
/// database when unset). On Windows the roaming application data folder
/// (%APPDATA%) with a trailing "\". Empty when none can be found.
String UserConfigFolder();

/// The settings file for the executable ExeName: its file name with ".ini"
/// (ChangeFileExt), in <UserConfigFolder>/quodrix/ (Windows:
/// <UserConfigFolder>\Quodrix\) for an installed copy,
/// else beside the executable. An installed copy without a configuration
/// folder falls back to the folder of the executable.
String SettingsFileFor(const String& ExeName);

/// Creates AFolder and any missing folder above it (new folders get mode 0700:
/// the settings are the user's own). False when it does not exist afterwards.
bool ForceFolder(const String& AFolder);

/// Why FileName (a link is followed) is not to be read: "is larger than 1 MiB"
/// (MaxSettingsFileSize), or "is not a regular file" (a FIFO or a device,
/// which would block or never end). Empty when it may be read, also when it
/// does not exist (or is a folder, which the reader reports itself).
String SettingsFileRefusal(const String& FileName);

/// The first of FileName + ".oversized", ".oversized.1", ".oversized.2" ...
/// that does not exist.
String AsideName(const String& FileName);

/// Renames FileName (the name itself: a link is moved, its target is left
/// alone) to AsideName(FileName), never replacing an existing file. True
/// with the new name in Aside; false with the reason in Error.
bool KeepAside(const String& FileName, String& Aside, String& Error);
