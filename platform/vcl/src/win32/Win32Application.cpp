// The application object on the thread's message queue: the message loop,
// and the console's control events (the session's end: Win32Bridge.cpp).
#include "Win32Bridge.h"
#include "vcl/Forms.h"

using namespace vcl_detail;

namespace {

String ReadExeName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return String();
    if (n < path.size()) return FromWide(path.data(), static_cast<int>(n));
    if (path.size() >= 32768) return String();
    path.resize(path.size() * 2);
  }
}

TApplication TheApplication;

// A console's control events (the program may be started from one): handed
// to the GUI thread as the signals of the other platforms. Runs on a thread
// of its own.
BOOL WINAPI ConsoleControl(DWORD Event) {
  switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: PostTerminationSignal(kInterruptSignal); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      PostTerminationSignal(kSessionEndSignal);
      // The process ends when this returns: it waits here until main
      // returns (or the system's time is up).
      Sleep(INFINITE);
      return TRUE;
    default: return FALSE;
  }
}

// Watches the console's control events while it lives.
class TConsoleWatch {
 public:
  TConsoleWatch() : FInstalled(SetConsoleCtrlHandler(ConsoleControl, TRUE) != 0) {}
  ~TConsoleWatch() {
    if (FInstalled) SetConsoleCtrlHandler(ConsoleControl, FALSE);
  }
  TConsoleWatch(const TConsoleWatch&) = delete;
  TConsoleWatch& operator=(const TConsoleWatch&) = delete;

 private:
  bool FInstalled;
};

}  // namespace

TApplication* Application = &TheApplication;

struct TApplication::TAppPrivate {};

TApplication::TApplication()
    : TComponent(nullptr), FPriv(std::make_unique<TAppPrivate>()), FExeName(ReadExeName()) {}

TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Initialize() { EnsureWin32(); }

void TApplication::Run() {
  EnsureWin32();
  if (FMainForm && !FTerminated) FMainForm->Show();
  TConsoleWatch watch;
  MSG msg;
  while (!FTerminated) {
    RunIdle = true;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    RunIdle = false;
    if (got == 0) {
      // WM_QUIT from elsewhere ends the loop as Terminate does.
      FTerminated = true;
      break;
    }
    if (got < 0) break;
    PumpMessage(msg);
  }
  DestroyComponents();
}

void TApplication::Terminate() {
  FTerminated = true;
  // Wakes the loop so that it sees the flag.
  if (HWND w = ParkingWindow()) PostMessageW(w, WM_NULL, 0, 0);
}

void TApplication::ProcessMessages() {
  EnsureWin32();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the loop that waits for it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    PumpMessage(msg);
  }
}
