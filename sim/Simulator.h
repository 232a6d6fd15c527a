// Several simulated controllers, each on its own pseudo-terminal, served
// from one loop, with the control channel that injects faults at run time.
//
// The control channel is a Unix stream socket. A client writes one command
// per line and reads one reply line per command: "ok", "ok <details>" or
// "error: <why>". The commands are listed in README.md and by "help".
// The socket is created 0600 whatever the umask: a command silences or
// hangs up a device, so only its owner may connect.
#ifndef QDX_SIM_SIMULATOR_H
#define QDX_SIM_SIMULATOR_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controller.h"
#include "PtyServer.h"
#include "Trace.h"

namespace qdxsim {

struct SimulatorOptions {
    ControllerOptions controller;
    std::vector<std::string> serials{"QDX00001"};  // one device each
    bool pace = false;
    std::chrono::nanoseconds bridgeLatency{0};
    std::string linksDir;     // "" : clients use the pseudo-terminals' own paths
    std::string controlPath;  // "" : no control channel
    std::FILE *trace = nullptr;
};

class Simulator {
public:
    explicit Simulator(SimulatorOptions options, Clock clock = steadyClock());
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens every pseudo-terminal, the links and the control socket.
    bool open(std::string &error);
    // The FTD2XX_DEVICES value listing every device: PATH=SERIAL:PATH=SERIAL...
    std::string devicesLine() const;
    std::size_t size() const { return devices_.size(); }
    Controller &controller(std::size_t i) { return *devices_.at(i).controller; }
    PtyServer &server(std::size_t i) { return *devices_.at(i).server; }
    const std::string &serial(std::size_t i) const { return devices_.at(i).serial; }
    const std::string &controlPath() const { return options_.controlPath; }

    // Carries out one control command; returns the reply line (no newline).
    std::string command(const std::string &line);

    // Serves every device and the control channel until stopFd is readable.
    void run(int stopFd);

    // Receives lines for stderr (a line coming back, a failure).
    std::function<void(const std::string &)> onMessage;

    // How long the control socket is left alone after accept() failed for
    // want of descriptors or memory: the connection stays queued and the
    // socket stays readable, so polling it again at once would spin.
    static constexpr std::chrono::milliseconds kAcceptPause{250};

private:
    struct Device {
        std::string serial;
        std::unique_ptr<Controller> controller;
        std::unique_ptr<PtyServer> server;
    };
    struct Client {
        int fd = -1;
        std::string in;
    };

    bool openControl(std::string &error);
    void acceptClients(PtyServer::Time now);
    bool serveClient(Client &c);  // false: close it
    std::string apply(Device &d, const std::vector<std::string> &words);
    std::string describe(Device &d) const;

    SimulatorOptions options_;
    Trace trace_;
    std::vector<Device> devices_;
    int listen_ = -1;
    std::vector<Client> clients_;
    PtyServer::Time acceptPausedUntil_{};  // listen_ is not polled before then
    bool acceptFailing_ = false;           // told stderr; quiet until one succeeds
};

}  // namespace qdxsim

#endif
