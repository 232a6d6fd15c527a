/*
 * Works out where the settings file lives and runs the file-level checks around reading and
 * writing it, with one branch for Windows (wide Win32 calls, paths kept as UTF-8 Strings) and one
 * for POSIX. SettingsFileFor chooses between the folder of the executable and the user's
 * configuration folder, using IsInstalledExecutable and UserConfigFolder. SettingsFileRefusal is
 * asked before a read. KeepAside moves an oversized file to the first free AsideName before a
 * write, and ForceFolder builds the folder chain that the file needs. No state is kept between
 * calls.
 */
#include "SettingsPlace.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vcl/SysUtils.h>

namespace {
#ifdef _WIN32
// UserConfigFolder ends in a separator, so this, followed by the file name, makes a complete path.
const char* const kSettingsFolder = "Quodrix\\";
#else
const char* const kSettingsFolder = "quodrix/";
#endif
}  // namespace

#ifdef _WIN32

namespace {

// Two passes: with a null buffer the call returns the length it needs, and the second call fills
// the string. Because of MB_ERR_INVALID_CHARS, invalid UTF-8 gives n <= 0 and so an empty result,
// the same as an empty input.
std::wstring Wide(const String& S) {
  if (S.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S.data(),
                                    static_cast<int>(S.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S.data(), static_cast<int>(S.size()), w.data(),
                      n);
  return w;
}

// The same two-pass conversion in reverse; a failure gives an empty String.
String Narrow(const std::wstring& W) {
  if (W.empty()) return String();
  const int n = WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return String();
  String s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// An empty folder stays empty, which Inside rejects; "C:\Program Files" becomes "C:\Program
// Files\".
String WithSeparator(String Folder) {
  if (!Folder.empty() && Folder.back() != '\\' && Folder.back() != '/') Folder += '\\';
  return Folder;
}

// The path is freed in every case; an empty result means the folder is unknown.
String KnownFolder(REFKNOWNFOLDERID Id) {
  PWSTR path = nullptr;
  String folder;
  if (SUCCEEDED(SHGetKnownFolderPath(Id, 0, nullptr, &path)) && path) folder = Narrow(path);
  CoTaskMemFree(path);
  return folder.empty() ? folder : WithSeparator(folder);
}

// Whether Path lies inside Folder (both absolute; letters compared without
// case, "/" and "\" alike).
bool Inside(const String& Path, const String& Folder) {
  // Because Folder ends in a separator, a prefix match falls on a folder boundary. "C:\Program
  // Files\" does not match "C:\Program Files (x86)\a.exe" because index 16 holds a space, not "\".
  // Path must be longer than Folder, so the folder itself does not count.
  if (Folder.empty() || Path.size() <= Folder.size()) return false;
  auto same = [](char a, char b) {
    if (a == '/') a = '\\';
    if (b == '/') b = '\\';
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    return a == b;
  };
  for (size_t i = 0; i < Folder.size(); ++i)
    if (!same(Path[i], Folder[i])) return false;
  return true;
}

bool Exists(const String& Path) {
  return GetFileAttributesW(Wide(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const String& Path) {
  const DWORD a = GetFileAttributesW(Wide(Path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

String LastError() {
  wchar_t* text = nullptr;
  // The code is read first, before any other call can change it.
  const DWORD code = GetLastError();
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Without system text the numeric code is shown. The trailing newline, period and spaces are
  // then trimmed so the text can sit inside a sentence.
  String s = text ? Narrow(text) : "error " + std::to_string(code);
  LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
    s.pop_back();
  return s;
}

}  // namespace

bool IsInstalledExecutable(const String& ExeName) {
  // Program Files of this process's view, the 32-bit one, and the 64-bit one
  // seen from a 32-bit process.
  const String folders[] = {
      KnownFolder(FOLDERID_ProgramFiles), KnownFolder(FOLDERID_ProgramFilesX86),
      std::getenv("ProgramW6432") ? WithSeparator(std::getenv("ProgramW6432")) : String()};
  // A folder that cannot be found is an empty string, and Inside never matches it.
  for (const String& f : folders)
    if (Inside(ExeName, f)) return true;
  return false;
}

String UserConfigFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

bool ForceFolder(const String& AFolder) {
  if (AFolder.empty()) return false;
  if (IsFolder(AFolder)) return true;
  String parent = AFolder;
  while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  parent = ExtractFilePath(parent);
  // Parents are made first. The parent != AFolder test stops the recursion at a root, where
  // ExtractFilePath gives back the same path.
  if (!parent.empty() && parent != AFolder && !IsFolder(parent)) ForceFolder(parent);
  // The result is ignored; the IsFolder check below decides, so a folder created meanwhile by
  // another process still counts.
  CreateDirectoryW(Wide(AFolder).c_str(), nullptr);
  return IsFolder(AFolder);
}

String SettingsFileRefusal(const String& FileName) {
  const HANDLE h = CreateFileW(Wide(FileName).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A file that cannot be opened (missing or not accessible) is not refused; the reader reports
  // the problem itself.
  if (h == INVALID_HANDLE_VALUE) return String();
  String refusal;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    refusal = "is not a regular file";
  } else if (GetFileInformationByHandle(h, &info) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::uintmax_t size =
        (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > MaxSettingsFileSize) refusal = "is larger than 1 MiB";
  }
  CloseHandle(h);
  return refusal;
}

bool KeepAside(const String& FileName, String& Aside, String& Error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Aside = AsideName(FileName);
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces a name that
    // appeared since the check.
    if (MoveFileExW(Wide(FileName).c_str(), Wide(Aside).c_str(), 0)) return true;
    // The name appeared after AsideName checked it, so the loop picks a fresh one.
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) continue;
    Error = LastError();
    return false;
  }
  Error = "no free name";
  return false;
}

#else

namespace {

// stat follows links. Exists below uses lstat, so a dangling link still counts as a taken name for
// AsideName.
bool IsFolder(const String& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const String& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0;
}

// The folder above Path ("/a/b/" and "/a/b" give "/a/").
String ParentOf(String Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  const size_t slash = Path.rfind('/');
  return slash == String::npos ? String() : Path.substr(0, slash + 1);
}

// "/usr/bin/" gives "bin".
String FolderName(String Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  const size_t slash = Path.rfind('/');
  return slash == String::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

bool IsInstalledExecutable(const String& ExeName) {
  const String bin = ExtractFilePath(ExeName);
  // For "/usr/local/bin/Quodrix": bin is "/usr/local/bin/", its name is "bin", and the prefix is
  // "/usr/local/", so the test is for "/usr/local/share/quodrix".
  if (bin.empty() || FolderName(bin) != "bin") return false;
  const String prefix = ParentOf(bin);
  return !prefix.empty() && IsFolder(prefix + "share/quodrix");
}

String UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory specification ignores a relative value.
  if (xdg && xdg[0] == '/') {
    String folder = xdg;
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  String home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
  }
  if (home.empty()) return String();
  if (home.back() != '/') home += '/';
  return home + ".config/";
}

bool ForceFolder(const String& AFolder) {
  // An existing folder gives true and an empty name gives false.
  if (AFolder.empty() || IsFolder(AFolder)) return !AFolder.empty();
  const String parent = ParentOf(AFolder);
  if (!parent.empty() && parent != AFolder && !IsFolder(parent)) ForceFolder(parent);
  // EEXIST is accepted when a concurrent creator made the folder first; if that name is not a
  // folder, the check below still rejects it.
  if (::mkdir(AFolder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsFolder(AFolder);
}

String SettingsFileRefusal(const String& FileName) {
  struct stat st;
  // A missing file is not refused, and a folder is left for the reader to report.
  if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return String();
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (static_cast<std::uintmax_t>(st.st_size) > MaxSettingsFileSize) return "is larger than 1 MiB";
  return String();
}

bool KeepAside(const String& FileName, String& Aside, String& Error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Aside = AsideName(FileName);
    // A hard link never replaces an existing name; the old name then goes.
    // Where links are refused (some file systems), a rename after the
    // check above is the fallback.
    if (::link(FileName.c_str(), Aside.c_str()) == 0) {
      // If the old name cannot be removed, the new link is dropped so the file keeps its single
      // name.
      if (::unlink(FileName.c_str()) == 0) return true;
      Error = std::strerror(errno);
      ::unlink(Aside.c_str());
      return false;
    }
    if (errno == EEXIST) continue;
    // These errors mean a link is not possible here. The rename fallback, unlike link, can replace
    // a name created since AsideName checked it.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV) {
      if (::rename(FileName.c_str(), Aside.c_str()) == 0) return true;
    }
    Error = std::strerror(errno);
    return false;
  }
  Error = "no free name";
  return false;
}
#endif

// With HOME=/home/u and XDG_CONFIG_HOME unset, an installed "/opt/q/bin/Quodrix" gives
// "/home/u/.config/quodrix/Quodrix.ini"; an executable that is not installed gives
// "/opt/q/bin/Quodrix.ini".
String SettingsFileFor(const String& ExeName) {
  const String beside = ChangeFileExt(ExeName, ".ini");
  if (!IsInstalledExecutable(ExeName)) return beside;
  const String config = UserConfigFolder();
  if (config.empty()) return beside;
  return config + kSettingsFolder + ExtractFileName(beside);
}

String AsideName(const String& FileName) {
  const String base = FileName + ".oversized";
  if (!Exists(base)) return base;
  // Each call counts up from 1, so the lowest free number is taken, including one freed by a
  // removed file.
  for (int i = 1;; ++i) {
    const String name = base + "." + std::to_string(i);
    if (!Exists(name)) return name;
  }
}
