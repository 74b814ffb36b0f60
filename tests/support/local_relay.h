// A relay in front of a monitor's local socket, for tests that must decide
// which requests reach the monitor at a point no clock chooses: it moves the
// monitor's "/tmp/s.kvx" aside, takes that name itself, and passes each
// request on from a socket of its own for each sender, and each answer back
// to that sender. The monitor answers from the name it was bound to, and
// so does the relay: a console cannot tell it is there. A rule picks what
// becomes of each request: passed, dropped (a monitor that does not answer),
// or held back and passed on later (an answer that comes late).
//
// Only for use inside kvx-isolate, with one monitor on the local socket.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/kvx_client.h"

namespace kvx::test {

enum class RelayStep {
    Pass,     // to the monitor now
    Drop,     // never
    Hold,     // kept back from the monitor until the sender's next Release
    Release,  // the sender's held requests go first, each answered before
              // the next goes (or after 2 s without its answer), then this
};

// Called on the relay's thread for each request, in the order they come.
using RelayRule = std::function<RelayStep(const Received& request)>;

// The first record a log page request asks for (message 18, 21).
std::uint32_t PageFirstRecord(const Received& request);

class LocalRelay {
public:
    LocalRelay() = default;
    ~LocalRelay();
    LocalRelay(const LocalRelay&) = delete;
    LocalRelay& operator=(const LocalRelay&) = delete;
    // Moves the monitor's socket aside and stands in its place; 0 or an errno.
    int Start(RelayRule rule);
    // Stops relaying and gives the monitor its name back.
    void Stop();

private:
    void Run();
    RelayRule rule_;
    ClientSocket down_;  // at the monitor's name
    std::string monitorPath_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kvx::test
