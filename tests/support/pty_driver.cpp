#include "tests/support/pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_util.h"

namespace kvx::test {

namespace {

// Reads what is there within waitMs; false once the program's side is closed.
bool ReadSome(PtyProgram& p, int waitMs) {
    pollfd pfd{p.Master, POLLIN, 0};
    const int r = poll(&pfd, 1, waitMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buffer[4096];
    const ssize_t n = read(p.Master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;  // EIO: no slave left open
    p.Screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool Reap(PtyProgram& p, int options) {
    if (p.Pid <= 0 || p.Exited) return p.Exited;
    int status = 0;
    const pid_t r = waitpid(p.Pid, &status, options);
    if (r == p.Pid) {
        p.Exited = true;
        p.WaitStatus = status;
    }
    return p.Exited;
}

}  // namespace

PtyProgram::~PtyProgram() {
    if (Pid > 0 && !Exited) {
        kill(Pid, SIGKILL);
        Reap(*this, 0);
    }
    if (Master >= 0) close(Master);
}

int StartInPty(PtyProgram& p, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv, const std::string& workDir) {
    if (argv.empty() || p.Pid > 0) return EINVAL;
    std::vector<std::string> envStore = EnvironmentWith(extraEnv);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    std::vector<char*> args;
    for (std::string& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);

    termios settings{};
    cfmakeraw(&settings);
    // A plain cooked terminal, as a login shell leaves it.
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cflag = CS8 | CREAD;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VQUIT] = 28;
    settings.c_cc[VERASE] = 127;
    settings.c_cc[VKILL] = 21;
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    winsize size{24, 80, 0, 0};

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &settings, &size);
    if (pid < 0) return errno;
    if (pid == 0) {
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    p.Pid = pid;
    p.Master = master;
    p.Screen.clear();
    p.Exited = false;
    return 0;
}

bool TypeText(PtyProgram& p, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(p.Master, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WaitForText(PtyProgram& p, const std::string& text, int timeoutMs, std::size_t from) {
    const Clock::time_point deadline = DeadlineIn(timeoutMs);
    for (;;) {
        if (p.Screen.size() >= from && p.Screen.find(text, from) != std::string::npos) return true;
        const int left = MsLeft(deadline);
        if (left == 0) return false;
        if (!ReadSome(p, left < 50 ? left : 50))
            return p.Screen.find(text, from) != std::string::npos;
    }
}

bool WaitPtyExit(PtyProgram& p, int timeoutMs) {
    const Clock::time_point deadline = DeadlineIn(timeoutMs);
    for (;;) {
        // Read while waiting: a program blocked on a full pty never ends.
        ReadSome(p, 20);
        if (Reap(p, WNOHANG)) {
            // What it wrote last may still be in the pty.
            for (std::size_t before = p.Screen.size() + 1; p.Screen.size() != before;) {
                before = p.Screen.size();
                if (!ReadSome(p, 0)) break;
            }
            return true;
        }
        if (MsLeft(deadline) == 0) return false;
    }
}

int PtyExitCode(const PtyProgram& p) {
    if (!p.Exited || !WIFEXITED(p.WaitStatus)) return -1;
    return WEXITSTATUS(p.WaitStatus);
}

bool PtySettings(const PtyProgram& p, termios& out) { return tcgetattr(p.Master, &out) == 0; }

}  // namespace kvx::test
