/*
 * Runs a thread that takes over the monitor's local socket name and forwards each request to the
 * monitor through one upstream socket per sender, asking the rule what to do with each. Start
 * renames the monitor's socket aside, binds the freed name and starts Run. Stop joins the thread,
 * closes the socket and renames the monitor's socket back; the destructor calls Stop. Run polls
 * its own socket and every upstream socket with a 20 ms timeout, sending answers back before it
 * takes a new request.
 */
#include "tests/support/local_relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kvx::test {

namespace {

// How long a Release waits for each held request's answer before sending the next one.
constexpr int ReleaseAnswerMs = 2000;

// One sender as the monitor sees it through the relay.
struct Sender {
    std::string Path;  // the sender's own name, where its answers go
    ClientSocket Up;   // the relay's socket toward the monitor for it
    // Raw requests kept by Hold, in arrival order, until the sender's next Release sends them.
    std::vector<std::vector<std::uint8_t>> Held;
};

}  // namespace

// Reads the first four payload bytes as a native-order 32-bit number; memcpy avoids an unaligned
// read.
std::uint32_t PageFirstRecord(const Received& request) {
    std::uint32_t first = 0;
    std::memcpy(&first, request.Payload.data(), sizeof first);
    return first;
}

LocalRelay::~LocalRelay() { Stop(); }

int LocalRelay::Start(RelayRule rule) {
    // Stopping first lets Start be called again, and the earlier relay hands the monitor its name
    // back before it is moved aside again.
    Stop();
    rule_ = std::move(rule);
    monitorPath_ = std::string(MonitorSocketPath) + ".monitor";
    // If the monitor's socket cannot be moved, nothing has changed and the errno is returned.
    if (rename(MonitorSocketPath, monitorPath_.c_str()) != 0) {
        const int error = errno;
        monitorPath_.clear();
        return error;
    }
    if (const int error = OpenLocalSocket(down_, MonitorSocketPath)) {
        // Binding failed, so the monitor gets its name back before the error is returned.
        rename(monitorPath_.c_str(), MonitorSocketPath);
        monitorPath_.clear();
        return error;
    }
    stop_ = false;
    // rule_ and monitorPath_ are set before the thread starts, and only the thread reads them
    // afterwards.
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void LocalRelay::Stop() {
    // Run sees stop_ between polls, though a Release in progress can delay it. The rename back
    // happens only after the thread has ended.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseSocket(down_);
    // An empty monitorPath_ means no rename is outstanding, so a second Stop or a failed Start
    // renames nothing.
    if (!monitorPath_.empty()) rename(monitorPath_.c_str(), MonitorSocketPath);
    monitorPath_.clear();
}

void LocalRelay::Run() {
    ClientSocket& down = down_;
    const Endpoint monitor = LocalEndpoint(monitorPath_);
    std::vector<std::unique_ptr<Sender>> senders;
    int made = 0;
    // Sends one answer from a sender's upstream socket back to the sender, from the socket at the
    // monitor's name, so the sender sees it coming from the monitor. Returns false when nothing
    // arrives within waitMs.
    const auto answerBack = [&](Sender& s, int waitMs) {
        Received answer;
        if (!ReceiveAny(s.Up, answer, waitMs)) return false;
        SendBytes(down, LocalEndpoint(s.Path), answer.Raw.data(), answer.Raw.size());
        return true;
    };
    while (!stop_) {
        // Entry 0 is the relay's own socket and entry i is senders[i - 1]'s upstream socket; the
        // loops below depend on this order.
        std::vector<pollfd> fds{{down.Fd, POLLIN, 0}};
        for (const auto& s : senders) fds.push_back({s->Up.Fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) answerBack(*senders[i - 1], 0);
        if (!(fds[0].revents & POLLIN)) continue;
        Received request;
        // A sender without a name could not be answered.
        if (!ReceiveAny(down, request, 0) || request.FromPath.empty()) continue;
        Sender* s = nullptr;
        for (const auto& known : senders)
            if (known->Path == request.FromPath) s = known.get();
        if (!s) {
            auto fresh = std::make_unique<Sender>();
            fresh->Path = request.FromPath;
            // The pid and counter make each upstream name unique. unlink removes a leftover file
            // of the same name so the bind can succeed.
            const std::string name =
                "/tmp/kvx-relay-" + std::to_string(getpid()) + "-" + std::to_string(made++);
            unlink(name.c_str());
            // If the upstream socket cannot be opened, the request is lost and the sender is tried
            // again with its next request.
            if (OpenLocalSocket(fresh->Up, name) != 0) continue;
            s = fresh.get();
            senders.push_back(std::move(fresh));
        }
        // Without a rule every request passes.
        const RelayStep step = rule_ ? rule_(request) : RelayStep::Pass;
        if (step == RelayStep::Drop) continue;
        if (step == RelayStep::Hold) {
            s->Held.push_back(request.Raw);
            continue;
        }
        if (step == RelayStep::Release) {
            for (const auto& held : s->Held) {
                SendBytes(s->Up, monitor, held.data(), held.size());
                // Each held request waits for its answer, up to 2 s, before the next one goes, so
                // the answers keep their order; the loop handles nothing else meanwhile.
                answerBack(*s, ReleaseAnswerMs);
            }
            s->Held.clear();
        }
        // For a Release, the request itself goes last, after the held ones.
        SendBytes(s->Up, monitor, request.Raw.data(), request.Raw.size());
    }
}

}  // namespace kvx::test
