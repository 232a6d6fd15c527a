// The parts of the driver that need no toolkit: the test folders, files, the
// wait on the event loop, the input (through the widget tests' input
// library, vcl_input.h) and the keyboard walks built on PressKey. What the
// toolkit's widgets show is in DriveQt.cpp and DriveWin32.cpp.
#include "Drive.h"

#include "vcl_input.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

int ProcessId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Removes Path and everything in it, also files a test made read-only
// (Windows refuses to delete those). Errors are ignored: what is left is
// reported by the next create.
void RemoveTree(const std::filesystem::path &Path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(Path, ec))
        for (auto it = fs::recursive_directory_iterator(Path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(Path, ec);
}

}  // namespace

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("quodrix-panel-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    // A folder of that name left by an earlier run with the same process id.
    RemoveTree(FPath);
    std::filesystem::create_directories(FPath);
}

TempDir::~TempDir()
{
    RemoveTree(FPath);
}

std::string ReadFile(const std::filesystem::path &Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path &Path, const std::string &Text)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Text;
}

bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        Pump();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Timers and the window system deliver in their own time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Pump()
{
    InputPump();
}

bool ShowAndActivate(TForm *Form)
{
    return InputActivate(Form);
}

void RequestClose(TForm *Form)
{
    InputCloseBox(Form);
}

void Click(TControl *c)
{
    InputClick(c);
}

void PressKey(TControl *c, Word Key, TShiftState Shift)
{
    InputKey(c, Key, Shift);
}

void TypeText(TControl *c, const std::string &Text)
{
    InputText(c, Text);
}

std::ostream &operator<<(std::ostream &os, const WidgetRect &r)
{
    return os << "(" << r.Left << ", " << r.Top << ", " << r.Width << " x " << r.Height << ")";
}

void PressEnter(TControl *c)
{
    PressKey(c, VK_RETURN);
}

void PressTab(TControl *c)
{
    PressKey(c, VK_TAB);
}

bool Choose(TComboBox *c, int Index)
{
    c->SetFocus();
    Pump();
    while (c->ItemIndex < Index) {
        const int before = c->ItemIndex;
        PressKey(c, VK_DOWN);
        if (c->ItemIndex == before)
            break;
    }
    while (c->ItemIndex > Index) {
        const int before = c->ItemIndex;
        PressKey(c, VK_UP);
        if (c->ItemIndex == before)
            break;
    }
    Pump();
    return c->ItemIndex == Index;
}
