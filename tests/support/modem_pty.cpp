/*
 * Opens a pseudo-terminal pair, keeping the master for the test and the slave open so the line
 * never sees a hang-up, and reads what a pager writes with time limits based on poll.
 */
#include "tests/support/modem_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/test_util.h"

namespace kvx::test {

ModemPty::ModemPty() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A master that cannot be granted or unlocked is closed and left at -1, so Slave stays empty
    // and Held stays -1.
    if (Master >= 0 && (grantpt(Master) != 0 || unlockpt(Master) != 0)) {
        close(Master);
        Master = -1;
    }
    if (Master >= 0) {
        Slave = ptsname(Master);
        Held = open(Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
}

ModemPty::~ModemPty() {
    if (Held >= 0) close(Held);
    if (Master >= 0) close(Master);
}

std::string ModemPty::ReadUntil(const std::string& want, int timeoutMs) {
    std::string got;
    const auto deadline = DeadlineIn(timeoutMs);
    // Stops at the deadline, at a poll time-out or error, or at end of data, and returns whatever
    // arrived, possibly without `want`.
    while (got.find(want) == std::string::npos) {
        const int left = MsLeft(deadline);
        if (left <= 0) break;
        struct pollfd p = {Master, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[256];
        const ssize_t n = read(Master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool ModemPty::Quiet(int ms) {
    struct pollfd p = {Master, POLLIN, 0};
    // A poll error counts as not quiet.
    return poll(&p, 1, ms) == 0;
}

}  // namespace kvx::test
