// The application object on QApplication: its event loop, and the
// termination signals read through a pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

#include "QtBridge.h"
#include "vcl/Forms.h"

using namespace vcl_detail;

namespace {

String ReadExeName() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? String(buf, static_cast<size_t>(n)) : String();
}

TApplication TheApplication;

// ---- termination signals ----------------------------------------------------

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount =
    static_cast<int>(sizeof kTerminationSignals / sizeof kTerminationSignals[0]);

// The write end of the pipe while Run watches; -1 otherwise. A lock-free
// atomic is safe to read in a signal handler.
std::atomic<int> SignalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe work here: one byte into the pipe. A full pipe
// drops the byte; the bytes already there close the form all the same.
extern "C" void OnTerminationSignal(int Signal) {
  const int savedErrno = errno;
  const int fd = SignalPipeWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(Signal);
    (void)!::write(fd, &b, 1);
  }
  errno = savedErrno;
}

// While it lives, the termination signals arrive as bytes in a pipe that the
// event loop watches; each is handed to Application->TerminationSignal on
// the GUI thread.
class TSignalWatch {
 public:
  TSignalWatch() {
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      FPipe[0] = FPipe[1] = -1;
      return;
    }
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier, &QSocketNotifier::activated, FNotifier, [this] { Drain(); });
    SignalPipeWrite.store(FPipe[1]);
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction old = {};
      if (::sigaction(kTerminationSignals[i], nullptr, &old) != 0) continue;
      // A signal the caller chose to ignore (nohup) stays ignored.
      if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa = {};
      sa.sa_handler = OnTerminationSignal;
      sigemptyset(&sa.sa_mask);
      // Blocking calls of the device library resume after the handler.
      sa.sa_flags = SA_RESTART;
      if (::sigaction(kTerminationSignals[i], &sa, nullptr) == 0) {
        FOld[i] = old;
        FInstalled[i] = true;
      }
    }
  }
  ~TSignalWatch() {
    for (int i = 0; i < kSignalCount; ++i)
      if (FInstalled[i]) ::sigaction(kTerminationSignals[i], &FOld[i], nullptr);
    SignalPipeWrite.store(-1);
    delete FNotifier;
    if (FPipe[0] >= 0) ::close(FPipe[0]);
    if (FPipe[1] >= 0) ::close(FPipe[1]);
  }
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

 private:
  void Drain() {
    std::vector<int> received;
    unsigned char buf[64];
    for (;;) {
      const ssize_t n = ::read(FPipe[0], buf, sizeof buf);
      if (n > 0) {
        received.insert(received.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    for (int s : received) Application->TerminationSignal(s);
  }

  int FPipe[2] = {-1, -1};
  QSocketNotifier* FNotifier = nullptr;
  struct sigaction FOld[kSignalCount] = {};
  bool FInstalled[kSignalCount] = {};
};

}  // namespace

TApplication* Application = &TheApplication;

struct TApplication::TAppPrivate {
  // QApplication keeps references to these for its whole life.
  int Argc = 1;
  String Arg0;
  char* Argv[2] = {nullptr, nullptr};
  QApplication* App = nullptr;  // made by Initialize; lives until the process ends
};

TApplication::TApplication()
    : TComponent(nullptr), FPriv(std::make_unique<TAppPrivate>()), FExeName(ReadExeName()) {}

TApplication::~TApplication() {
  // Forms go while the toolkit still runs. The QApplication itself is left
  // to the end of the process: this destructor runs among the static
  // destructors, after Qt's own statics, and deleting it then crashes.
  DestroyComponents();
}

void TApplication::Initialize() {
  if (qApp) return;
  FPriv->Arg0 = FExeName.empty() ? String("vcl") : FExeName;
  FPriv->Argv[0] = FPriv->Arg0.data();
  FPriv->App = new QApplication(FPriv->Argc, FPriv->Argv);
  QApplication::setQuitOnLastWindowClosed(false);
  EnsureQtApplication();
}

void TApplication::Run() {
  EnsureQtApplication();
  if (FMainForm && !FTerminated) FMainForm->Show();
  if (!FTerminated) {
    TSignalWatch watch;
    QApplication::exec();
  }
  DestroyComponents();
}

void TApplication::Terminate() {
  FTerminated = true;
  if (qApp) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
  if (qApp) QCoreApplication::processEvents();
}
