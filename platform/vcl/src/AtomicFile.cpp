// Whole-file reads and crash-safe replacement.
#include "AtomicFile.h"

#ifdef _WIN32
#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileW); ours is meant.
#undef ReplaceFile
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace vcl_detail {

#ifdef _WIN32

std::wstring WideFileName(const String& FileName) {
  if (FileName.empty()) return std::wstring();
  const int size = static_cast<int>(FileName.size());
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), size, wide.data(), n);
  return wide;
}

String Utf8FileName(const std::wstring& FileName) {
  if (FileName.empty()) return String();
  const int size = static_cast<int>(FileName.size());
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, FileName.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return String();
  String text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, FileName.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

namespace {

class THandle {
 public:
  explicit THandle(HANDLE H) : FH(H) {}
  ~THandle() {
    if (FH != INVALID_HANDLE_VALUE) CloseHandle(FH);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FH; }
  bool Close() {
    HANDLE h = FH;
    FH = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || CloseHandle(h) != 0;
  }

 private:
  HANDLE FH;
};

bool WriteAll(HANDLE H, const String& Text) {
  const char* p = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(H, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const String& FileName, String& Text) {
  const String full = ExpandFileName(FileName);
  const std::wstring wide = WideFileName(full);
  if (wide.empty()) throw EFOpenError("Cannot open file " + full);
  THandle h(CreateFileW(wide.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw EFOpenError("Cannot open file " + full);
  }
  Text.clear();
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr))
      throw EFOpenError("Cannot open file " + full);
    if (n == 0) break;
    Text.append(buf, n);
  }
  return true;
}

void ReplaceFile(const String& FileName, const String& Text) {
  const String full = ExpandFileName(FileName);
  auto fail = [&full]() { throw EFCreateError("Cannot create file " + full); };
  const std::wstring target = WideFileName(full);
  if (target.empty()) fail();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    fail();

  const String dir = ExtractFilePath(full);
  const String base = ExtractFileName(full);
  std::random_device rd;
  std::wstring temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp = WideFileName(dir + "." + base + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(rd() % 1000000u));
    created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (created == INVALID_HANDLE_VALUE) fail();
  THandle h(created);
  bool ok = WriteAll(h.Get(), Text) && FlushFileBuffers(h.Get()) != 0;
  ok = h.Close() && ok;
  ok = ok && MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    DeleteFileW(temp.c_str());
    fail();
  }
}

#else

namespace {

class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now; false when close reports a failure (a delayed write error).
  bool Close() {
    int fd = FFd;
    FFd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int FFd;
};

bool WriteAll(int Fd, const String& Text) {
  const char* p = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    ssize_t n = ::write(Fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file the name stands for: a symlink is followed, so that the link
// itself stays and its target gets the new content. A link whose target
// does not exist yet stands for that target (which is then created, or
// fails to be when its folder is missing); the link is never replaced.
// Empty for a chain of links that does not end (a loop).
String ResolveTarget(const String& FullName) {
  String path = FullName;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return String();
    const String link(buf, static_cast<size_t>(n));
    path = link[0] == '/' ? link : ExtractFilePath(path) + link;
  }
  return String();
}

}  // namespace

bool ReadWholeFile(const String& FileName, String& Text) {
  const String full = ExpandFileName(FileName);
  TFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EFOpenError("Cannot open file " + full);
  }
  Text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFOpenError("Cannot open file " + full);
    }
    if (n == 0) break;
    Text.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void ReplaceFile(const String& FileName, const String& Text) {
  const String full = ExpandFileName(FileName);
  const String target = ResolveTarget(full);
  auto fail = [&full]() { throw EFCreateError("Cannot create file " + full); };
  if (target.empty()) fail();

  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    // Root may write anything, so the permission bits are checked here: a
    // file that nobody may write is read-only for us too.
    if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
      fail();
  }

  const String dir = ExtractFilePath(target);
  const String base = ExtractFileName(target);
  std::random_device rd;
  String temp;
  int fdNum = -1;
  for (int attempt = 0; attempt < 100 && fdNum < 0; ++attempt) {
    temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(rd() % 1000000u);
    // 0666 less the umask, as for any new file; an old file's mode follows.
    fdNum = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fdNum < 0 && errno != EEXIST) break;
  }
  if (fdNum < 0) fail();
  TFd fd(fdNum);
  bool ok = true;
  if (exists) {
    ok = ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
    // Keeping the owner only works for root; a failure there is harmless.
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
      (void)!::fchown(fd.Get(), old.st_uid, old.st_gid);
  }
  ok = ok && WriteAll(fd.Get(), Text) && ::fsync(fd.Get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    fail();
  }
  // Makes the rename itself durable; the data is safe either way.
  TFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) (void)::fsync(dirFd.Get());
}

#endif

}  // namespace vcl_detail
