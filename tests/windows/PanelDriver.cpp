// Drives a running Quodrix.exe from outside, as a test engineer's automation
// tool would: it finds the window by its caption and its controls by caption
// or position, and sends them the window messages a click, the close box or
// the end of the session send. Each argument group is one step; the first
// step that fails prints why and ends the program with 1.
//
//   qdx_panel_driver.exe wait-window CAPTION SECONDS
//                        click BUTTON-CAPTION
//                        expect-text X Y TEXT        (the control at client X,Y)
//                        wait-above X Y VALUE SECONDS (its text as a number)
//                        close-box | end-session
//                        wait-gone SECONDS
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

HWND g_window = nullptr;

std::wstring Wide(const char *S)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, S, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, S, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

std::string Narrow(const std::wstring &W)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, W.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, W.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

std::wstring TextOf(HWND Window)
{
    wchar_t buf[512] = L"";
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(Window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return L"";
    return buf;
}

bool Until(double Seconds, bool (*Check)(const void *), const void *Arg)
{
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(Seconds * 1000));
    while (!Check(Arg)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct TFind {
    std::wstring Caption;
    HWND Found = nullptr;
};

BOOL CALLBACK FindButton(HWND Child, LPARAM Param)
{
    auto *f = reinterpret_cast<TFind *>(Param);
    wchar_t cls[64] = L"";
    GetClassNameW(Child, cls, 64);
    if (lstrcmpiW(cls, L"Button") == 0 && TextOf(Child) == f->Caption) {
        f->Found = Child;
        return FALSE;
    }
    return TRUE;
}

// The top-level windows of one process, collected by EnumWindows.
std::vector<HWND> g_windows;

BOOL CALLBACK CollectWindowsOf(HWND Window, LPARAM Process)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(Window, &owner);
    if (owner == static_cast<DWORD>(Process))
        g_windows.push_back(Window);
    return TRUE;
}

HWND ControlAt(int X, int Y)
{
    // The control's top-left corner lies at X,Y; a point just inside it.
    POINT p = {X + 2, Y + 2};
    return ChildWindowFromPointEx(g_window, p, CWP_SKIPINVISIBLE);
}

int Fail(const std::string &Why)
{
    std::fprintf(stderr, "qdx_panel_driver: %s\n", Why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const std::string step = argv[i];
        auto need = [&](int n) { return i + n < argc; };
        if (step == "wait-window" && need(2)) {
            static std::wstring caption;
            caption = Wide(argv[i + 1]);
            const bool shown = Until(
                std::atof(argv[i + 2]),
                [](const void *) {
                    g_window = FindWindowW(nullptr, caption.c_str());
                    return g_window != nullptr && IsWindowVisible(g_window) != FALSE;
                },
                nullptr);
            if (!shown)
                return Fail("no visible window \"" + std::string(argv[i + 1]) + "\"");
            i += 3;
        } else if (step == "click" && need(1)) {
            TFind f{Wide(argv[i + 1])};
            EnumChildWindows(g_window, FindButton, reinterpret_cast<LPARAM>(&f));
            if (!f.Found)
                return Fail("no button \"" + std::string(argv[i + 1]) + "\"");
            // BM_CLICK presses and releases the button as the mouse does; sent, so
            // that the step ends when the window has handled the click.
            DWORD_PTR r = 0;
            if (!SendMessageTimeoutW(f.Found, BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &r) &&
                IsWindow(f.Found))
                return Fail("the window did not handle the click on \"" + std::string(argv[i + 1]) +
                            "\"");
            i += 2;
        } else if (step == "expect-text" && need(3)) {
            HWND c = ControlAt(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            const std::string text = c ? Narrow(TextOf(c)) : std::string("<no control>");
            if (text != argv[i + 3])
                return Fail("the control at " + std::string(argv[i + 1]) + "," + argv[i + 2] +
                            " shows \"" + text + "\", expected \"" + argv[i + 3] + "\"");
            i += 4;
        } else if (step == "wait-above" && need(4)) {
            static HWND control;
            static double limit;
            control = ControlAt(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            limit = std::atof(argv[i + 3]);
            if (!control)
                return Fail("no control at " + std::string(argv[i + 1]) + "," + argv[i + 2]);
            const bool above = Until(
                std::atof(argv[i + 4]),
                [](const void *) {
                    const std::string t = Narrow(TextOf(control));
                    char *end = nullptr;
                    const double v = std::strtod(t.c_str(), &end);
                    return end != t.c_str() && v > limit;
                },
                nullptr);
            if (!above)
                return Fail("the control at " + std::string(argv[i + 1]) + "," + argv[i + 2] +
                            " still shows \"" + Narrow(TextOf(control)) + "\", not above " +
                            argv[i + 3]);
            std::printf("%s\n", Narrow(TextOf(control)).c_str());
            i += 5;
        } else if (step == "close-box") {
            // What the title bar's close box sends.
            PostMessageW(g_window, WM_SYSCOMMAND, SC_CLOSE, 0);
            i += 1;
        } else if (step == "end-session") {
            // What Windows does at logoff or shutdown: every top-level window of
            // the program is asked, then told that the session ends.
            g_windows.clear();
            DWORD process = 0;
            GetWindowThreadProcessId(g_window, &process);
            EnumWindows(CollectWindowsOf, static_cast<LPARAM>(process));
            for (HWND w : g_windows) {
                DWORD_PTR ok = 0;
                if (SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        20000, &ok) &&
                    !ok)
                    return Fail("the program refused to let the session end");
            }
            for (HWND w : g_windows) {
                DWORD_PTR r = 0;
                if (IsWindow(w))
                    SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        20000, &r);
            }
            i += 1;
        } else if (step == "wait-gone" && need(1)) {
            if (!Until(
                    std::atof(argv[i + 1]), [](const void *) { return !IsWindow(g_window); },
                    nullptr))
                return Fail("the window is still there");
            i += 2;
        } else {
            return Fail("bad step \"" + step + "\" (or missing arguments)");
        }
    }
    return 0;
}
