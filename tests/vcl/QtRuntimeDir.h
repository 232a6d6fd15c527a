// A runtime folder of its own for a test program that starts Qt.
//
// Qt wants $XDG_RUNTIME_DIR to name a folder of the user's with mode 0700.
// Without one it warns on stderr ("QStandardPaths: XDG_RUNTIME_DIR not
// set") and falls back to a folder in /tmp shared by every run. When the
// environment names none that Qt accepts, this makes a 0700 folder under
// the temporary folder, names it in XDG_RUNTIME_DIR for this process and
// the programs it starts, and removes it again when it goes. Create it
// before the QApplication.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class QtRuntimeDir {
public:
    QtRuntimeDir()
    {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        if (dir && *dir == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
            return;
        std::error_code ec;
        const auto tmp = std::filesystem::temp_directory_path(ec);
        std::string name =
            ((ec ? std::filesystem::path("/tmp") : tmp) / "qdx-qt-runtime-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            return;
        FPath = name;
        ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
    }
    ~QtRuntimeDir()
    {
        if (FPath.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    QtRuntimeDir(const QtRuntimeDir &) = delete;
    QtRuntimeDir &operator=(const QtRuntimeDir &) = delete;

private:
    std::filesystem::path FPath;
};
