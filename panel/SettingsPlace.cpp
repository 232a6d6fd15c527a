#include "SettingsPlace.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vcl/SysUtils.h>

namespace {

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

String FolderName(String Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  const size_t slash = Path.rfind('/');
  return slash == String::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

bool IsInstalledExecutable(const String& ExeName) {
  const String bin = ExtractFilePath(ExeName);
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

String SettingsFileFor(const String& ExeName) {
  const String beside = ChangeFileExt(ExeName, ".ini");
  if (!IsInstalledExecutable(ExeName)) return beside;
  const String config = UserConfigFolder();
  if (config.empty()) return beside;
  return config + "quodrix/" + ExtractFileName(beside);
}

bool ForceFolder(const String& Folder) {
  if (Folder.empty() || IsFolder(Folder)) return !Folder.empty();
  const String parent = ParentOf(Folder);
  if (!parent.empty() && parent != Folder && !IsFolder(parent)) ForceFolder(parent);
  if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsFolder(Folder);
}

String SettingsFileRefusal(const String& FileName) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return String();
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (static_cast<std::uintmax_t>(st.st_size) > MaxSettingsFileSize) return "is larger than 1 MiB";
  return String();
}

String AsideName(const String& FileName) {
  const String base = FileName + ".oversized";
  if (!Exists(base)) return base;
  for (int i = 1;; ++i) {
    const String name = base + "." + std::to_string(i);
    if (!Exists(name)) return name;
  }
}

bool KeepAside(const String& FileName, String& Aside, String& Error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Aside = AsideName(FileName);
    // A hard link never replaces an existing name; the old name then goes.
    // Where links are refused (some file systems), a rename after the
    // check above is the fallback.
    if (::link(FileName.c_str(), Aside.c_str()) == 0) {
      if (::unlink(FileName.c_str()) == 0) return true;
      Error = std::strerror(errno);
      ::unlink(Aside.c_str());
      return false;
    }
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV) {
      if (::rename(FileName.c_str(), Aside.c_str()) == 0) return true;
    }
    Error = std::strerror(errno);
    return false;
  }
  Error = "no free name";
  return false;
}
